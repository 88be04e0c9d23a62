#pragma once
// Another user of the machine (nobody), who shares a folder with the one running the tests and
// changes it under them. Only root can act as them: tests that need them skip otherwise.

#include <functional>
#include <sys/types.h>

namespace ostrel::test {

inline constexpr uid_t kOtherUser = 65534;

// Whether this process can act as the other user.
bool canActAsOtherUser();

// Starts a child that runs `change` as the other user; its pid, or -1. Only system calls run in
// the child (it is forked from a threaded program).
pid_t startAsOtherUser(const std::function<int()>& change);

// Waits for the child; whether it ran as the other user and `change` returned 0.
bool ranAsOtherUser(pid_t pid);

// Both: runs `change` as the other user and waits for it.
inline bool asOtherUser(const std::function<int()>& change) { return ranAsOtherUser(startAsOtherUser(change)); }

} // namespace ostrel::test
