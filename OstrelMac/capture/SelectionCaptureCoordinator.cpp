#include "capture/SelectionCaptureCoordinator.h"

#include "capture/SidebarSelectionReader.h"
#include "foundation/AppLogger.h"
#include "foundation/Sha256.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <atomic>

namespace ostrel {

namespace {

std::atomic<quint64> epochCounter{0};

bool sameCanonicalKey(const std::optional<QString>& a, const std::optional<QString>& b) {
    return normalizeSelectionText(a) == normalizeSelectionText(b);
}

bool leftMouseDown() { return Platform::shared().windowServer().isMouseButtonDown(MouseButton::left); }

QList<std::shared_ptr<SelectionStrategy>> without(QList<std::shared_ptr<SelectionStrategy>> chain,
                                                  const QStringList& names) {
    chain.removeIf([&](const std::shared_ptr<SelectionStrategy>& s) { return names.contains(s->name()); });
    return chain;
}

SelectionSource sourceOf(const QString& strategyName) {
    if (strategyName == QStringLiteral("BrowserJS")) return SelectionSource::browserJS;
    if (strategyName == QStringLiteral("AppScript")) return SelectionSource::appScript;
    if (strategyName == QStringLiteral("Clipboard")) return SelectionSource::clipboard;
    return SelectionSource::ax;
}

} // namespace

SelectionCaptureCoordinator::SelectionCaptureCoordinator(std::unique_ptr<SelectionEventObserver> observer,
                                                         QObject* parent)
    : QObject(parent), observer_(observer ? std::move(observer) : std::make_unique<SelectionEventObserver>()),
      axSelectionStrategy_(std::make_shared<AXSelectionStrategy>()) {
    liveTracker_.delegate = this;
    observer_->delegate = this;
}

SelectionCaptureCoordinator::~SelectionCaptureCoordinator() {
    liveTracker_.delegate = nullptr;
    observer_->delegate = nullptr;
}

SelectionCaptureCoordinator& SelectionCaptureCoordinator::shared() {
    return ServiceRegistry::instance().resolve<SelectionCaptureCoordinator>();
}

void SelectionCaptureCoordinator::clearCallbacks() {
    onSnapshotUpdated = nullptr;
    verifyWindowKey = nullptr;
    onSidebarSelectionChanged = nullptr;
    onClipboardProbeCompleted = nullptr;
    onSelectionIntent = nullptr;
    onSelectionGesture = nullptr;
}

// ---- Tracking ----

void SelectionCaptureCoordinator::startTracking(TrackingMode mode, bool respectOfficeSideEffects,
                                                bool spatialAnnotationsEnabled) {
    assertMainThread();
    isTracking_ = true;
    trackingMode_ = mode;
    respectOfficeSideEffects_ = respectOfficeSideEffects;
    spatialAnnotationsEnabledForSession_ = spatialAnnotationsEnabled;
    snapshots_.clear();
    sidebarItems_.clear();
    lastSidebarItemName_.reset();
    trackingEpoch_ = ++epochCounter;

    ScriptSelectionCache::reset();
    ScriptSelectionCache::setRequestContext(0, std::nullopt);
    QPointer<SelectionCaptureCoordinator> self(this);
    ScriptSelectionCache::setCompletionHandler(
        [self](quint64 epoch, const QString& windowKey, qint32 pid, const QString& text, SelectionSource source) {
            auto main = Executor::main();
            if (!main) return;
            main->post([self, epoch, windowKey, pid, text, source] {
                if (!self || epoch != self->trackingEpoch_ || !self->isTracking_) return;
                self->recordSnapshot(text, windowKey, source, std::nullopt, {}, pid);
            });
        });

    observer_->start(spatialAnnotationsEnabled);
    if (const auto front = Platform::shared().workspace().frontmostApplication())
        attach(qint32(front->processIdentifier),
               front->bundleIdentifier.isEmpty() ? std::nullopt : std::optional(front->bundleIdentifier),
               front->localizedName.isEmpty() ? QStringLiteral("Unknown") : front->localizedName);
}

void SelectionCaptureCoordinator::stopPolling() {
    pollingTimer_.cancel();
    pollingTimer_ = {};
    polling_ = false;
    pollingInterval_ = 0;
}

void SelectionCaptureCoordinator::stopTracking() {
    assertMainThread();
    stopPolling();
    liveTracker_.stop();
    observer_->stop();
    onClipboardProbeCompleted = nullptr;
    currentPid_ = 0;
    currentBundleID_.reset();
    currentAppName_.reset();
    currentWindowKey_.reset();
    resetGestureState();
    spatialAnnotationsEnabledForSession_ = false;
    isTracking_ = false;
}

bool SelectionCaptureCoordinator::axOnlyFor(const std::optional<QString>& bundleID) const {
    if (!respectOfficeSideEffects_) return false;
    const auto profile = SelectionStrategyRegistry::shared().profile(bundleID);
    return profile && profile->avoidSideEffectsDuringRecording;
}

void SelectionCaptureCoordinator::attach(qint32 pid, const std::optional<QString>& bundleID,
                                         const std::optional<QString>& appName) {
    assertMainThread();
    stopPolling();
    liveTracker_.stop();
    currentPid_ = pid;
    currentBundleID_ = bundleID;
    currentAppName_ = appName;
    // Never our own windows. The build's identifier is never empty, so an application without
    // one is another program; the process identifier catches a second copy under another name.
    const QString own = Bundle::main().bundleIdentifier();
    if ((bundleID && !own.isEmpty() && *bundleID == own) || qint64(pid) == QCoreApplication::applicationPid()) return;
    liveTracker_.start(pid);
    if (currentWindowKey_) performImmediateCapture(*currentWindowKey_, false, axOnlyFor(bundleID), std::nullopt);
    const auto profile = SelectionStrategyRegistry::shared().profile(bundleID);
    if (profile && !profile->needsPolling) return;
    const double interval = profile ? profile->pollingInterval : defaultPollingInterval;
    QPointer<SelectionCaptureCoordinator> self(this);
    pollingTimer_ = Clock::shared().every(Clock::fromSeconds(interval), this, [self] {
        if (self) self->pollSelection();
    });
    polling_ = true;
    pollingInterval_ = interval;
}

void SelectionCaptureCoordinator::captureNow(const QString& windowKey) {
    assertMainThread();
    // Script answers still on their way belong to the window left behind.
    ScriptSelectionCache::invalidateOwner();
    if (!isTracking_) return;
    currentWindowKey_ = windowKey;
    performImmediateCapture(windowKey, false, axOnlyFor(currentBundleID_), std::nullopt);
}

std::optional<QString> SelectionCaptureCoordinator::windowKeyForCapture() {
    if (!isTracking_ || !currentWindowKey_) return std::nullopt;
    if (verifyWindowKey)
        if (const auto key = verifyWindowKey()) {
            if (!sameCanonicalKey(key, currentWindowKey_)) {
                ScriptSelectionCache::invalidateOwner();
                currentWindowKey_ = key;
            }
            return key;
        }
    return currentWindowKey_;
}

bool SelectionCaptureCoordinator::targetIsFrontmost() const {
    const auto front = Platform::shared().workspace().frontmostApplication();
    return front && front->processIdentifier == currentPid_;
}

QString SelectionCaptureCoordinator::appLabel() const {
    return currentAppName_.value_or(QStringLiteral("pid:") + QString::number(currentPid_));
}

std::shared_ptr<const SelectionGeometry> SelectionCaptureCoordinator::axGeometry(const QString& windowKey) const {
    if (!spatialAnnotationsEnabledForSession_ || currentPid_ == 0 || !axSelectionGeometryResolver) return {};
    return axSelectionGeometryResolver(currentPid_, windowKey);
}

QList<std::shared_ptr<SelectionStrategy>> SelectionCaptureCoordinator::chain(bool includeClipboard, bool axOnly) const {
    QList<std::shared_ptr<SelectionStrategy>> strategies;
    if (axOnly)
        strategies << axSelectionStrategy_;
    else if (selectionStrategiesOverride)
        strategies = selectionStrategiesOverride(currentBundleID_, includeClipboard);
    else
        strategies = SelectionStrategyRegistry::shared().strategyChain(currentBundleID_, includeClipboard);
    return strategies;
}

bool SelectionCaptureCoordinator::performImmediateCapture(const QString& windowKey, bool includeClipboard, bool axOnly,
                                                          const std::optional<SelectionGestureToken>& token) {
    return immediateCapture(windowKey, includeClipboard, axOnly, token, {}) == Outcome::found;
}

SelectionCaptureCoordinator::Outcome
SelectionCaptureCoordinator::immediateCapture(const QString& windowKey, bool includeClipboard, bool axOnly,
                                              const std::optional<SelectionGestureToken>& token,
                                              std::function<void(bool)> later) {
    assertMainThread();
    if (currentPid_ == 0) return Outcome::missed;
    if (!includeClipboard) {
        const auto front = Platform::shared().workspace().frontmostApplication();
        if (front && front->processIdentifier != currentPid_) return Outcome::missed;
    }
    QList<std::shared_ptr<SelectionStrategy>> strategies = chain(includeClipboard, axOnly);
    const qsizetype before = strategies.size();
    if (spatialAnnotationsEnabledForSession_ && token)
        strategies = without(strategies, {QStringLiteral("BrowserJS"), QStringLiteral("AppScript")});
    const bool scriptsRemoved = strategies.size() != before;
    // Scripts and a synthetic copy stay out of a selection still being dragged.
    if (leftMouseDown()) strategies = without(strategies, {QStringLiteral("AppScript"), QStringLiteral("Clipboard")});
    if (!scriptsRemoved) ScriptSelectionCache::setRequestContext(trackingEpoch_, windowKey);

    const QString keyHash = sha256Hex(windowKey);
    const QString op = UIFreezeDiagnostics::beginOperation(
        QStringLiteral("selection_capture"), QStringLiteral("strategy_chain"),
        QStringLiteral("performImmediateCapture"), currentBundleID_.value_or(QStringLiteral("nil")), currentPid_,
        {{QStringLiteral("window_key_hash"), keyHash},
         {QStringLiteral("include_clipboard"), includeClipboard},
         {QStringLiteral("ax_only"), axOnly},
         {QStringLiteral("strategy_count"), qint64(strategies.size())}});
    const UIFreezeDiagnostics::Fields endFields{{QStringLiteral("window_key_hash"), keyHash}};
    for (const auto& strategy : std::as_const(strategies)) {
        auto* clipboard = dynamic_cast<ClipboardSelectionStrategy*>(strategy.get());
        if (clipboard && !clipboard->answersSynchronously()) {
            // The probe's settle must not hold the GUI thread: it finishes on a timer.
            const quint64 epoch = trackingEpoch_;
            QPointer<SelectionCaptureCoordinator> self(this);
            clipboard->captureAsync(
                currentPid_, currentBundleID_, appLabel(),
                [self, clipboard, epoch, windowKey, token, op, endFields, later](std::optional<QString> text) {
                    bool found = false;
                    if (self && self->isTracking_ && self->trackingEpoch_ == epoch) {
                        if (const auto count = clipboard->lastProbeMutationChangeCount();
                            count && self->onClipboardProbeCompleted)
                            self->onClipboardProbeCompleted(*count);
                        found = !trimmedWhitespaceAndNewlines(text).isEmpty();
                        if (found) self->recordSnapshot(*text, windowKey, SelectionSource::clipboard, token);
                    }
                    UIFreezeDiagnostics::endOperation(
                        op, found ? QStringLiteral("hit_Clipboard") : QStringLiteral("miss"), endFields);
                    if (later) later(found);
                });
            return Outcome::pending;
        }
        const auto text = strategy->capture(currentPid_, currentBundleID_, appLabel());
        if (clipboard)
            if (const auto count = clipboard->lastProbeMutationChangeCount(); count && onClipboardProbeCompleted)
                onClipboardProbeCompleted(*count);
        if (trimmedWhitespaceAndNewlines(text).isEmpty()) continue;
        const bool isAX = strategy->name() == QStringLiteral("AX");
        recordSnapshot(*text, windowKey, sourceOf(strategy->name()), token,
                       isAX ? axGeometry(windowKey) : std::shared_ptr<const SelectionGeometry>());
        UIFreezeDiagnostics::endOperation(op, QStringLiteral("hit_") + strategy->name(), endFields);
        return Outcome::found;
    }
    UIFreezeDiagnostics::endOperation(op, QStringLiteral("miss"), endFields);
    return Outcome::missed;
}

void SelectionCaptureCoordinator::pollSelection() {
    const auto windowKey = windowKeyForCapture();
    if (!windowKey || currentPid_ == 0) return;
    // A selection in a terminal is still being dragged.
    if (leftMouseDown() && (currentBundleID_ == QStringLiteral("com.apple.Terminal") ||
                            currentBundleID_ == QStringLiteral("com.googlecode.iterm2")))
        return;
    if (!targetIsFrontmost()) return;
    QList<std::shared_ptr<SelectionStrategy>> strategies = chain(false, axOnlyFor(currentBundleID_));
    if (leftMouseDown()) strategies = without(strategies, {QStringLiteral("AppScript"), QStringLiteral("Clipboard")});
    ScriptSelectionCache::setRequestContext(trackingEpoch_, *windowKey);
    const QString keyHash = sha256Hex(*windowKey);
    const QString op = UIFreezeDiagnostics::beginOperation(
        QStringLiteral("selection_capture"), QStringLiteral("poll_strategy_chain"), QStringLiteral("pollSelection"),
        currentBundleID_.value_or(QStringLiteral("nil")), currentPid_,
        {{QStringLiteral("window_key_hash"), keyHash}, {QStringLiteral("strategy_count"), qint64(strategies.size())}});
    for (const auto& strategy : std::as_const(strategies)) {
        const auto text = strategy->capture(currentPid_, currentBundleID_, appLabel());
        if (trimmedWhitespaceAndNewlines(text).isEmpty()) continue;
        const bool isAX = strategy->name() == QStringLiteral("AX");
        recordSnapshot(*text, *windowKey, SelectionSource::polling, std::nullopt,
                       isAX ? axGeometry(*windowKey) : std::shared_ptr<const SelectionGeometry>());
        UIFreezeDiagnostics::endOperation(op, QStringLiteral("hit_") + strategy->name(),
                                          {{QStringLiteral("window_key_hash"), keyHash}});
        return;
    }
    UIFreezeDiagnostics::endOperation(op, QStringLiteral("miss"), {{QStringLiteral("window_key_hash"), keyHash}});
}

void SelectionCaptureCoordinator::recordSnapshot(const QString& text, const QString& windowKey, SelectionSource source,
                                                 const std::optional<SelectionGestureToken>& token,
                                                 std::shared_ptr<const SelectionGeometry> geometry,
                                                 std::optional<qint32> pid) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) return;
    // The entry of this window, perhaps under a key with an older title.
    std::optional<QString> existingKey;
    if (snapshots_.contains(windowKey)) {
        existingKey = windowKey;
    } else if (const auto canonical = normalizeSelectionText(windowKey)) {
        for (auto it = snapshots_.cbegin(); it != snapshots_.cend(); ++it)
            if (normalizeSelectionText(it.key()) == canonical) {
                existingKey = it.key();
                break;
            }
    }
    const SelectionSnapshot* existing = existingKey ? &snapshots_[*existingKey] : nullptr;
    const bool sameText = existing && existing->text == trimmed;
    if (sameText && !token && sameSelectionGeometry(existing->geometry, geometry)) return;
    const SelectionSnapshot snapshot{trimmed,   pid.value_or(currentPid_), currentBundleID_,
                                     windowKey, Clock::shared().now(),     source,
                                     token,     std::move(geometry)};
    if (existingKey && *existingKey != windowKey) snapshots_.remove(*existingKey);
    snapshots_.insert(windowKey, snapshot);
    if (!sameText)
        AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::selectedTextCaptured,
                                {{QStringLiteral("target_app"), currentBundleID_.value_or(QStringLiteral("unknown"))},
                                 {QStringLiteral("method"), toString(source)},
                                 {QStringLiteral("text_length"), qint64(graphemeCount(trimmed))}});
    if (onSnapshotUpdated) onSnapshotUpdated(snapshot);
}

std::optional<SelectionSnapshot> SelectionCaptureCoordinator::latestSnapshot(const QString& windowKey) const {
    const auto it = snapshots_.constFind(windowKey);
    if (it != snapshots_.cend()) return *it;
    const auto canonical = normalizeSelectionText(windowKey);
    if (!canonical) return std::nullopt;
    for (auto other = snapshots_.cbegin(); other != snapshots_.cend(); ++other)
        if (normalizeSelectionText(other.key()) == canonical) return *other;
    return std::nullopt;
}

// ---- Live tracker ----

void SelectionCaptureCoordinator::applySidebarRule(const QString& windowKey) {
    const auto name = sidebarSelectionName(currentPid_);
    if (!name || graphemeCount(*name) > maxSidebarNameLength || name == lastSidebarItemName_) return;
    lastSidebarItemName_ = name;
    sidebarItems_.append({*name, windowKey, Clock::shared().now(), std::nullopt});
}

void SelectionCaptureCoordinator::liveTrackerDidChangeFocus(qint32) {
    const auto windowKey = windowKeyForCapture();
    if (!windowKey) return;
    const auto text = liveTracker_.readSelectedTextNow();
    if (!trimmedWhitespaceAndNewlines(text).isEmpty()) {
        recordSnapshot(*text, *windowKey, SelectionSource::ax, std::nullopt, axGeometry(*windowKey));
        lastSidebarItemName_.reset();
    } else if (const auto profile = SelectionStrategyRegistry::shared().profile(currentBundleID_);
               profile && !std::holds_alternative<AppProfile::AX>(profile->primaryStrategy)) {
        performImmediateCapture(*windowKey, false, axOnlyFor(currentBundleID_), std::nullopt);
    } else {
        applySidebarRule(*windowKey);
    }
    if (onSidebarSelectionChanged) onSidebarSelectionChanged(currentBundleID_);
}

void SelectionCaptureCoordinator::liveTrackerDidChangeSelectedText(const std::optional<QString>& text) {
    const auto windowKey = windowKeyForCapture();
    if (!windowKey || !text || text->isEmpty()) return;
    recordSnapshot(*text, *windowKey, SelectionSource::ax, std::nullopt, axGeometry(*windowKey));
}

void SelectionCaptureCoordinator::liveTrackerDidChangeSelectedRows(qint32) {
    const auto windowKey = windowKeyForCapture();
    if (!windowKey) return;
    applySidebarRule(*windowKey);
    if (onSidebarSelectionChanged) onSidebarSelectionChanged(currentBundleID_);
}

} // namespace ostrel
