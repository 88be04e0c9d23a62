#include "support/runtime/OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {

bool canActAsOtherUser() { return ::geteuid() == 0; }

pid_t startAsOtherUser(const std::function<int()>& change) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::alarm(120); // never outlives a test that lost track of it
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(2);
    ::_exit(change());
}

bool ranAsOtherUser(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace ostrel::test
