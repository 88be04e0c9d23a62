#include "capture/AXLiveTracker.h"

#include "capture/SelectionStrategy.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

namespace {

const QString kCategory = QStringLiteral("ax_live_tracker");
const QString kSelectedRowsChanged = QStringLiteral("AXSelectedRowsChanged");

std::optional<QString> bundleIDOf(qint32 pid) {
    for (const RunningApplication& app : Platform::shared().workspace().runningApplications())
        if (app.processIdentifier == pid && !app.bundleIdentifier.isEmpty()) return app.bundleIdentifier;
    return std::nullopt;
}

void postToMain(std::function<void()> fn) {
    if (auto main = Executor::main()) main->post(std::move(fn));
}

} // namespace

AXLiveTracker::AXLiveTracker(QObject* parent) : QObject(parent) {}

AXLiveTracker::~AXLiveTracker() { stop(); }

SerialQueue& AXLiveTracker::readQueue() { return GlobalQueues::serial(readQueueLabel); }

void AXLiveTracker::start(qint32 pid) {
    stop();
    Accessibility& ax = Platform::shared().accessibility();
    QPointer<AXLiveTracker> self(this);
    auto created = ax.createObserver(pid, [self](const AXElement&, const QString& notification) {
        if (self) self->notificationArrived(notification);
    });
    if (!created.ok() || !created.value) return;
    const AXElement app = ax.applicationElement(pid);
    ax.setMessagingTimeout(app, kSelectionMessagingTimeout);
    created.value->addNotification(app, AXNames::focusedUIElementChanged);
    created.value->addNotification(app, AXNames::selectedTextChanged);
    observer_ = created.value;
    trackedPid_ = pid;
    resubscribe(pid);
}

void AXLiveTracker::stop() {
    observer_.reset();
    trackedFocusedElement_ = {};
    trackedOutlineElement_ = {};
    trackedPid_ = 0;
    lastNotificationTime_.reset();
    ++subscriptionGeneration_;
}

void AXLiveTracker::resubscribe(qint32 pid) {
    if (observer_ && !trackedFocusedElement_.isNull())
        observer_->removeNotification(trackedFocusedElement_, AXNames::selectedTextChanged);
    trackedFocusedElement_ = {};
    if (observer_ && !trackedOutlineElement_.isNull())
        observer_->removeNotification(trackedOutlineElement_, kSelectedRowsChanged);
    trackedOutlineElement_ = {};
    const quint64 generation = ++subscriptionGeneration_;
    const std::optional<QString> bundleID = bundleIDOf(pid);
    const std::weak_ptr<AXObserver> observer = observer_;
    QPointer<AXLiveTracker> self(this);
    readQueue().async([self, pid, bundleID, generation, observer] {
        // The platform stays while this runs (the registry waits for the queue), but it may
        // have gone before it starts.
        Platform* platform = ServiceRegistry::instance().get<Platform>();
        if (!platform) return;
        Accessibility& ax = platform->accessibility();
        const AXElement app = ax.applicationElement(pid);
        ax.setMessagingTimeout(app, kSelectionMessagingTimeout);
        const QString target = bundleID.value_or(QStringLiteral("nil"));
        QString op = UIFreezeDiagnostics::beginOperation(kCategory, QStringLiteral("subscribe_focused_ui_element"),
                                                         QStringLiteral("subscribeToFocusedElement"), target, pid);
        const auto focused = ax.copyAttributeValue(app, AXNames::focusedUIElement);
        UIFreezeDiagnostics::endOperation(op, focused.ok() ? QStringLiteral("success") : QStringLiteral("error"),
                                          {{QStringLiteral("ax_error"), axErrorCode(focused.error)}});
        const auto element = focused.ok() ? focused.value.element() : std::nullopt;
        if (!element || element->isNull()) return;
        op = UIFreezeDiagnostics::beginOperation(kCategory, QStringLiteral("focused_role"),
                                                 QStringLiteral("subscribeToFocusedElement"), target, pid);
        const auto role = ax.copyAttributeValue(*element, AXNames::role);
        UIFreezeDiagnostics::endOperation(op, role.ok() ? QStringLiteral("success") : QStringLiteral("error"),
                                          {{QStringLiteral("ax_error"), axErrorCode(role.error)}});
        const auto roleText = role.ok() ? role.value.string() : std::nullopt;
        const bool listLike =
            roleText && (*roleText == QStringLiteral("AXOutline") || *roleText == QStringLiteral("AXTable") ||
                         *roleText == QStringLiteral("AXList"));
        const AXElement focusedElement = *element;
        postToMain([self, pid, generation, observer, focusedElement, listLike] {
            if (!self || self->subscriptionGeneration_ != generation || self->trackedPid_ != pid) return;
            const auto current = observer.lock();
            if (!current || current != self->observer_) return;
            current->addNotification(focusedElement, AXNames::selectedTextChanged);
            self->trackedFocusedElement_ = focusedElement;
            if (listLike) {
                current->addNotification(focusedElement, kSelectedRowsChanged);
                self->trackedOutlineElement_ = focusedElement;
            }
        });
    });
}

void AXLiveTracker::notificationArrived(const QString& name) {
    QPointer<AXLiveTracker> self(this);
    postToMain([self, name] {
        if (self) self->handle(name);
    });
}

void AXLiveTracker::handle(const QString& name) {
    assertMainThread();
    if (trackedPid_ == 0) return;
    if (name == AXNames::selectedTextChanged) {
        const Clock::Duration now = Clock::shared().uptime();
        if (lastNotificationTime_ && now - *lastNotificationTime_ < debounceInterval) return;
        lastNotificationTime_ = now;
    }
    const qint32 pid = trackedPid_;
    if (name == AXNames::focusedUIElementChanged) {
        if (observer_) resubscribe(pid);
        if (delegate) delegate->liveTrackerDidChangeFocus(pid);
    } else if (name == AXNames::selectedTextChanged) {
        const auto text = readSelectedTextNow();
        if (delegate) delegate->liveTrackerDidChangeSelectedText(text);
    } else if (name == kSelectedRowsChanged) {
        if (delegate) delegate->liveTrackerDidChangeSelectedRows(pid);
    }
}

std::optional<QString> AXLiveTracker::readSelectedTextNow() {
    if (trackedPid_ == 0) return std::nullopt;
    return readFocusedSelectedText(trackedPid_, bundleIDOf(trackedPid_), QString(),
                                   {kCategory, QStringLiteral("readSelectedTextNow"), true, QString()});
}

} // namespace ostrel
