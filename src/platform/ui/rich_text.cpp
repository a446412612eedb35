#include "platform/ui/rich_text.h"

#include "platform/base/macroman.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::ui {
namespace {

// The stack holds the document state plus the open groups and is checked before each push, so at
// most 128 nested groups are accepted (a stack of 129).
constexpr size_t kMaxDepth = 128;
// Files larger than 4,194,304 bytes are refused before any reading.
constexpr size_t kMaxFileBytes = 4u * 1024u * 1024u;

// Destinations whose text is not part of the document.
constexpr std::array<std::string_view, 20> kSkippedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "info",      "pict",      "header",          "footer",
    "headerl", "headerr",  "footerl",    "footerr",   "object",    "listtable",       "listoverridetable",
    "rsidtbl", "xmlnstbl", "generator",  "themedata", "datastore", "expandedcolortbl"};

// This is consulted only for the first control word of a group.
bool is_skipped_destination(std::string_view word) {
    for (std::string_view name : kSkippedDestinations) {
        if (word == name)
            return true;
    }
    return false;
}

struct GroupState {
    bool bold = false;
    bool italic = false;
    bool skip = false;
    int unicode_fallback = 1;
};

void append_code_point(std::string& out, uint32_t code) {
    // Zero, surrogate halves and values past U+10FFFF become U+FFFD; everything else is encoded as
    // UTF-8, so 0xE9 gives C3 A9.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class RtfReader {
public:
    RtfReader(std::string_view rtf, const TextAttributes& base) : in_(rtf), base_(base) {}

    base::Result<AttributedString> read() {
        size_t start = 0;
        while (start < in_.size() && std::isspace(static_cast<unsigned char>(in_[start])))
            ++start;
        // Leading whitespace is allowed. pos_ is left on the opening brace, so that brace pushes
        // the first group like any other.
        if (in_.substr(start, 5) != "{\\rtf")
            return base::Error(base::kParamErr, "not RTF: it does not begin with {\\rtf");
        pos_ = start;
        while (pos_ < in_.size()) {
            char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                if (stack_.size() > kMaxDepth)
                    return base::Error(base::kParamErr, "RTF groups nested too deeply");
                stack_.push_back(current());
                group_start_ = true;
                continue;
            }
            if (c == '}') {
                ++pos_;
                // A size of 1 means only the document state is left, so this brace closes nothing.
                // Groups still open at the end are not an error.
                if (stack_.size() == 1)
                    return base::Error(base::kParamErr, "RTF has a } without its {");
                stack_.pop_back();
                group_start_ = false;
                continue;
            }
            // Any character, a line end included, ends the group start, so \* and destination
            // words count only directly after '{'.
            bool at_group_start = std::exchange(group_start_, false);
            if (c == '\\') {
                if (auto status = control(at_group_start); !status.ok())
                    return status.error();
                continue;
            }
            ++pos_;
            // Raw line ends are formatting, not text, and they do not count as fallback characters
            // either.
            if (c == '\r' || c == '\n')
                continue;
            if (pending_fallback_ > 0) {
                --pending_fallback_;
                continue;
            }
            // Plain bytes are taken as Mac Roman and converted one at a time.
            text(base::macroman::to_utf8(std::string_view(&c, 1)));
        }
        flush();
        return std::move(out_);
    }

private:
    GroupState& current() { return stack_.back(); }

    base::Status control(bool at_group_start) {
        ++pos_; // the backslash
        // A trailing lone backslash is ignored.
        if (pos_ >= in_.size())
            return base::Status();
        char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '\'': {
                if (pos_ + 2 > in_.size() || hex_value(in_[pos_]) < 0 || hex_value(in_[pos_ + 1]) < 0)
                    return base::Error(base::kParamErr, "RTF \\' without two hexadecimal digits");
                char byte = static_cast<char>(hex_value(in_[pos_]) * 16 + hex_value(in_[pos_ + 1]));
                pos_ += 2;
                if (consume_fallback())
                    return base::Status();
                text(base::macroman::to_utf8(std::string_view(&byte, 1)));
                return base::Status();
            }
            case '*':
                if (at_group_start)
                    current().skip = true;
                return base::Status();
            case '\\':
            case '{':
            case '}':
                if (!consume_fallback())
                    text(std::string(1, c));
                return base::Status();
            case '~':
                if (!consume_fallback())
                    text("\xC2\xA0");
                return base::Status();
            case '_':
                if (!consume_fallback())
                    text("-");
                return base::Status();
            // Unlike the other symbols, an escaped line end is never taken as a fallback
            // character.
            case '\r':
            case '\n':
                // A backslash before a line end is a paragraph mark.
                text("\n");
                return base::Status();
            default:
                return base::Status(); // "\-" (an optional hyphen) and symbols we do not know
            }
        }
        size_t word_start = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
            ++pos_;
        std::string_view word = in_.substr(word_start, pos_ - word_start);
        std::optional<long> parameter;
        size_t number_start = pos_;
        // An optional '-' starts the parameter; if no digit follows it, the position is rewound so
        // the '-' is read as text.
        if (pos_ < in_.size() && in_[pos_] == '-')
            ++pos_;
        // At most ten characters, sign included, form the parameter; any further digits are read
        // as text.
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) &&
               pos_ - number_start < 10)
            ++pos_;
        if (pos_ > number_start && std::isdigit(static_cast<unsigned char>(in_[pos_ - 1])))
            parameter = std::stol(std::string(in_.substr(number_start, pos_ - number_start)));
        else
            pos_ = number_start;
        // One space after a control word is its delimiter and is consumed.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        word_(word, parameter, at_group_start);
        return base::Status();
    }

    void word_(std::string_view word, std::optional<long> parameter, bool at_group_start) {
        GroupState& state = current();
        if (at_group_start && is_skipped_destination(word)) {
            state.skip = true;
            return;
        }
        if (word == "u" && parameter) {
            long value = *parameter;
            if (value < 0)
                value += 65536;
            if (!state.skip) {
                std::string character;
                append_code_point(character, static_cast<uint32_t>(value));
                text(character);
            }
            // The fallback count is armed even inside a skipped group, and it replaces any count
            // still pending.
            pending_fallback_ = state.unicode_fallback;
            return;
        }
        if (consume_fallback())
            return;
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            text("\n");
        } else if (word == "tab") {
            text("\t");
        } else if (word == "b") {
            // \b and \b1 turn bold on and \b0 turns it off; the setting lives in the current group
            // and ends with it.
            state.bold = !parameter || *parameter != 0;
        } else if (word == "i") {
            state.italic = !parameter || *parameter != 0;
        } else if (word == "plain") {
            state.bold = false;
            state.italic = false;
        } else if (word == "uc" && parameter && *parameter >= 0 && *parameter < 16) {
            state.unicode_fallback = static_cast<int>(*parameter);
        } else if (word == "emdash") {
            text("\xE2\x80\x94");
        } else if (word == "endash") {
            text("\xE2\x80\x93");
        } else if (word == "bullet") {
            text("\xE2\x80\xA2");
        } else if (word == "lquote") {
            text("\xE2\x80\x98");
        } else if (word == "rquote") {
            text("\xE2\x80\x99");
        } else if (word == "ldblquote") {
            text("\xE2\x80\x9C");
        } else if (word == "rdblquote") {
            text("\xE2\x80\x9D");
        }
    }

    // A fallback character after "\uN" is skipped; answers whether this one was.
    bool consume_fallback() {
        if (pending_fallback_ <= 0)
            return false;
        --pending_fallback_;
        return true;
    }

    void text(std::string_view piece) {
        const GroupState& state = current();
        if (state.skip)
            return;
        // A style change closes the pending run, so each appended run has a single bold and italic
        // combination.
        if (!run_.empty() && (state.bold != run_bold_ || state.italic != run_italic_))
            flush();
        run_bold_ = state.bold;
        run_italic_ = state.italic;
        run_ += piece;
    }

    void flush() {
        if (run_.empty())
            return;
        TextAttributes attributes = base_;
        // The styles are OR'd with the base font, so \b0 cannot turn off a bold base.
        attributes.font =
            base_.font.with_bold(run_bold_ || base_.font.bold).with_italic(run_italic_ || base_.font.italic);
        out_.append(run_, attributes);
        run_.clear();
    }

    std::string_view in_;
    const TextAttributes& base_;
    size_t pos_ = 0;
    // The document's own state, then one per open group.
    std::vector<GroupState> stack_ = std::vector<GroupState>(1);
    bool group_start_ = false;
    int pending_fallback_ = 0;
    std::string run_;
    bool run_bold_ = false;
    bool run_italic_ = false;
    AttributedString out_;
};

} // namespace

base::Result<AttributedString> parse_rtf(std::string_view rtf, const TextAttributes& base) {
    return RtfReader(rtf, base).read();
}

base::Result<AttributedString> read_rich_text_file(const std::filesystem::path& path,
                                                   const TextAttributes& base) {
    std::filesystem::path file = path;
    struct stat info {};
    // lstat does not follow links, so a link to a directory is not treated as a directory, and
    // O_NOFOLLOW then refuses to open it.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        file = path / "TXT.rtf";
    // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat below then refuses anything that
    // is not a regular file.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return base::Error(base::kFnfErr, "cannot open " + file.string());
    std::string bytes;
    bool fits = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<size_t>(info.st_size) <= kMaxFileBytes;
    if (fits) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t count = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A read error or an early end stops the loop; the buffer is cut to the bytes actually
            // read and parsed as it is.
            if (count <= 0)
                break;
            got += static_cast<size_t>(count);
        }
        bytes.resize(got);
    }
    ::close(fd);
    // Files that are not regular, are too large or cannot be examined with fstat give kParamErr,
    // and only after the descriptor is closed.
    if (!fits)
        return base::Error(base::kParamErr, "not a readable rich text file: " + file.string());
    return parse_rtf(bytes, base);
}

} // namespace corvane::ui
