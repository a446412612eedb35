// The command-line conventions every program of the suite follows, in one small parser.
//
//   --help       prints the usage on standard output; the program then exits 0
//   --version    prints "<program> (Corvane suite) <version>" on standard output; exit 0
//   an unknown option, a missing or refused value, an unexpected operand:
//                "<program>: <problem>" and "Try <program> --help." on standard error; exit 2
//
// An option is "--name", "--name VALUE" or "--name=VALUE" (and a declared one-letter alias "-x"). An
// argument is an option only when it starts with "-" or "--" followed by a letter, so "-5" and "----:TEXT"
// are operands; "--" ends the options. Programs whose command lines the system fixes do not use this.
//
// Handlers run during `parse`, in command-line order; a value handler may refuse its value with a problem
// text. Nothing here keeps a pointer to the arguments after `parse` returns.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::base {

// The suite's version, as the build was configured ("0.1.0").
std::string_view suite_version();

enum class Operands {
    None,        // every operand is refused
    Anywhere,    // operands and options may be mixed
    StopOptions, // the first operand ends the options; it and everything after it are operands
};

class OptionParser {
public:
    // Refuses its value with a problem text, or accepts it (std::nullopt).
    using ValueHandler = std::function<std::optional<std::string>(const std::string& value)>;

    // `synopsis` follows "usage: <program> "; several lines give several forms.
    OptionParser(std::string program, std::string synopsis, Operands operands = Operands::None);

    // A paragraph printed under the usage line(s), and one printed after the option list.
    void describe(std::string text) { description_ = std::move(text); }
    void add_epilogue(std::string text) { epilogue_ = std::move(text); }

    // `help` may hold several lines. A value option given twice is refused.
    void flag(std::string name, std::string help, std::function<void()> seen, char alias = 0);
    void flag(std::string name, std::string help, bool& target, char alias = 0);
    void value(std::string name, std::string value_name, std::string help, ValueHandler handler);
    void value(std::string name, std::string value_name, std::string help,
               std::optional<std::string>& target);

    // The exit status when the program should end now (0 after --help or --version, 2 for a usage error),
    // std::nullopt when it should run. Prints on standard output and standard error.
    [[nodiscard]] std::optional<int> parse(int argc, const char* const* argv);
    // The same, printing into `out` and `err` instead (arguments without the program name).
    [[nodiscard]] std::optional<int> parse(std::span<const std::string> arguments, std::string& out,
                                           std::string& err);

    [[nodiscard]] const std::vector<std::string>& operands() const { return operands_; }
    [[nodiscard]] std::string usage() const;
    [[nodiscard]] std::string version_text() const;

    // "<program>: <problem>\nTry <program> --help.\n": for the program's own checks after parsing.
    [[nodiscard]] std::string usage_error_text(std::string_view problem) const;
    // Prints usage_error_text on standard error and returns 2.
    int usage_error(std::string_view problem) const;

private:
    struct Option {
        std::string name;
        std::string value_name; // empty for a flag
        std::string help;
        char alias = 0;
        std::function<void()> seen;
        ValueHandler handler;
        bool given = false;
    };

    Option* find(std::string_view name);
    Option* find_alias(char alias);

    std::string program_;
    std::string synopsis_;
    Operands operand_policy_;
    std::string description_;
    std::string epilogue_;
    std::vector<Option> options_;
    std::vector<std::string> operands_;
};

} // namespace corvane::base
