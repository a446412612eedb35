/*
 * Forks a child that sets its group and then its user id to `uid` and runs `body`, while the
 * parent waits and decodes the child's exit status.
 */
#include "as_user.h"

#include <sys/wait.h>
#include <unistd.h>

namespace corvane::test {

int as_user(uid_t uid, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(100);
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace corvane::test
