#pragma once
// What every test program puts in place before each test, so that no test reaches this
// machine's clock, home folder or desktop by accident: a ManualClock, application paths in a
// fresh temporary folder, and what the support of each layer adds (the simulated desktop, the
// error mappers the program registers). After each test the whole service registry is reset
// and the folder removed. A test that installs its own clock, paths or desktop replaces these.
// For anything resolved from the live process environment all the same (after a test resets
// the registry itself, or in a child process), the program's HOME and XDG folders point into a
// temporary folder of its own and it has no session bus, nor the display and accessibility bus
// of the desktop it was started from.

#include <QString>
#include <functional>

namespace ostrel::test {

// Adds a step run before each test, after the clock and paths are installed. A layer's support
// registers its steps from a *TestEnvironment.cpp file, which the build puts into every test
// program of that layer and the layers above it.
void addPerTestSetUp(std::function<void()> setUp);
// Adds a step run after each test, once its fixture is gone and before the registry is reset:
// work a layer's queues may still be doing with the test's services ends there.
void addPerTestEnd(std::function<void()> end);

// The running test's temporary folder: the root of the installed application paths.
QString testRoot();

// Points the process environment away from the real home and registers the environment with
// GoogleTest. The test main calls it first, before the application object exists.
void installTestEnvironment();

// Set in the environment of a program started on a private desktop of the tests: a copy of a
// test program started so keeps the display and accessibility bus it was given.
inline constexpr const char* kPrivateDesktopVariable = "OSTREL_TEST_PRIVATE_DESKTOP";

} // namespace ostrel::test
