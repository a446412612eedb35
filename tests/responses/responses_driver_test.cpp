// Responses sent to a running simulated mouse driver with the set-responses request and read back with
// the full-response and range requests, through the real channel.
#include "../driverapi/channel_fixture.h"
#include "driverapi/request_rounds.h"
#include "driverapi/requests.h"
#include "response_values.h"
#include "responses/responses.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace corvane::responses {
namespace {

using namespace corvane::responses::test;
using driverapi::DriverChannel;

class ResponsesDriverTest : public driverapi::test::ChannelTest {
protected:
    // Builds the case's response into a set-responses request and sends it; the driver's result.
    int send(const RoundTripCase& c) {
        response_cursor cursor;
        cursor.header.button_id = c.button_id;
        cursor.header.mods = c.mods;
        pref_tree::PrefNode node{pref_tree::pref_item_info{}};
        node.info().data = &cursor;
        const auto add_response = [&](driverapi::tdtransfer_block& builder) {
            cursor.builder = &builder;
            EXPECT_TRUE(get_resp_data(node, c.original, c.defaults));
            return true;
        };
        const driverapi::SentRequest sent = driverapi::SendRequest(
            channel, driverapi::kRequestSetResponses, add_response, driverapi::ReplyResize::NotAllowed);
        return sent.called != 0 ? sent.called : driverapi::SetResponseDataResult(channel);
    }

    // A copy of the reply, which lives in the reply area only until the next request.
    static std::vector<uint8_t> blocks_of(const driverapi::DriverReply& reply) {
        EXPECT_TRUE(reply.came()) << "result " << reply.result;
        if (!reply.came())
            return {};
        return {reply.payload->begin(), reply.payload->end()};
    }

    DriverChannel channel{*services};
};

TEST_F(ResponsesDriverTest, EveryKindComesBackFromTheDriver) {
    const std::vector<RoundTripCase> cases = round_trip_cases();
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(send(c), 0);
    }

    // One button at a time.
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> blocks =
            blocks_of(driverapi::GetFullResponse(channel, c.mods, c.button_id));
        response_cursor cursor;
        pref_tree::PrefNode node{pref_tree::pref_item_info{}};
        node.info().data = &cursor;
        start_response_run(cursor, blocks);
        Value saved = Value::dictionary();
        ASSERT_TRUE(put_resp_data(node, saved, c.defaults).ok());
        EXPECT_EQ(saved, c.expected);
        EXPECT_EQ(cursor.remaining, 0u) << "the button's reply holds its response and nothing else";
    }

    // Every button and modifier combination in one run.
    std::map<std::pair<int, int>, const RoundTripCase*> by_button;
    for (const RoundTripCase& c : cases)
        by_button[{c.button_id, c.mods}] = &c;
    const std::vector<uint8_t> blocks =
        blocks_of(driverapi::GetResponses(channel, 0, 23, 0, driverapi::ModifierScope::All));
    response_cursor cursor;
    pref_tree::PrefNode node{pref_tree::pref_item_info{}};
    node.info().data = &cursor;
    start_response_run(cursor, blocks);
    size_t found = 0;
    while (cursor.remaining > 0) {
        ASSERT_TRUE(load_response_header(cursor).ok());
        const auto entry = by_button.find({cursor.header.button_id, cursor.header.mods});
        ASSERT_NE(entry, by_button.end())
            << "button " << int{cursor.header.button_id} << " mods " << int{cursor.header.mods};
        SCOPED_TRACE(entry->second->name);
        Value saved = Value::dictionary();
        ASSERT_TRUE(put_resp_data(node, saved, entry->second->defaults).ok());
        EXPECT_EQ(saved, entry->second->expected);
        ++found;
    }
    EXPECT_EQ(found, cases.size());
}

} // namespace
} // namespace corvane::responses
