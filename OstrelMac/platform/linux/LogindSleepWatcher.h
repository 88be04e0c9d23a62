#pragma once
// The notice that the machine woke from sleep: logind's PrepareForSleep(false) on the system
// bus. Only the signal of the bus name logind owns counts, so no other program on the bus can
// fake a wake. Main thread.

#include <QObject>
#include <QString>

#include <functional>

namespace ostrel {

class LogindSleepWatcher : public QObject {
    Q_OBJECT
public:
    // `busAddress` empty: the system bus. Without that bus nothing is ever heard (listening() is
    // false then).
    explicit LogindSleepWatcher(std::function<void()> onWake, const QString& busAddress = {},
                                QObject* parent = nullptr);
    ~LogindSleepWatcher() override;
    bool listening() const { return listening_; }

private slots:
    void prepareForSleep(bool starting);

private:
    std::function<void()> onWake_;
    QString connectionName_;
    bool listening_ = false;
};

} // namespace ostrel
