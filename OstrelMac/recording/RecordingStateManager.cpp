#include "recording/RecordingStateManager.h"

#include "account/ActiveContext.h"
#include "account/DomainProfileStore.h"
#include "account/NamespaceCoordinator.h"
#include "backend/BackendManager.h"
#include "backend/ScreenshotTextRecognizer.h"
#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "dictation/DictalineFrameBuffer.h"
#include "foundation/CrashReporter.h"
#include "foundation/Loc.h"
#include "foundation/RecordingStateSource.h"
#include "foundation/UserDefaultsFlag.h"
#include "history/DictionaryProvider.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/DictalineActivitySession.h"
#include "recording/SileroVADDetector.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

namespace {

RecordingStateManager::Dependencies withDefaults(RecordingStateManager::Dependencies d) {
    if (!d.devices) d.devices = &Platform::shared().devices();
    if (!d.workspace) d.workspace = &Platform::shared().workspace();
    if (!d.clock) d.clock = &Clock::shared();
    if (!d.defaults) d.defaults = &UserDefaults::standard();
    if (!d.pasteboard) d.pasteboard = &Platform::shared().pasteboard();
    if (!d.widgets) d.widgets = &WidgetWindowManager::shared();
    if (!d.attention) d.attention = &QuickAnswerAttentionController::shared();
    if (!d.gazeDelivery) d.gazeDelivery = &DictalineGazeDeliveryCoordinator::shared();
    if (!d.island) d.island = &NotchIslandController::shared();
    if (!d.frameBuffer) d.frameBuffer = &DictalineFrameBuffer::shared();
    if (!d.levelMonitor) d.levelMonitor = &AudioLevelMonitor::shared();
    if (!d.activity) d.activity = &DictalineActivitySession::shared();
    if (!d.reportAudioDiagnostics)
        d.reportAudioDiagnostics = [](const AudioDiagnosticsPayload& p) {
            CrashReporter::shared().reportAudioDiagnostics(p);
        };
    if (!d.telemetry) d.telemetry = CrashReporter::shared().client();
    if (!d.endBackendSession)
        d.endBackendSession = [](const QString& sessionID) {
            spawn([sessionID]() -> QCoro::Task<void> {
                try {
                    auto end = BackendManager::shared().endDictalineSession(sessionID);
                    co_await std::move(end);
                } catch (...) {
                    // The backend forgets an unended session by itself; nothing to tell the user.
                }
            });
        };
    if (!d.sceneRecognizer) d.sceneRecognizer = std::make_shared<ScreenshotTextRecognizer>();
    if (!d.postScenePrefetch)
        d.postScenePrefetch = [](DictalineScenePrefetchRequest request, CancellationToken token) -> QCoro::Task<void> {
            auto sent = BackendManager::shared().prefetchDictalineScene(std::move(request), std::move(token));
            co_await std::move(sent);
        };
    if (!d.dictionaryTerms)
        d.dictionaryTerms = [](int maxTerms) { return DictionaryProvider::shared().vocabularyHint(maxTerms); };
    if (!d.containsSpeech) {
        d.containsSpeech = [](const std::vector<RecordingStateManager::AudioChunk>& chunks, float maxRMS) {
            return SileroVADDetector::shared().containsSpeech(chunks, maxRMS);
        };
        d.prepareSpeechCheck = &SileroVADDetector::prepare;
        d.speechCheckReady = &SileroVADDetector::isMade;
        d.awaitSpeechCheck = &SileroVADDetector::whenMade;
    }
    if (!d.userProfileSnapshot)
        d.userProfileSnapshot = []() -> std::optional<UserProfileSnapshot> {
            const auto context = NamespaceCoordinator::shared().currentContext.get();
            if (!context || !context->domainProfile()) return std::nullopt;
            return context->domainProfile()->snapshot();
        };
    return d;
}

// What the diagnostics read of the manager, without reaching up to it.
class ManagerStateSource final : public RecordingStateSource {
public:
    explicit ManagerStateSource(RecordingStateManager* manager) : manager_(manager) {}
    std::optional<RecordingMode> recordingMode() const override {
        return manager_ ? manager_->recordingMode.get() : std::nullopt;
    }
    bool isRecording() const override { return manager_ && manager_->isRecording.get(); }
    bool isProcessing() const override { return manager_ && manager_->isProcessing.get(); }

private:
    QPointer<RecordingStateManager> manager_;
};

} // namespace

RecordingStateManager::RecordingStateManager() : RecordingStateManager(Dependencies{}) {}

RecordingStateManager::RecordingStateManager(Dependencies dependencies, QObject* parent)
    : ObservableObject(parent),
      audioTapLock(std::make_shared<AudioTapLock>(dependencies.clock ? *dependencies.clock : Clock::shared(),
                                                  dependencies.levelMonitor ? dependencies.levelMonitor
                                                                            : &AudioLevelMonitor::shared())),
      deps_(withDefaults(std::move(dependencies))) {
    assertMainThread();
    audioCapture.audioEngine = deps_.devices->makeAudioEngine();
    materialSession.dictalineClipboardCaptureAdapter =
        std::make_unique<DictalineClipboardCaptureAdapter>(*deps_.pasteboard);
    // Both observers last for the manager's life; they run on the GUI thread.
    connect(deps_.devices, &Devices::defaultInputDeviceChanged, this, [this] { handleAudioRouteChange(); });
    connect(deps_.workspace, &Workspace::didWake, this, [this] { handleAudioRouteChange(); });
    bindTargetSelectionDependencies();
    recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation());
}

RecordingStateManager::~RecordingStateManager() {
    elapsedTimer.cancel();
    if (audioCapture.audioHealthWatchdog) audioCapture.audioHealthWatchdog->cancel();
    if (transcriptDelivery.transcriptDriftRefreshWorkItem) transcriptDelivery.transcriptDriftRefreshWorkItem->cancel();
    if (auto deixis = takeDeixisSink()) deixis->cancel();
    if (dictalineDeixisSealBarrier) dictalineDeixisSealBarrier->cancel();
    for (const auto& job : std::as_const(materialSession.dictalineOCRTasks)) job.cancel();
    // Nothing is left to read the screen for.
    scenePrefetch.dictalineSceneReadingStop.cancel();
    if (audioCapture.audioEngine) {
        audioCapture.audioEngine->removeTap();
        audioCapture.audioEngine->stop();
    }
}

RecordingStateManager& RecordingStateManager::shared() {
    return ServiceRegistry::instance().resolve<RecordingStateManager>([] {
        auto manager = std::make_shared<RecordingStateManager>();
        RecordingStateSource::install(std::make_shared<ManagerStateSource>(manager.get()));
        return manager;
    });
}

DictalineTurnDeliverySession& RecordingStateManager::turnDeliverySession() {
    if (!turnDelivery_) {
        turnDelivery_ = std::make_unique<DictalineTurnDeliverySession>(900.0);
        bindTurnDeliveryDependencies(*turnDelivery_);
        QPointer<RecordingStateManager> self(this);
        turnDelivery_->onStateChange = [self](const DictalineTurnDeliverySession::State& state) {
            if (self) self->adoptTurnState(state);
        };
    }
    return *turnDelivery_;
}

void RecordingStateManager::handleAudioRouteChange() {
    assertMainThread();
    if (isRecording.get())
        rebuildAudioEngine();
    else
        abortAudioCapture();
}

void RecordingStateManager::adoptTurnState(const DictalineTurnDeliverySession::State& state) {
    assertMainThread();
    if (state.sequence <= transcriptDelivery.lastAdoptedTurnStateSequence) return;
    transcriptDelivery.lastAdoptedTurnStateSequence = state.sequence;
    transcriptDelivery.newestAdoptedTurnState = state;
    // The program's own windows stay back until the turn has delivered or given its result up.
    using Phase = DictalineTurnDeliverySession::Phase;
    const bool underWay = state.turn && (state.phase == Phase::processing || state.phase == Phase::selectingTarget);
    if (!underWay)
        transcriptDelivery.turnFocusHold.release();
    else if (!transcriptDelivery.turnFocusHold.holds())
        transcriptDelivery.turnFocusHold = DeliveryFocusHold::shared().hold();
    dictalineTurnState.set(state);
    // An observer may have adopted a newer state while this one was published: the newest one
    // stays published, whatever the depth of such calls. A copy is published, since an observer
    // of that publication may replace the newest state again.
    while (transcriptDelivery.newestAdoptedTurnState &&
           transcriptDelivery.newestAdoptedTurnState->sequence > dictalineTurnState.get().sequence) {
        const DictalineTurnDeliverySession::State newest = *transcriptDelivery.newestAdoptedTurnState;
        dictalineTurnState.set(newest);
    }
}

bool RecordingStateManager::progressUIEnabled() const {
    return userDefaultsFlag(QStringLiteral("settings.beta.dictalineProgressUI"), *deps_.defaults);
}

} // namespace ostrel
