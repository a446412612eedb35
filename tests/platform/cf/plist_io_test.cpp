/*
 * Tests the property-list reader and writer. Covered are XML and binary parsing into ordered Value
 * trees, XML output, size and depth limits, error codes whose context reads "source: reason", and
 * replacing a file in one step. Helpers build input in memory: an XML wrapper, a hand-assembled
 * binary form whose bytes a test can damage, and libplist's own binary output. Containers in a
 * Value are shared between handles, so a handle taken from a parent edits the parent's tree, and
 * several tests rely on that. The write tests check file modes, leftover temporary files, and what
 * survives a write stopped part way in a forked child.
 */
#include "platform/cf/plist_io.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <plist/plist.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::cf {
namespace {

using corvane::test::fixture;
using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string xml_document(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + std::string(body) +
           "\n</plist>\n";
}

// All openings come first, then all closings, so `depth` levels of empty arrays nest inside one
// another; a depth of 0 gives a document with no value at all.
std::string nested_arrays(size_t depth) {
    std::string body;
    for (size_t i = 0; i < depth; ++i)
        body += "<array>";
    for (size_t i = 0; i < depth; ++i)
        body += "</array>";
    return xml_document(body);
}

// The source name becomes the prefix of any error context, so a failure reads "test: reason"
// unless a test passes its own name.
base::Result<Value> parse_text(std::string_view text, std::string_view source = "test",
                               const PlistLimits& limits = {}) {
    const Bytes bytes = bytes_of(text);
    return parse_property_list(bytes, source, limits);
}

void append_big_endian(Bytes& out, uint64_t value, size_t size) {
    // Counts i down from size-1 to 0 so the most significant byte comes first; for value 0x0102
    // and size 2 this pushes 0x01 then 0x02, and any bits above size*8 are dropped.
    for (size_t i = size; i-- > 0;)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A binary property list assembled from raw objects (2-byte offsets), so that a test can damage any part.
Bytes binary_plist(const std::vector<Bytes>& objects, uint8_t reference_size = 1) {
    // Objects are laid out right after the 8-byte header in the order given, and object 0 becomes
    // the root.
    Bytes out = bytes_of("bplist00");
    std::vector<uint64_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    // Offsets are written in 2 bytes, so every object must start within the first 65536 bytes for
    // its offset to be exact.
    const uint64_t table = out.size();
    for (uint64_t offset : offsets)
        append_big_endian(out, offset, 2);
    // The trailer is always 32 bytes: six zero bytes, the offset size (2), the reference size,
    // then 8-byte fields for the object count, the root index and the offset-table position; the
    // damage tests count back from the end using this size.
    out.insert(out.end(), 6, 0);
    out.push_back(2);
    out.push_back(reference_size);
    append_big_endian(out, objects.size(), 8);
    append_big_endian(out, 0, 8); // the first object is the root
    append_big_endian(out, table, 8);
    return out;
}

// Arrays nested `depth` deep, each holding the next (2-byte references).
Bytes binary_nested_arrays(size_t depth) {
    std::vector<Bytes> objects;
    // Object i is an array holding one 2-byte reference to object i+1, written high byte first,
    // and the last object is an empty array; depth 256 therefore gives 256 levels, the same as
    // nested_arrays(256).
    for (size_t i = 0; i + 1 < depth; ++i)
        objects.push_back({0xA1, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1)});
    objects.push_back({0xA0});
    return binary_plist(objects, 2);
}

// The binary form comes from libplist rather than from this code, so the reader is checked against
// a writer it does not share. The result is empty when libplist cannot read the XML, and callers
// test for that before parsing.
Bytes libplist_binary_from_xml(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (root == nullptr)
        return {};
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    plist_free(root);
    // The buffer is copied out before plist_to_bin_free releases it, so the returned bytes outlive
    // libplist's allocation.
    Bytes bytes(binary, binary + length);
    plist_to_bin_free(binary);
    return bytes;
}

// Gathers each value type plus its edge cases (integer extremes, very small and very large reals,
// multibyte and escapable text, empty data, a negative date, empty containers and nested
// dictionaries) so that one round trip exercises all the encoders and decoders.
Value every_type() {
    Value root = Value::dictionary();
    Dictionary& dictionary = *root.as_dictionary();
    dictionary.set("true", Value::boolean(true));
    dictionary.set("false", Value::boolean(false));
    dictionary.set("zero", Value::integer(0));
    dictionary.set("negative", Value::integer(-5));
    dictionary.set("min", Value::integer(std::numeric_limits<int64_t>::min()));
    dictionary.set("max", Value::integer(std::numeric_limits<int64_t>::max()));
    dictionary.set("tenth", Value::real(0.1));
    dictionary.set("tiny", Value::real(1e-300));
    dictionary.set("huge", Value::real(-1e300));
    dictionary.set("nan", Value::real(std::numeric_limits<double>::quiet_NaN()));
    dictionary.set("infinity", Value::real(std::numeric_limits<double>::infinity()));
    dictionary.set("empty string", Value::string(""));
    dictionary.set("text", Value::string("Caf\xC3\xA9 \xE2\x80\xA6 \xE2\x80\xA2 \xF0\x9F\x98\x80 <&>"));
    dictionary.set("data", Value::data({0x00, 0x01, 0xFE, 0xFF}));
    dictionary.set("empty data", Value::data({}));
    dictionary.set("date", Value::date(610441689));
    dictionary.set("old date", Value::date(-100));
    Value list = Value::array();
    list.as_array()->push_back(Value::integer(1));
    list.as_array()->push_back(Value::string("two"));
    list.as_array()->push_back(Value::array());
    list.as_array()->push_back(Value::dictionary());
    dictionary.set("list", list);
    Value inner = Value::dictionary();
    inner.as_dictionary()->set("deeper", Value::dictionary());
    // get returns a handle sharing the "deeper" dictionary, so setting "flag" through it changes
    // the tree held by `inner`.
    inner.as_dictionary()->get("deeper").as_dictionary()->set("flag", Value::boolean(true));
    dictionary.set("nested", inner);
    return root;
}

// The fixture lists "Zebra" before "alpha", so the expected key list shows that dictionaries keep
// the file's order instead of sorting.
TEST(PlistIo, ReadsEveryTypeInFileOrder) {
    auto read = read_property_list_file(fixture("plist/ordered.plist"));
    ASSERT_TRUE(read.ok()) << read.error().context();
    const Dictionary* root = read->as_dictionary();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->keys(), (std::vector<std::string>{"Zebra", "alpha", "Middle", "Largest", "Ratio", "Blob",
                                                      "Stamp", "List", "Escaped"}));
    EXPECT_EQ(*root->get("Zebra").as_string(), "Caf\xC3\xA9 \xE2\x80\xA6 \xE2\x80\xA2");
    EXPECT_EQ(root->get("alpha").as_integer(), -42);
    EXPECT_EQ(root->get("Middle").as_dictionary()->keys(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(root->get("Middle").as_dictionary()->get("z").as_bool(), true);
    EXPECT_EQ(root->get("Largest").as_integer(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(root->get("Ratio").as_real(), 2.5);
    EXPECT_EQ(*root->get("Blob").as_data(), (Bytes{0x00, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(root->get("Stamp").as_date(), 610441689.0) << "2020-05-06T07:08:09Z";
    const Array* list = root->get("List").as_array();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ(list->at(2).type(), ValueType::Array);
    EXPECT_EQ(list->at(3).type(), ValueType::Dictionary);
    EXPECT_EQ(*root->get("Escaped").as_string(), "a <b> & c");
}

TEST(PlistIo, KeyOrderSurvivesReadModifyAndWrite) {
    auto read = read_property_list_file(fixture("plist/ordered.plist"));
    ASSERT_TRUE(read.ok()) << read.error().context();
    Value root = *read;
    // The edits below reuse existing keys, remove one and add one, so the check further down shows
    // where each kind of change lands in the key order.
    Dictionary& dictionary = *root.as_dictionary();
    dictionary.set("alpha", Value::integer(43));
    ASSERT_TRUE(dictionary.remove("Ratio"));
    dictionary.set("Added", Value::string("last"));
    // Changed through a handle taken from the parent: the parent sees it.
    Value middle = dictionary.get("Middle");
    middle.as_dictionary()->set("m", Value::real(0.25));

    TempDir dir;
    // The written file is read back rather than compared as text, which checks both the writer and
    // the reader's key order.
    ASSERT_TRUE(write_property_list_file(dir / "out.plist", root).ok());
    auto again = read_property_list_file(dir / "out.plist");
    ASSERT_TRUE(again.ok()) << again.error().context();
    EXPECT_EQ(again->as_dictionary()->keys(),
              (std::vector<std::string>{"Zebra", "alpha", "Middle", "Largest", "Blob", "Stamp", "List",
                                        "Escaped", "Added"}));
    EXPECT_EQ(again->as_dictionary()->get("Middle").as_dictionary()->keys(),
              (std::vector<std::string>{"z", "a", "m"}));
    // This equality holds only because the "m" entry set through `middle` is also in `root`.
    EXPECT_EQ(*again, root);
}

TEST(PlistIo, EveryTypeRoundTripsThroughXmlAndBinary) {
    const Value original = every_type();
    auto xml = serialize_xml(original);
    ASSERT_TRUE(xml.ok()) << xml.error().context();

    // Comparing the key lists as well matters because value equality alone might not depend on
    // order.
    auto from_xml = parse_text(*xml);
    ASSERT_TRUE(from_xml.ok()) << from_xml.error().context();
    EXPECT_EQ(*from_xml, original);
    EXPECT_EQ(from_xml->as_dictionary()->keys(), original.as_dictionary()->keys());

    // libplist writes the binary form: shared scalars, UTF-16 for non-ASCII text, 8-byte integers.
    const Bytes binary = libplist_binary_from_xml(*xml);
    ASSERT_FALSE(binary.empty());
    // Default limits are used, so the libplist output must fit within them.
    auto from_binary = parse_property_list(binary, "binary");
    ASSERT_TRUE(from_binary.ok()) << from_binary.error().context();
    EXPECT_EQ(*from_binary, original);
    EXPECT_EQ(from_binary->as_dictionary()->keys(), original.as_dictionary()->keys());
}

TEST(PlistIo, BinaryDatesKeepTheirSignAndFraction) {
    // Builds a binary date object: the marker byte, then the double's IEEE-754 bits in big-endian
    // order. memcpy copies the bits without an aliasing cast.
    auto date = [](double seconds) {
        Bytes object = {0x33};
        uint64_t bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        append_big_endian(object, bits, 8);
        return object;
    };
    // The root array holds references 1, 2 and 3 to the three dates, which cover a negative
    // fraction, a positive fraction and a larger negative value.
    const Bytes bytes = binary_plist({{0xA3, 1, 2, 3}, date(-0.5), date(0.5), date(-99.75)});
    auto read = parse_property_list(bytes, "dates");
    ASSERT_TRUE(read.ok()) << read.error().context();
    EXPECT_EQ(read->as_array()->at(0).as_date(), -0.5);
    EXPECT_EQ(read->as_array()->at(1).as_date(), 0.5);
    EXPECT_EQ(read->as_array()->at(2).as_date(), -99.75);
}

TEST(PlistIo, AnyRootTypeIsAllowed) {
    auto text = parse_text(xml_document("<string>only</string>"));
    ASSERT_TRUE(text.ok()) << text.error().context();
    EXPECT_EQ(*text->as_string(), "only");
    // A document whose root is a one-byte integer, with no container around it.
    auto number = parse_property_list(binary_plist({{0x10, 0x07}}), "number");
    ASSERT_TRUE(number.ok()) << number.error().context();
    EXPECT_EQ(number->as_integer(), 7);
}

TEST(PlistIo, DuplicateKeysLastOneWinsInTheFirstPlace) {
    auto xml =
        parse_text(xml_document("<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
                                "<key>a</key><integer>3</integer></dict>"));
    // Keys a, b, a with values 1, 2, 3.
    auto binary = parse_property_list(
        binary_plist({{0xD3, 1, 2, 1, 3, 4, 5}, {0x51, 'a'}, {0x51, 'b'}, {0x10, 1}, {0x10, 2}, {0x10, 3}}),
        "b");
    // Both forms must give the same result: key "a" stays in the first position it appeared in,
    // with the value from its last occurrence.
    for (const auto* read : {&xml, &binary}) {
        ASSERT_TRUE(read->ok()) << read->error().context();
        EXPECT_EQ((*read)->as_dictionary()->keys(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ((*read)->as_dictionary()->get("a").as_integer(), 3);
    }
}

TEST(PlistIo, XmlIntegersAreReadAsWritten) {
    struct Case {
        const char* text;
        int64_t value;
    };
    // The cases show that a leading zero is still decimal, a 0x prefix is hex with an optional
    // sign, and surrounding spaces and a plus sign are accepted; both int64 ends must parse
    // without overflow.
    const Case cases[] = {
        {"010", 10}, // decimal, not octal
        {"0x1F", 31},
        {"-0x10", -16},
        {" +7 ", 7},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        auto read = parse_text(xml_document("<array><integer>" + std::string(c.text) + "</integer></array>"));
        ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().context();
        EXPECT_EQ(read->as_array()->at(0).as_integer(), c.value) << c.text;
    }
}

// 256 is the default depth limit, and the same tree read from XML and from binary must compare
// equal.
TEST(PlistIo, NestingUpToTheLimitIsAccepted) {
    auto xml = parse_text(nested_arrays(256));
    ASSERT_TRUE(xml.ok()) << xml.error().context();
    auto binary = parse_property_list(binary_nested_arrays(256), "binary");
    ASSERT_TRUE(binary.ok()) << binary.error().context();
    EXPECT_EQ(*xml, *binary);
}

TEST(PlistIo, HostileInputIsRefusedWithItsReason) {
    std::vector<Bytes> chain; // each array holds the next one twice: 2^40 nodes when expanded
    for (uint8_t i = 0; i < 40; ++i)
        chain.push_back({0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    chain.push_back({0x09});

    // Here the file is 47 bytes: 8 header, 3 of objects, 4 of offsets, 32 of trailer. The offset
    // table therefore starts at 47-32-4 = 11, and bytes 13 and 14 hold the second object's offset.
    Bytes offset_outside = binary_plist({{0xA1, 1}, {0x09}});
    const size_t table = offset_outside.size() - 32 - 4;
    offset_outside[table + 2] = 0xFF; // the second object's offset becomes 0xFFF0, past the end
    offset_outside[table + 3] = 0xF0;

    // Cutting 20 bytes leaves the 32-byte trailer incomplete, so the reader refuses it before
    // looking at any object.
    Bytes truncated = libplist_binary_from_xml(*serialize_xml(every_type()));
    truncated.resize(truncated.size() - 20);

    PlistLimits small;
    // The oversize case below is 65 spaces plus "<true/>", which is 72 bytes against this 64-byte
    // limit.
    small.max_bytes = 64;

    struct Case {
        const char* name;
        Bytes bytes;
        PlistLimits limits;
        int32_t code;
        std::string reason;
    };
    const std::string damaged = "damaged binary property list ";
    // The binary cases use the marker bytes seen above: A1 is an array with one reference, D1 a
    // dictionary with one pair, and 51 or 52 an ASCII string of one or two bytes. In the
    // long-string case, 0x10 0xC8 declares a length of 200, but only one byte follows before the
    // offset table. The 16-byte integer case has 0x80 as the top byte of its low half, which gives
    // 2^63, one past the int64 maximum.
    const Case cases[] = {
        {"xml nested 200000 deep",
         bytes_of(nested_arrays(200000)),
         {},
         kPlistTooDeep,
         "nesting deeper than 256"},
        {"xml nested 257 deep", bytes_of(nested_arrays(257)), {}, kPlistTooDeep, "nesting deeper than 256"},
        {"binary nested 257 deep", binary_nested_arrays(257), {}, kPlistTooDeep, "nesting deeper than 256"},
        {"oversize", bytes_of(std::string(65, ' ') + "<true/>"), small, kPlistTooLarge,
         "file is larger than 64 bytes"},
        {"invalid UTF-8 key",
         bytes_of(xml_document("<dict><key>\xFF</key><true/></dict>")),
         {},
         kPlistBadEncoding,
         "invalid UTF-8 in a string"},
        {"escaped surrogate",
         bytes_of(xml_document("<string>&#xD800;</string>")),
         {},
         kPlistBadEncoding,
         "invalid UTF-8 in a string"},
        {"xml integer above the signed range",
         bytes_of(xml_document("<integer>9223372036854775808</integer>")),
         {},
         kPlistMalformed,
         "integer out of range"},
        {"xml integer below the signed range",
         bytes_of(xml_document("<integer>-9223372036854775809</integer>")),
         {},
         kPlistMalformed,
         "integer out of range"},
        {"xml integer with junk",
         bytes_of(xml_document("<integer>12abc</integer>")),
         {},
         kPlistMalformed,
         "invalid integer"},
        {"xml real with junk",
         bytes_of(xml_document("<real>1.5x</real>")),
         {},
         kPlistMalformed,
         "invalid real"},
        {"xml date with junk",
         bytes_of(xml_document("<date>yesterday</date>")),
         {},
         kPlistMalformed,
         "invalid date"},
        {"xml date of February 30",
         bytes_of(xml_document("<date>2021-02-30T00:00:00Z</date>")),
         {},
         kPlistMalformed,
         "invalid date"},
        {"xml date past 2069",
         bytes_of(xml_document("<date>2100-01-01T00:00:00Z</date>")),
         {},
         kPlistMalformed,
         "date out of range"},
        {"plain text", bytes_of("hello"), {}, kPlistMalformed, "not a property list"},
        {"empty", {}, {}, kPlistMalformed, "not a property list"},
        {"unclosed array",
         bytes_of(xml_document("<array><true/>")),
         {},
         kPlistMalformed,
         "not a property list"},
        {"unclosed comment",
         bytes_of(xml_document("<!-- <array>")),
         {},
         kPlistMalformed,
         "not a property list"},
        {"quoted '>' in a tag",
         bytes_of(xml_document("<array a=\">\"></array>")),
         {},
         kPlistMalformed,
         "not a property list"},
        {"binary truncated", truncated, {}, kPlistMalformed, damaged + "(bad trailer)"},
        {"binary offset outside the file",
         offset_outside,
         {},
         kPlistMalformed,
         damaged + "(object offset out of range)"},
        {"binary reference cycle",
         binary_plist({{0xA1, 0}}),
         {},
         kPlistMalformed,
         damaged + "(reference cycle)"},
        {"binary indirect cycle",
         binary_plist({{0xA1, 1}, {0xD1, 2, 0}, {0x51, 'k'}}),
         {},
         kPlistMalformed,
         damaged + "(reference cycle)"},
        {"binary shared objects expanding",
         binary_plist(chain),
         {},
         kPlistMalformed,
         damaged + "(too many objects)"},
        {"binary reference outside the table",
         binary_plist({{0xA1, 5}, {0x09}}),
         {},
         kPlistMalformed,
         damaged + "(object reference out of range)"},
        {"binary string longer than the file",
         binary_plist({{0x5F, 0x10, 0xC8, 'a'}}),
         {},
         kPlistMalformed,
         damaged + "(object overruns the offset table)"},
        {"binary unknown type",
         binary_plist({{0x70}}),
         {},
         kPlistMalformed,
         damaged + "(unknown object type 0x70)"},
        {"binary null", binary_plist({{0x00}}), {}, kPlistMalformed, damaged + "(unknown object type 0x00)"},
        {"binary key that is a number",
         binary_plist({{0xD1, 1, 2}, {0x10, 5}, {0x09}}),
         {},
         kPlistMalformed,
         damaged + "(dictionary key is not a string)"},
        {"binary integer above the signed range",
         binary_plist({{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}}),
         {},
         kPlistMalformed,
         "integer out of range"},
        {"binary lone surrogate",
         binary_plist({{0x61, 0xD8, 0x00}}),
         {},
         kPlistBadEncoding,
         "invalid UTF-16 in a string"},
        {"binary invalid UTF-8",
         binary_plist({{0x52, 0xC3, 0x28}}),
         {},
         kPlistBadEncoding,
         "invalid UTF-8 in a string"},
    };
    // Each case passes its name as the source, so the expected context is "name: reason".
    for (const Case& c : cases) {
        auto read = parse_property_list(c.bytes, c.name, c.limits);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.code(), c.code) << c.name;
        EXPECT_EQ(read.error().context(), std::string(c.name) + ": " + c.reason);
    }
}

// File errors use the path as the source, so every message starts with the path as given.
TEST(PlistIo, FileErrorsNameTheFile) {
    TempDir dir;
    const auto missing = dir / "missing.plist";
    auto read = read_property_list_file(missing);
    EXPECT_EQ(read.code(), base::kFnfErr);
    EXPECT_EQ(read.error().context(), missing.string() + ": cannot open: No such file or directory");

    // A directory opens on some systems but is refused before any read, with kIoErr rather than a
    // parse error.
    read = read_property_list_file(dir.path());
    EXPECT_EQ(read.code(), base::kIoErr);
    EXPECT_EQ(read.error().context(), dir.path().string() + ": not a regular file");

    const auto fifo = dir / "fifo.plist";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    read = read_property_list_file(fifo); // must not wait for a writer
    // Only the code is checked here; the point is that the call returns at all.
    EXPECT_EQ(read.code(), base::kIoErr);

    const auto bad = fixture("plist/invalid_utf8.plist");
    read = read_property_list_file(bad);
    EXPECT_EQ(read.code(), kPlistBadEncoding);
    EXPECT_EQ(read.error().context(), bad.string() + ": invalid UTF-8 in a string");

    PlistLimits small;
    small.max_bytes = 16;
    // The byte limit also applies to files, and the message names the limit that was exceeded.
    read = read_property_list_file(fixture("plist/ordered.plist"), small);
    EXPECT_EQ(read.code(), kPlistTooLarge);
    EXPECT_EQ(read.error().context(),
              fixture("plist/ordered.plist").string() + ": file is larger than 16 bytes");
}

TEST(PlistIo, WritesTheStandardXmlForm) {
    Value root = Value::dictionary();
    Dictionary& dictionary = *root.as_dictionary();
    dictionary.set("b", Value::integer(-1));
    Value list = Value::array();
    list.as_array()->push_back(Value::boolean(true));
    list.as_array()->push_back(Value::string("x&y<z>"));
    dictionary.set("a", list);
    // A date of -0.5 seconds is written as whole second -1, the second just before the one the
    // writer's epoch begins on.
    dictionary.set("d", Value::date(-0.5)); // whole seconds, rounded down
    dictionary.set("e", Value::data({1, 2, 3}));
    dictionary.set("r", Value::real(0.5));
    dictionary.set("empty", Value::array());

    auto xml = serialize_xml(root);
    ASSERT_TRUE(xml.ok()) << xml.error().context();
    // The expected text pins the exact output. Keys appear in insertion order (b before a), values
    // are tab-indented, &, < and > are escaped, and data is base64 ("AQID" for bytes 1, 2, 3) on
    // its own indented line. An empty array is written as <array/>.
    EXPECT_EQ(*xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n"
                    "<dict>\n"
                    "\t<key>b</key>\n"
                    "\t<integer>-1</integer>\n"
                    "\t<key>a</key>\n"
                    "\t<array>\n"
                    "\t\t<true/>\n"
                    "\t\t<string>x&amp;y&lt;z&gt;</string>\n"
                    "\t</array>\n"
                    "\t<key>d</key>\n"
                    "\t<date>2000-12-31T23:59:59Z</date>\n"
                    "\t<key>e</key>\n"
                    "\t<data>\n"
                    "\tAQID\n"
                    "\t</data>\n"
                    "\t<key>r</key>\n"
                    "\t<real>0.5</real>\n"
                    "\t<key>empty</key>\n"
                    "\t<array/>\n"
                    "</dict>\n"
                    "</plist>\n");
}

TEST(PlistIo, ValuesWithoutAnXmlFormAreRefused) {
    auto holding = [](Value value) {
        Value root = Value::dictionary();
        root.as_dictionary()->set("k", std::move(value));
        return root;
    };
    Value with_nul_key = Value::dictionary();
    // The string_view is given length 3 so the NUL stays inside the key instead of ending it.
    with_nul_key.as_dictionary()->set(std::string_view("a\0b", 3), Value::boolean(true));
    Value too_deep = Value::array();
    // innermost shares too_deep's array, so each push_back adds to the same tree; the root plus
    // the 256 arrays added by the loop make 257 levels, one past the limit.
    Value innermost = too_deep;
    for (int i = 1; i < 257; ++i) {
        Value next = Value::array();
        innermost.as_array()->push_back(next);
        innermost = next;
    }
    struct Case {
        const char* name;
        Value value;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"null", holding(Value()), base::kParamErr, "a null value has no property-list form"},
        {"NUL in a string", holding(Value::string(std::string("a\0b", 3))), base::kParamErr,
         "a string contains a NUL character"},
        {"NUL in a key", with_nul_key, base::kParamErr, "a dictionary key contains a NUL character"},
        {"invalid UTF-8", holding(Value::string("\xC3(")), kPlistBadEncoding, "invalid UTF-8 in a string"},
        {"date that is not a number", holding(Value::date(std::nan(""))), base::kParamErr,
         "date out of range"},
        {"date past 2069", holding(Value::date(3e9)), base::kParamErr, "date out of range"},
        {"257 levels", too_deep, kPlistTooDeep, "nesting deeper than 256"},
    };
    for (const Case& c : cases) {
        auto xml = serialize_xml(c.value);
        ASSERT_FALSE(xml.ok()) << c.name;
        EXPECT_EQ(xml.code(), c.code) << c.name;
        EXPECT_EQ(xml.error().context(), c.text) << c.name;
    }

    Value cycle = Value::array();
    // The array holds a dictionary whose "k" entry is the array itself, so walking it would never
    // end unless the writer detects the cycle.
    cycle.as_array()->push_back(holding(cycle));
    auto xml = serialize_xml(cycle);
    EXPECT_EQ(xml.code(), base::kParamErr);
    EXPECT_EQ(xml.error().context(), "a container holds itself");
    cycle.as_array()->clear(); // break the cycle so that the tree can be freed

    TempDir dir;
    // Serialization fails before any file is created, and the error context gains the path as its
    // prefix.
    auto written = write_property_list_file(dir / "null.plist", holding(Value()));
    EXPECT_EQ(written.code(), base::kParamErr);
    EXPECT_EQ(written.error().context(),
              (dir / "null.plist").string() + ": a null value has no property-list form");
    EXPECT_FALSE(std::filesystem::exists(dir / "null.plist"));
}

TEST(PlistIo, NumbersIgnoreTheProcessLocale) {
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (comma == static_cast<locale_t>(nullptr))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // uselocale changes only this thread's locale, so other tests are unaffected. The previous
    // locale is restored before any ASSERT, so a failing assertion cannot leave the thread using a
    // decimal comma.
    locale_t previous = uselocale(comma);
    auto read = parse_text(xml_document("<real>1.5</real>"));
    auto xml = serialize_xml(Value::real(2.25));
    uselocale(previous);
    freelocale(comma);
    ASSERT_TRUE(read.ok()) << read.error().context();
    EXPECT_EQ(read->as_real(), 1.5);
    ASSERT_TRUE(xml.ok());
    // 2.25 must be written with a point; under this locale a printf-style conversion would give
    // "2,25".
    EXPECT_NE(xml->find("<real>2.25</real>"), std::string::npos);
}

// Sorted so that comparisons do not depend on directory order; the write tests use it to show that
// no temporary file is left behind.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PlistIo, WriteReplacesTheFileWithTheGivenMode) {
    TempDir dir;
    const auto file = dir / "prefs.plist";
    write_text_file(file, "old");
    // The old file is 0644, so the 0600 result shows the mode comes from the argument and not from
    // the file being replaced.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // A 077 umask would turn a plain 0644 create into 0600, so the shared file ending at 0644
    // shows the writer sets the mode itself.
    const mode_t saved_umask = umask(077);
    auto written = write_property_list_file(file, every_type(), 0600);
    auto shared = write_property_list_file(dir / "shared.plist", every_type()); // default mode, despite umask
    umask(saved_umask);
    ASSERT_TRUE(written.ok()) << written.error().context();
    ASSERT_TRUE(shared.ok()) << shared.error().context();

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((dir / "shared.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    auto read = read_property_list_file(file);
    ASSERT_TRUE(read.ok()) << read.error().context();
    EXPECT_EQ(*read, every_type());
    // Only the two target files exist, so both temporary files were renamed into place.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"prefs.plist", "shared.plist"}));
}

TEST(PlistIo, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const auto missing_folder = dir / "none" / "prefs.plist";
    // The temporary file is created in the target's folder, so a missing folder fails at that step
    // with kFnfErr.
    auto written = write_property_list_file(missing_folder, every_type());
    EXPECT_EQ(written.code(), base::kFnfErr);
    EXPECT_EQ(written.error().context(),
              missing_folder.string() + ": cannot create a temporary file: No such file or directory");

    // The rename fails when the target is a folder that is not empty.
    const auto folder_target = dir / "target.plist";
    std::filesystem::create_directory(folder_target);
    write_text_file(folder_target / "inside", "kept");
    // The temporary file is written, but renaming it over a non-empty folder fails. The folder's
    // contents must survive, and the temporary file must be removed.
    written = write_property_list_file(folder_target, every_type());
    EXPECT_EQ(written.code(), base::kIoErr);
    EXPECT_EQ(written.error().context(), folder_target.string() + ": cannot replace: Is a directory");
    EXPECT_EQ(read_text_file(folder_target / "inside"), "kept");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"target.plist"}));
}

// Writes `value` in a child process whose file-size limit stops the temporary file part way, as a full disk
// would. With SIGXFSZ ignored the write fails with EFBIG; with its default action the child is killed in
// the middle of writing, as in a crash. Returns the wait status and what the child reported.
std::pair<int, std::string> write_in_limited_child(const std::filesystem::path& file, const Value& value,
                                                   bool crash) {
    int report[2];
    if (pipe(report) != 0)
        return {-1, "pipe failed"};
    // The write runs in a child because the file-size limit and the signal setting apply to the
    // whole process and, with SIG_DFL, the child is killed.
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const rlimit limit{4096, 4096};
        // 4096 bytes is far below the 64 KiB blob from large_value, so the temporary file hits the
        // limit mid-write.
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
        auto written = write_property_list_file(file, value);
        const std::string text =
            std::to_string(written.code()) + " " + (written.ok() ? "" : written.error().context());
        (void)!write(report[1], text.data(), text.size());
        // _exit skips destructors and atexit handlers, so the forked copy of the test runner does
        // not run the parent's cleanup or report on its own.
        _exit(0);
    }
    // The parent must close its own write end, or read would never see end-of-file after the child
    // exits or is killed.
    close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    // Reads until end-of-file, which comes when the child exits or dies, so the report is complete
    // before waitpid collects the status.
    while ((got = read(report[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {status, text};
}

Value large_value() {
    Value root = Value::dictionary();
    // 64 KiB of data, which grows further when written as base64, is well past the child's
    // 4096-byte limit.
    root.as_dictionary()->set("blob", Value::data(Bytes(64 * 1024, 0xAB)));
    return root;
}

TEST(PlistIo, InterruptedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const auto file = dir / "prefs.plist";
    Value old_value = Value::dictionary();
    old_value.as_dictionary()->set("kept", Value::integer(1));
    ASSERT_TRUE(write_property_list_file(file, old_value).ok());
    const std::string old_text = read_text_file(file);

    // With SIGXFSZ ignored, write fails with EFBIG, which is reported as kIoErr with "File too
    // large"; the writer then deletes its temporary file and leaves the old file alone.
    auto [status, report] = write_in_limited_child(file, large_value(), false);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(report, std::to_string(base::kIoErr) + " " + file.string() + ": cannot write: File too large");
    EXPECT_EQ(read_text_file(file), old_text);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"prefs.plist"}))
        << "the temporary file is removed";

    // Killed in the middle of the write: the old file is still whole and readable. The partial temporary
    // file stays behind (nothing runs after a kill); it is never read in the file's place.
    std::tie(status, report) = write_in_limited_child(file, large_value(), true);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(read_text_file(file), old_text);
    auto read = read_property_list_file(file);
    ASSERT_TRUE(read.ok()) << read.error().context();
    EXPECT_EQ(*read, old_value);
    // After the kill, the folder holds the old file and the partial temporary file. '.' sorts
    // before 'p', so the temporary name comes first.
    const auto names = folder_names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".prefs.plist.tmp-")) << names[0];

    // The next write succeeds over the same file.
    ASSERT_TRUE(write_property_list_file(file, large_value()).ok());
    EXPECT_EQ(*read_property_list_file(file), large_value());
}

} // namespace
} // namespace corvane::cf
