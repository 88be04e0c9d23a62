#include "platform/linux/AccessibilitySwitchWatcher.h"

#include "platform/linux/AccessibilityBusStatus.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QUuid>

namespace ostrel {

namespace {
const QString kService = QLatin1String(AccessibilityBusStatus::kBusName);
const QString kPath = QLatin1String(AccessibilityBusStatus::kPath);
const QString kProperties = QLatin1String(AccessibilityBusStatus::kProperties);
const QString kSignal = QStringLiteral("PropertiesChanged");
const QString kStatus = QLatin1String(AccessibilityBusStatus::kStatus);
const QString kEnabled = QLatin1String(AccessibilityBusStatus::kEnabled);
} // namespace

AccessibilitySwitchWatcher::AccessibilitySwitchWatcher(std::function<void()> onNews, QObject* parent)
    : QObject(parent), onNews_(std::move(onNews)),
      connectionName_(QStringLiteral("ostrel-a11y-switch-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    // The same bus the switch is read on; none without an address, as there.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName_);
    if (!bus.isConnected()) return;
    owner_ = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                AccessibilityBusStatus::announceLauncher(!newOwner.isEmpty());
                if (onNews_) onNews_();
            });
    // Naming the service makes the bus library match the sender to the name's owner.
    following_ = bus.connect(kService, kPath, kProperties, kSignal, this,
                             SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    if (following_) AccessibilityBusStatus::startFollowing();
}

AccessibilitySwitchWatcher::~AccessibilitySwitchWatcher() {
    if (following_) AccessibilityBusStatus::stopFollowing();
    QDBusConnection bus(connectionName_);
    if (following_)
        bus.disconnect(kService, kPath, kProperties, kSignal, this,
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    delete owner_;
    QDBusConnection::disconnectFromBus(connectionName_);
}

void AccessibilitySwitchWatcher::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                                   const QStringList& invalidated) {
    if (interface != kStatus) return;
    if (const QVariant value = changed.value(kEnabled); value.typeId() == QMetaType::Bool)
        AccessibilityBusStatus::announceEnabled(value.toBool());
    else if (invalidated.contains(kEnabled))
        AccessibilityBusStatus::announceLauncher(true); // known no more: read afresh
    else
        return;
    if (onNews_) onNews_();
}

} // namespace ostrel
