/*
 * Checks the value layer of the Apple-event code: how a Descriptor coerces between types, how
 * lists and records index and key their items, how an AppleEvent stores and reads parameters, and
 * how a HandlerTable picks and runs a handler. Most checks compare describe() text or the numeric
 * code a failed Result carries, so a single string or code comparison covers both the success path
 * and the failure path. The event and handler tests build on descriptors already behaving. The
 * last test relies on the table letting a handler remove its own entry during dispatch.
 */
#include "platform/ae/apple_event.h"
#include "platform/ae/descriptor.h"
#include "platform/ae/handler_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::ae {
namespace {

using base::fourcc;

// Coercion.

TEST(DescriptorCoercion, FollowsThePlatformRules) {
    // Each case pairs a source descriptor with a wanted type. A success is compared by its
    // describe() text and a failure by its numeric code written as text, so both outcomes fit one
    // expected string. For example, int32(32768) asked for as kTypeSInt16 gives "-1700", because
    // 32768 is one above 32767, the largest 16-bit value, while int32(32767) still narrows.
    const struct {
        const char* name;
        Descriptor source;
        DescType wanted;
        std::string expected; // describe() of the result, or the error code as text
    } cases[] = {
        {"own type", Descriptor::int16(7), kTypeSInt16, "shor 7"},
        {"wildcard keeps the type", Descriptor::text("x"), kTypeWildCard, "TEXT \"x\""},
        {"short widens", Descriptor::int16(-3), kTypeSInt32, "long -3"},
        {"long narrows when it fits", Descriptor::int32(32767), kTypeSInt16, "shor 32767"},
        {"long too big for short", Descriptor::int32(32768), kTypeSInt16, "-1700"},
        {"number to boolean", Descriptor::int16(1), kTypeBoolean, "bool true"},
        {"2 is no boolean", Descriptor::int32(2), kTypeBoolean, "-1700"},
        {"boolean to number", Descriptor::boolean(true), kTypeSInt16, "shor 1"},
        {"boolean is no text", Descriptor::boolean(true), kTypeChar, "-1700"},
        {"number to text", Descriptor::int32(-42), kTypeChar, "TEXT \"-42\""},
        {"number to unicode text", Descriptor::int16(5), kTypeUnicodeText, "utxt \"5\""},
        {"decimal text to short", Descriptor::text(" +12 "), kTypeSInt16, "shor 12"},
        {"text out of range", Descriptor::text("40000"), kTypeSInt16, "-1700"},
        {"text that is no number", Descriptor::text("abc"), kTypeSInt16, "-1700"},
        {"empty text", Descriptor::text(""), kTypeSInt32, "-1700"},
        {"Mac Roman to UTF-16", Descriptor::text("caf\xC3\xA9 \xE2\x80\xA6"), kTypeUnicodeText,
         "utxt \"caf\xC3\xA9 \xE2\x80\xA6\""},
        {"UTF-16 to Mac Roman is lossy", Descriptor::unicode_text("a\xE6\x97\xA5").value(), kTypeChar,
         "TEXT \"a?\""},
        {"type to enum", Descriptor::type_code(fourcc("cwin")), kTypeEnumerated, "enum 'cwin'"},
        {"enum to type", Descriptor::enumerated(fourcc("prop")), kTypeType, "type 'prop'"},
        {"anything to a list of one", Descriptor::int16(1), kTypeAEList, "[shor 1]"},
        {"list is no number", Descriptor::list({Descriptor::int16(1)}), kTypeSInt16, "-1700"},
        {"psn is no number", Descriptor::process({0, 17}), kTypeSInt32, "-1700"},
        {"alias is no text", Descriptor::alias({1, 2}), kTypeChar, "-1700"},
        {"null is no number", Descriptor(), kTypeSInt16, "-1700"},
        {"record to object specifier", Descriptor::record(), kTypeObjectSpecifier, "obj {}"},
        {"record is no list item", Descriptor::record(), kTypeChar, "-1700"},
    };
    // The loop does not stop on a mismatch, so every failing row is reported, each labelled by its
    // name.
    for (const auto& item : cases) {
        auto result = item.source.coerce(item.wanted);
        // code() is read only when the result failed, and describe() only when it holds a value,
        // so neither accessor is used on the wrong state.
        const std::string got = result ? describe(*result) : std::to_string(result.code());
        EXPECT_EQ(got, item.expected) << item.name;
    }
}

// The to_* readers coerce and unwrap in one step. A failed read keeps both the coercion code and a
// context naming the source and target type codes. "1x" fails because of its trailing non-digit,
// even though it starts with a digit.
TEST(DescriptorCoercion, TypedReadsAndTheirErrors) {
    EXPECT_EQ(Descriptor::text("-5").to_int16().value(), -5);
    EXPECT_EQ(Descriptor::int16(9).to_utf8().value(), "9");
    EXPECT_EQ(Descriptor::text("\xE2\x80\xA2").to_mac_roman().value(), "\xA5");
    EXPECT_EQ(Descriptor::process({3, 17}).to_process().value(), (ProcessSerialNumber{3, 17}));
    EXPECT_EQ(Descriptor::enumerated(fourcc("indx")).to_type_code().value(), fourcc("indx"));
    auto failed = Descriptor::text("1x").to_int32();
    EXPECT_EQ(failed.code(), kErrAECoercionFail);
    EXPECT_EQ(failed.error().context(), "cannot give 'TEXT' as 'long': not a number");
    // data() accepts these two bytes because their count is even. The failure comes only when the
    // UTF-16 is converted.
    auto bad_utf16 = Descriptor::data(kTypeUnicodeText, {0x00, 0xD8}).value().to_utf8();
    EXPECT_EQ(bad_utf16.code(), kErrAECoercionFail) << "an unpaired surrogate";
}

// data() checks only the byte count against the type: 2 for shor, 8 for psn, 1 for bool, 0 for
// null and an even count for utxt. It refuses list and object-specifier types outright. Each
// refusal is kParamErr with a context spelling out the rule.
TEST(DescriptorData, SizesMustFitTheirType) {
    EXPECT_EQ(Descriptor::data(kTypeSInt16, {1, 0}).value(), Descriptor::int16(1));
    const struct {
        DescType type;
        std::size_t size;
        const char* error;
    } refused[] = {
        {kTypeSInt16, 3, "'shor' holds 2 bytes, not 3"},
        {kTypeProcessSerialNumber, 4, "'psn ' holds 8 bytes, not 4"},
        {kTypeBoolean, 0, "'bool' holds 1 byte, not 0"},
        {kTypeNull, 1, "'null' holds 0 bytes, not 1"},
        {kTypeUnicodeText, 3, "'utxt' holds an odd number of bytes"},
        {kTypeAEList, 0, "'list' is not an atomic type"},
        {kTypeObjectSpecifier, 0, "'obj ' is not an atomic type"},
    };
    for (const auto& item : refused) {
        // A zero-filled buffer of the listed size; only its length matters to these checks.
        auto made = Descriptor::data(item.type, std::vector<uint8_t>(item.size));
        EXPECT_EQ(made.code(), base::kParamErr) << item.error;
        // error() is read only on failure, so an unexpected success shows up as a mismatch against
        // the empty string instead of a bad access.
        EXPECT_EQ(made ? "" : made.error().context(), item.error);
    }
    // unicode_text takes UTF-8 input, and a lone 0xFF byte can never appear in valid UTF-8, so
    // construction itself fails.
    EXPECT_EQ(Descriptor::unicode_text("\xFF").code(), base::kParamErr);
}

// Lists, records and object specifiers.

TEST(DescriptorContainers, ListsIndexFromOne) {
    // Lists are 1-based. With two items, index 0 and index 3 are both kErrAEIllegalIndex, and
    // put_item also refuses an index past the end.
    Descriptor list = Descriptor::list();
    ASSERT_TRUE(list.append(Descriptor::alias({0xAB})));
    ASSERT_TRUE(list.append(Descriptor::text("2")));
    EXPECT_EQ(list.count(), 2u);
    // item() coerces on the way out: the TEXT "2" at index 2 comes back as int16 2, while the
    // stored item stays text, as the describe() below shows.
    EXPECT_EQ(list.item(2, kTypeSInt16).value(), Descriptor::int16(2));
    // put_item replaces slot 1, the alias, instead of inserting, so the count stays 2.
    ASSERT_TRUE(list.put_item(1, Descriptor::int32(5)));
    EXPECT_EQ(describe(list), "[long 5, TEXT \"2\"]");
    EXPECT_EQ(list.item(0).code(), kErrAEIllegalIndex);
    EXPECT_EQ(list.item(3).code(), kErrAEIllegalIndex);
    EXPECT_EQ(list.put_item(4, Descriptor()).code(), kErrAEIllegalIndex);
    // Index access on a non-list and append on a record fail with kErrAEWrongDataType, not with an
    // index error.
    EXPECT_EQ(Descriptor::int16(1).item(1).code(), kErrAEWrongDataType);
    EXPECT_EQ(Descriptor::record().append(Descriptor()).code(), kErrAEWrongDataType);
}

// Records keep first-insertion order. Putting 'bbbb' again replaces its value where it stands, so
// it still comes before 'aaaa' in describe().
TEST(DescriptorContainers, RecordsKeepOrderAndReplaceInPlace) {
    Descriptor record = Descriptor::record();
    ASSERT_TRUE(record.put(fourcc("bbbb"), Descriptor::int16(1)));
    ASSERT_TRUE(record.put(fourcc("aaaa"), Descriptor::int16(2)));
    ASSERT_TRUE(record.put(fourcc("bbbb"), Descriptor::int16(3)));
    EXPECT_EQ(describe(record), "{bbbb: shor 3, aaaa: shor 2}");
    EXPECT_EQ(record.get(fourcc("cccc")).code(), kErrAEDescNotFound);
    // get() with a wanted type coerces the stored short 2 to text without changing what the record
    // holds.
    EXPECT_EQ(record.get(fourcc("aaaa"), kTypeChar).value(), Descriptor::text("2"));
    ASSERT_TRUE(record.remove(fourcc("bbbb")));
    EXPECT_EQ(record.remove(fourcc("bbbb")).code(), kErrAEDescNotFound);
    // After 'bbbb' is removed, 'aaaa' moves to position 1, so position 2 no longer exists.
    EXPECT_EQ(record.keyword_at(1).value(), fourcc("aaaa"));
    EXPECT_EQ(record.keyword_at(2).code(), kErrAEIllegalIndex);
    EXPECT_EQ(Descriptor::list().get(fourcc("aaaa")).code(), kErrAEWrongDataType);
}

TEST(DescriptorContainers, ObjectSpecifierForAPropertyOfAnElement) {
    // Property 'pnam' of element 1 of class 'cwin', in no container: what a browser is asked.
    Descriptor window = Descriptor::object_specifier(fourcc("cwin"), kFormAbsolutePosition,
                                                     Descriptor::int32(1), Descriptor());
    // The specifier is a record with the keys want, form, seld and from. Passing window as the
    // container nests it, giving a path from the property down to the first window.
    Descriptor title = Descriptor::object_specifier(kTypeProperty, kFormPropertyID,
                                                    Descriptor::type_code(fourcc("pnam")), window);
    EXPECT_EQ(title.type(), kTypeObjectSpecifier);
    EXPECT_EQ(describe(title), "obj {want: type 'prop', form: enum 'prop', seld: type 'pnam', "
                               "from: obj {want: type 'cwin', form: enum 'indx', seld: long 1, from: null}}");
    // The specifier is read with ordinary record access: the container key yields the inner
    // specifier, whose key data is the index 1 and whose own container is null.
    auto container = title.get(kKeyAEContainer).value();
    EXPECT_EQ(container.get(kKeyAEKeyData).value().to_int32().value(), 1);
    EXPECT_TRUE(container.get(kKeyAEContainer).value().is_null());
    // Coercing to kTypeAERecord changes the type tag; the opposite direction is covered by the
    // "record to object specifier" row of the coercion table.
    EXPECT_EQ(title.coerce(kTypeAERecord).value().type(), kTypeAERecord);
}

// describe() shows raw and alias data as a byte count plus lowercase hex bytes, and a process as
// high:low. Inside text it escapes quote, backslash, newline and control bytes.
TEST(DescriptorDescribe, ShowsEveryKindReadably) {
    EXPECT_EQ(describe(Descriptor()), "null");
    EXPECT_EQ(describe(Descriptor::boolean(false)), "bool false");
    EXPECT_EQ(describe(Descriptor::process({0, 17})), "psn 0:17");
    EXPECT_EQ(describe(Descriptor::raw({0x00, 0x0a, 0xff})), "**** 3 bytes 00 0a ff");
    // A count of one uses the singular "byte".
    EXPECT_EQ(describe(Descriptor::alias({0x41})), "alis 1 byte 41");
    EXPECT_EQ(describe(Descriptor::text("a\"b\\c\n\x01")), "TEXT \"a\\\"b\\\\c\\n\\x01\"");
}

// Events and the handler table.

TEST(AppleEventParameters, ReadWithCoercionAndExactErrors) {
    // make() without IDs fills in the auto-generate return ID and the any-transaction ID, as the
    // next two lines check.
    AppleEvent event = AppleEvent::make(fourcc("tdkx"), fourcc("rdpf"), {0, 20});
    EXPECT_EQ(event.return_id(), kAutoGenerateReturnID);
    EXPECT_EQ(event.transaction_id(), kAnyTransactionID);
    ASSERT_TRUE(event.put_param(fourcc("data"), Descriptor::text("2")));
    // Descriptor::raw carries the wildcard type, as param_info shows below. No integer coercion
    // accepts it, so get_int16 fails, while get_bytes still returns the two bytes unchanged.
    ASSERT_TRUE(event.put_param(fourcc("urls"), Descriptor::raw({'h', 0})));
    EXPECT_EQ(event.get_int16(fourcc("data")).value(), 2);
    // A missing key gives kErrAEDescNotFound with the keyword in the context. This is kept apart
    // from a key that is present but cannot be converted, which gives kErrAECoercionFail.
    auto missing = event.get_int16(fourcc("keyi"));
    EXPECT_EQ(missing.code(), kErrAEDescNotFound);
    EXPECT_EQ(missing.error().context(), "no 'keyi' parameter");
    EXPECT_EQ(event.get_int16(fourcc("urls")).code(), kErrAECoercionFail);
    const ParamInfo info = event.param_info(fourcc("urls")).value();
    EXPECT_EQ(info.type, kTypeWildCard);
    EXPECT_EQ(info.size, 2u);
    EXPECT_EQ(event.get_bytes(fourcc("urls")).value(), (std::vector<uint8_t>{'h', 0}));
    ASSERT_TRUE(event.delete_param(fourcc("urls")));
    EXPECT_EQ(event.param_info(fourcc("urls")).code(), kErrAEDescNotFound);
    EXPECT_EQ(event.delete_param(fourcc("urls")).code(), kErrAEDescNotFound);
}

TEST(AppleEventParameters, TheNullReplyRefusesEverything) {
    // A default-constructed AppleEvent is null. Every parameter operation on it fails with
    // kErrAENotAEDesc, so a handler may write its reply without first checking whether one was
    // wanted, and error_number() reads 0.
    AppleEvent reply;
    EXPECT_TRUE(reply.is_null());
    auto put = reply.put_param(kKeyDirectObject, Descriptor::int16(1));
    EXPECT_EQ(put.code(), kErrAENotAEDesc);
    EXPECT_EQ(put.error().context(), "the event is null (no reply was asked for)");
    EXPECT_EQ(reply.get_param(kKeyDirectObject).code(), kErrAENotAEDesc);
    EXPECT_EQ(reply.param_info(kKeyDirectObject).code(), kErrAENotAEDesc);
    EXPECT_EQ(reply.delete_param(kKeyDirectObject).code(), kErrAENotAEDesc);
    EXPECT_EQ(reply.error_number(), 0);
}

// Lookup tries the exact class and ID before the class's wildcard ID: 'gbac' matches both, yet
// only its own handler is called. A nonzero handler result is returned by dispatch and also
// written into a non-null reply. Unmatched events give kErrAEEventNotHandled.
TEST(HandlerTable, DispatchesByClassAndIdWithWildcardsAndReportsErrors) {
    HandlerTable table;
    std::vector<std::string> called;
    ASSERT_TRUE(table.install(fourcc("tdkx"), fourcc("gbac"), [&](const AppleEvent&, AppleEvent& reply) {
        called.push_back("gbac");
        return reply.put_param(kKeyDirectObject, Descriptor::int16(1)).code();
    }));
    ASSERT_TRUE(table.install(fourcc("tdkx"), kTypeWildCard, [&](const AppleEvent& event, AppleEvent&) {
        called.push_back("tdkx/" + base::fourcc_to_string(event.event_id()));
        return event.get_int16(fourcc("data")).code();
    }));
    // An empty EventHandler is refused at install time with kParamErr.
    EXPECT_EQ(table.install(fourcc("x   "), fourcc("y   "), EventHandler()).code(), base::kParamErr);

    // reply is taken by value and returned with the result, so each run works on its own copy and
    // the test can read what the handler or dispatch wrote into it.
    const auto run = [&](AEEventClass event_class, AEEventID event_id, AppleEvent reply) {
        AppleEvent event = AppleEvent::make(event_class, event_id, kCurrentProcess);
        const int32_t result = table.dispatch(event, reply);
        return std::make_pair(result, reply);
    };
    // reply_to gives a non-null reply that can take parameters, unlike the default AppleEvent used
    // in the last run.
    auto [gbac, gbac_reply] = run(fourcc("tdkx"), fourcc("gbac"), AppleEvent::reply_to(AppleEvent()));
    EXPECT_EQ(gbac, 0);
    EXPECT_EQ(gbac_reply.get_int16(kKeyDirectObject).value(), 1);
    EXPECT_EQ(gbac_reply.error_number(), 0);

    auto [missing, missing_reply] = run(fourcc("tdkx"), fourcc("rdpf"), AppleEvent::reply_to(AppleEvent()));
    EXPECT_EQ(missing, kErrAEDescNotFound) << "the class's wildcard handler ran";
    EXPECT_EQ(missing_reply.error_number(), kErrAEDescNotFound);

    auto [unknown, unknown_reply] = run(fourcc("kdkx"), fourcc("gurl"), AppleEvent::reply_to(AppleEvent()));
    EXPECT_EQ(unknown, kErrAEEventNotHandled);
    EXPECT_EQ(unknown_reply.error_number(), kErrAEEventNotHandled);

    // With a null reply, dispatch still returns the error but has nowhere to record it, and the
    // reply stays null.
    auto [no_reply, null_reply] = run(fourcc("kdkx"), fourcc("gurl"), AppleEvent());
    EXPECT_EQ(no_reply, kErrAEEventNotHandled);
    EXPECT_TRUE(null_reply.is_null());

    // Only two handlers ran; both runs aimed at the 'kdkx' class found nothing to call.
    EXPECT_EQ(called, (std::vector<std::string>{"gbac", "tdkx/rdpf"}));
    ASSERT_TRUE(table.remove(fourcc("tdkx"), fourcc("gbac")));
    EXPECT_EQ(table.remove(fourcc("tdkx"), fourcc("gbac")).code(), kErrAEHandlerNotFound);
    EXPECT_FALSE(table.contains(fourcc("tdkx"), fourcc("gbac")));
}

// The handler removes its own entry while dispatch is still running it. The first dispatch must
// finish and return 0, and the second must find no handler, with the run count showing one call.
TEST(HandlerTable, AHandlerMayRemoveItselfWhileItRuns) {
    HandlerTable table;
    int runs = 0;
    ASSERT_TRUE(table.install(fourcc("test"), fourcc("once"), [&](const AppleEvent&, AppleEvent&) {
        ++runs;
        (void)table.remove(fourcc("test"), fourcc("once"));
        return 0;
    }));
    // The reply is null; the handler writes nothing, so only the return codes matter.
    AppleEvent reply;
    EXPECT_EQ(table.dispatch(AppleEvent::make(fourcc("test"), fourcc("once"), kCurrentProcess), reply), 0);
    EXPECT_EQ(table.dispatch(AppleEvent::make(fourcc("test"), fourcc("once"), kCurrentProcess), reply),
              kErrAEEventNotHandled);
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace corvane::ae
