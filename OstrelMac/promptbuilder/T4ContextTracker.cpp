#include "promptbuilder/T4ContextTracker.h"

#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "capture/SelectionStrategy.h"
#include "capture/SelectionStrategyRegistry.h"
#include "platform/AppIdentity.h"
#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "promptbuilder/T4ResourceBuilder.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ostrel {

const QStringList& T4ContextTracker::ignoredProcessNames() {
    static const QStringList names =
        textList({"UserNotificationCenter", "NotificationCenter", "Control Center", "SystemUIServer", "Dock",
                  "Spotlight", "WindowManager", "loginwindow", "Wallpaper", "AXVisualSupportAgent"});
    return names;
}

T4ContextTracker::T4ContextTracker(QObject* parent) : QObject(parent) {}

T4ContextTracker::~T4ContextTracker() {
    timer_.cancel();
    QObject::disconnect(workspaceObserver_);
}

T4ContextTracker& T4ContextTracker::shared() { return ServiceRegistry::instance().resolve<T4ContextTracker>(); }

SelectionCaptureCoordinator& T4ContextTracker::coordinator() const { return SelectionCaptureCoordinator::shared(); }

double T4ContextTracker::captureTime() const { return captureSeconds(startUptime_, Clock::shared()); }

void T4ContextTracker::appendEvent(double t, const QString& kind, const QString& description) {
    events_.append(T4TrackEvent{t, kind, description});
}

QString T4ContextTracker::applicationName(qint64 pid) const {
    const auto app = Platform::shared().workspace().runningApplication(pid);
    if (app && !app->localizedName.isEmpty()) return app->localizedName;
    return QStringLiteral("pid:") + QString::number(pid);
}

void T4ContextTracker::reset() {
    startUptime_.reset();
    startTime_.reset();
    events_.clear();
    lastWindowKey_.reset();
    windowResources_.clear();
    capturedSelectedText_.reset();
    lastAXNotificationTime_.reset();
    finderFileSelections_.clear();
    documentDetections_.clear();
    browserURLDetections_.clear();
    triedOfficeFallbackWindows_.clear();
    roiCaptures_.clear();
}

// ---- Start, finish, stop ----

void T4ContextTracker::start() {
    assertMainThread();
    // A capture still running is ended first, so no second timer or observer is left behind.
    stopObserving();
    endTimer();
    reset();
    ++generation_;
    capturing_ = true;
    startUptime_ = Clock::shared().uptime();
    startTime_ = Clock::shared().now();
    sample();

    SelectionCaptureCoordinator& selection = coordinator();
    selection.startTracking(SelectionCaptureCoordinator::TrackingMode::full, false, false);
    if (lastWindowKey_) selection.captureNow(*lastWindowKey_);

    workspaceObserver_ = QObject::connect(&Platform::shared().workspace(), &Workspace::didActivateApplication, this,
                                          [this](const RunningApplication&) { handleAppActivation(); });
    if (const auto front = Platform::shared().workspace().frontmostApplication())
        startObservingApp(front->processIdentifier);

    QPointer<T4ContextTracker> self(this);
    timer_ = Clock::shared().every(sampleInterval, this, [self] {
        if (self) self->sample();
    });
    timerRunning_ = true;
}

void T4ContextTracker::endTimer() {
    timer_.cancel();
    timer_ = {};
    timerRunning_ = false;
}

void T4ContextTracker::stopObserving() {
    QObject::disconnect(workspaceObserver_);
    workspaceObserver_ = {};
    stopObservingApp();
    lastAXNotificationTime_.reset();
}

T4CaptureBundle T4ContextTracker::finishCapture(const QString& audioBase64) {
    assertMainThread();
    stopObserving();
    endTimer();
    capturing_ = false;

    SelectionCaptureCoordinator& selection = coordinator();
    if (selection.isTracking()) {
        if (selection.currentPid() != 0 && selection.currentWindowKey())
            selection.performImmediateCapture(*selection.currentWindowKey(), true, false, std::nullopt);
        selection.stopTracking();
    }
    captureFrontWindow(captureTime());
    mergeCoordinatorSelections();
    resolveSidebarSelections();
    captureLastWindowSelection();

    const QString sessionId = newUuidUpper();
    const QList<QString> timeline = T4ResourceBuilder::buildTimeline(events_);
    T4ResourceBuildInput input;
    input.windowResources = windowResources_;
    input.finderFileSelections = finderFileSelections_;
    input.documentDetections = documentDetections_;
    input.browserURLDetections = browserURLDetections_;
    input.roiCaptures = roiCaptures_;
    input.capturedSelectedText = capturedSelectedText_;
    input.lastWindowKey = lastWindowKey_;
    input.events = events_;
    input.captureSessionId = sessionId;
    return T4CaptureBundle{sessionId, audioBase64, timeline, T4ResourceBuilder::buildCandidates(input)};
}

void T4ContextTracker::stop() {
    assertMainThread();
    stopObserving();
    endTimer();
    capturing_ = false;
    coordinator().stopTracking();
    reset();
}

// ---- Samples and the front window ----

void T4ContextTracker::sample() {
    const double t = captureTime();
    const std::optional<QString> before = lastWindowKey_;
    captureFrontWindow(t);
    if (lastWindowKey_ && lastWindowKey_ != before) coordinator().captureNow(*lastWindowKey_);
    recordPointer(t);
}

void T4ContextTracker::captureFrontWindow(double t) {
    const auto info = ScreenCaptureManager::shared().frontmostWindowInfo();
    if (!info) {
        const auto front = Platform::shared().workspace().frontmostApplication();
        if (front && AppIdentity::sameApplication(front->bundleIdentifier, finderBundleID)) {
            if (lastWindowKey_ != finderDesktopKey) {
                lastWindowKey_ = finderDesktopKey;
                appendEvent(t, QStringLiteral("window"), QStringLiteral("window: ") + finderDesktopKey);
            }
            queryFinderSelection(t);
        }
        return;
    }
    if (info->processName && ignoredProcessNames().contains(*info->processName)) return;

    const QString unknown = QStringLiteral("Unknown");
    QString title = info->title.value_or(QString());
    if (title.isEmpty()) title = focusedWindowTitle().value_or(unknown);
    const QString processName = info->processName.value_or(unknown);
    const QString key = windowKey(processName, title);
    const QString bundleID = info->bundleID.value_or(QString());

    // The same application's window with a title that cannot be read is taken to be the one
    // already in front.
    const bool sameWindowUnreadable = title == unknown && lastWindowKey_ && !lastWindowKey_->endsWith(unknown) &&
                                      lastWindowKey_->startsWith(processName + QStringLiteral(" \u2014 "));
    if (!sameWindowUnreadable && key != lastWindowKey_) {
        lastWindowKey_ = key;
        appendEvent(t, QStringLiteral("window"), QStringLiteral("window: ") + key);
        const auto existing = windowResources_.find(key);
        if (existing != windowResources_.end()) {
            existing->evidence << QLatin1Char('[') + formatCaptureSeconds(t) +
                                      QStringLiteral("s] 用户再次切换到此窗口");
        } else {
            WindowResource resource;
            resource.windowTitle = title;
            resource.processName = processName;
            resource.bundleID = info->bundleID;
            resource.screenshotBase64 =
                ScreenCaptureManager::shared().captureWindowBase64(screenshotMaxDimension, screenshotQuality);
            resource.firstSeenAt = t;
            resource.evidence = {QLatin1Char('[') + formatCaptureSeconds(t) + QStringLiteral("s] 用户切换到此窗口")};
            windowResources_.insert(key, resource);
        }
        const auto profile = SelectionStrategyRegistry::shared().profile(bundleID);
        const auto behavior = profile ? profile->documentBehavior : AppProfile::DocumentBehavior::file;
        if (behavior == AppProfile::DocumentBehavior::file)
            detectDocument(t, key, processName, bundleID);
        else if (behavior == AppProfile::DocumentBehavior::url)
            detectBrowserPage(t, processName, bundleID, info->ownerPID, info->windowID);
    }
    if (AppIdentity::sameApplication(bundleID, finderBundleID)) queryFinderSelection(t);
}

void T4ContextTracker::recordPointer(double t) {
    // As the window server reports it (top-left origin, y down).
    const auto location = Platform::shared().windowServer().pointerLocation();
    if (!location) return;
    auto whole = [](double v) {
        if (!std::isfinite(v)) return qint64(0);
        return qint64(std::clamp(std::trunc(v), -9.0e15, 9.0e15));
    };
    appendEvent(t, QStringLiteral("pointer"),
                QStringLiteral("pointer: (") + QString::number(whole(location->x)) + QStringLiteral(", ") +
                    QString::number(whole(location->y)) + QStringLiteral(") in ") +
                    lastWindowKey_.value_or(QStringLiteral("desktop")));
}

// ---- Accessibility notifications ----

void T4ContextTracker::startObservingApp(qint64 pid) {
    QPointer<T4ContextTracker> self(this);
    auto created =
        Platform::shared().accessibility().createObserver(pid, [self](const AXElement&, const QString& name) {
            auto main = Executor::main();
            if (!self || !main) return;
            main->post([self, name] {
                if (self) self->handleAXNotification(name);
            });
        });
    if (!created.ok() || !created.value) return;
    axObserver_ = created.value;
    axObserver_->addNotification(Platform::shared().accessibility().applicationElement(pid),
                                 AXNames::focusedWindowChanged);
    currentObservedPid_ = pid;
    observeFocusedWindowTitle();
}

void T4ContextTracker::observeFocusedWindowTitle() {
    if (!axObserver_) return;
    if (currentObservedWindow_) {
        axObserver_->removeNotification(*currentObservedWindow_, AXNames::titleChanged);
        currentObservedWindow_.reset();
    }
    Accessibility& ax = Platform::shared().accessibility();
    const auto focused = ax.copyAttributeValue(ax.applicationElement(currentObservedPid_), AXNames::focusedWindow);
    const auto window = focused.ok() ? focused.value.element() : std::nullopt;
    if (!window || window->isNull()) return;
    if (axObserver_->addNotification(*window, AXNames::titleChanged) == AXError::success)
        currentObservedWindow_ = *window;
}

void T4ContextTracker::stopObservingApp() {
    axObserver_.reset();
    currentObservedWindow_.reset();
    currentObservedPid_ = 0;
}

void T4ContextTracker::handleAXNotification(const QString& name) {
    if (!startUptime_ || !capturing_) return;
    const Clock::Duration now = Clock::shared().uptime();
    if (lastAXNotificationTime_ && now - *lastAXNotificationTime_ < axDebounceInterval) return;
    lastAXNotificationTime_ = now;
    if (name == AXNames::focusedWindowChanged) {
        if (axObserver_) observeFocusedWindowTitle();
    } else if (name != AXNames::titleChanged) {
        return;
    }
    captureFrontWindow(captureTime());
    if (lastWindowKey_) coordinator().captureNow(*lastWindowKey_);
}

// ---- Application switches ----

void T4ContextTracker::handleAppActivation() {
    if (!capturing_) return;
    const auto front = Platform::shared().workspace().frontmostApplication();
    if (!front) return;
    const qint64 pid = front->processIdentifier;
    if (ignoredProcessNames().contains(front->localizedName)) return;
    const qint64 previous = currentObservedPid_;
    const std::optional<QString> oldKey = lastWindowKey_;
    if (pid != previous) {
        stopObservingApp();
        startObservingApp(pid);
    }
    captureFrontWindow(captureTime());
    const std::optional<QString> newKey = lastWindowKey_ != oldKey ? lastWindowKey_ : std::nullopt;
    if (previous == 0 || previous == pid) return;

    // Script selections still being read belong to the application left behind.
    ScriptSelectionCache::invalidateOwner();
    SelectionCaptureCoordinator& selection = coordinator();
    if (selection.isTracking()) {
        selection.setCurrentWindowKey(newKey);
        selection.attach(qint32(pid),
                         front->bundleIdentifier.isEmpty() ? std::nullopt : std::optional(front->bundleIdentifier),
                         front->localizedName.isEmpty() ? QStringLiteral("Unknown") : front->localizedName);
    }
    if (!oldKey) return;
    const auto snapshot = selection.latestSnapshot(*oldKey);
    const auto record = windowResources_.find(*oldKey);
    if (!snapshot || record == windowResources_.end() || record->selectedText.contains(snapshot->text)) return;
    record->selectedText << snapshot->text;
    appendEvent(captureTime(), QStringLiteral("selected_text"),
                QStringLiteral("selected_text (") + applicationName(previous) + QStringLiteral("): ") +
                    graphemePrefix(snapshot->text, excerptLength));
}

// ---- Region screenshots and the end of a capture ----

void T4ContextTracker::recordROICapture(const QString& path) {
    const double t = captureTime();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    roiCaptures_.append(ROICapture::make(path, t, Clock::shared().now()));
    appendEvent(t, QStringLiteral("roi_capture"), QStringLiteral("roi_capture: ") + name);
}

void T4ContextTracker::mergeCoordinatorSelections() {
    const double t = captureTime();
    const QHash<QString, SelectionSnapshot>& snapshots = coordinator().snapshots();
    QStringList keys = snapshots.keys();
    keys.sort();
    for (const QString& key : std::as_const(keys)) {
        const SelectionSnapshot& snapshot = snapshots[key];
        const auto record = windowResources_.find(key);
        if (record == windowResources_.end() || record->selectedText.contains(snapshot.text)) continue;
        record->selectedText << snapshot.text;
        appendEvent(t, QStringLiteral("selected_text"),
                    QStringLiteral("selected_text (") + applicationName(snapshot.pid) + QStringLiteral(", via ") +
                        toString(snapshot.source) + QStringLiteral("): ") +
                        graphemePrefix(snapshot.text, excerptLength));
    }
}

void T4ContextTracker::captureLastWindowSelection() {
    if (!lastWindowKey_) return;
    const auto snapshot = coordinator().latestSnapshot(*lastWindowKey_);
    if (!snapshot || snapshot->source == SelectionSource::clipboard) return;
    capturedSelectedText_ = snapshot->text;
    appendEvent(captureTime(), QStringLiteral("selected_text"),
                QStringLiteral("selected_text: ") + graphemePrefix(snapshot->text, excerptLength));
}

} // namespace ostrel
