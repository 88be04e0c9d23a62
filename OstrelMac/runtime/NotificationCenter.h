#pragma once
// Named notifications ("com.ostrel.sessionExpired") with an optional sender and a user-info map.
//
// Observers run synchronously on the posting thread, or on the GUI thread when they ask for
// DeliverOn::main (queued when posted from another thread, immediate when posted on the GUI
// thread). An observer tied to a context object is never called once that object is destroyed.
// Everything is thread-safe, and an observer may remove itself or any other observer while a
// notification is being delivered: a removed observer is not called again, not even for the
// notification in flight.
//
// For DeliverOn::postingThread the context should live on the posting thread; a context destroyed
// on another thread during a call cannot be stopped mid-call (the same rule as a direct Qt
// connection).

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace ostrel {

struct Notification {
    QString name;
    QPointer<QObject> object; // the sender, if it gave itself
    QVariantMap userInfo;
};

namespace detail {
struct NotificationState;
}

// Returned by addObserver; removes the observation it names. Copies name the same observation.
// Letting a token go does not remove the observer (its context's death does).
class NotificationToken {
public:
    NotificationToken() = default;
    // Idempotent; safe from any thread and from inside a delivery.
    void remove();
    bool isValid() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    NotificationToken(std::weak_ptr<detail::NotificationState> state, quint64 id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::NotificationState> state_;
    quint64 id_ = 0;
};

class NotificationCenter {
public:
    enum class DeliverOn { postingThread, main };
    using Observer = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide center, through the registry.
    static NotificationCenter& defaultCenter();

    // Observes `name`. With a `context`, the observation ends when the context is destroyed;
    // without one, it lasts until the token is removed.
    NotificationToken addObserver(const QString& name, QObject* context, Observer fn,
                                  DeliverOn deliverOn = DeliverOn::postingThread);
    void removeObserver(const NotificationToken& token);

    void post(const QString& name, QObject* object = nullptr, const QVariantMap& userInfo = {});

private:
    std::shared_ptr<detail::NotificationState> state_;
};

} // namespace ostrel
