#pragma once
// Follows one application through the accessibility interface and tells its delegate, on the
// GUI thread, when the focused element, its selected text or the selected rows of a list-like
// element change. The re-subscription reads after a focus change run on a private serial queue;
// their result is applied only when the subscription generation proves nothing changed since.
// Selected-text notifications, which come in storms during a drag, are debounced.

#include "platform/Accessibility.h"
#include "runtime/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel {

class SerialQueue;

class AXLiveTrackerDelegate {
public:
    virtual ~AXLiveTrackerDelegate() = default;
    virtual void liveTrackerDidChangeFocus(qint32 pid) = 0;
    virtual void liveTrackerDidChangeSelectedText(const std::optional<QString>& text) = 0;
    virtual void liveTrackerDidChangeSelectedRows(qint32 pid) = 0;
};

class AXLiveTracker : public QObject {
    Q_OBJECT
public:
    static inline const QString readQueueLabel = QStringLiteral("com.ostrel.ax-live-tracker.read");
    static constexpr Clock::Duration debounceInterval = std::chrono::milliseconds(150);

    explicit AXLiveTracker(QObject* parent = nullptr);
    ~AXLiveTracker() override;

    AXLiveTrackerDelegate* delegate = nullptr; // not owned

    void start(qint32 pid);
    void stop();
    // The focused element's selected text of the tracked process, read now on this thread.
    std::optional<QString> readSelectedTextNow();

    qint32 trackedPid() const { return trackedPid_; }
    quint64 subscriptionGeneration() const { return subscriptionGeneration_; }
    const AXElement& trackedFocusedElement() const { return trackedFocusedElement_; }
    const AXElement& trackedOutlineElement() const { return trackedOutlineElement_; }

    // A notification as the observer reports it; runs its handling on the GUI thread later.
    void notificationArrived(const QString& name);

    // The shared queue the re-subscription reads run on.
    static SerialQueue& readQueue();

private:
    void resubscribe(qint32 pid);
    void handle(const QString& name);

    std::shared_ptr<AXObserver> observer_;
    qint32 trackedPid_ = 0;
    AXElement trackedFocusedElement_;
    AXElement trackedOutlineElement_;
    quint64 subscriptionGeneration_ = 0;
    std::optional<Clock::Duration> lastNotificationTime_;
};

} // namespace ostrel
