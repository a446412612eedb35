// Response objects: the response-block reader and builder on their own and over the shipped defaults,
// and loading and storing through the in-process simulated mouse driver.
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_pane/response.h"
#include "platform/cf/plist_io.h"
#include "platform/iokit_host/in_process_backend.h"
#include "prefstore/pref_schema.h"
#include "responses/responses.h"
#include "simdrivers/simulation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;
using Bytes = std::vector<uint8_t>;

// Root of the shipped mouse resources, taken from the build-defined CORVANE_MOUSE_RESOURCES; the
// round-trip test reads the default preferences plist from it.
const std::filesystem::path kMouseResources = CORVANE_MOUSE_RESOURCES;

// Appends a NUL so the dataspace holds a C string; url_of reads it back with text_before_nul,
// which stops at that terminator.
Bytes text_bytes(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The dataspace field is carried as uint16, so -1 becomes 0xFFFF; the reader reports that value
// back as -1, meaning the action has no dataspace.
dr::act_item url_action(int16_t ds_id) {
    return dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(ds_id), 1);
}

// The transfer block's payload (what the reader takes).
Bytes payload_of(const Bytes& block) {
    // Drops the 4 leading and 2 trailing framing bytes that transfer_block adds; the trailing
    // bytes take part in the checksum check that the bad-checksum case breaks.
    return Bytes(block.begin() + 4, block.end() - 2);
}

// A transfer block around `contents`.
Bytes transfer_block(const Bytes& contents) {
    // Six bytes of framing, 4 before the contents and 2 after; the EXPECT_EQ below confirms
    // TDTransferEnd reports exactly that length, so any change in framing size fails here first.
    Bytes block(contents.size() + 6);
    dr::tdtransfer_block builder;
    dr::TDTransferStart(&builder, block.data(), static_cast<uint32_t>(block.size()));
    dr::TDTransferAdd(&builder, contents.data(), static_cast<uint32_t>(contents.size()));
    EXPECT_EQ(dr::TDTransferEnd(&builder), block.size());
    return block;
}

// The button id is fixed at 3; the reference parse expects 3, and the refused cases check that a
// receiver built with 7 keeps 7 instead.
Bytes header_bytes(uint16_t actions, uint16_t dataspaces) {
    dr::response_block_header header;
    header.button_id = 3;
    header.num_actions = actions;
    header.num_dataspaces = dataspaces;
    base::ByteWriter writer;
    header.write_to(writer);
    return writer.bytes();
}

Bytes record_bytes(const dr::act_item& item) {
    base::ByteWriter writer;
    item.write_to(writer);
    return writer.bytes();
}

// Concatenates the parts in the order given, so header, records and dataspace blocks sit back to
// back as the reader expects.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A dataspace block whose length word says `claimed` while it carries `data`.
Bytes dataspace_block(int16_t id, uint16_t claimed, const Bytes& data) {
    // Packs the id into the low 16 bits and the claimed length into the high 16, copied in host
    // byte order; for id 0 and claimed 9 the word is 0x00090000. The whole thing is then framed as
    // its own transfer block.
    const uint32_t word = static_cast<uint16_t>(id) | (uint32_t{claimed} << 16);
    Bytes contents(4);
    std::memcpy(contents.data(), &word, 4);
    contents.insert(contents.end(), data.begin(), data.end());
    return transfer_block(contents);
}

// A refused block must leave the response cleared rather than half-filled, whichever consistency
// rule it breaks.
TEST(ResponseBlockReader, RefusesInconsistentBlocksWhole) {
    const ResponseEnvironment none;
    const Bytes nine(9, 'x');
    struct Case {
        const char* name;
        Bytes payload;
    };
    // The one consistent block: a header counting one action and one dataspace, a URL action
    // naming dataspace 0, and dataspace 0 carrying exactly the 9 bytes it claims.
    const Bytes valid = join({header_bytes(1, 1), record_bytes(url_action(0)), dataspace_block(0, 9, nine)});
    // Each case breaks exactly one rule of the valid block: too short, more records counted than
    // present, a length word that disagrees with the data, extra bytes, a dangling dataspace id, a
    // corrupted checksum, or missing dataspace blocks.
    const std::vector<Case> refused = {
        {"43 bytes", Bytes(43, 0)},
        {"records past the end", join({header_bytes(2, 0), record_bytes(url_action(-1))})},
        {"a dataspace claiming 10 and carrying 9",
         join({header_bytes(1, 1), record_bytes(url_action(0)), dataspace_block(0, 10, nine)})},
        {"a trailing byte", join({valid, Bytes{0}})},
        {"a record naming an absent dataspace",
         join({header_bytes(1, 1), record_bytes(url_action(1)), dataspace_block(0, 9, nine)})},
        {"a dataspace block with a bad checksum",
         [&] {
             // Flips the lowest bit of the last byte of the dataspace transfer block, inside its
             // trailing framing, so only the checksum check can catch it.
             Bytes bytes = valid;
             bytes.back() ^= 1;
             return bytes;
         }()},
        {"fewer dataspace blocks than counted",
         join({header_bytes(1, 2), record_bytes(url_action(0)), dataspace_block(0, 9, nine)})},
    };

    // Parses the valid block once to confirm that the cases below fail because of their defect and
    // not because of the common parts.
    TDResponse reference(none);
    ASSERT_TRUE(reference.setupResponseFromResponseBlock(valid, true));
    EXPECT_EQ(reference.actionCount(), 1);
    EXPECT_EQ(reference.buttonID(), 3);
    ASSERT_NE(reference.dataspaceWithID(0), nullptr);
    EXPECT_EQ(*reference.dataspaceWithID(0), nine);
    // With dataspace 0 read in, the next free local dataspace id is 1.
    EXPECT_EQ(reference.nextDataspaceID(), 1);

    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The second constructor argument is the button id, so buttonID() starts at 7 here, unlike
        // the 3 in the block.
        TDResponse response(none, 7);
        // The receiver is filled first and given a label, so the checks below show that a refusal
        // clears existing contents and does not merely leave them unset.
        ASSERT_TRUE(response.setupResponseFromResponseBlock(valid, false));
        response.setLabel("kept?");
        EXPECT_FALSE(response.setupResponseFromResponseBlock(c.payload, true));
        EXPECT_EQ(response.actionCount(), 0);
        EXPECT_EQ(response.dataspaceWithID(0), nullptr);
        EXPECT_EQ(response.label(), "");
        EXPECT_EQ(response.shortcutID(), dr::kNoShortcut);
        EXPECT_EQ(response.buttonID(), 7) << "the identity is not taken from a refused block";
    }
}

// An action with no dataspace must both parse and build back to identical bytes, so 0xFFFF
// survives in both directions.
TEST(ResponseBlockReader, NoDataspaceIdentifierCountsAsNone) {
    const ResponseEnvironment none;
    TDResponse response(none);
    ASSERT_TRUE(response.setupResponseFromResponseBlock(
        join({header_bytes(1, 0), record_bytes(url_action(-1))}), true));
    dr::act_item item;
    ASSERT_TRUE(response.actionItem(item, 0));
    EXPECT_EQ(TDResponse::getActionDataspaceID(item), -1);
    uint32_t used = 0;
    Bytes block(256);
    // Builds a full transfer block into a 256-byte buffer; used reports its length, and the buffer
    // is trimmed to that length before the framing is stripped for comparison.
    ASSERT_TRUE(response.buildResponseBlock(block.data(), 256, &used));
    block.resize(used);
    EXPECT_EQ(payload_of(block), join({header_bytes(1, 0), record_bytes(url_action(-1))}));
}

TEST(ResponseLabel, KeepsThirtyOneBytesAndConvertsLossily) {
    const ResponseEnvironment none;
    TDResponse response(none);
    // Forty bytes go in and only the first 31 are kept.
    response.setLabel(std::string(40, 'a'));
    EXPECT_EQ(response.label(), std::string(31, 'a'));
    response.setLabel("caf\xC3\xA9 \xE4\xB8\xAD"); // "café 中": the last has no 8-bit form
    EXPECT_EQ(response.label(), "caf\xC3\xA9 ?");
    response.setLabel("");
    EXPECT_EQ(response.label(), "");
}

// Every response of the shipped defaults, as the agent builds it, reads into a response object and
// builds back to the same bytes.
TEST(ResponseBlockRoundTrip, EveryShippedDefaultBuildsBackToItsBlocks) {
    // Reads the shipped default preferences so every response the agent would send for them is
    // checked, not only hand-made blocks.
    auto file = cf::read_property_list_file(kMouseResources / "TrackDeck_Default.plist");
    ASSERT_TRUE(file.ok()) << file.error().context();
    const cf::Value data = file->as_dictionary()->get(prefstore::kPrefDataKey);
    // Buttons of the default application set, then below them the system-wide global buttons; both
    // dictionaries are walked.
    const cf::Value set_buttons = data.as_dictionary()
                                      ->get(prefstore::kApplicationSetDataKey)
                                      .as_dictionary()
                                      ->get(prefstore::kDefaultSetName)
                                      .as_dictionary()
                                      ->get(prefstore::kButtonDataKey);
    const cf::Value preset_buttons = data.as_dictionary()
                                         ->get(prefstore::kSystemWideDataKey)
                                         .as_dictionary()
                                         ->get(prefstore::kGlobalButtonDataKey);

    const ResponseEnvironment none;
    std::set<std::string> kinds;
    for (const cf::Value& buttons : {set_buttons, preset_buttons}) {
        for (const auto& [key, button] : *buttons.as_dictionary()) {
            SCOPED_TRACE(key);
            // Only the no-modifiers response of each button is checked.
            const cf::Value response_value = button.as_dictionary()->get(prefstore::kNoModifiersKey);
            // The first key under the response entry names the response kind; the final check
            // requires all three kinds to have appeared, so each kind's encoding is covered at
            // least once.
            kinds.insert(
                response_value.as_dictionary()->get(responses::kResponseKey).as_dictionary()->keys().front());
            // The response builder reaches its output through the node's info().data, so the
            // cursor must be attached before get_resp_data runs and must outlive the call.
            auto node =
                pref_tree::create_tree_object(pref_tree::PrefType::Dictionary, key, nullptr, nullptr, 0);
            Bytes buffer(65536);
            dr::tdtransfer_block builder;
            dr::TDTransferStart(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
            responses::response_cursor cursor;
            // Dereferenced without a check: every button key in the defaults must map to a button
            // id.
            const uint8_t button_id = *dr::button_id_for_key(key);
            cursor.header.button_id = button_id;
            cursor.builder = &builder;
            node->info().data = &cursor;
            ASSERT_TRUE(responses::get_resp_data(*node, response_value, cf::Value()));
            const uint32_t length = dr::TDTransferEnd(&builder);
            // Skips the 4-byte leading and 2-byte trailing framing of the outer block, leaving the
            // run of response blocks that setupResponseFromResponseRun takes.
            const Bytes blocks(buffer.begin() + 4, buffer.begin() + length - 2);

            TDResponse response(none, button_id, 0, 0);
            ASSERT_TRUE(response.setupResponseFromResponseRun(blocks));
            Bytes rebuilt(65536);
            dr::tdtransfer_block again;
            dr::TDTransferStart(&again, rebuilt.data(), static_cast<uint32_t>(rebuilt.size()));
            // Rebuilding into a fresh transfer block and comparing the same inner span shows the
            // reader loses nothing the builder needs.
            ASSERT_TRUE(response.buildResponseRun(again));
            const uint32_t rebuilt_length = dr::TDTransferEnd(&again);
            EXPECT_EQ(Bytes(rebuilt.begin() + 4, rebuilt.begin() + rebuilt_length - 2), blocks);
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"MenuResponse", "MoreClicks", "StandardResponse"}));
}

TEST(ResponseMenu, EntriesKeepTheirOwnersIdentityAndCount) {
    const ResponseEnvironment none;
    TDResponse plain(none, 2);
    plain.appendActionItem(dr::make_act_item(dr::ACT_LEFT_DOWN, 0, 1));
    // A response whose action is not ACT_MENU refuses menu entries.
    EXPECT_FALSE(plain.insertMenuItem(TDResponse::responseForButtonID(none, 0, 0, 0), 0));
    EXPECT_EQ(plain.indexOfMenuItem(nullptr), kNotFoundIndex);

    // The third constructor argument is the modifier set, which entries inherit from their owner.
    TDResponse menu(none, 2, dr::kModShift);
    menu.appendActionItem(dr::make_act_item(dr::ACT_MENU, 0, 1));
    auto first = TDResponse::responseForButtonID(none, 0, 0, 0);
    auto second = TDResponse::responseForButtonID(none, 0, 0, 0);
    // An index past the end appends; the 0 on the next line prepends, leaving the order second,
    // first.
    ASSERT_TRUE(menu.insertMenuItem(first, 99));
    ASSERT_TRUE(menu.insertMenuItem(second, 0));
    EXPECT_EQ(menu.menuItemCount(), 2);
    EXPECT_EQ(menu.menuItemAtIndex(0), second);
    // The entry was created for button 0 without modifiers; inserting it gives it the owner's
    // button and modifiers.
    EXPECT_EQ(second->buttonID(), 2);
    EXPECT_EQ(second->buttonModifiers(), dr::kModShift);
    // A menu index is the position plus one: first sits at position 1, so its index is 2.
    EXPECT_EQ(first->buttonMenuIndex(), 2);
    ASSERT_TRUE(menu.swapMenuItemAtIndex(0, 1));
    EXPECT_EQ(first->buttonMenuIndex(), 1);
    // Only positions 0 and 1 exist, so deleting position 2 fails and changes nothing.
    EXPECT_FALSE(menu.deleteMenuItem(2));
    ASSERT_TRUE(menu.deleteMenuItem(0));
    EXPECT_EQ(menu.menuItemCount(), 1);
    // Deleting position 0 removes first; second moves down to position 0 and is renumbered to
    // index 1.
    EXPECT_EQ(second->buttonMenuIndex(), 1);
}

// ---- Through the simulated driver ----

class ResponseDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connect reports success as 1; the 8-byte record that follows holds the caller's uid, the
        // Claim action and a zero word, written to the active-user global item.
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        std::array<uint8_t, 8> claim{};
        base::ByteWriter writer;
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::copy(writer.bytes().begin(), writer.bytes().end(), claim.begin());
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
    }

    // The driver's dataspaces, global and local, from its own description.
    std::size_t driver_dataspaces() {
        // Counts the dataspaces by scanning the simulated driver's own description for lines that
        // start with the global prefix or the two-space-indented local prefix.
        std::vector<std::string> lines;
        simulation.mouse()->describe(lines);
        std::size_t count = 0;
        for (const std::string& line : lines)
            if (line.rfind("global dataspace ", 0) == 0 || line.rfind("  local dataspace ", 0) == 0)
                ++count;
        return count;
    }

    TDResponse::Pointer url_response(uint8_t button, std::string_view url) {
        // Index 0 and no modifiers; the dataspace gets a local id from the response, and the
        // action refers to that id, not to any driver id.
        auto response = TDResponse::responseForButtonID(environment, button, 0, 0);
        const int id = response->addDataspace(text_bytes(url));
        response->appendActionItem(url_action(static_cast<int16_t>(id)));
        response->setLabel(url);
        return response;
    }

    std::string url_of(const TDResponse& response) {
        dr::act_item item;
        // Returns placeholder text when the first action is missing or is not a URL launch, or
        // when its dataspace is absent, so a failed load shows up as a string mismatch.
        if (!response.actionItem(item, 0) || item.act != dr::ACT_LAUNCH_URL)
            return "(not a URL)";
        const Bytes* data = response.dataspaceWithID(TDResponse::getActionDataspaceID(item));
        return data ? dr::text_before_nul(*data) : "(no data)";
    }

    // Member order is construction order: the services need the simulation's registry, the channel
    // the services, the driver the channel, and the environment points at driver and keys.
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    HeldKeys keys{};
    ResponseEnvironment environment{&driver, &keys};
};

TEST_F(ResponseDriverTest, StoreAndLoadTranslateDataspacesAndFreeTheOldOnes) {
    auto first = url_response(3, "https://one.example/");
    first->setShortcutID(4);
    // Storing copies the URL into one driver dataspace and rewrites the action to name that driver
    // id.
    ASSERT_TRUE(first->storeActionList());
    EXPECT_EQ(driver_dataspaces(), 1u);

    int count = 0;
    // fetchActionList returns the items as the driver holds them, so the dataspace id read from
    // them is the driver's.
    auto held = TDResponse::fetchActionList(environment, 3, 0, 0, &count);
    ASSERT_EQ(count, 1);
    const int driver_id = TDResponse::getActionDataspaceID((*held)[0]);
    EXPECT_GE(driver_id, 0);

    // Loading copies the driver dataspace back under a local id, so url_of resolves it through the
    // response's own table.
    auto loaded = TDResponse::loadResponseForButtonID(environment, 3, 0, 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(url_of(*loaded), "https://one.example/");
    EXPECT_EQ(loaded->label(), "https://one.example/");
    EXPECT_EQ(loaded->shortcutID(), 4);

    // Replacing the list must free the previous driver dataspace; the driver then reports a
    // negative size for the old id.
    ASSERT_TRUE(url_response(3, "https://two.example/")->storeActionList());
    EXPECT_EQ(driver_dataspaces(), 1u) << "the replaced list's dataspace is released";
    EXPECT_LT(driver.driverGetDataSize(static_cast<int16_t>(driver_id)), 0);
    EXPECT_EQ(url_of(*TDResponse::loadResponseForButtonID(environment, 3, 0, 0)), "https://two.example/");
}

TEST_F(ResponseDriverTest, RefusedListReleasesTheDataspacesWrittenForIt) {
    ASSERT_TRUE(url_response(3, "https://kept.example/")->storeActionList());
    ASSERT_EQ(driver_dataspaces(), 1u);
    // Allocate, write, list size, list, then the refused set-list request.
    simulation.faults().fail_call(simdrivers::FaultPoint::Selector, dr::kTDTransferCall, 5,
                                  iokit::kIOReturnError, 0);
    // The fifth transfer call, the set-list request, fails after the new URL's dataspace was
    // allocated and written.
    EXPECT_FALSE(url_response(3, "https://refused.example/")->storeActionList());
    EXPECT_EQ(simulation.faults().fired(), 1u);
    // Only the kept list's dataspace remains, so the one written for the refused list was
    // released.
    EXPECT_EQ(driver_dataspaces(), 1u);
    // The refusal leaves the previously stored list in place on the button.
    EXPECT_EQ(url_of(*TDResponse::loadResponseForButtonID(environment, 3, 0, 0)), "https://kept.example/");
}

TEST_F(ResponseDriverTest, WholeMenuStoresAndLoads) {
    TDResponse menu(environment, 2, 0, 0);
    menu.appendActionItem(dr::make_act_item(dr::ACT_MENU, 0, 1));
    menu.setLabel("Menu");
    for (const char* url : {"https://a.example/", "https://b.example/", "https://c.example/"})
        ASSERT_TRUE(menu.insertMenuItem(url_response(0, url), 99));
    // storeResponse writes the owner and every entry; loadResponse rebuilds the whole menu with
    // its label.
    ASSERT_TRUE(menu.storeResponse());

    TDResponse loaded(environment, 2, 0, 0);
    ASSERT_TRUE(loaded.loadResponse());
    EXPECT_EQ(loaded.label(), "Menu");
    ASSERT_EQ(loaded.menuItemCount(), 3);
    EXPECT_EQ(url_of(*loaded.menuItemAtIndex(2)), "https://c.example/");
    // The third entry, at position 2, carries menu index 3.
    EXPECT_EQ(loaded.menuItemAtIndex(2)->buttonMenuIndex(), 3);

    // A fourth argument of 2 addresses the menu entry with index 2 directly, which is the second
    // URL.
    TDResponse entry(environment, 2, 0, 2);
    ASSERT_TRUE(entry.loadResponse());
    EXPECT_EQ(url_of(entry), "https://b.example/");
}

TEST_F(ResponseDriverTest, StoreResponseGrowsTheDriverAreasForALargeMenu) {
    TDResponse menu(environment, 2, 0, 0);
    menu.appendActionItem(dr::make_act_item(dr::ACT_MENU, 0, 1));
    // Each URL is 4020 characters plus a NUL, so thirty entries carry 120,630 bytes of dataspace.
    const std::string long_url = "https://example.com/" + std::string(4000, 'p');
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(menu.insertMenuItem(url_response(0, long_url), 99));
    ASSERT_TRUE(menu.storeResponse());
    // The shared input area must have grown past its initial size to hold the whole menu.
    EXPECT_GT(channel.in_shmem()->size, dr::kInitialAreaSize);
    TDResponse loaded(environment, 2, 0, 0);
    ASSERT_TRUE(loaded.loadResponse());
    EXPECT_EQ(loaded.menuItemCount(), 30);
    EXPECT_EQ(url_of(*loaded.menuItemAtIndex(29)), long_url);
}

class PresetHistoryTest : public ResponseDriverTest {
protected:
    // The second preset button.
    static constexpr uint8_t kPreset = dr::kFirstPresetButton + 1;

    bool store_new(std::string_view url) { return url_response(kPreset, url)->storeNewAction(); }

    // Gives -1 unless the button's index-0 response is a menu pointer; its entry count is the low
    // byte of ch12 in the pointer's first action.
    int pointer_count() {
        auto pointer = TDResponse::loadResponseForButtonID(environment, kPreset, 0, 0);
        if (!pointer || !pointer->isMenuPointer())
            return -1;
        return pointer->actions().front().ch12 & 0xFF;
    }
    std::string entry(int index) {
        auto response =
            TDResponse::loadResponseForButtonID(environment, kPreset, 0, static_cast<uint16_t>(index));
        return response ? url_of(*response) : "(not loaded)";
    }
};

TEST_F(PresetHistoryTest, FirstStoreKeepsTheOldActionAsSecondEntry) {
    ASSERT_TRUE(url_response(kPreset, "https://old.example/")->storeActionList());
    ASSERT_TRUE(store_new("https://new.example/"));
    // The pointer holds two entries, newest first: the new action, then the one stored before.
    EXPECT_EQ(pointer_count(), 2);
    EXPECT_EQ(entry(1), "https://new.example/");
    EXPECT_EQ(entry(2), "https://old.example/");
    auto pointer = TDResponse::loadResponseForButtonID(environment, kPreset, 0, 0);
    EXPECT_EQ(pointer->actionFlags(), dr::kResponseFlagIsPreset);

    // loadActionForButtonID resolves the pointer to its current action, which reports itself as
    // the first preset at menu index 0.
    auto current = TDResponse::loadActionForButtonID(environment, kPreset, 0, 0);
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->isFirstPreset());
    EXPECT_EQ(current->buttonMenuIndex(), 0);
    EXPECT_EQ(url_of(*current), "https://new.example/");
}

TEST_F(PresetHistoryTest, SixStoresKeepTheNewestFive) {
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(store_new("https://site" + std::to_string(i) + ".example/")) << i;
    // Six stores keep five entries; the oldest, site1, is dropped.
    EXPECT_EQ(pointer_count(), 5);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(entry(k), "https://site" + std::to_string(7 - k) + ".example/") << "entry " << k;
    // Every entry holds its own copy; nothing else is left in the driver.
    EXPECT_EQ(driver_dataspaces(), 5u);
}

TEST_F(PresetHistoryTest, CommandControlOptionStartsTheHistoryAgain) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(store_new("https://site" + std::to_string(i) + ".example/"));
    // Three stores on a button not stored before leave four entries.
    ASSERT_EQ(pointer_count(), 4);
    // With command, control and option all held, the next store replaces the history with a single
    // entry.
    keys.set({kKeyCommand, kKeyControl, kKeyOption});
    ASSERT_TRUE(store_new("https://fresh.example/"));
    EXPECT_EQ(pointer_count(), 1);
    EXPECT_EQ(entry(1), "https://fresh.example/");
    // Command and control without option append as usual, pushing fresh down to entry 2.
    keys.set({kKeyCommand, kKeyControl});
    ASSERT_TRUE(store_new("https://next.example/"));
    EXPECT_EQ(pointer_count(), 2);
    EXPECT_EQ(entry(2), "https://fresh.example/");
}

TEST_F(ResponseDriverTest, WithoutADriverEveryTransferIsFalse) {
    // A default-constructed environment has no driver, so every call that needs one must fail.
    const ResponseEnvironment none;
    TDResponse response(none, 3);
    EXPECT_FALSE(response.loadActionList());
    EXPECT_FALSE(response.storeActionList());
    EXPECT_FALSE(response.loadResponse());
    EXPECT_FALSE(response.storeResponse());
    int count = 0;
    EXPECT_FALSE(TDResponse::fetchActionList(none, 3, 0, 0, &count));
    // When no list can be fetched, the count is set to -1 rather than left unchanged.
    EXPECT_EQ(count, -1);
}

} // namespace
} // namespace corvane::mouse_pane
