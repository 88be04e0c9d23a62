#include "platform/linux/LogindSleepWatcher.h"

#include <QDBusConnection>
#include <QUuid>

namespace ostrel {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
} // namespace

LogindSleepWatcher::LogindSleepWatcher(std::function<void()> onWake, const QString& busAddress, QObject* parent)
    : QObject(parent), onWake_(std::move(onWake)),
      connectionName_(QStringLiteral("ostrel-sleep-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QDBusConnection bus = busAddress.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                              : QDBusConnection::connectToBus(busAddress, connectionName_);
    // Naming the service makes the bus library match the sender to the name's owner.
    listening_ =
        bus.isConnected() && bus.connect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
}

LogindSleepWatcher::~LogindSleepWatcher() {
    QDBusConnection bus(connectionName_);
    if (listening_) bus.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    QDBusConnection::disconnectFromBus(connectionName_);
}

void LogindSleepWatcher::prepareForSleep(bool starting) {
    // True as the machine goes to sleep, false once it is back.
    if (!starting && onWake_) onWake_();
}

} // namespace ostrel
