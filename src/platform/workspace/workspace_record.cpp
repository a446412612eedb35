/*
 * Writes and reads the workspace record, a text file with one action per line. The record_
 * functions encode values as single words with no spaces: hex bytes, escaped text and flavor
 * codes. append adds a line. read_record and parse_record split a file back into RecordedAction
 * values by matching each line's leading words. Each encoding here must stay the inverse of its
 * parser.
 */
#include "platform/workspace/workspace_record.h"

#include "platform/base/paths.h"
#include "platform/base/posix_error.h"
#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace corvane::workspace {
namespace {

using base::Error;
using base::Result;
using base::Status;

constexpr const char* kRecordName = "workspace-record.log";
constexpr char kHexDigits[] = "0123456789abcdef";

std::optional<uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The inverse of record_hex: "-" stands for no bytes, otherwise two digits make each byte, so
// "0a1f" gives {10, 31}. An empty word, a word of odd length or any character that is not a hex
// digit is refused.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text) {
    if (text == "-")
        return std::vector<uint8_t>{};
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const auto high = hex_value(text[at]);
        const auto low = hex_value(text[at + 1]);
        if (!high || !low)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

// The inverse of record_escape: "\x" alone is the empty string, "\\" is one backslash, and "\x"
// followed by two hex digits is that byte, so "a\x20b" gives "a b". A backslash followed by
// anything else, or by fewer than three more characters, refuses the word.
std::optional<std::string> parse_escaped(std::string_view text) {
    if (text == "\\x")
        return std::string();
    if (text.empty())
        return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at + 1 < text.size() && text[at + 1] == '\\') {
            out += '\\';
            ++at;
        } else if (at + 3 < text.size() && text[at + 1] == 'x') {
            const auto high = hex_value(text[at + 2]);
            const auto low = hex_value(text[at + 3]);
            if (!high || !low)
                return std::nullopt;
            out += static_cast<char>(*high << 4 | *low);
            at += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<uint32_t> parse_flavor(std::string_view text) {
    // A word starting with "0x" is taken as hex only at exactly ten characters, the form
    // record_flavor writes. Every other word goes to fourcc_from_string.
    if (text.starts_with("0x") && text.size() == 10) {
        uint32_t value = 0;
        const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }
    return base::fourcc_from_string(text);
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    // from_chars must consume the whole word, so "12x" is refused, and a value outside T's range
    // fails. For int16_t, "-5" is read but "40000" is not.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits at every single space, so a doubled, leading or trailing space yields an empty word,
// which the parsers then refuse.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    while (true) {
        const std::size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            return words;
        line.remove_prefix(space + 1);
    }
}

std::optional<RecordedAction> parse_line(std::string_view line) {
    const auto words = split_words(line);
    RecordedAction action;
    if (words.size() == 2 && words[0] == "clipboard" && words[1] == "clear") {
        action.kind = RecordedKind::ClipboardClear;
        return action;
    }
    if (words.size() == 4 && words[0] == "clipboard" && words[1] == "put") {
        const auto flavor = parse_flavor(words[2]);
        auto data = parse_hex(words[3]);
        if (!flavor || !data)
            return std::nullopt;
        action.kind = RecordedKind::ClipboardPut;
        action.code = *flavor;
        action.data = std::move(*data);
        return action;
    }
    if (words.size() == 4 && words[0] == "key" && (words[1] == "down" || words[1] == "up")) {
        const auto key = parse_number<uint16_t>(words[2]);
        const auto character = parse_number<uint16_t>(words[3]);
        if (!key || !character)
            return std::nullopt;
        action.kind = RecordedKind::Key;
        // The direction is kept in `code` (1 for down, 0 for up), and `number` holds the virtual
        // key.
        action.code = words[1] == "down" ? 1 : 0;
        action.number = *key;
        action.character_code = *character;
        return action;
    }
    if (words.size() == 2 && words[0] == "beep") {
        const auto duration = parse_number<int16_t>(words[1]);
        if (!duration)
            return std::nullopt;
        action.kind = RecordedKind::Beep;
        action.number = *duration;
        return action;
    }
    if (words.size() >= 3 && words[0] == "launch" &&
        (words[1] == "url" || words[1] == "file" || words[1] == "application")) {
        // Only application lines take extra words, which are its arguments; url and file lines
        // must be exactly three words.
        if (words[1] != "application" && words.size() != 3)
            return std::nullopt;
        const auto text = parse_escaped(words[2]);
        if (!text)
            return std::nullopt;
        action.kind = RecordedKind::Launch;
        action.launch_kind = std::string(words[1]);
        action.data.assign(text->begin(), text->end());
        for (std::size_t index = 3; index < words.size(); ++index) {
            auto argument = parse_escaped(words[index]);
            if (!argument)
                return std::nullopt;
            action.arguments.push_back(std::move(*argument));
        }
        return action;
    }
    return std::nullopt;
}

} // namespace

Result<WorkspaceRecord> WorkspaceRecord::open_default() {
    auto folder = base::paths::user_runtime_dir();
    if (!folder)
        return folder.error();
    return WorkspaceRecord(*folder / kRecordName);
}

Status WorkspaceRecord::append(std::string_view line) const {
    // O_NOFOLLOW refuses a symbolic link as the final path part, and O_APPEND places each write at
    // the current end of the file. The mode 0600 applies only when the file is created. Opening
    // the file anew for every line is what lets a test remove it between actions.
    base::UniqueFd fd(open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const int error = errno;
        return Error(base::code_for_errno(error), file_.string() + ": " + std::strerror(error));
    }
    struct stat info {};
    // The file must be a regular file owned by the effective user; otherwise nothing is written
    // and kPermErr is returned.
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return Error(base::kPermErr, file_.string() + ": not the user's own regular file");
    std::string text(line);
    text += '\n';
    const ssize_t written = write(fd.get(), text.data(), text.size());
    // A short write is a failure too and is reported as EIO, since errno is set only when write
    // returns -1.
    if (written != static_cast<ssize_t>(text.size())) {
        const int error = written < 0 ? errno : EIO;
        return Error(base::code_for_errno(error), file_.string() + ": " + std::strerror(error));
    }
    if (fd.close() != 0)
        return Error(base::kIoErr, file_.string() + ": " + std::strerror(errno));
    return {};
}

// Two lowercase digits per byte, high half first, so {10, 255} gives "0aff". No bytes give "-", so
// the word is never empty.
std::string record_hex(const std::vector<uint8_t>& data) {
    if (data.empty())
        return "-";
    std::string text;
    text.reserve(data.size() * 2);
    for (const uint8_t byte : data) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
    return text;
}

// A space, any other byte outside printable ASCII, becomes "\x" and two lowercase digits, and a
// backslash is doubled. The result therefore holds no space and stays one word for split_words: "a
// b" gives "a\x20b". The empty string is written as "\x".
std::string record_escape(std::string_view text) {
    if (text.empty())
        return "\\x";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x21 || byte > 0x7e) {
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// A code whose four bytes are all printable ASCII other than space is written as its four
// characters. Any other code is written as "0x" and eight hex digits, such as "0x01020304", which
// parse_flavor reads back.
std::string record_flavor(base::FourCharCode flavor) {
    bool printable = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(flavor >> shift);
        printable = printable && byte >= 0x21 && byte <= 0x7e;
    }
    if (printable)
        return base::fourcc_to_string(flavor);
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(flavor));
    return text;
}

Result<std::vector<RecordedAction>> parse_record(std::string_view text) {
    std::vector<RecordedAction> actions;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        auto action = parse_line(line);
        if (!action)
            return Error(base::kParamErr, "workspace record line " + std::to_string(line_number) +
                                              " is not understood: " + std::string(line));
        actions.push_back(std::move(*action));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return actions;
}

Result<std::vector<RecordedAction>> read_record(const std::filesystem::path& file) {
    std::error_code error;
    // A missing file is an empty record, not an error. If exists itself fails, the error surfaces
    // when the file is opened.
    if (!std::filesystem::exists(file, error) && !error)
        return std::vector<RecordedAction>{};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error(base::kIoErr, file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_record(text.str());
}

} // namespace corvane::workspace
