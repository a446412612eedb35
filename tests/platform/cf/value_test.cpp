/*
 * Specifies how Value behaves. Containers are shared handles: a Value holding an array or
 * dictionary refers to the same object as the one it came from, while deep_copy builds an
 * independent tree. Equality is deep and compares integers with reals by value, ignoring
 * dictionary key order but not array order. same_object is identity for containers and equality
 * for scalars. Dictionary keeps insertion order, Array edits answer false for out-of-range
 * indexes, and number_as<T> converts a number to T while reporting whether the result is exact.
 */
#include "platform/cf/value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::cf {
namespace {

TEST(Value, ContainerChangedThroughOneHandleIsChangedForEveryHolder) {
    Value root = Value::dictionary();
    Value list = Value::array();
    // set stores the handle, so afterwards list and the dictionary entry are one and the same
    // array.
    root.as_dictionary()->set("List", list);

    // A handle fetched from the parent is the parent's own array.
    Value fetched = root.as_dictionary()->get("List");
    fetched.as_array()->push_back(Value::integer(1));
    list.as_array()->push_back(Value::string("two"));

    // The pushes through fetched and through list both land in the single array the dictionary
    // holds.
    ASSERT_EQ(root.as_dictionary()->get("List").as_array()->size(), 2u);
    EXPECT_TRUE(fetched.same_object(list));
    EXPECT_EQ(*list.as_array()->at(1).as_string(), "two");

    // A deep copy is equal at first, then independent.
    Value copy = root.deep_copy();
    // The copy equals root by value right after copying, yet its inner array is a new object.
    EXPECT_EQ(copy, root);
    EXPECT_FALSE(copy.as_dictionary()->get("List").same_object(list));
    copy.as_dictionary()->get("List").as_array()->push_back(Value::boolean(true));
    EXPECT_EQ(list.as_array()->size(), 2u);
    // The extra element in the copy makes the trees unequal while root's array keeps two elements.
    EXPECT_FALSE(copy == root);
}

TEST(Value, SameObjectIsIdentityForContainersAndEqualityForScalars) {
    EXPECT_FALSE(Value::array().same_object(Value::array())) << "two new arrays are two objects";
    EXPECT_TRUE(Value::array() == Value::array());
    // Two strings with the same text count as the same object, and two nulls do too.
    EXPECT_TRUE(Value::string("a").same_object(Value::string("a")));
    EXPECT_FALSE(Value::integer(3).same_object(Value::real(3.0))) << "different types are different objects";
    EXPECT_TRUE(Value().same_object(Value()));
}

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    Dictionary dictionary;
    for (const char* key : {"c", "a", "b", "d"})
        dictionary.set(key, Value::string(key));
    // Setting an existing key replaces its value in place, so a stays in second position.
    dictionary.set("a", Value::integer(1));
    EXPECT_EQ(dictionary.keys(), (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(*dictionary.get("a").as_integer(), 1);

    // Removing shifts the later entries; lookups must still find them.
    ASSERT_TRUE(dictionary.remove("a"));
    EXPECT_FALSE(dictionary.remove("a"));
    EXPECT_EQ(*dictionary.get("b").as_string(), "b");
    EXPECT_EQ(*dictionary.get("d").as_string(), "d");
    // A key added again after being removed goes to the end of the order.
    dictionary.set("a", Value::boolean(false));
    EXPECT_EQ(dictionary.keys(), (std::vector<std::string>{"c", "b", "d", "a"}));
    EXPECT_TRUE(dictionary.get("missing").is_null());
    EXPECT_EQ(dictionary.find("missing"), nullptr);

    // After clear, a new key starts the order afresh with no trace of the old keys.
    dictionary.clear();
    EXPECT_FALSE(dictionary.contains("c"));
    dictionary.set("c", Value::integer(9));
    EXPECT_EQ(dictionary.keys(), (std::vector<std::string>{"c"}));
}

TEST(Value, ArrayEditsStayInBounds) {
    Array array;
    EXPECT_TRUE(array.insert(0, Value::integer(2)));
    EXPECT_TRUE(array.insert(0, Value::integer(1)));
    // Valid insert positions run from 0 to size: with two elements, position 2 appends and
    // position 4 is refused.
    EXPECT_TRUE(array.insert(2, Value::integer(3))) << "the index just past the end appends";
    EXPECT_FALSE(array.insert(4, Value::integer(9)));
    EXPECT_FALSE(array.set(3, Value::integer(9)));
    EXPECT_FALSE(array.erase(3));
    // Refused calls leave the array as it was, and at() past the end gives null rather than
    // failing.
    EXPECT_TRUE(array.at(3).is_null());
    // erase shifts later elements down, so after removing 1 from [1, 2, 3] index 0 holds 2.
    ASSERT_TRUE(array.erase(0));
    EXPECT_EQ(*array.at(0).as_integer(), 2);
    EXPECT_EQ(*array.at(1).as_integer(), 3);
}

TEST(Value, EqualityIsDeepAndNumericAware) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Value left;
        Value right;
        bool equal;
    };
    // Integers and reals are compared by exact value. 2^53+1 has no double form, so it differs
    // from 2^53, and INT64_MAX differs from 2^63, while INT64_MIN is exactly -2^63. NaN equals NaN
    // and 0.0 equals -0.0, unlike IEEE comparison, and booleans and dates never equal numbers.
    const Case cases[] = {
        {"integer 3 and real 3.0", Value::integer(3), Value::real(3.0), true},
        {"integer 3 and real 3.5", Value::integer(3), Value::real(3.5), false},
        {"true and 1", Value::boolean(true), Value::integer(1), false},
        {"false and 0.0", Value::boolean(false), Value::real(0.0), false},
        {"2^53+1 and its rounded real", Value::integer((int64_t{1} << 53) + 1), Value::real(0x1p53), false},
        {"INT64_MAX and 2^63", Value::integer(std::numeric_limits<int64_t>::max()), Value::real(0x1p63),
         false},
        {"INT64_MIN and -2^63", Value::integer(std::numeric_limits<int64_t>::min()), Value::real(-0x1p63),
         true},
        {"NaN and NaN", Value::real(nan), Value::real(nan), true},
        {"0.0 and -0.0", Value::real(0.0), Value::real(-0.0), true},
        {"date and the same number", Value::date(5), Value::real(5), false},
        {"string and data of the same bytes", Value::string("a"), Value::data({'a'}), false},
        {"null and null", Value(), Value(), true},
        {"null and integer 0", Value(), Value::integer(0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.name;
        // Each case is also checked with its operands reversed, so equality must be symmetric.
        EXPECT_EQ(c.right == c.left, c.equal) << c.name << " (reversed)";
    }
}

TEST(Value, EqualNestedDictionariesCompareEqualInAnyKeyOrder) {
    auto build = [](bool reversed, double ratio) {
        Value inner = Value::dictionary();
        inner.as_dictionary()->set("ratio", Value::real(ratio));
        inner.as_dictionary()->set("list", Value::array());
        inner.as_dictionary()->get("list").as_array()->push_back(Value::string("x"));
        Value outer = Value::dictionary();
        if (reversed) {
            // The reversed form also stores b as integer 2 instead of real 2.0, so one comparison
            // covers both key order and numeric equality.
            outer.as_dictionary()->set("b", Value::integer(2));
            outer.as_dictionary()->set("a", inner);
        } else {
            outer.as_dictionary()->set("a", inner);
            outer.as_dictionary()->set("b", Value::real(2.0));
        }
        return outer;
    };
    EXPECT_EQ(build(false, 1.0), build(false, 1.0));
    EXPECT_EQ(build(false, 1.0), build(true, 1.0));
    // Changing only the inner ratio makes the trees unequal, which shows that comparison reaches
    // nested values.
    EXPECT_FALSE(build(false, 1.0) == build(true, 1.5));

    Value left = Value::array();
    Value right = Value::array();
    left.as_array()->push_back(Value::integer(1));
    left.as_array()->push_back(Value::integer(2));
    right.as_array()->push_back(Value::integer(2));
    right.as_array()->push_back(Value::integer(1));
    EXPECT_FALSE(left == right) << "array order matters";
}

template <typename T>
void expect_read(const Value& value, T expected, bool exact, const char* name) {
    // number_as gives an optional holding value and exact, and it is empty for anything that is
    // not a number.
    auto read = value.template number_as<T>();
    ASSERT_TRUE(read.has_value()) << name;
    if constexpr (std::is_floating_point_v<T>) {
        // NaN never equals itself, so a NaN expectation is checked with isnan.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(read->value)) << name;
        else
            EXPECT_EQ(read->value, expected) << name;
    } else {
        EXPECT_EQ(read->value, expected) << name;
    }
    EXPECT_EQ(read->exact, exact) << name;
}

TEST(Value, TypedNumberReadsReportExactness) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    expect_read<int8_t>(Value::integer(127), 127, true, "127 as int8");
    // Out-of-range integers wrap (300 as int8 is 300 - 256 = 44, and -1 as uint32 is 4294967295),
    // while reals truncate toward zero and saturate at the type's limits, as in -3.0 becoming 0 as
    // uint8.
    expect_read<int8_t>(Value::integer(300), 44, false, "300 as int8 truncates");
    expect_read<int8_t>(Value::real(-128.5), -128, false, "-128.5 as int8");
    expect_read<uint8_t>(Value::real(-0.5), 0, false, "-0.5 as uint8");
    expect_read<uint8_t>(Value::real(-3.0), 0, false, "-3.0 as uint8 saturates");
    expect_read<int16_t>(Value::real(-2.9), -2, false, "-2.9 as int16 truncates toward zero");
    expect_read<uint16_t>(Value::integer(65535), 65535, true, "65535 as uint16");
    expect_read<int32_t>(Value::real(2.5), 2, false, "2.5 as int32");
    expect_read<int32_t>(Value::real(-7.0), -7, true, "-7.0 as int32");
    expect_read<int32_t>(Value::real(std::nan("")), 0, false, "NaN as int32");
    expect_read<uint32_t>(Value::integer(-1), 4294967295u, false, "-1 as uint32");
    expect_read<uint32_t>(Value::real(1e10), 4294967295u, false, "1e10 as uint32 saturates");
    expect_read<int64_t>(Value::integer(max), max, true, "INT64_MAX as int64");
    // -2^63 is exactly INT64_MIN, so it reads as exact, while 1e20 and -1e20 saturate to the int64
    // limits.
    expect_read<int64_t>(Value::real(-0x1p63), min, true, "-2^63 as int64");
    expect_read<int64_t>(Value::real(1e20), max, false, "1e20 as int64 saturates");
    expect_read<int64_t>(Value::real(-1e20), min, false, "-1e20 as int64 saturates");
    // A double holds 2^53 exactly but not 2^53+1, which rounds down to 2^53, and INT64_MAX rounds
    // up to 2^63.
    expect_read<double>(Value::integer(int64_t{1} << 53), 0x1p53, true, "2^53 as double");
    expect_read<double>(Value::integer((int64_t{1} << 53) + 1), 0x1p53, false, "2^53+1 as double");
    expect_read<double>(Value::integer(max), 0x1p63, false, "INT64_MAX as double");
    expect_read<float>(Value::real(0.5), 0.5f, true, "0.5 as float");
    expect_read<float>(Value::real(0.1), 0.1f, false, "0.1 as float");
    // A finite real beyond float's range saturates to FLT_MAX, while infinity stays infinity and
    // counts as exact.
    expect_read<float>(Value::real(1e300), FLT_MAX, false, "1e300 as float saturates");
    expect_read<float>(Value::real(-INFINITY), -INFINITY, true, "-infinity as float");
    // 2^24+1 = 16777217 is the smallest positive integer a float cannot hold, so it rounds to
    // 2^24.
    expect_read<float>(Value::integer(16777217), 16777216.0f, false, "2^24+1 as float");

    // Booleans, strings, dates and null all give an empty result rather than a converted number.
    EXPECT_FALSE(Value::boolean(true).number_as<int32_t>().has_value()) << "a boolean is not a number";
    EXPECT_FALSE(Value::string("3").number_as<int32_t>().has_value());
    EXPECT_FALSE(Value::date(3).number_as<double>().has_value());
    EXPECT_FALSE(Value().number_as<double>().has_value());
}

TEST(Value, ScalarReadsAnswerOnlyForTheirType) {
    // as_real accepts an integer but as_integer refuses a real, and a date never reads as a real.
    EXPECT_EQ(Value::integer(4).as_real(), 4.0) << "an integer reads as a real";
    EXPECT_FALSE(Value::real(4.0).as_integer().has_value());
    EXPECT_FALSE(Value::date(4.0).as_real().has_value());
    EXPECT_EQ(Value::date(4.0).as_date(), 4.0);
    EXPECT_EQ(Value::string("s").as_data(), nullptr);
    EXPECT_FALSE(Value::integer(1).as_bool().has_value());
    EXPECT_EQ(Value::integer(1).as_array(), nullptr);
    EXPECT_EQ(Value().type(), ValueType::Null);
    EXPECT_STREQ(value_type_name(Value::data({}).type()), "data");
    EXPECT_STREQ(value_type_name(ValueType::Dictionary), "dictionary");
}

} // namespace
} // namespace corvane::cf
