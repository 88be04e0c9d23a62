// What a released turn carries to its result, and which session the turn's materials belong to.

#include "recording/RecordingStateManager.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "backend/CompositeDictalineSessionIDProvider.h"
#include "delivery/TextInjector.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/MainActor.h"

namespace ostrel {

std::optional<ResultAttribution> RecordingStateManager::makeResultAttribution() const {
    std::shared_ptr<NamespaceHistory> store = testHistoryStoreOverride;
    if (!store) {
        const NamespaceCoordinator::ContextPointer context = NamespaceCoordinator::shared().currentContext.get();
        if (context) store = context->history();
    }
    if (!store) return std::nullopt;
    ResultAttribution attribution;
    attribution.historyStore = std::move(store);
    attribution.contextGeneration =
        testContextGenerationOverride.value_or(NamespaceCoordinator::shared().contextGeneration());
    attribution.audioWAV = lastAudioWAV;
    attribution.recordingStartedAt = recordingStartTime;
    attribution.qaContext = lastQAContext;
    attribution.t4Resources = lastT4Resources;
    attribution.t4References = lastT4References;
    attribution.t4CaptureBundle = lastT4CaptureBundle;
    attribution.t4Timeline = lastT4Timeline;
    attribution.t4SessionId = lastT4SessionId;
    attribution.turnID = processingTurnID;
    return attribution;
}

DictalineSessionIDProvider& RecordingStateManager::dictalineSessionIDProvider() {
    assertMainThread();
    if (!dictalineSessionIDProvider_) {
        // The readers hold the manager weakly: the provider answers the session and mode of the
        // moment, and nothing once the manager is gone.
        QPointer<RecordingStateManager> self(this);
        dictalineSessionIDProvider_ = std::make_unique<CompositeDictalineSessionIDProvider>(
            deps_.attention,
            [self]() -> std::optional<QString> { return self ? self->activeTranscriptSessionID : std::nullopt; },
            [self]() -> std::optional<RecordingMode> { return self ? self->recordingMode.get() : std::nullopt; },
            deps_.defaults);
    }
    return *dictalineSessionIDProvider_;
}

TranscriptRequestContext RecordingStateManager::requestContextWithLiveFocus(const TranscriptRequestContext& context,
                                                                            bool useActivityTarget) {
    assertMainThread();
    std::optional<FocusSnapshot> live;
    if (useActivityTarget)
        live = deps_.activity ? deps_.activity->refreshTarget(context.sessionID) : std::nullopt;
    else
        live = TextInjector::captureFocusSnapshot();
    return context.withFocusSnapshot(live ? live : context.focusSnapshot);
}

} // namespace ostrel
