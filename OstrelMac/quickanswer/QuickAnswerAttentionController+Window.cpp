// Which window the gaze rests on during a turn: a cheap look every 0.12 s, a fuller one with the
// browser address every second or on a change of window, and on the fuller one the turn's gaze
// epoch, a frame of the window and the window-change monitor moved there.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "gaze/GazeDisplayBinding.h"
#include "gaze/GazeSampleStore.h"
#include "gaze/GazeSidecarClient.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/MainActor.h"

namespace ostrel {

std::optional<AttentionWindowSnapshot>
QuickAnswerAttentionController::windowSnapshot(const ScreenCaptureManager::WindowInfo& window,
                                               bool withBrowserURL) const {
    AttentionWindowSnapshot snapshot;
    snapshot.windowId = window.windowID;
    snapshot.windowTitle = window.title;
    snapshot.processName = window.processName;
    snapshot.bundleId = window.bundleID;
    if (withBrowserURL)
        snapshot.browserUrl =
            ScreenCaptureManager::shared().browserURL(window.bundleID, window.ownerPID, window.windowID);
    snapshot.windowKey = attentionWindowKey(window.bundleID.value_or(QString()), window.windowID,
                                            window.title.value_or(QString()), snapshot.browserUrl);
    snapshot.bounds = window.bounds;
    snapshot.screenBounds = screenFrameContaining(window.bounds);
    return snapshot;
}

void QuickAnswerAttentionController::clearWindowTracking() {
    cachedFastSnapshot.reset();
    cachedRichSnapshot.reset();
    lastFastSnapshotAt.reset();
    lastRichSnapshotAt.reset();
    lastFastWindowKey.reset();
    lastObservedWindowKey.reset();
    lastNonOstrelSnapshot.reset();
    turnGazeScreenBounds.reset();
}

std::optional<AttentionWindowSnapshot> QuickAnswerAttentionController::updateAttentionWindow(Clock::Duration now,
                                                                                             bool logEvents,
                                                                                             CGPoint screenNorm,
                                                                                             double turnTime) {
    assertMainThread();
    if (turnState != AttentionTurnState::recording) return std::nullopt;
    ScreenCaptureManager& screens = ScreenCaptureManager::shared();
    const auto windowAtGaze = [&] {
        return screens.windowInfo(gazeScreenPoint(screenNorm, turnGazeScreenBounds), /*excludingOwnApp=*/true);
    };

    std::optional<AttentionWindowSnapshot> fast = cachedFastSnapshot;
    if (!lastFastSnapshotAt || now - *lastFastSnapshotAt >= fastSnapshotRefreshInterval) {
        // Without a gaze screen for the turn, the frontmost window stands in.
        std::optional<AttentionWindowSnapshot> fallback;
        if (!turnGazeScreenBounds)
            if (const auto front = screens.frontmostWindowInfo()) fallback = windowSnapshot(*front, false);
        if (const auto window = windowAtGaze())
            fast = windowSnapshot(*window, false);
        else if (!cachedFastSnapshot)
            fast = fallback;
        cachedFastSnapshot = fast;
        lastFastSnapshotAt = now;
    }
    if (!fast) {
        cachedRichSnapshot.reset();
        lastFastWindowKey.reset();
        lastObservedWindowKey.reset();
        return std::nullopt;
    }

    const bool changed = lastFastWindowKey != fast->windowKey;
    if (changed) lastFastWindowKey = fast->windowKey;
    const bool richDue = !lastRichSnapshotAt || now - *lastRichSnapshotAt >= richSnapshotRefreshInterval;
    if (!richDue && !changed) return cachedRichSnapshot ? cachedRichSnapshot : fast;

    AttentionWindowSnapshot rich;
    if (const auto window = windowAtGaze())
        rich = *windowSnapshot(*window, true);
    else
        rich = cachedRichSnapshot ? *cachedRichSnapshot : *fast;
    cachedRichSnapshot = rich;
    lastRichSnapshotAt = now;

    if (turnStartedAt || turnStartedAtUptime) {
        const quint64 uptime = quint64(Clock::shared().uptime().count());
        // The monotonic start when known; else the wall-clock age, never past the uptime itself
        // (a wall clock set back or forward must not wrap the subtraction).
        quint64 started = uptime;
        if (turnStartedAtUptime) {
            started = std::min(*turnStartedAtUptime, uptime);
        } else {
            const double age = double(turnStartedAt->msecsTo(Clock::shared().now())) / 1000.0;
            if (age > 0) started = uptime - std::min<quint64>(uptime, quint64(age * 1e9));
        }
        GazeSidecarClient::shared().epochs().publish(captureGeneration, uptime, started, rich.windowKey, rich.bounds,
                                                     turnGazeScreenBounds.value_or(rich.screenBounds));
    }

    if (rich.isOwnApplication()) {
        lastObservedWindowKey = rich.windowKey;
        return rich;
    }
    lastNonOstrelSnapshot = rich;
    const bool force = lastObservedWindowKey != rich.windowKey || currentTurnFrameIds.isEmpty();
    lastObservedWindowKey = rich.windowKey;
    if (const std::optional<QuickAnswerFrame> frame = frameCache().captureFrame(force, rich, logEvents, turnTime))
        registerFrame(*frame);
    startWindowChangeMonitor(rich, logEvents);
    return rich;
}

bool QuickAnswerAttentionController::conversationGuardPasses() const {
    if (captureOwner.isDictaline()) return true;
    if (!isQAConversationEngineEnabled()) return true;
    if (qaConversationID().isEmpty()) return false;
    const std::shared_ptr<QAConversationSession> active = ConversationStore::shared().active;
    return !active || active->id == qaConversationID();
}

void QuickAnswerAttentionController::handleGazeWindowChange(const GazeWindowChange&) {
    assertMainThread();
    GazeSidecarClient& client = GazeSidecarClient::shared();
    if (!client.runtimeIsolationEnabled() || !turnStartedAt || turnState != AttentionTurnState::recording ||
        !conversationGuardPasses())
        return;
    const std::optional<StoredGazeSample> latest = GazeSampleStore::shared().latestSample();
    if (!latest) return;
    lastFastSnapshotAt.reset();
    lastRichSnapshotAt.reset();
    updateAttentionWindow(Clock::shared().uptime(), captureOwner.kind == AttentionCaptureOwner::Kind::quickAnswer,
                          latest->screenNorm, double(turnStartedAt->msecsTo(Clock::shared().now())) / 1000.0);
}

} // namespace ostrel
