// Running part of a test as another user (the tests that need it run as root).
#pragma once

#include <sys/types.h>

#include <functional>

namespace corvane::test {

// Runs `body` in a child process that has become `uid` (group and user); the child's exit status (`body`'s
// result & 0xFF, 100 when the change of user failed), or -1.
int as_user(uid_t uid, const std::function<int()>& body);

} // namespace corvane::test
