// The hooks the assembled program installs between its layers: without them closing a
// conversation window or switching accounts would end nothing above the window manager.

#include "app/ApplicationAssembly.h"
#include "app/LiveLaunchServices.h"
#include "browserbridge/NativeHostCheck.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "gaze/GazeSidecarClient.h"
#include "history/HistoryItem.h"
#include "history/PromptMaterial.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/sim/SimDesktop.h"
#include "promptbuilder/PromptTarget.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/ClaudeCodeSessionBridge.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/RecordingStateManager.h"
#include "recording/SileroVADDetector.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"
#include "ui/answers/QuickAnswerInternalSelectionMonitor.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuidePracticeRecording.h"
#include "ui/island/NotchIslandController.h"
#include "ui/pages/HistoryView.h"
#include "ui/prompt/PromptWidgetView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Idle, the speech detector's sessions are not held: the launch's warm-up opens the microphone
// only, and a turn's press makes the detector.
TEST(ApplicationWiring, TheLaunchsWarmUpLeavesTheSpeechDetectorToTheFirstPress) {
    // A desktop that outlives the test: the warm-up's engine is let go on a pool thread.
    static SimDesktop* desktop = new SimDesktop;
    desktop->install();
    LiveLaunchServices services;
    services.microphoneWarmUp()();
    drainMain();
    EXPECT_EQ(ServiceRegistry::instance().get<SileroVADDetector>(), nullptr);
    // The microphone stops 0.1 s after its start.
    EXPECT_EQ(desktop->runningAudioEngineCount(), 1);
    static_cast<ManualClock*>(&Clock::shared())->advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(waitUntil([] { return desktop->runningAudioEngineCount() == 0; }));
    EXPECT_EQ(ServiceRegistry::instance().get<SileroVADDetector>(), nullptr);
}

TEST(ApplicationWiring, EveryWindowManagerHookIsInstalled) {
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    ASSERT_FALSE(widgets.hasQuickAnswerSessionEnding());
    ASSERT_FALSE(widgets.hasActiveContextChangeHandler());
    ASSERT_FALSE(QuickAnswerInternalSelectionMonitor::hasSelectionHandler());
    ASSERT_FALSE(PromptWidgetView::hasQuotaErrorPresenter());
    wireApplication();
    EXPECT_TRUE(QuickAnswerInternalSelectionMonitor::hasSelectionHandler());
    EXPECT_TRUE(PromptWidgetView::hasQuotaErrorPresenter());
    EXPECT_TRUE(widgets.hasQuickAnswerSessionEnding());
    EXPECT_TRUE(widgets.hasActiveContextChangeHandler());
    EXPECT_TRUE(SelectionCaptureCoordinator::shared().axSelectionGeometryResolver);
    EXPECT_TRUE(GazeSidecarClient::shared().onWindowChangeReaction);
    EXPECT_TRUE(GazeSidecarClient::shared().onGaze);
    EXPECT_TRUE(QuickAnswerDestinationCoordinator::shared().destinationHotkeyEligibility);
    EXPECT_TRUE(QuickAnswerDestinationCoordinator::shared().externalDirectoryLoader);
    EXPECT_TRUE(QuickAnswerDestinationCoordinator::shared().conversationInputs);
    const TerminalApplicationLookup* terminals = TerminalApplicationLookup::installed();
    ASSERT_TRUE(terminals);
    EXPECT_TRUE(terminals->showsWorkingDirectory("org.gnome.Terminal"));
    EXPECT_FALSE(terminals->showsWorkingDirectory("org.mozilla.firefox"));
    // No bridge program attached: a web target tells what the browser set-up lacks.
    const BrowserBridgeStatus* bridge = BrowserBridgeStatus::installed();
    ASSERT_TRUE(bridge);
    EXPECT_FALSE(bridge->bridgeConnected());
    EXPECT_EQ(bridge->setupStatusText(), NativeHostCheck::statusText());
    EXPECT_TRUE(NotchIslandController::shared().surfaceAttached());
}

TEST(ApplicationWiring, TheGuideSeesPressesAndPracticeAndItsSwitchesReachTheServices) {
    wireApplication();
    HotkeyManager& hotkeys = HotkeyManager::shared();
    RecordingStateManager& recording = RecordingStateManager::shared();
    GuideHotkeys& guideHotkeys = GuideHotkeys::shared();
    GuidePracticeRecording& practice = GuidePracticeRecording::shared();

    hotkeys.publishDetectedHotkey(hotkeys.transcriptHotkey.get());
    drainMain();
    EXPECT_EQ(guideHotkeys.lastDetectedHotkey.get(), hotkeys.transcriptHotkey.get());
    EXPECT_EQ(guideHotkeys.lastDetectedHotkeyPulse.get(), hotkeys.lastDetectedHotkeyPulse.get());
    guideHotkeys.setHotkeyPreviewOnly(true);
    EXPECT_TRUE(hotkeys.hotkeyPreviewOnly());
    guideHotkeys.setHotkeyPreviewOnly(false);
    EXPECT_FALSE(hotkeys.hotkeyPreviewOnly());

    practice.setPracticeTranscriptEnabled(true);
    EXPECT_TRUE(recording.practiceTranscriptEnabled);
    recording.practiceTranscriptResult.set(PracticeTranscriptResult{"hi", "hi", 1.0, {}});
    recording.practiceTranscriptStatus.set(PracticeTranscriptStatus::success);
    EXPECT_EQ(practice.practiceTranscriptResult.get()->composedText, "hi");
    EXPECT_EQ(practice.practiceTranscriptStatus.get(), PracticeTranscriptStatus::success);
    practice.clearPracticeTranscript();
    EXPECT_EQ(recording.practiceTranscriptStatus.get(), PracticeTranscriptStatus::idle);
    EXPECT_EQ(practice.practiceTranscriptResult.get(), std::nullopt);
    practice.setPracticeTranscriptEnabled(false);
}

TEST(ApplicationWiring, TheClaudeCodeProviderIsAnsweredByItsSessionBridge) {
    installAgentBridgeFactories();
    const auto bridge = QuickAnswerProviderBridges::sharedBridge(QuickAnswerProviderID::claudeCode);
    EXPECT_TRUE(std::dynamic_pointer_cast<ClaudeCodeSessionBridge>(bridge));
    QuickAnswerProviderBridges::install(QuickAnswerProviderID::claudeCode, nullptr);
    QuickAnswerProviderBridges::installFactory(QuickAnswerProviderID::claudeCode, {});
    QuickAnswerProviderBridges::install(QuickAnswerProviderID::cursor, nullptr);
    QuickAnswerProviderBridges::installFactory(QuickAnswerProviderID::cursor, {});
}

TEST(ApplicationWiring, ClosingTheConversationWindowEndsTheConversationAndASwitchBeginsANewRound) {
    wireApplication();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    QuickAnswerAttentionController& attention = QuickAnswerAttentionController::shared();
    QuickAnswerDestinationCoordinator& destination = QuickAnswerDestinationCoordinator::shared();

    attention.setQAConversationID("c1");
    attention.appendHistoryExchange("q", "a");
    const auto other = std::make_shared<QuickAnswerConversationViewModel>("c0");
    const auto current = std::make_shared<QuickAnswerConversationViewModel>("c1");
    WidgetPanel* old = widgets.showQuickAnswerConversationWindow(other);
    WidgetPanel* open = widgets.showQuickAnswerConversationWindow(current);
    ASSERT_TRUE(old && open);

    // A window of a conversation that is no longer current ends nothing.
    widgets.closeResultWindow(old, false);
    EXPECT_EQ(attention.qaConversationID(), "c1");
    widgets.closeResultWindow(open, false);
    EXPECT_EQ(attention.qaConversationID(), "");
    EXPECT_TRUE(attention.history.isEmpty());

    // The store's session of the conversation closes with its running turn; the store itself
    // tells the backend nothing (the window manager does).
    ConversationStore& store = ConversationStore::shared();
    int storeEnds = 0;
    store.endBackendSession = [&](const QString&) { ++storeEnds; };
    const auto session = store.openSession();
    const auto turn = session->beginTurn("t1", QATurnHandle::Kind::live);
    attention.setQAConversationID(session->id);
    widgets.endQuickAnswerSession(std::nullopt, false);
    drainMain();
    EXPECT_EQ(session->state, QAConversationSession::State::closed);
    EXPECT_EQ(turn->phase, QATurnHandle::Phase::cancelled);
    EXPECT_EQ(storeEnds, 0);

    destination.resetSelection();
    const auto round = destination.state->turnToken;
    widgets.handleActiveContextChange();
    drainMain();
    ASSERT_FALSE(destination.state->turnToken.isEmpty());
    EXPECT_NE(destination.state->turnToken, round);

    // A refused route is shown through the widget manager's hint.
    ASSERT_TRUE(destination.showHint);
    destination.lastRouteBlock = QuickAnswerRouteBlock::conversationUnavailable();
    destination.showRouteBlockedHint();
    EXPECT_EQ(widgets.hintText(), QStringLiteral("That conversation is no longer available, so nothing was sent."));
    destination.lastRouteBlock.reset();
}

TEST(ApplicationWiring, TheHistoryPagesConversationLineOpensTheRestoredConversationAsTheCurrentOne) {
    wireApplication();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    QuickAnswerAttentionController& attention = QuickAnswerAttentionController::shared();
    const auto& open = HistoryReopenActions::installed().openConversation;
    ASSERT_TRUE(open);

    const auto stored = [](const QString& turn, qint64 at) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, "question " + turn,
                                             QDateTime::fromSecsSinceEpoch(1'700'000'000 + at, Qt::UTC));
        item.answer = "answer " + turn;
        QuickAnswerContextEnvelope envelope;
        envelope.turnId = turn;
        envelope.conversationGroupId = "group";
        item.quickAnswerContextEnvelope = envelope;
        return item;
    };
    const QList<HistoryItem> turns{stored("T2", 20), stored("T1", 10)};
    const HistoryItem bare = HistoryItem::make(HistoryItem::ItemType::qa, "q", QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(open({bare}, bare, "x", nullptr, {})) << "nothing to rebuild a conversation from";

    // A window opened for an account that is no longer current asks nothing again.
    int asked = 0;
    const std::function<bool()> refuse = [&] {
        ++asked;
        return false;
    };
    ASSERT_TRUE(open(turns, turns[0], "group", nullptr, refuse));
    const auto session = ConversationStore::shared().active;
    ASSERT_TRUE(session);
    EXPECT_EQ(session->groupId, "group");
    EXPECT_EQ(attention.qaConversationID(), session->id);
    EXPECT_EQ(session->viewModel->turns->size(), 2);
    EXPECT_EQ(attention.history.size(), 4);
    ASSERT_TRUE(session->viewModel->reaskAction);
    EXPECT_TRUE(widgets.resultWindow(WidgetWindowManager::sessionKeyPrefix + session->id));
    session->viewModel->reaskAction();
    session->viewModel->reaskEditedQuestionAction(QString(), QStringLiteral("edited"));
    EXPECT_EQ(asked, 2) << "each re-ask asks whether it may act";
}

TEST(ApplicationWiring, AReopenedDictationsWindowOffersItsTextWithItsMaterialsAsTheFullDraft) {
    wireApplication();
    const auto& draft = HistoryReopenActions::installed().fullDraftText;
    ASSERT_TRUE(draft);
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, "  Summarise this  ",
                                         QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    EXPECT_EQ(draft(item), "  Summarise this  ") << "without materials the text stays as it is";

    SerializedDLMaterial selection;
    selection.materialID = "6F1D2C9E-3B7A-4E55-9C1B-2A8E4D6F0B11";
    selection.kind = SerializedDLMaterial::Kind::selectedText;
    selection.text = "the quarterly figures";
    item.serializedMaterials = QList<SerializedDLMaterial>{selection};
    const QString full = draft(item);
    EXPECT_TRUE(full.startsWith("Summarise this\n\n")) << full.toStdString();
    EXPECT_TRUE(full.contains("the quarterly figures")) << full.toStdString();
}

} // namespace
} // namespace ostrel::test
