/*
 * Implements OptionParser. Options are registered in order into options_, and parse walks the
 * arguments once, sending each one to a flag callback, a value handler or the operand list
 * according to the operand policy. --help and --version are answered only when no registered
 * option has that name. The argc/argv form copies the arguments and prints what the span form
 * wrote into out and err. usage builds the help text from the synopsis lines, the registered
 * options and two built-in rows.
 */
#include "platform/base/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#ifndef CORVANE_SUITE_VERSION
#error "the build defines CORVANE_SUITE_VERSION"
#endif

namespace corvane::base {

namespace {

bool is_letter(char character) {
    // The cast to unsigned char keeps negative chars out of isalpha, where they are undefined.
    return std::isalpha(static_cast<unsigned char>(character)) != 0;
}

// "-x..." or "--x...": a letter right after the dashes.
bool looks_like_option(std::string_view argument) {
    // "-" and "-5" fail both tests; "--" alone fails too and reaches the operand path, where it
    // ends the options.
    if (argument.size() >= 2 && argument[0] == '-' && is_letter(argument[1]))
        return true;
    return argument.size() >= 3 && argument.starts_with("--") && is_letter(argument[2]);
}

// The first line is written at the current position, and each later one starts a new line padded
// to column. For example, "a\nb" with column 6 gives "a\n      b". A trailing newline adds
// nothing, because the loop stops once lines is empty.
void append_indented(std::string& text, std::string_view lines, std::size_t column) {
    bool first = true;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        if (!first)
            text += "\n" + std::string(column, ' ');
        text += line;
        first = false;
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    }
}

} // namespace

std::string_view suite_version() {
    return CORVANE_SUITE_VERSION;
}

OptionParser::OptionParser(std::string program, std::string synopsis, Operands operands)
    : program_(std::move(program)), synopsis_(std::move(synopsis)), operand_policy_(operands) {}

void OptionParser::flag(std::string name, std::string help, std::function<void()> seen, char alias) {
    // Value options are stored with alias 0, so a one-letter "-x" can only reach a flag.
    options_.push_back(Option{std::move(name), {}, std::move(help), alias, std::move(seen), {}, false});
}

void OptionParser::flag(std::string name, std::string help, bool& target, char alias) {
    // target is captured by reference and must outlive parse.
    flag(
        std::move(name), std::move(help), [&target] { target = true; }, alias);
}

void OptionParser::value(std::string name, std::string value_name, std::string help, ValueHandler handler) {
    options_.push_back(
        Option{std::move(name), std::move(value_name), std::move(help), 0, {}, std::move(handler), false});
}

void OptionParser::value(std::string name, std::string value_name, std::string help,
                         std::optional<std::string>& target) {
    value(std::move(name), std::move(value_name), std::move(help),
          [&target](const std::string& text) -> std::optional<std::string> {
              target = text;
              return std::nullopt;
          });
}

// Matches the full name, dashes included; if two options share a name, the first registered wins.
OptionParser::Option* OptionParser::find(std::string_view name) {
    const auto found = std::find_if(options_.begin(), options_.end(),
                                    [name](const Option& option) { return option.name == name; });
    return found == options_.end() ? nullptr : &*found;
}

OptionParser::Option* OptionParser::find_alias(char alias) {
    const auto found = std::find_if(options_.begin(), options_.end(),
                                    [alias](const Option& option) { return option.alias == alias; });
    return found == options_.end() ? nullptr : &*found;
}

// Skips argv[0]; output is printed only after the whole parse, with stdout flushed before
// returning.
std::optional<int> OptionParser::parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);
    std::string out;
    std::string err;
    const auto status = parse(arguments, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    std::fflush(stdout);
    return status;
}

std::optional<int> OptionParser::parse(std::span<const std::string> arguments, std::string& out,
                                       std::string& err) {
    // Cleared so the parser can be run again; the targets that handlers wrote keep their values.
    operands_.clear();
    for (Option& option : options_)
        option.given = false;
    auto refuse = [&](std::string_view problem) {
        err += usage_error_text(problem);
        return 2;
    };

    bool options_ended = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (options_ended || !looks_like_option(argument)) {
            // Only the first "--" ends the options; a later one is an operand.
            if (argument == "--" && !options_ended) {
                options_ended = true;
                continue;
            }
            if (operand_policy_ == Operands::None)
                return refuse("unexpected argument \"" + argument + "\"");
            operands_.push_back(argument);
            // Under StopOptions, the first operand sets options_ended, so a later "-v" becomes an
            // operand.
            if (operand_policy_ == Operands::StopOptions)
                options_ended = true;
            continue;
        }

        std::string name = argument;
        std::optional<std::string> attached;
        Option* option = nullptr;
        // A single dash is looked up only as exactly "-x". "-xy" finds no option and is refused as
        // unknown, and '=' is split only after a double dash.
        if (argument[1] != '-') {
            if (argument.size() == 2)
                option = find_alias(argument[1]);
        } else {
            // Splits at the first '=', so "--out=a=b" gives "a=b" and "--out=" gives an empty
            // value.
            if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                attached = argument.substr(equals + 1);
            }
            option = find(name);
        }
        if (option == nullptr) {
            // "-h" means help only when no flag has alias 'h'. "--help=x" also prints the usage,
            // because name was cut at '='.
            if (name == "--help" || argument == "-h") {
                out += usage();
                return 0;
            }
            if (name == "--version") {
                out += version_text();
                return 0;
            }
            return refuse("unknown option \"" + name + "\"");
        }

        // A flag may repeat, and seen runs for each occurrence.
        if (option->value_name.empty()) {
            if (attached)
                return refuse(option->name + " takes no value");
            option->given = true;
            if (option->seen)
                option->seen();
            continue;
        }
        // Any second use is refused, whether given as "--x V" or "--x=V".
        if (option->given)
            return refuse(option->name + " given twice");
        if (!attached) {
            if (index + 1 >= arguments.size())
                return refuse(option->name + " needs a value (" + option->value_name + ")");
            // The next argument is taken as the value whatever it looks like, so "--out --help"
            // sets out to "--help".
            attached = arguments[++index];
        }
        option->given = true;
        if (auto problem = option->handler(*attached))
            return refuse(*problem);
    }
    return std::nullopt;
}

std::string OptionParser::usage() const {
    std::string text;
    std::string_view forms = synopsis_;
    bool first = true;
    // The do-while gives at least one usage line even for an empty synopsis; an empty form prints
    // "usage: <program>" with no trailing space. For example, "A\nB" gives "usage: prog A" and
    // then "       prog B".
    do {
        const std::size_t end = forms.find('\n');
        text += (first ? "usage: " : "       ") + program_;
        if (const std::string_view form = forms.substr(0, end); !form.empty())
            text += " " + std::string(form);
        text += "\n";
        first = false;
        forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
    } while (!forms.empty());
    if (!description_.empty())
        text += "\n" + description_ + (description_.ends_with('\n') ? "" : "\n");

    struct Row {
        std::string left;
        std::string help;
    };
    std::vector<Row> rows;
    for (const Option& option : options_) {
        std::string left = option.alias != 0 ? std::string("-") + option.alias + ", " : "";
        left += option.name;
        if (!option.value_name.empty())
            left += " " + option.value_name;
        rows.push_back({std::move(left), option.help});
    }
    // The built-in rows are listed even when a registered option took one of those names.
    rows.push_back({"-h, --help", "print this help and exit"});
    rows.push_back({"--version", "print the suite's version and exit"});
    // Help text starts at width + 4: two spaces of indent, the widest left column, then two
    // spaces. With "-h, --help" the widest at 10 characters, help and its continuation lines start
    // at column 14.
    std::size_t width = 0;
    for (const Row& row : rows)
        width = std::max(width, row.left.size());
    text += "\noptions:\n";
    for (const Row& row : rows) {
        text += "  " + row.left + std::string(width - row.left.size() + 2, ' ');
        append_indented(text, row.help, width + 4);
        text += "\n";
    }
    if (!epilogue_.empty())
        text += "\n" + epilogue_ + (epilogue_.ends_with('\n') ? "" : "\n");
    return text;
}

std::string OptionParser::version_text() const {
    return program_ + " (Corvane suite) " + std::string(suite_version()) + "\n";
}

std::string OptionParser::usage_error_text(std::string_view problem) const {
    return program_ + ": " + std::string(problem) + "\nTry " + program_ + " --help.\n";
}

int OptionParser::usage_error(std::string_view problem) const {
    std::fputs(usage_error_text(problem).c_str(), stderr);
    return 2;
}

} // namespace corvane::base
