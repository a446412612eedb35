/*
 * Builds AND, OR and NAND group tests from a test dictionary whose key names the group and holds
 * an array of member tests, and evaluates them against a session. The dictionary factories check
 * the dictionary with `is_test_dictionary`, fetch the array under the key and convert it with
 * `test_array_from_array`; any failed step answers nullptr. `GroupTest` keeps the kind and the
 * member list and sends `evaluate` to one routine per kind. Each routine logs a heading, lets the
 * members log between two rule lines and ends with the verdict, so nested groups log in nested
 * blocks.
 */
#include "updater/internal/test_dictionary.h"
#include "updater/internal/test_kinds.h"

namespace corvane::updater::internal {
namespace {

constexpr const char* kRule = "====================";

enum class GroupKind { And, Or, Nand };

class GroupTest final : public UpdateTest {
public:
    GroupTest(GroupKind kind, UpdateTestList tests) : kind_(kind), tests_(std::move(tests)) {}

    bool evaluate(const TestSession& session, cvg::Diagnostics& diagnostics) const override {
        switch (kind_) {
        case GroupKind::And:
            return evaluate_and(session, diagnostics);
        case GroupKind::Or:
            return evaluate_or(session, diagnostics);
        case GroupKind::Nand:
            return evaluate_nand(session, diagnostics);
        }
        // Reached only if `kind_` holds a value outside the three enumerators; such a group is
        // false.
        return false;
    }

private:
    bool evaluate_and(const TestSession& session, cvg::Diagnostics& diagnostics) const {
        diagnostics.info("Evaluating AND Test:");
        diagnostics.info("%s", kRule);
        // Stops at the first false member, so the members after it are neither evaluated nor
        // logged; an empty list stays true.
        bool result = true;
        for (const auto& test : tests_) {
            if (!test->evaluate(session, diagnostics)) {
                result = false;
                break;
            }
        }
        diagnostics.info("%s", kRule);
        diagnostics.info("%s", verdict(result));
        return result;
    }

    // Every member is evaluated (and logs), even after one was true.
    bool evaluate_or(const TestSession& session, cvg::Diagnostics& diagnostics) const {
        diagnostics.info("Evaluating OR Test:");
        diagnostics.info("%s", kRule);
        // An empty list stays false; otherwise one true member is enough.
        bool result = false;
        for (const auto& test : tests_) {
            if (test->evaluate(session, diagnostics))
                result = true;
        }
        diagnostics.info("%s", kRule);
        diagnostics.info("%s", verdict(result));
        return result;
    }

    bool evaluate_nand(const TestSession& session, cvg::Diagnostics& diagnostics) const {
        diagnostics.info("Evaluating NAND Test:");
        diagnostics.info("%s", kRule);
        // True as soon as any member is false, and evaluation stops there: for members true,
        // false, true the third is skipped and the result is true. An empty list, or one whose
        // members are all true, is false.
        bool result = false;
        for (const auto& test : tests_) {
            if (!test->evaluate(session, diagnostics)) {
                result = true;
                break;
            }
        }
        diagnostics.info("%s", kRule);
        diagnostics.info("%s", verdict(result));
        return result;
    }

    GroupKind kind_;
    UpdateTestList tests_;
};

// The members under the dictionary's only key, `root_key`.
std::optional<UpdateTestList> test_array_from_dictionary(const cf::Value& dictionary,
                                                         std::string_view root_key,
                                                         cvg::Diagnostics& diagnostics) {
    if (!is_test_dictionary(dictionary, root_key))
        return std::nullopt;
    cf::Value members = dictionary.as_dictionary()->get(root_key);
    // A key that holds anything other than an array rejects the whole group.
    if (members.as_array() == nullptr)
        return std::nullopt;
    return test_array_from_array(members, diagnostics);
}

std::unique_ptr<UpdateTest> group_test(GroupKind kind, std::string_view root_key, const cf::Value& dictionary,
                                       cvg::Diagnostics& diagnostics) {
    auto members = test_array_from_dictionary(dictionary, root_key, diagnostics);
    if (!members)
        return nullptr;
    return std::make_unique<GroupTest>(kind, std::move(*members));
}

} // namespace

std::unique_ptr<UpdateTest> and_test(const cf::Value& dictionary, cvg::Diagnostics& diagnostics) {
    return group_test(GroupKind::And, "AND", dictionary, diagnostics);
}

std::unique_ptr<UpdateTest> or_test(const cf::Value& dictionary, cvg::Diagnostics& diagnostics) {
    return group_test(GroupKind::Or, "OR", dictionary, diagnostics);
}

std::unique_ptr<UpdateTest> nand_test(const cf::Value& dictionary, cvg::Diagnostics& diagnostics) {
    return group_test(GroupKind::Nand, "NAND", dictionary, diagnostics);
}

} // namespace corvane::updater::internal

namespace corvane::updater {

// Public entry point that skips dictionary parsing: callers hand over an already built member
// list.
std::unique_ptr<UpdateTest> make_and_test(UpdateTestList tests) {
    return std::make_unique<internal::GroupTest>(internal::GroupKind::And, std::move(tests));
}

} // namespace corvane::updater
