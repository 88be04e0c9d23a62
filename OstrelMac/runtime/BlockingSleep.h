#pragma once
// Blocks the calling thread for a while as measured by a clock, for work that runs on its own
// thread and must wait in place (settle retries between accessibility reads). On the GUI thread
// a ManualClock is advanced by the sleeper itself; on another thread the sleeper waits until the
// clock's time has passed (in tests: until the test has moved its manual clock that far).

#include "runtime/Clock.h"

namespace ostrel {

void sleepBlocking(Clock::Duration d, Clock& clock = Clock::shared());

} // namespace ostrel
