// The workspace record: the file the recording backends append to, one line per action, so that a
// session without a desktop (tests, the demo) can see what a program would have done on one. Its place
// is <user runtime folder>/workspace-record.log (base::paths), created mode 0600 and never followed
// through a link.
//
// Lines (fields separated by one space; every line ends in "\n"):
//   clipboard clear
//   clipboard put <flavour> <data>      data in lower-case hex, two digits a byte ("-" for no bytes)
//   key <down|up> <virtual key> <character code>      both decimal
//   beep <duration in ticks>
//   launch <url|file|application> <text> [<argument>...]
// A flavour is its four characters when they are printable ASCII other than space, else "0x" and eight
// hex digits. Texts and arguments are escaped: "\\" for a backslash, "\xHH" for a byte below 0x21 or
// above 0x7e (so "a b" is "a\x20b"); an empty one is "\x".
//
// Each line is written with one append, so the lines of several processes never interleave within a
// line. Errors: those of base::paths::user_runtime_dir; kIoErr or kPermErr when the file cannot be
// written, or is not the user's own regular file; kParamErr for a line of `parse_record` that does not
// follow the forms above (its context names the line number).
#pragma once

#include "platform/base/fourcc.h"
#include "platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::workspace {

enum class RecordedKind { ClipboardClear, ClipboardPut, Key, Beep, Launch };

// One line of the record, decoded.
struct RecordedAction {
    RecordedKind kind = RecordedKind::Beep;
    // ClipboardPut: the flavour. Key: 1 for down, 0 for up.
    uint32_t code = 0;
    // ClipboardPut: the flavour's data. Launch: the text (URL, file or application), unescaped.
    std::vector<uint8_t> data;
    // Key: the virtual key and the character code. Beep: the duration.
    int32_t number = 0;
    int32_t character_code = 0;
    // Launch: "url", "file" or "application", and the arguments of an application.
    std::string launch_kind;
    std::vector<std::string> arguments;
    friend bool operator==(const RecordedAction&, const RecordedAction&) = default;
};

class WorkspaceRecord {
public:
    // The record in the user's runtime folder.
    static base::Result<WorkspaceRecord> open_default();
    explicit WorkspaceRecord(std::filesystem::path file) : file_(std::move(file)) {}

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    // Appends one line (given without its "\n").
    base::Status append(std::string_view line) const;

private:
    std::filesystem::path file_;
};

// Encodings of the fields, for the backends.
std::string record_hex(const std::vector<uint8_t>& data);
std::string record_escape(std::string_view text);
std::string record_flavor(base::FourCharCode flavor);

// Decodes a record's text (a missing last "\n" is allowed).
base::Result<std::vector<RecordedAction>> parse_record(std::string_view text);
// Reads and decodes a record file; a missing file is an empty record.
base::Result<std::vector<RecordedAction>> read_record(const std::filesystem::path& file);

} // namespace corvane::workspace
