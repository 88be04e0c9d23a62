#include "recording/DictalineActivitySession.h"

#include "delivery/TextInjector.h"
#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "recording/ReleaseTargetName.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using Session = DictalineActivitySession;

bool matches(const Session::Snapshot& s, const QString& sessionID) { return s.sessionID && *s.sessionID == sessionID; }

double secondsBetween(const QDateTime& from, const QDateTime& to) { return double(from.msecsTo(to)) / 1000.0; }

// Ends a processing phase's bookkeeping (the tick and target following stop with it).
void stopProcessing(Session::Model& m, Session::Effects& effects) {
    effects.stopTracking = true;
    m.processingStartedAt.reset();
    m.uploadCompletedAt.reset();
    m.uploadFraction = 0;
    m.didLogOverEstimate = false;
}

} // namespace

double Session::estimatedServiceSeconds(double audioDuration) {
    const double d = std::isfinite(audioDuration) && audioDuration >= 0 ? audioDuration : 0;
    return std::min(45.0, std::max(3.0, 3.0 + 0.07 * d));
}

double Session::processingProgress(double u, double t, double estimate) {
    if (!std::isfinite(u) || u <= 0) u = 0;
    if (u < 1) return std::min(0.02 + 0.13 * u, 0.15);
    const double e = estimate > 0.1 ? estimate : 0.1;
    if (t >= e) return 0.9;
    if (t <= 0) return 0.15;
    return std::min(0.9, 0.15 + 0.75 * (1 - std::exp(-2.4 * t / e)));
}

std::optional<int> Session::remainingRecordingSeconds(int elapsedMs) {
    if (elapsedMs < 540000) return std::nullopt;
    return std::max(0, (570999 - elapsedMs) / 1000);
}

QString Session::shortName(const QString& bundleID, const QString& appName, const QString& noTargetText) {
    if (auto known = knownApplicationShortName(bundleID)) return *known;
    const QString name = strippingApplicationNameSuffixes(trimmedWhitespaceAndNewlines(appName));
    if (name.isEmpty()) return noTargetText;
    if (graphemeCount(name) > 16) return graphemePrefix(name, 15) + QChar(0x2026);
    return name;
}

Session::Effects Session::updateProcessingProgress(Model& m, const QDateTime& now) {
    Effects effects;
    if (m.snapshot.phase != Phase::processing) return effects;
    const double t = m.uploadCompletedAt ? std::max(0.0, secondsBetween(*m.uploadCompletedAt, now)) : 0;
    const double p = processingProgress(m.uploadFraction, t, m.estimatedServiceSeconds);
    m.snapshot.progress = std::max(p, m.snapshot.progress);
    m.snapshot.isOverEstimate = m.uploadFraction >= 1 && m.estimatedServiceSeconds <= t;
    if (m.snapshot.isOverEstimate && !m.didLogOverEstimate) {
        m.didLogOverEstimate = true;
        const double elapsed = m.processingStartedAt ? std::max(0.0, secondsBetween(*m.processingStartedAt, now)) : 0;
        effects.overEstimateLog = Effects::OverEstimateLog{qint64(m.estimatedServiceSeconds), qint64(elapsed * 1000)};
    }
    return effects;
}

Session::Effects Session::reduce(Model& m, const Event& event, const QDateTime& now, const CaptureFocus& captureFocus,
                                 const MakeTarget& makeTarget) {
    Effects effects;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            Snapshot& s = m.snapshot;
            if constexpr (std::is_same_v<E, RecordingStarted>) {
                stopProcessing(m, effects);
                s = Snapshot::idle();
                s.phase = Phase::recording;
                s.sessionID = e.sessionID;
            } else if constexpr (std::is_same_v<E, RecordingUpdated>) {
                if (!matches(s, e.sessionID) || s.phase != Phase::recording) return;
                s.attachmentCount = std::max(0, e.attachmentCount);
                s.validationHint = e.validationHint;
                s.remainingRecordingSeconds = remainingRecordingSeconds(e.elapsedMs);
            } else if constexpr (std::is_same_v<E, ProcessingStarted>) {
                if (s.sessionID && *s.sessionID != e.sessionID) return;
                stopProcessing(m, effects);
                m.locksTarget = e.locksTarget;
                const std::optional<FocusSnapshot> focus =
                    e.locksTarget ? e.initialTarget : std::optional<FocusSnapshot>(captureFocus());
                m.processingStartedAt = now;
                m.estimatedServiceSeconds = estimatedServiceSeconds(e.audioDuration);
                s = Snapshot::idle();
                s.phase = Phase::processing;
                s.sessionID = e.sessionID;
                s.progress = 0.02;
                if (focus) s.target = makeTarget(*focus);
                effects.startTargetTracking = !e.locksTarget;
                effects.startProgressTimer = true;
            } else if constexpr (std::is_same_v<E, UploadProgress>) {
                if (!matches(s, e.sessionID) || s.phase != Phase::processing) return;
                const double f = std::isfinite(e.fraction) ? std::clamp(e.fraction, 0.0, 1.0) : 0.0;
                m.uploadFraction = std::max(m.uploadFraction, f);
                if (m.uploadFraction >= 1 && !m.uploadCompletedAt) m.uploadCompletedAt = now;
                effects.overEstimateLog = updateProcessingProgress(m, now).overEstimateLog;
            } else if constexpr (std::is_same_v<E, Delivered> || std::is_same_v<E, ResultReady>) {
                if (!matches(s, e.sessionID) || s.phase != Phase::processing) return;
                stopProcessing(m, effects);
                s.progress = 1.0;
                s.isOverEstimate = false;
                s.phase = std::is_same_v<E, Delivered> ? Phase::delivered : Phase::resultReady;
            } else if constexpr (std::is_same_v<E, Cancelled>) {
                if (!matches(s, e.sessionID)) return;
                stopProcessing(m, effects);
                s.progress = 0;
                s.isOverEstimate = false;
                s.phase = Phase::cancelled;
            } else if constexpr (std::is_same_v<E, Reset>) {
                if (e.sessionID && !matches(s, *e.sessionID)) return;
                stopProcessing(m, effects);
                s = Snapshot::idle();
            } else if constexpr (std::is_same_v<E, KeptResultDelivered>) {
                const bool busy = s.phase == Phase::recording || s.phase == Phase::processing;
                if (busy && !matches(s, e.sessionID)) return;
                stopProcessing(m, effects);
                if (s.phase != Phase::processing) {
                    s = Snapshot::idle();
                    s.sessionID = e.sessionID;
                    s.target = makeTarget(e.target);
                }
                s.progress = 1.0;
                s.isOverEstimate = false;
                s.phase = Phase::delivered;
            }
        },
        event);
    return effects;
}

// ---- The session object ----

DictalineActivitySession::DictalineActivitySession() : DictalineActivitySession(Dependencies{}) {}

DictalineActivitySession::DictalineActivitySession(Dependencies dependencies, QObject* parent)
    : ObservableObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.now) deps_.now = [] { return Clock::shared().now(); };
    if (!deps_.captureFocus) deps_.captureFocus = [] { return TextInjector::captureFocusSnapshot(); };
    if (!deps_.icon) {
        workspaceIcons_ = true;
        deps_.icon = [](const QString& bundleID) {
            return bundleID.isEmpty() ? QIcon() : Platform::shared().workspace().applicationIcon(bundleID);
        };
    }
}

DictalineActivitySession::~DictalineActivitySession() { stopTracking(); }

DictalineActivitySession& DictalineActivitySession::shared() {
    return ServiceRegistry::instance().resolve<DictalineActivitySession>(
        [] { return std::make_shared<DictalineActivitySession>(); });
}

void DictalineActivitySession::handle(Event event) {
    if (isMainThread()) {
        shared().apply(event);
        return;
    }
    if (auto main = Executor::main()) main->post([event = std::move(event)] { shared().apply(event); });
}

void DictalineActivitySession::apply(const Event& event) {
    assertMainThread();
    const Effects effects = reduce(model_, event, deps_.now(), deps_.captureFocus,
                                   [this](const FocusSnapshot& f) { return makeTarget(f); });
    store();
    perform(effects);
}

void DictalineActivitySession::perform(const Effects& effects) {
    if (effects.stopTracking) stopTracking();
    const QString sessionID = model_.snapshot.sessionID.value_or(QString());
    if (effects.startTargetTracking) startTargetTracking(sessionID);
    if (effects.startProgressTimer) startProgressTimer(sessionID);
    if (effects.overEstimateLog)
        AppLogger::shared().log(
            AppLogger::Level::info, AppLogger::Event::dictalineActivity,
            {{QStringLiteral("state"), QStringLiteral("over_estimate")},
             {QStringLiteral("estimated_service_seconds"), effects.overEstimateLog->estimatedServiceSeconds},
             {QStringLiteral("processing_elapsed_ms"), effects.overEstimateLog->processingElapsedMs}});
}

void DictalineActivitySession::store() { snapshot.set(model_.snapshot); }

void DictalineActivitySession::stopTracking() {
    progressTimer_.cancel();
    progressTimer_ = {};
    targetRefreshWorkItem_.cancel();
    targetRefreshWorkItem_ = {};
    if (targetObserver_) QObject::disconnect(targetObserver_);
    targetObserver_ = {};
}

void DictalineActivitySession::startProgressTimer(const QString& sessionID) {
    progressTimer_.cancel();
    progressTimer_ = Clock::shared().every(std::chrono::milliseconds(100), this, [this, sessionID] {
        if (!matches(model_.snapshot, sessionID) || model_.snapshot.phase != Phase::processing) return;
        const Effects effects = updateProcessingProgress(model_, deps_.now());
        store();
        perform(effects);
    });
}

void DictalineActivitySession::startTargetTracking(const QString& sessionID) {
    targetRefreshWorkItem_.cancel();
    if (targetObserver_) QObject::disconnect(targetObserver_);
    targetObserver_ = QObject::connect(&Platform::shared().workspace(), &Workspace::didActivateApplication, this,
                                       [this, sessionID] { scheduleTargetRefresh(sessionID); });
}

void DictalineActivitySession::scheduleTargetRefresh(const QString& sessionID) {
    targetRefreshWorkItem_.cancel();
    targetRefreshWorkItem_ =
        Clock::shared().after(Clock::fromSeconds(kTargetRefreshDebounceSeconds), this, [this, sessionID] {
            if (!matches(model_.snapshot, sessionID) || model_.snapshot.phase != Phase::processing) return;
            refreshTarget(sessionID);
        });
}

std::optional<FocusSnapshot> DictalineActivitySession::refreshTarget(const QString& sessionID) {
    assertMainThread();
    if (!matches(model_.snapshot, sessionID)) return std::nullopt;
    if (model_.locksTarget) {
        if (!model_.snapshot.target) return std::nullopt;
        return model_.snapshot.target->focusSnapshot;
    }
    const FocusSnapshot focus = deps_.captureFocus();
    model_.snapshot.target = makeTarget(focus);
    store();
    return focus;
}

void DictalineActivitySession::publish(const std::optional<FocusSnapshot>& focus, const QString& sessionID) {
    assertMainThread();
    if (!matches(model_.snapshot, sessionID) || model_.snapshot.phase != Phase::processing || model_.locksTarget)
        return;
    model_.snapshot.target = focus ? std::optional<Target>(makeTarget(*focus)) : std::nullopt;
    store();
}

DictalineActivitySession::Target DictalineActivitySession::makeTarget(const FocusSnapshot& focus) {
    Target target{
        focus,
        shortName(focus.targetAppBundleID, focus.targetAppName, Loc::shared().t(QStringLiteral("widget.noTarget"))),
        deps_.icon(focus.targetAppBundleID)};
    // The look is read off the GUI thread: the target shows without its icon until it is in.
    if (workspaceIcons_ && target.icon.isNull() && !focus.targetAppBundleID.isEmpty()) {
        Workspace* workspace = &Platform::shared().workspace();
        if (lookSource_ != workspace) {
            QObject::disconnect(lookObserver_);
            lookSource_ = workspace;
            lookObserver_ = QObject::connect(workspace, &Workspace::didReadApplicationLook, this,
                                             [this](const QString& bundleID) { iconArrived(bundleID); });
        }
    }
    return target;
}

void DictalineActivitySession::iconArrived(const QString& bundleID) {
    assertMainThread();
    std::optional<Target>& target = model_.snapshot.target;
    if (!target || !target->icon.isNull() || target->focusSnapshot.targetAppBundleID != bundleID) return;
    target->icon = deps_.icon(bundleID);
    if (!target->icon.isNull()) store();
}

} // namespace ostrel
