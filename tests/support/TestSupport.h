#pragma once
// Helpers shared by every test program.

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

namespace ostrel::test {

// Runs posted events and deferred deletes until nothing is left to do.
void drainMain();

// Spins the event loop until pred() holds or the real-time limit passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

} // namespace ostrel::test
