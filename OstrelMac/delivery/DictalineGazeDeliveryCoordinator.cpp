#include "delivery/DictalineGazeDeliveryCoordinator.h"

#include "delivery/AXSurfaceInputModel.h"
#include "delivery/DictalineGazeDeliveryLog.h"
#include "foundation/UserDefaultsFlag.h"
#include "gaze/GazeDisplayBinding.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

const QString deliverySetting = QStringLiteral("settings.eyeTracking.dictalineDelivery");

// The process has one stall watchdog; a later turn only swaps its handler.
TimerHandle stallTimer;
bool stallTimerArmed = false;
std::function<void()> stallHandler;

void invalidateStallTimer() {
    stallTimer.cancel();
    stallTimer = {};
    stallTimerArmed = false;
    stallHandler = nullptr;
}

qint64 truncated(double value) {
    if (!std::isfinite(value) || value <= double(std::numeric_limits<qint64>::min()) ||
        value >= double(std::numeric_limits<qint64>::max()))
        return -1;
    return qint64(value);
}

QString stringSetting(const QString& key, const QString& fallback) {
    return UserDefaults::standard().stringForKey(key).value_or(fallback);
}

QString activeSession(const std::optional<QString>& id) { return id.value_or(QStringLiteral("nil")); }

QVariantMap rectObject(const CGRect& r) {
    return {{QStringLiteral("x"), DictalineGazeDeliveryLog::rounded(r.origin.x)},
            {QStringLiteral("y"), DictalineGazeDeliveryLog::rounded(r.origin.y)},
            {QStringLiteral("width"), DictalineGazeDeliveryLog::rounded(r.size.width)},
            {QStringLiteral("height"), DictalineGazeDeliveryLog::rounded(r.size.height)}};
}

QString outcomeText(const AXSurfaceInputDiagnosticOutcome& outcome) {
    return outcome.isSelected() ? QStringLiteral("selected") : QStringLiteral("abstained");
}

QVariantList candidateObjects(const AXSurfaceInputDiagnostics& d) {
    QVariantList out;
    for (const AXSurfaceInputCandidateDiagnostic& c : d.candidateDecisions) {
        QVariantMap o{{QStringLiteral("node_id"), c.nodeID},
                      {QStringLiteral("role"), c.role},
                      {QStringLiteral("safety"), toString(c.safety)},
                      {QStringLiteral("provenance"), toString(c.provenance)}};
        if (c.semanticEndpointNodeID) o.insert(QStringLiteral("semantic_endpoint_node_id"), *c.semanticEndpointNodeID);
        if (std::isfinite(c.frame.origin.x) && std::isfinite(c.frame.origin.y) && c.frame.size.width > 0 &&
            c.frame.size.height > 0)
            o.insert(QStringLiteral("frame"), rectObject(c.frame));
        if (c.distance && std::isfinite(*c.distance))
            o.insert(QStringLiteral("distance"), DictalineGazeDeliveryLog::rounded(*c.distance));
        out << o;
    }
    return out;
}

// The selection fields of one scan, each only when present, under `prefix`.
void insertSelection(QVariantMap& o, const QString& prefix, const AXSurfaceInputDiagnostics& d) {
    const auto number = [&](const char* key, const std::optional<double>& v) {
        if (v) o.insert(prefix + QLatin1String(key), DictalineGazeDeliveryLog::rounded(*v));
    };
    if (d.selectedNodeID) o.insert(prefix + QStringLiteral("selected_node_id"), *d.selectedNodeID);
    if (d.selectedRole) o.insert(prefix + QStringLiteral("selected_role"), *d.selectedRole);
    if (d.selectedFrame) o.insert(prefix + QStringLiteral("selected_frame"), rectObject(*d.selectedFrame));
    number("selected_distance", d.selectedDistance);
    number("top_two_margin", d.topTwoDistanceMargin);
    number("nearest_blocker_distance", d.nearestBlockerDistance);
    number("blocker_margin", d.blockerDistanceMargin);
}

QString stepOutcomeText(const SurfaceFocusLevelOutcome& o) {
    using Kind = SurfaceFocusLevelOutcome::Kind;
    switch (o.kind) {
    case Kind::focused:
        return QStringLiteral("focused");
    case Kind::clickDispatched:
        return QStringLiteral("click_dispatched");
    case Kind::yielded:
        return QStringLiteral("yielded");
    case Kind::unsupported:
        return QStringLiteral("unsupported");
    case Kind::failed:
        return QStringLiteral("failed");
    case Kind::clickFailed:
        return QStringLiteral("click_failed:") + toString(o.dispatch);
    }
    return {};
}

QVariantMap ladderObject(const SurfaceFocusLadderRecord& r) {
    QVariantList levels;
    for (const SurfaceFocusLadderStep& step : r.steps) {
        QVariantMap o{{QStringLiteral("level"), toString(step.level)},
                      {QStringLiteral("outcome"), stepOutcomeText(step.outcome)}};
        if (step.displays) {
            const auto& d = *step.displays;
            o.insert(QStringLiteral("target_display"), d.targetDisplayID ? qint64(*d.targetDisplayID) : -1);
            o.insert(QStringLiteral("focus_display"), d.keyFocusDisplayID ? qint64(*d.keyFocusDisplayID) : -1);
            if (d.targetDisplayID && d.keyFocusDisplayID)
                o.insert(QStringLiteral("display_match"), *d.targetDisplayID == *d.keyFocusDisplayID);
        }
        levels << o;
    }
    QVariantMap ladder{{QStringLiteral("conclusion"), toString(r.conclusion)},
                       {QStringLiteral("yielded"), r.didYield},
                       {QStringLiteral("click_count"), r.clickDispatchCount()},
                       {QStringLiteral("levels"), levels}};
    if (!r.steps.empty()) ladder.insert(QStringLiteral("reached_level"), toString(r.steps.back().level));
    if (const auto& spike = r.spike) {
        QVariantMap click{{QStringLiteral("dispatch"), toString(spike->dispatch)},
                          {QStringLiteral("click_x"), truncated(spike->clickPoint.x)},
                          {QStringLiteral("click_y"), truncated(spike->clickPoint.y)}};
        if (spike->pointerBefore) {
            click.insert(QStringLiteral("pointer_before_x"), truncated(spike->pointerBefore->x));
            click.insert(QStringLiteral("pointer_before_y"), truncated(spike->pointerBefore->y));
        }
        if (spike->pointerAfter) {
            click.insert(QStringLiteral("pointer_after_x"), truncated(spike->pointerAfter->x));
            click.insert(QStringLiteral("pointer_after_y"), truncated(spike->pointerAfter->y));
        }
        if (spike->pointerBefore && spike->pointerAfter)
            click.insert(QStringLiteral("moved_visible_pointer"),
                         std::hypot(spike->pointerAfter->x - spike->pointerBefore->x,
                                    spike->pointerAfter->y - spike->pointerBefore->y) > 4.0);
        ladder.insert(QStringLiteral("process_targeted_click"), click);
    }
    return ladder;
}

QVariantMap resolverTelemetryFields(const SurfaceResolverTelemetry& t) {
    QVariantList delays;
    for (qint64 d : t.attemptedDelaysMilliseconds) delays << d;
    QVariantList attempts;
    for (std::size_t i = 0; i < t.resolverAttemptDiagnostics.size(); ++i) {
        const AXSurfaceInputDiagnostics& d = t.resolverAttemptDiagnostics[i];
        QVariantMap o{{QStringLiteral("attempt_index"), qint64(i)},
                      {QStringLiteral("outcome"), outcomeText(d.outcome)},
                      {QStringLiteral("visited_count"), d.visitedCount},
                      {QStringLiteral("candidate_count"), d.candidateCount},
                      {QStringLiteral("semantic_safe_candidate_count"), d.semanticSafeCandidateCount},
                      {QStringLiteral("was_capped"), d.wasCapped},
                      {QStringLiteral("scan_elapsed_ms"), d.elapsedMilliseconds},
                      {QStringLiteral("candidates"), candidateObjects(d)}};
        if (i < t.attemptedDelaysMilliseconds.size())
            o.insert(QStringLiteral("cumulative_delay_ms"), t.attemptedDelaysMilliseconds[i]);
        insertSelection(o, QString(), d);
        attempts << o;
    }
    QVariantMap fields{{QStringLiteral("resolver_attempt_delays_ms"), delays},
                       {QStringLiteral("tree_ready_ms"), t.treeReadyMilliseconds.value_or(-1)},
                       {QStringLiteral("resolution_ms"), t.resolutionMilliseconds},
                       {QStringLiteral("focus_accepted"), t.focusAccepted},
                       {QStringLiteral("resolver_attempts"), attempts}};
    if (t.focusLadder) fields.insert(QStringLiteral("focus_ladder"), ladderObject(*t.focusLadder));
    if (const auto& d = t.resolverDiagnostics) {
        fields.insert(QStringLiteral("resolver_visited_count"), d->visitedCount);
        fields.insert(QStringLiteral("resolver_candidate_count"), d->candidateCount);
        fields.insert(QStringLiteral("resolver_semantic_safe_candidate_count"), d->semanticSafeCandidateCount);
        fields.insert(QStringLiteral("resolver_was_capped"), d->wasCapped);
        fields.insert(QStringLiteral("resolver_scan_elapsed_ms"), d->elapsedMilliseconds);
        fields.insert(QStringLiteral("resolver_outcome"), outcomeText(d->outcome));
        fields.insert(QStringLiteral("resolver_candidates"), candidateObjects(*d));
        insertSelection(fields, QStringLiteral("resolver_"), *d);
    }
    return fields;
}

} // namespace

DictalineGazeDeliveryCoordinator& DictalineGazeDeliveryCoordinator::shared() {
    return ServiceRegistry::instance().resolve<DictalineGazeDeliveryCoordinator>([] {
        auto coordinator = std::make_shared<DictalineGazeDeliveryCoordinator>();
        coordinator->logSink = [](const QString& phase, const std::optional<QString>& id, const QVariantMap& fields) {
            DictalineGazeDeliveryLog::shared().append(phase, id, fields);
        };
        return coordinator;
    });
}

DictalineGazeDeliveryCoordinator::~DictalineGazeDeliveryCoordinator() {
    *alive_ = false;
    if (listenerID_) GazeSidecarClient::shared().removeListener(*listenerID_);
}

SurfaceDeliveryModule& DictalineGazeDeliveryCoordinator::module() {
    if (!module_) {
        if (!locker_) locker_ = std::make_shared<SurfaceTargetLocker>();
        module_ = SurfaceDeliveryModule::make(locker_);
    }
    return *module_;
}

quint64 DictalineGazeDeliveryCoordinator::uptimeNs() const { return quint64(Clock::shared().uptime().count()); }

void DictalineGazeDeliveryCoordinator::appendLog(QString phase, std::optional<QString> sessionID, QVariantMap fields) {
    if (logSink) logSink(phase, sessionID, fields);
    log_.append(LogRecord{std::move(phase), std::move(sessionID), std::move(fields)});
    while (log_.size() > keptLogRecords) log_.removeFirst();
}

void DictalineGazeDeliveryCoordinator::performOnMain(const std::function<void()>& block) {
    if (isMainThread() || !QCoreApplication::instance()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), block, Qt::BlockingQueuedConnection);
}

// ---- Turn start and samples ----

void DictalineGazeDeliveryCoordinator::startFocusModule(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (!userDefaultsFlag(deliverySetting) || !sessionID) return;
    if (sessionID_ || listenerID_ || turnToken_) cancelFocusModule(sessionID_);
    turnToken_ = GazeTurnToken::make();
    sessionID_ = sessionID;
    resolverEnabledForTurn_ = true;
    admissionFromUptime_ = uptimeNs();
    admissionThroughUptime_.reset();
    admissionGeneration_.reset();
    hasReachedActivation_ = false;
    focusAttemptTask_.reset();
    pendingFocusSnapshot_.reset();
    if (stringSetting(QStringLiteral("gaze.source"), QStringLiteral("localRelay")) == QLatin1String("off")) {
        appendLog(QStringLiteral("start"), sessionID,
                  {{QStringLiteral("ok"), false},
                   {QStringLiteral("reason"), QStringLiteral("eye_tracking_disabled")},
                   {QStringLiteral("resolver_enabled"), resolverEnabledForTurn_}});
        return;
    }
    // Screens share one top-left global space, as the window list does; the frame is used as is.
    screenFrame_ = gazeDisplayFrame();

    GazeSidecarClient& client = GazeSidecarClient::shared();
    const QUuid id = QUuid::createUuid();
    listenerID_ = id;
    std::weak_ptr<bool> alive = alive_;
    client.addListener(id, [this, alive](const StoredGazeSample& sample) {
        if (alive.lock()) admitGazeSample(sample);
    });
    client.acquireStream(GazeStreamOwner::dictalineDelivery);
    GhostBubbleOverlayController::shared().clearLock();
    appendLog(QStringLiteral("start"), sessionID,
              {{QStringLiteral("ok"), true},
               {QStringLiteral("display_x"), truncated(screenFrame_->origin.x)},
               {QStringLiteral("display_y"), truncated(screenFrame_->origin.y)},
               {QStringLiteral("display_w"), truncated(screenFrame_->size.width)},
               {QStringLiteral("display_h"), truncated(screenFrame_->size.height)},
               {QStringLiteral("sidecar_status"), client.lastStatus.get()},
               {QStringLiteral("resolver_enabled"), resolverEnabledForTurn_}});
}

void DictalineGazeDeliveryCoordinator::admitGazeSample(const StoredGazeSample& sample) {
    if (!sessionID_) return;
    if (!admissionThroughUptime_) admissionFromUptime_ = std::min(admissionFromUptime_, sample.receivedAtUptime);
    admissionThroughUptime_ = sample.receivedAtUptime;
    admissionGeneration_ = sample.generation;
    if (sample.isTracking) activatePreviewIfNeeded();
    GhostBubbleOverlayController::shared().post(
        {sample.screenNorm.x, sample.screenNorm.y, sample.accuracyPx, sample.receivedAtUptime});
}

void DictalineGazeDeliveryCoordinator::activatePreviewIfNeeded() {
    if (!hasReachedActivation_) {
        const int count = GazeSampleStore::shared().trackingSampleCount(
            {admissionGeneration_, admissionFromUptime_, admissionThroughUptime_, std::nullopt}, 3);
        if (count < 3) return;
        hasReachedActivation_ = true;
    }
    if (!isPreviewVisible_ && screenFrame_) {
        isPreviewVisible_ = true;
        GhostBubbleOverlayController::shared().show(*screenFrame_, GhostBubbleOverlayController::Owner::gazeDelivery);
    }
    std::weak_ptr<bool> alive = alive_;
    stallHandler = [this, alive] {
        if (alive.lock()) checkPreviewStall();
    };
    if (!std::exchange(stallTimerArmed, true))
        stallTimer = Clock::shared().every(std::chrono::milliseconds(100), QCoreApplication::instance(), [] {
            if (stallHandler) stallHandler();
        });
}

void DictalineGazeDeliveryCoordinator::checkPreviewStall() {
    if (!isPreviewVisible_) return;
    const std::optional<quint64> latest = GazeSampleStore::shared().latestTrackingUptime();
    const bool fresh = latest && *latest >= admissionFromUptime_ &&
                       (!admissionThroughUptime_ || *latest <= *admissionThroughUptime_) &&
                       double(uptimeNs() - std::min(uptimeNs(), *latest)) / 1e9 < previewStallTimeoutSeconds;
    if (!fresh) hidePreview();
}

void DictalineGazeDeliveryCoordinator::hidePreview() {
    isPreviewVisible_ = false;
    GhostBubbleOverlayController::shared().hide(GhostBubbleOverlayController::Owner::gazeDelivery);
    invalidateStallTimer();
}

void DictalineGazeDeliveryCoordinator::endGazeListening(bool hide) {
    invalidateStallTimer();
    GazeSidecarClient& client = GazeSidecarClient::shared();
    if (listenerID_) client.removeListener(*std::exchange(listenerID_, std::nullopt));
    client.releaseStream(GazeStreamOwner::dictalineDelivery);
    if (hide) {
        isPreviewVisible_ = false;
        GhostBubbleOverlayController::shared().hide(GhostBubbleOverlayController::Owner::gazeDelivery);
    }
}

// ---- Release ----

double DictalineGazeDeliveryCoordinator::median(QList<double> values) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double DictalineGazeDeliveryCoordinator::decisionRadius(std::optional<double> accuracyPx) {
    if (!accuracyPx || !std::isfinite(*accuracyPx)) return fallbackGazeDecisionRadius;
    const double a = *accuracyPx * 0.82;
    if (a >= 180) return maximumGazeDecisionRadius;
    if (a >= 82) return std::clamp(a * 1.45, minimumGazeDecisionRadius, maximumGazeDecisionRadius);
    return minimumGazeDecisionRadius;
}

QList<StoredGazeSample> DictalineGazeDeliveryCoordinator::admittedSamples(double windowMs) const {
    if (!admissionThroughUptime_) return {};
    const quint64 now = uptimeNs();
    const quint64 span = quint64(std::max(windowMs, 0.0) * 1e6);
    const quint64 lower = std::max(now > span ? now - span : 0, admissionFromUptime_);
    return GazeSampleStore::shared().trackingSamples(
        {admissionGeneration_, lower, admissionThroughUptime_, std::nullopt});
}

GazeFocusOutcome DictalineGazeDeliveryCoordinator::focusOnRelease(const std::optional<QString>& sessionID) {
    assertMainThread();
    using Reason = GazeFocusOutcome::Reason;
    const auto release = [this, &sessionID](QVariantMap fields) {
        appendLog(QStringLiteral("release"), sessionID, std::move(fields));
    };
    const auto endListening = [this] { performOnMain([this] { endGazeListening(true); }); };
    if (!sessionID || !sessionID_ || *sessionID != *sessionID_ || !turnToken_) {
        release({{QStringLiteral("ok"), false},
                 {QStringLiteral("reason"), QStringLiteral("session_mismatch")},
                 {QStringLiteral("active_session"), activeSession(sessionID_)}});
        endListening();
        return GazeFocusOutcome::dormant(Reason::sessionMismatch);
    }
    if (!screenFrame_) {
        release({{QStringLiteral("ok"), false}, {QStringLiteral("reason"), QStringLiteral("missing_display_frame")}});
        endListening();
        return GazeFocusOutcome::dormant(Reason::missingDisplayFrame);
    }
    double windowMs = releaseSampleWindowMs;
    QList<StoredGazeSample> samples = admittedSamples(windowMs);
    if (samples.size() < 3) {
        windowMs = releaseFallbackWindowMs;
        samples = admittedSamples(windowMs);
    }
    if (samples.size() < 3) {
        release({{QStringLiteral("ok"), false},
                 {QStringLiteral("reason"), QStringLiteral("insufficient_gaze_samples")},
                 {QStringLiteral("sample_count"), qint64(samples.size())},
                 {QStringLiteral("window_ms"), qint64(releaseFallbackWindowMs)}});
        endListening();
        return GazeFocusOutcome::dormant(Reason::insufficientGazeSamples);
    }
    QList<double> xs, ys;
    std::optional<double> accuracy;
    for (const StoredGazeSample& s : samples) {
        xs << s.screenNorm.x;
        ys << s.screenNorm.y;
        if (s.accuracyPx) accuracy = s.accuracyPx; // the newest that has one
    }
    const double nx = median(xs), ny = median(ys);
    const CGRect& frame = *screenFrame_;
    // The normalised point has its origin at the display's top left, as the global space does.
    const CGPoint point{frame.origin.x + std::clamp(nx, 0.0, 1.0) * frame.size.width,
                        frame.origin.y + std::clamp(ny, 0.0, 1.0) * frame.size.height};
    const double radius = decisionRadius(accuracy);
    release({{QStringLiteral("ok"), true},
             {QStringLiteral("sample_count"), qint64(samples.size())},
             {QStringLiteral("window_ms"), qint64(windowMs)},
             {QStringLiteral("norm_x"), DictalineGazeDeliveryLog::rounded(nx)},
             {QStringLiteral("norm_y"), DictalineGazeDeliveryLog::rounded(ny)},
             {QStringLiteral("screen_x"), truncated(point.x)},
             {QStringLiteral("screen_y"), truncated(point.y)},
             {QStringLiteral("gaze_radius"), truncated(radius)},
             {QStringLiteral("accuracy_px"), accuracy ? DictalineGazeDeliveryLog::rounded(*accuracy) : -1.0},
             {QStringLiteral("anchor_source"), QStringLiteral("gaze")}});
    const SurfaceAnchor anchor{point, Clock::shared().now(), SurfaceDisplayIdentity::forDisplayFrame(frame), radius,
                               SurfaceAnchorSource::gaze};
    const std::optional<PendingSurfaceDelivery> pending = latchTarget(anchor, int(samples.size()));
    if (!pending) {
        endListening();
        return GazeFocusOutcome::unavailable(Reason::surfaceLockRejected);
    }
    startFocusAttempt(*pending);
    endListening();
    return GazeFocusOutcome::attempted();
}

std::optional<PendingSurfaceDelivery> DictalineGazeDeliveryCoordinator::latchTarget(const SurfaceAnchor& anchor,
                                                                                    int sampleCount) {
    const SurfaceDeliveryLockResult result = module().lock(anchor, *turnToken_, resolverEnabledForTurn_);
    const QString source = toString(anchor.source);
    if (const auto* rejection = std::get_if<SurfaceLockRejection>(&result)) {
        using enum SurfaceLockRejection;
        const QString reason = toString(*rejection);
        if (*rejection == anchorClampFailed || *rejection == invalidSurfaceLatch) {
            appendLog(QStringLiteral("latch"), sessionID_,
                      {{QStringLiteral("ok"), false},
                       {QStringLiteral("reason"), reason},
                       {QStringLiteral("anchor_source"), source}});
        } else {
            const double r = anchor.decisionRadius.value_or(0);
            appendLog(QStringLiteral("window_hit"), sessionID_,
                      {{QStringLiteral("ok"), false},
                       {QStringLiteral("reason"), reason},
                       {QStringLiteral("screen_x"), truncated(anchor.point.x)},
                       {QStringLiteral("screen_y"), truncated(anchor.point.y)},
                       {QStringLiteral("gaze_radius"), std::isfinite(r) && r > 0 ? truncated(r) : 0},
                       {QStringLiteral("anchor_source"), source}});
        }
        return std::nullopt;
    }
    const PendingSurfaceDelivery& pending = std::get<PendingSurfaceDelivery>(result);
    const AXSurfaceInputTarget& target = pending.locked.target;
    GhostBubbleOverlayController& overlay = GhostBubbleOverlayController::shared();
    overlay.targetHints =
        GhostBubbleOverlayController::TargetHints{target.anchorPoint, target.windowFrame, std::nullopt};
    overlay.applyTargetHints();
    appendLog(QStringLiteral("latch"), sessionID_,
              {{QStringLiteral("ok"), true},
               {QStringLiteral("window_id"), qint64(target.windowID)},
               {QStringLiteral("pid"), qint64(target.pid)},
               {QStringLiteral("bundle_id"), target.bundleIdentifier},
               {QStringLiteral("sample_count"), sampleCount},
               {QStringLiteral("hit_distance"), truncated(pending.locked.hitDistance)},
               {QStringLiteral("hit_mode"),
                pending.locked.hitDistance == 0 ? QStringLiteral("exact") : QStringLiteral("near_miss")},
               {QStringLiteral("anchor_x"), truncated(target.anchorPoint.x)},
               {QStringLiteral("anchor_y"), truncated(target.anchorPoint.y)},
               {QStringLiteral("generation"), qint64(pending.locked.generation)},
               {QStringLiteral("state"), QStringLiteral("pending")},
               {QStringLiteral("resolver_enabled"), resolverEnabledForTurn_},
               {QStringLiteral("anchor_source"), source}});
    return pending;
}

void DictalineGazeDeliveryCoordinator::startFocusAttempt(const PendingSurfaceDelivery& pending) {
    module();
    pendingFocusSnapshot_ = pending.pendingSnapshot;
    std::shared_ptr<SurfaceDeliveryModule> module = module_;
    std::shared_ptr<GazeTurnToken> token = turnToken_;
    const std::optional<QString> sessionID = sessionID_;
    std::weak_ptr<bool> alive = alive_;
    focusAttemptTask_ = spawn([this, module, pending, token, sessionID, alive]() -> QCoro::Task<void> {
        auto delivery = module->deliver(pending, token);
        const SurfaceFocusOutcome outcome = co_await delivery;
        co_await mainActor();
        if (alive.lock()) finishFocusAttempt(pending, sessionID, outcome);
    });
}

void DictalineGazeDeliveryCoordinator::finishFocusAttempt(const PendingSurfaceDelivery& pending,
                                                          const std::optional<QString>& sessionID,
                                                          const SurfaceFocusOutcome& outcome) {
    const AXSurfaceInputTarget& target = pending.locked.target;
    const auto* receipt = std::get_if<SurfaceFocusReceipt>(&outcome);
    QVariantMap fields{{QStringLiteral("ok"), receipt != nullptr},
                       {QStringLiteral("window_id"), qint64(target.windowID)},
                       {QStringLiteral("pid"), qint64(target.pid)},
                       {QStringLiteral("bundle_id"), target.bundleIdentifier},
                       {QStringLiteral("resolver_enabled"), pending.isDeliveryEnabled}};
    std::optional<SurfaceResolverTelemetry> telemetry;
    if (receipt) {
        telemetry = receipt->resolverTelemetry;
    } else {
        const auto& fallback = std::get<SurfaceDeliveryFallback>(outcome);
        fields.insert(QStringLiteral("reason"), toString(fallback.reason.kind));
        telemetry = fallback.resolverTelemetry;
    }
    if (telemetry) fields.insert(resolverTelemetryFields(*telemetry));
    bool shown = false;
    if (receipt && telemetry && telemetry->resolverDiagnostics &&
        telemetry->resolverDiagnostics->outcome.isSelected() && telemetry->resolverDiagnostics->selectedFrame &&
        isUsableRect(*telemetry->resolverDiagnostics->selectedFrame) &&
        userDefaultsFlag(QStringLiteral("settings.eyeTracking.selectedTargetFeedback"))) {
        if (showTargetFeedback) {
            showTargetFeedback(*telemetry->resolverDiagnostics->selectedFrame, 0.8);
            shown = true;
        }
    }
    fields.insert(QStringLiteral("target_feedback_shown"), shown);
    appendLog(QStringLiteral("focus"), sessionID, fields);
}

QCoro::Task<void> DictalineGazeDeliveryCoordinator::awaitFocusCompletion(std::optional<QString> sessionID) {
    assertMainThread();
    if (!sessionID || sessionID != sessionID_ || !focusAttemptTask_) co_return;
    const TaskHandle<void> attempt = *focusAttemptTask_;
    try {
        auto finished = attempt.value();
        co_await finished;
    } catch (...) {
        // A cancelled or failed attempt has ended as well.
    }
    co_await mainActor();
}

// ---- Cancellation ----

bool DictalineGazeDeliveryCoordinator::shouldAct(const std::optional<QString>& sessionID, bool listenerShortcut) const {
    const bool on = userDefaultsFlag(deliverySetting);
    if (!sessionID_) {
        if (!on) return false;
        if (listenerShortcut) return (listenerID_ || turnToken_) && !sessionID;
        return !sessionID;
    }
    return !sessionID || *sessionID == *sessionID_;
}

void DictalineGazeDeliveryCoordinator::actCancel(const std::optional<QString>& sessionID, bool logged) {
    if (turnToken_) turnToken_->cancel();
    performOnMain([this] { endGazeListening(true); });
    if (logged) appendLog(QStringLiteral("cancel"), sessionID, {{QStringLiteral("ok"), true}});
    clearTurn();
}

void DictalineGazeDeliveryCoordinator::cancelFocusModule(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (shouldAct(sessionID, true)) actCancel(sessionID, true);
}

void DictalineGazeDeliveryCoordinator::cancel(const std::optional<QString>& sessionID) {
    // With gaze delivery off no turn should stay latched, whichever session asks.
    const bool any = !sessionID || !userDefaultsFlag(deliverySetting);
    if (any || !latched_ || *sessionID == *latched_) latched_.reset();
    if (shouldAct(sessionID, false)) actCancel(sessionID, false);
}

void DictalineGazeDeliveryCoordinator::clearTurn() {
    if (focusAttemptTask_) focusAttemptTask_->cancel();
    focusAttemptTask_.reset();
    pendingFocusSnapshot_.reset();
    admissionFromUptime_ = uptimeNs();
    admissionThroughUptime_.reset();
    admissionGeneration_.reset();
    hasReachedActivation_ = false;
    if (locker_) locker_->clearLatchedSurface();
    screenFrame_.reset();
    turnToken_.reset();
    resolverEnabledForTurn_ = false;
    sessionID_.reset();
}

// ---- The overlay around screenshots ----

void DictalineGazeDeliveryCoordinator::hideOverlayForCapture(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (overlayVisible_) {
        overlayVisible_ = false;
        overlayHiddenForCapture_ = true;
    }
    GhostBubbleOverlayController::shared().hideForCapture();
    appendLog(QStringLiteral("overlay_capture_hide"), sessionID, {{QStringLiteral("ok"), true}});
}

void DictalineGazeDeliveryCoordinator::endOverlayCaptureSuspension(const std::optional<QString>& sessionID) {
    const auto restore = [this, sessionID] {
        GhostBubbleOverlayController::shared().restoreAfterCapture();
        if (!overlayHiddenForCapture_) return;
        overlayHiddenForCapture_ = false;
        overlayVisible_ = true;
        appendLog(QStringLiteral("overlay_capture_restore"), sessionID, {{QStringLiteral("ok"), true}});
    };
    if (isMainThread()) {
        restore();
        return;
    }
    // The coordinator lives for the process; the shared instance outlives any capture.
    if (auto main = Executor::main()) main->post(restore);
}

} // namespace ostrel
