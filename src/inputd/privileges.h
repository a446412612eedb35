// Dropping root once the devices and the virtual device are open: corvane-inputd becomes its own
// user, keeps only that user's groups (the input group, through which it opens mice plugged in later),
// and can never gain privileges again (no_new_privs).
#pragma once

#include "platform/base/result.h"

#include <string>

namespace corvane::inputd {

// Fails (and changes nothing it has not changed already: the caller must then exit) when not root, when
// the user is unknown, or when any step fails; succeeds only when getting root back fails.
base::Status drop_privileges(const std::string& user);

} // namespace corvane::inputd
