#pragma once
// For the tests that run the real agent programs: the processes left running, and the
// environment a test gives its children (a private home, no credentials) for its own time only.

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

namespace ostrel::test {

// The pids of the processes whose executable is `path` or lies under it (a folder).
QList<qint64> processesRunning(const QString& path);

// Unsets the named variables, then sets the given ones; puts every one back when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::vector<const char*>& unset,
                      const std::vector<std::pair<const char*, QByteArray>>& set);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<QByteArray, QByteArray>> saved_; // name, value (null: was unset)
};

} // namespace ostrel::test
