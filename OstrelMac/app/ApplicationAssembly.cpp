#include "app/ApplicationAssembly.h"

#include "account/NamespaceCoordinator.h"
#include "account/SupabaseManager.h"
#include "app/NotchIslandAppSources.h"
#include "app/RecordingHotkeyTarget.h"
#include "backend/BackendManager.h"
#include "backend/ScreenshotTextRecognizer.h"
#include "browserbridge/BridgeBrowserTabSource.h"
#include "browserbridge/NativeBridgeManager.h"
#include "browserbridge/NativeHostCheck.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "capture/SelectionStrategyRegistry.h"
#include "dictation/DictalineCaptureGeometry.h"
#include "dictation/DictalineHistoryReplay.h"
#include "foundation/AppLogRouting.h"
#include "foundation/AppLogger.h"
#include "foundation/SupabaseConfig.h"
#include "foundation/UserFacingError.h"
#include "gaze/GazeSidecarClient.h"
#include "history/HistoryStore.h"
#include "history/MemoryMaintenance.h"
#include "history/PromptMaterial.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Automation.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "promptbuilder/PromptTarget.h"
#include "providers/CodexAppServerBridge.h"
#include "providers/CursorACPBridge.h"
#include "providers/ProviderAppIcon.h"
#include "quickanswer/ClaudeCodeSessionBridge.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "quickanswer/QuickAnswerErrorMapping.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RecordingStateManager.h"
#include "runtime/AppPaths.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/Environment.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Task.h"
#include "runtime/UserDefaults.h"
#include "transport/BackendErrorMapping.h"
#include "ui/answers/QuickAnswerInternalSelectionMonitor.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuidePracticeRecording.h"
#include "ui/island/NotchIslandController.h"
#include "ui/pages/HistoryView.h"
#include "ui/parts/CursorShapes.h"
#include "ui/parts/SymbolTable.h"
#include "ui/prompt/PromptWidgetView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <QtGlobal>
#include <memory>

namespace ostrel {

void assembleApplication() {
    auto& registry = ServiceRegistry::instance();

    // Runtime: real time, the live process environment and the folders it names, this program's
    // bundle, notifications and the settings file. The log takes what the lower layers report
    // before the settings are read, so a settings file set aside at start is in it too; it also
    // takes the failures the lower layers log and go on from, and Qt's own messages.
    registry.install<Clock>(std::make_shared<SystemClock>());
    registry.install<Environment>(std::make_shared<Environment>());
    AppPaths::install(std::make_shared<AppPaths>(Environment::shared()));
    // Transcripts, memories, sign-in state and logs are this user's alone, whatever the umask
    // and whatever an earlier version left readable.
    const int notPrivate = AppPaths::shared().makeStoresPrivate();
    routeDiagnosticsTo(AppLogger::shared());
    if (notPrivate > 0)
        qWarning("ostrel: %d items under the data and configuration folders could not be made private", notPrivate);
    Bundle::main();
    // The widgets' symbols are read off the GUI thread before any window or turn draws one.
    SymbolTable::readAhead();
    NotificationCenter::defaultCenter();
    UserDefaults::standard();

    // Platform: this machine's desktop, reading text in images with the Tesseract recogniser
    // (which lives above the platform layer).
    Platform::install(Platform::makeLinux());
    Platform::shared().devices().setTextRecognizer(std::make_shared<ScreenshotTextRecognizer>());
    // What a turn's windows show that the desktop keeps in files, read now rather than in a turn:
    // the agents' own applications' icons (off the GUI thread; the front program's are read as
    // it comes forward) and the pointer shapes (which the X11 platform loads on this thread).
    ProviderAppIconCache::readAhead();
    loadCursorShapes();

    // Foundation: the sign-in service's configuration, and what the user is shown for each
    // layer's errors.
    SupabaseConfig::shared();
    auto& errorMappers = UserFacingErrorMappers::shared();
    registerBackendErrorMappers(errorMappers);
    registerQuickAnswerErrorMappers(errorMappers);

    // Per-account data: contexts build their history through the history library, the sign-in
    // session is restored (a build without a sign-in service runs signed out and logs why), and
    // the coordinator opens the namespace of whoever is signed in.
    HistoryStore::installFactory();
    SupabaseManager::shared();
    NamespaceCoordinator& coordinator = NamespaceCoordinator::shared();
    // Each account's memory is kept up: mirrored from its history, old deletions' vectors and
    // old images removed.
    MemoryMaintenance::schedule(&coordinator, coordinator.currentContext);

    installAgentBridgeFactories();

    wireApplication();
}

void installAgentBridgeFactories() {
    // The Cursor agent's bridge, made when first asked for (the provider is off by default).
    QuickAnswerProviderBridges::installFactory(QuickAnswerProviderID::cursor,
                                               [] { return CursorACPBridge::makeShared(); });
    // Claude Code's session bridge: one claude child per conversation, made when first asked for.
    QuickAnswerProviderBridges::installFactory(QuickAnswerProviderID::claudeCode,
                                               [] { return ClaudeCodeSessionBridge::makeShared(); });
    // The Codex agent's bridge: the same shared instance the outside-session index lists threads with.
    QuickAnswerProviderBridges::installFactory(QuickAnswerProviderID::codex,
                                               [] { return CodexAppServerBridge::sharedPointer(); });
}

void wireApplication() {
    // The hotkeys drive the one recording manager, gated on whoever is signed in; they start
    // listening only after the launch has routed the user to a window.
    wireHotkeys(HotkeyManager::shared(), RecordingStateManager::shared(), NamespaceCoordinator::shared());
    wireWindowManager(WidgetWindowManager::shared(), QuickAnswerAttentionController::shared(),
                      QuickAnswerDestinationCoordinator::shared());
    wireSelectionCapture(SelectionCaptureCoordinator::shared());
    wireGazeWindowChanges(GazeSidecarClient::shared(), QuickAnswerAttentionController::shared());
    wireTerminalLookup();
    wireBrowserBridgeStatus();
    wireDestinations(QuickAnswerDestinationCoordinator::shared(), HotkeyManager::shared(),
                     NamespaceCoordinator::shared());
    wireGuideHotkeys(HotkeyManager::shared(), GuideHotkeys::shared());
    wireGuidePracticeRecording(RecordingStateManager::shared(), GuidePracticeRecording::shared());
    wireIsland(NotchIslandController::shared(), RecordingStateManager::shared(), DictalineActivitySession::shared(),
               QuickAnswerDestinationCoordinator::shared(), HotkeyManager::shared(), UserDefaults::standard());
}

void wireGuideHotkeys(HotkeyManager& hotkeys, GuideHotkeys& guide) {
    const auto mirror = [&guide](Published<QString>& target) {
        return [&target](const QString& value) { target.set(value); };
    };
    guide.transcriptHotkey.set(hotkeys.transcriptHotkey.get());
    guide.qaHotkey.set(hotkeys.qaHotkey.get());
    guide.promptHotkey.set(hotkeys.promptHotkey.get());
    guide.screenshotHotkey.set(hotkeys.screenshotHotkey.get());
    hotkeys.transcriptHotkey.subscribe(&guide, mirror(guide.transcriptHotkey));
    hotkeys.qaHotkey.subscribe(&guide, mirror(guide.qaHotkey));
    hotkeys.promptHotkey.subscribe(&guide, mirror(guide.promptHotkey));
    hotkeys.screenshotHotkey.subscribe(&guide, mirror(guide.screenshotHotkey));
    // The string first, then the pulse, as the service writes them.
    guide.lastDetectedHotkey.set(hotkeys.lastDetectedHotkey.get());
    guide.lastDetectedHotkeyPulse.set(hotkeys.lastDetectedHotkeyPulse.get());
    hotkeys.lastDetectedHotkey.subscribe(
        &guide, [&guide](const std::optional<QString>& v) { guide.lastDetectedHotkey.set(v); });
    hotkeys.lastDetectedHotkeyPulse.subscribe(&guide, [&guide](int v) { guide.lastDetectedHotkeyPulse.set(v); });
    // The guide's state may outlive the hotkey service at shut-down (a guide window deleted late).
    guide.onHotkeyPreviewOnlyChanged = [target = QPointer<HotkeyManager>(&hotkeys)](bool on) {
        if (target) target->setHotkeyPreviewOnly(on);
    };
}

void wireGuidePracticeRecording(RecordingStateManager& recording, GuidePracticeRecording& guide) {
    guide.isRecording.set(recording.isRecording.get());
    guide.isProcessing.set(recording.isProcessing.get());
    guide.dictalineMaterials.set(recording.dictalineMaterials.get());
    guide.practiceTranscriptResult.set(recording.practiceTranscriptResult.get());
    guide.practiceTranscriptErrorMessage.set(recording.practiceTranscriptErrorMessage.get());
    guide.practiceTranscriptStatus.set(recording.practiceTranscriptStatus.get());
    recording.isRecording.subscribe(&guide, [&guide](bool v) { guide.isRecording.set(v); });
    recording.isProcessing.subscribe(&guide, [&guide](bool v) { guide.isProcessing.set(v); });
    recording.dictalineMaterials.subscribe(&guide,
                                           [&guide](const QList<DLMaterial>& v) { guide.dictalineMaterials.set(v); });
    recording.practiceTranscriptResult.subscribe(
        &guide, [&guide](const std::optional<PracticeTranscriptResult>& v) { guide.practiceTranscriptResult.set(v); });
    recording.practiceTranscriptErrorMessage.subscribe(
        &guide, [&guide](const std::optional<QString>& v) { guide.practiceTranscriptErrorMessage.set(v); });
    recording.practiceTranscriptStatus.subscribe(
        &guide, [&guide](PracticeTranscriptStatus v) { guide.practiceTranscriptStatus.set(v); });
    QPointer<RecordingStateManager> target(&recording);
    guide.hooks.setPracticeTranscriptEnabled = [target](bool on) {
        if (target) target->practiceTranscriptEnabled = on;
    };
    guide.hooks.activePracticeTranscriptSession = [target] {
        return target && target->activePracticeTranscriptSession;
    };
    guide.hooks.clearPracticeTranscript = [target] {
        if (target) target->clearPracticeTranscript();
    };
    guide.hooks.resetAllSessionState = [target] {
        if (target) target->resetAllSessionState();
    };
}

void wireDestinations(QuickAnswerDestinationCoordinator& destinations, HotkeyManager& hotkeys,
                      NamespaceCoordinator& namespaces) {
    // The destination hotkey is armed by the turn that may open the menu, and read on the key
    // tap's thread under the hotkey manager's locks.
    destinations.destinationHotkeyEligibility = [&hotkeys](bool eligible, quint64 generation) {
        hotkeys.updateDestinationEligibility(eligible, generation);
    };
    // A listed conversation resumed at dispatch continues with its prior questions and answers.
    destinations.conversationInputs = [](const QList<HistoryItem>& items, const HistoryStore& store) {
        return std::pair{RecordingStateManager::conversationHistory(items),
                         RecordingStateManager::turnRecords(items, store)};
    };
    // The menu follows the history of whoever is signed in.
    destinations.observeNamespace(namespaces);
}

namespace {

// Prompt cards name a terminal's window by its working directory; which programs are terminals
// is the selection profiles' knowledge.
class ProfileTerminalLookup final : public TerminalApplicationLookup {
public:
    bool showsWorkingDirectory(const QString& bundleID) const override {
        const auto profile = SelectionStrategyRegistry::shared().profile(bundleID);
        return profile && profile->documentBehavior == AppProfile::DocumentBehavior::cwd;
    }
};

// A web target's status line: connected while the bridge program is attached, else what the
// browser's host set-up still lacks.
class NativeBridgeSetupStatus final : public BrowserBridgeStatus {
public:
    bool bridgeConnected() const override { return NativeBridgeManager::shared().connectedNow(); }
    QString setupStatusText() const override { return NativeHostCheck::statusText(); }
};

} // namespace

void wireGazeWindowChanges(GazeSidecarClient& gaze, QuickAnswerAttentionController& attention) {
    // A gaze move to another window brings that window into the recording turn at once.
    QPointer<QuickAnswerAttentionController> target(&attention);
    gaze.onWindowChangeReaction = [target](const GazeWindowChange& change) {
        if (target) target->handleGazeWindowChange(change);
    };
    // Each sample reaches a Quick Answer turn as its own task; one queued before the release
    // finds the turn's gaze switched off and is dropped.
    gaze.onGaze = [target](const StoredGazeSample& sample) {
        Executor::main()->post([target, sample] {
            if (target && target->captureOwner.kind == AttentionCaptureOwner::Kind::quickAnswer &&
                target->quickAnswerGazeEnabledForTurn)
                target->ingestGaze(sample, true, true, Clock::shared().uptime());
        });
    };
}

void wireTerminalLookup() {
    ServiceRegistry::instance().install<TerminalApplicationLookup>(std::make_shared<ProfileTerminalLookup>());
}

void wireBrowserBridgeStatus() {
    ServiceRegistry::instance().install<BrowserBridgeStatus>(std::make_shared<NativeBridgeSetupStatus>());
    // The browser's tab address comes from its extension when one is connected.
    Platform::shared().automation().setBrowserTabSource(std::make_shared<BridgeBrowserTabSource>());
}

void wireSelectionCapture(SelectionCaptureCoordinator& coordinator) {
    coordinator.axSelectionGeometryResolver = [](qint32 pid,
                                                 const QString& windowKey) -> std::shared_ptr<const SelectionGeometry> {
        const auto geometry = AXSelectionBoundsResolver().geometry(pid, windowKey);
        if (!geometry) return {};
        return std::make_shared<DictalineSelectionGeometry>(*geometry);
    };
}

void wireWindowManager(WidgetWindowManager& widgets, QuickAnswerAttentionController& attention,
                       QuickAnswerDestinationCoordinator& destination) {
    // The backend's end of a conversation keeps the manager's default (the backend client's
    // session end, not awaited).
    widgets.setQuickAnswerSessionEnding({
        [&attention] { return attention.qaConversationID(); },
        [&attention](const QString& conversationID) {
            // The store's own close tells the backend nothing: the window manager does, once.
            ConversationStore::shared().closeSession(conversationID);
            attention.endSession();
        },
        {},
    });
    widgets.setActiveContextChangeHandler([&destination] { destination.resetSelection(); });
    // Text selected inside a conversation window becomes material of that conversation's next
    // question (or of the one being recorded).
    QuickAnswerInternalSelectionMonitor::setSelectionHandler([](const QString& text, const QString& conversationID) {
        RecordingStateManager::shared().handleQuickAnswerWindowSelection(text, conversationID);
    });
    // A prompt build out of quota gets the recording manager's hint, button and report.
    PromptWidgetView::setQuotaErrorPresenter([&widgets](const MappedUserFacingError& mapped) {
        RecordingStateManager& recording = RecordingStateManager::shared();
        widgets.showErrorHint(ErrorPresentation{mapped, ErrorSurface::t4Refine,
                                                recording.errorButton(mapped.error.primaryActionKind(), {}),
                                                std::nullopt, std::nullopt});
        recording.reportUserFacingError(mapped, ErrorSurface::t4Refine);
    });
    // A refused route is shown as a short notice.
    destination.showHint = [&widgets](const QString& text, double duration) { widgets.showHint(text, duration); };

    // The history page's retries run again in the recording manager, which reads the item anew.
    HistoryReopenActions& history = HistoryReopenActions::installed();
    history.retryTranscript = [](const HistoryItem& item) { RecordingStateManager::retryTranscript(item.id); };
    history.reanswerQuickAnswer = [](const HistoryItem& item, const QString& question, const std::optional<QString>&) {
        RecordingStateManager::reanswerQuickAnswer(item.id, question);
    };
    history.fullDraftText = [](const HistoryItem& item) { return composeFullDraftText(item); };
    history.openConversation = [&widgets, &attention](const QList<HistoryItem>& turns, const HistoryItem& item,
                                                      const QString& groupKey, HistoryStore* store,
                                                      const std::function<bool()>& mayAct) {
        return openHistoryConversation(widgets, attention, turns, item, groupKey, store, mayAct);
    };
}

bool openHistoryConversation(WidgetWindowManager& widgets, QuickAnswerAttentionController& attention,
                             const QList<HistoryItem>& turns, const HistoryItem& item, const QString& groupKey,
                             HistoryStore* store, const std::function<bool()>& mayAct) {
    const std::shared_ptr<QuickAnswerConversationViewModel> viewModel =
        QuickAnswerConversationViewModel::restore(turns, store);
    if (!viewModel) return false;
    const auto allowed = [mayAct] { return !mayAct || mayAct(); };
    // Asking again reads the item anew, so a deleted item asks nothing.
    const QUuid itemID = item.id;
    viewModel->reaskAction = [itemID, allowed] {
        if (allowed()) RecordingStateManager::retryQuickAnswer(itemID);
    };
    // A stored conversation edits only its newest question, which is this item's.
    viewModel->reaskEditedQuestionAction = [itemID, allowed](const QString&, const QString& question) {
        if (allowed()) RecordingStateManager::retryQuickAnswer(itemID, question);
    };
    const QList<QAAttentionHistoryMessage> messages = RecordingStateManager::conversationHistory(turns);
    const QList<QATurnRecord> records =
        store ? RecordingStateManager::turnRecords(turns, *store) : QList<QATurnRecord>();
    std::function<void()> exportAudio;
    if (item.audioFilePath) {
        QPointer<HistoryStore> weakStore(store);
        exportAudio = [item, weakStore, allowed] {
            if (allowed()) RecordingStateManager::shared().exportRecording(item, weakStore.data());
        };
    }
    // The backend's session of the conversation left behind ends; nothing waits for it.
    if (const QString earlier = attention.qaConversationID(); !earlier.isEmpty())
        spawn([earlier](CancellationToken) -> QCoro::Task<void> {
            auto end = BackendManager::shared().endDictalineSession(earlier);
            co_await std::move(end);
        });
    // Without the conversation engine the material ids of the turn left behind would carry over.
    if (!isQAConversationEngineEnabled()) RecordingStateManager::shared().resetQuickAnswerMaterialIDs();
    attention.restoreHistory(viewModel, messages, groupKey, records);
    widgets.showQuickAnswerConversationWindow(viewModel, std::move(exportAudio), [itemID, allowed] {
        if (allowed()) RecordingStateManager::retryQuickAnswer(itemID);
    });
    return true;
}

} // namespace ostrel
