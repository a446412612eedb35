/*
 * Tests find_key, which follows a slash-separated key path through nested property-list
 * dictionaries. It returns a null Value when nothing of the requested class is found. Without
 * recursion the path must start at the root. With recursion, nested dictionaries are searched too,
 * and the first match in dictionary order wins.
 */
#include "cvg/key_path.h"
#include "platform/cf/plist_io.h"

#include <gtest/gtest.h>

namespace corvane::cvg {
namespace {

// Wraps an XML fragment in a plist document and parses it. A parse failure is reported and yields
// a null Value, so the lookups fail instead of reading a bad result.
cf::Value parse(std::string_view xml) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + std::string(xml) + "</plist>";
    auto value =
        cf::parse_property_list({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "test");
    EXPECT_TRUE(value.ok()) << value.error().context();
    return value.ok() ? *value : cf::Value();
}

TEST(KeyPath, LookUps) {
    // Info/Label is a string at the top; Nested/Deeper/Info/Label is a number, further down a string.
    cf::Value root = parse(R"(<dict>
        <key>Info</key><dict><key>Label</key><string>Top</string><key>Stop</key><true/></dict>
        <key>Name</key><string>plain</string>
        <key>Nested</key><dict>
            <key>Deeper</key><dict><key>Info</key><dict><key>Label</key><integer>7</integer></dict></dict>
            <key>Other</key><dict><key>Info</key><dict><key>Label</key><string>Deep</string></dict></dict>
        </dict>
        <key>Version</key><dict><key>CFBundleVersion</key><string>1.2</string></dict>
    </dict>)");
    struct Case {
        const char* key;
        ValueClass value_class;
        Recursion recursion;
        cf::Value expected;
    };
    // Number accepts the boolean under Info/Stop but not the string under Info/Label. With
    // recursion, Info/Label as a Number skips the top-level string and finds 7 under
    // Nested/Deeper. Deeper/Info/Label as a String can only reach that 7, so it fails.
    const Case cases[] = {
        {"Info/Label", ValueClass::String, Recursion::No, cf::Value::string("Top")},
        {"Info/Label", ValueClass::Any, Recursion::No, cf::Value::string("Top")},
        {"Info/Label", ValueClass::Number, Recursion::No, {}},
        {"Info/Stop", ValueClass::Number, Recursion::No, cf::Value::boolean(true)},
        {"Name", ValueClass::String, Recursion::No, cf::Value::string("plain")},
        // The first part names a string: no dictionary to go on with.
        {"Name/Label", ValueClass::Any, Recursion::No, {}},
        {"Info/Missing", ValueClass::Any, Recursion::No, {}},
        {"CFBundleVersion", ValueClass::String, Recursion::No, {}},
        // Recursion finds the path at any depth; a value of the wrong class does not stop the search.
        {"CFBundleVersion", ValueClass::String, Recursion::Yes, cf::Value::string("1.2")},
        {"Info/Label", ValueClass::Number, Recursion::Yes, cf::Value::integer(7)},
        {"Deeper/Info/Label", ValueClass::String, Recursion::Yes, {}},
        {"Other/Info/Label", ValueClass::String, Recursion::Yes, cf::Value::string("Deep")},
    };
    for (const Case& c : cases) {
        cf::Value found = find_key(c.key, root, c.value_class, c.recursion);
        // Checking the type as well as equality stops a value of another type from passing as the
        // expected one.
        EXPECT_TRUE(found == c.expected) << c.key;
        EXPECT_EQ(found.type(), c.expected.type()) << c.key;
    }
    // A root that is not a dictionary finds nothing, even with recursion.
    EXPECT_TRUE(find_key("Info", cf::Value::string("x"), ValueClass::Any, Recursion::Yes).is_null());
}

TEST(KeyPath, RecursionTakesTheFirstHitInDictionaryOrder) {
    // B comes before A in the document, so getting "first" shows the search keeps document order
    // rather than sorting the keys.
    cf::Value root = parse(R"(<dict>
        <key>B</key><dict><key>Key</key><string>first</string></dict>
        <key>A</key><dict><key>Key</key><string>second</string></dict>
    </dict>)");
    EXPECT_TRUE(find_key("Key", root, ValueClass::String, Recursion::Yes) == cf::Value::string("first"));
}

TEST(KeyPath, NumberBool) {
    // Booleans and numbers convert, with any non-zero number counting as true. A string is not
    // read as a flag.
    EXPECT_EQ(number_bool(cf::Value::boolean(false)), false);
    EXPECT_EQ(number_bool(cf::Value::integer(2)), true);
    EXPECT_EQ(number_bool(cf::Value::real(0.0)), false);
    EXPECT_EQ(number_bool(cf::Value::string("YES")), std::nullopt);
}

} // namespace
} // namespace corvane::cvg
