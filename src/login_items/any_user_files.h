// Any-user preference files are shared by every user of the computer, so what they say (a program to
// start at login, a time to keep) is believed only from a file that root owns and that neither group nor
// others may write. Anything else reads as empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::login_items {

// Nothing when `file` may be believed (a missing file holds nothing to believe); otherwise why not, as
// "<file> is owned by uid 1000, not root". The file itself is examined, never a link's target.
std::optional<std::string> untrusted_any_user_file(const std::filesystem::path& file);

} // namespace corvane::login_items
