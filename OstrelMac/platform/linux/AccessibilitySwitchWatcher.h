#pragma once
// Follows the accessibility bus's switch on the session bus: the launcher's PropertiesChanged for
// "IsEnabled" and the launcher's name changing hands. Each announcement is handed to
// AccessibilityBusStatus, whose followed reads then ask nobody, and then to `onNews`. Only the
// signals of the name's owner count. Main thread; without a session bus nothing is heard
// (following() is false then).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QDBusServiceWatcher;

namespace ostrel {

class AccessibilitySwitchWatcher : public QObject {
    Q_OBJECT
public:
    explicit AccessibilitySwitchWatcher(std::function<void()> onNews, QObject* parent = nullptr);
    ~AccessibilitySwitchWatcher() override;
    bool following() const { return following_; }

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    std::function<void()> onNews_;
    QString connectionName_;
    QDBusServiceWatcher* owner_ = nullptr;
    bool following_ = false;
};

} // namespace ostrel
