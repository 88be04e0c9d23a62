#include "ui/island/NotchIslandController.h"
#include "../UiTestSupport.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "support/runtime/TestSupport.h"
#include "support/ui/FakeNotchIslandSources.h"
#include "ui/island/NotchIslandPanel.h"
#include "ui/island/NotchIslandViews.h"

#include <QDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Mode = NotchIslandController::Mode;
using Expansion = NotchIslandController::Expansion;
using Phase = NotchIslandTurnActivity::Phase;
using Kind = NotchIslandAction::Kind;

const Screen kMain{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, QStringLiteral("main")};
const Screen kSide{2, CGRect(1440, 0, 1280, 800), CGRect(1440, 0, 1280, 800), 1, QStringLiteral("side")};

DLMaterial material(DLMaterialType type) { return {QUuid::createUuid(), 0, std::nullopt, std::move(type)}; }

DictalinePreparedTurnResult keptResult(quint64 generation, QString text = QStringLiteral("kept text")) {
    DictalinePreparedTurnResult result;
    result.turn = DictalineTurnID{QStringLiteral("s1"), generation};
    result.displayText = text;
    result.exportDraft = text + QStringLiteral(" (draft)");
    return result;
}

class NotchIslandControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        simDesktop().setScreens({kMain, kSide});
        simDesktop().setPointer({700, 400});
        island.setSources(sources);
    }
    void TearDown() override { island.dismiss(true); }

    const NotchIslandState& state() const { return *island.state(); }
    template <class T>
    const T& row() const {
        return std::get<T>(state().row);
    }

    std::shared_ptr<FakeNotchIslandSources> sources = std::make_shared<FakeNotchIslandSources>();
    NotchIslandController island;
};

TEST_F(NotchIslandControllerTest, DictationRowsFollowThePhase) {
    sources->activityValue.target =
        NotchIslandTurnActivity::Target{QStringLiteral("TextEdit Pro"), QStringLiteral("TextEdit"), std::nullopt};
    struct Case {
        Phase phase;
        QString symbol; // empty: not a terminal row
        QString text;
        bool close;
    } cases[] = {
        {Phase::recording, {}, {}, true},
        {Phase::processing, {}, QStringLiteral("TextEdit"), true},
        {Phase::delivered, QStringLiteral("checkmark.circle.fill"), QStringLiteral("Delivered to TextEdit"), false},
        {Phase::resultReady, QStringLiteral("doc.badge.checkmark"), QStringLiteral("Result ready"), true},
        {Phase::cancelled, QStringLiteral("xmark.circle"), QStringLiteral("Canceled"), false},
    };
    island.show(Mode::dictaline, std::nullopt);
    for (const Case& c : cases) {
        sources->activityValue.phase = c.phase;
        island.refresh();
        EXPECT_EQ(state().showsCloseControl, c.close) << int(c.phase);
        EXPECT_EQ(state().accent, NotchIslandAccent::dictaline);
        if (c.phase == Phase::recording) {
            EXPECT_TRUE(std::holds_alternative<NotchIslandRecordingRow>(state().row));
        } else if (c.phase == Phase::processing) {
            EXPECT_EQ(row<NotchIslandProcessingRow>().shortLabel, c.text);
            EXPECT_EQ(row<NotchIslandProcessingRow>().accessibilityLabel, QStringLiteral("TextEdit Pro"));
        } else {
            EXPECT_EQ(row<NotchIslandTerminalRow>().systemImage, c.symbol);
            EXPECT_EQ(row<NotchIslandTerminalRow>().text, c.text);
        }
    }
    // The spoken label names the application; without a target both name the product.
    sources->activityValue.phase = Phase::delivered;
    island.refresh();
    EXPECT_EQ(row<NotchIslandTerminalRow>().accessibilityLabel, QStringLiteral("Delivered to TextEdit Pro"));
    sources->activityValue.target.reset();
    island.refresh();
    EXPECT_EQ(row<NotchIslandTerminalRow>().text, QStringLiteral("Delivered to Dictaline"));
    EXPECT_EQ(row<NotchIslandTerminalRow>().accessibilityLabel, QStringLiteral("Delivered to Dictaline"));
}

TEST_F(NotchIslandControllerTest, QuickAnswerCountdownStartsAt540Seconds) {
    struct Case {
        int elapsed;
        std::optional<int> countdown;
    } cases[] = {{539999, std::nullopt}, {540000, 30}, {569999, 1}, {570000, 0}, {600000, 0}};
    island.show(Mode::quickAnswer, std::nullopt);
    for (const Case& c : cases) {
        sources->elapsed = c.elapsed;
        island.refresh();
        EXPECT_EQ(row<NotchIslandRecordingRow>().countdownSeconds, c.countdown) << c.elapsed;
    }
    // Recognised text is never counted; the processing phase shows the indeterminate row.
    sources->materialList = {material(DLMaterialType::screenshot(QStringLiteral("/tmp/a.png"))),
                             material(DLMaterialType::ocrText(QStringLiteral("t"), QStringLiteral("x")))};
    island.refresh();
    EXPECT_EQ(row<NotchIslandRecordingRow>().attachmentCount, 1);
    island.present(Mode::quickAnswer, QStringLiteral("owner"), std::nullopt);
    EXPECT_TRUE(row<NotchIslandProcessingRow>().isIndeterminate);
    EXPECT_EQ(row<NotchIslandProcessingRow>().shortLabel, QStringLiteral("Transcribing…"));
    EXPECT_TRUE(row<NotchIslandProcessingRow>().destination);
}

TEST_F(NotchIslandControllerTest, AttachmentsArePagedSixAtATimeWithoutRecognisedText) {
    for (int i = 0; i < 14; ++i)
        sources->materialList << material(DLMaterialType::selectedText(QStringLiteral("  text %1 \n").arg(i)));
    sources->materialList << material(DLMaterialType::ocrText(QStringLiteral("ocr"), QStringLiteral("x")));
    island.show(Mode::dictaline, std::nullopt);
    island.handle(NotchIslandAction::of(Kind::toggleAttachments));
    island.handle(NotchIslandAction::attachmentsPage(1));
    auto panel = std::get<NotchIslandAttachmentsPanel>(state().expansion);
    EXPECT_EQ(panel.rangeLabel, QStringLiteral("7–12 / 14"));
    EXPECT_EQ(panel.pageCount, 3);
    EXPECT_EQ(panel.title, QStringLiteral("Attachments · 14"));
    EXPECT_EQ(panel.items.first().title, QStringLiteral("text 6"));
    EXPECT_EQ(panel.items.first().subtitle, QStringLiteral("Selected text"));
    island.handle(NotchIslandAction::attachmentsPage(9));
    panel = std::get<NotchIslandAttachmentsPanel>(state().expansion);
    EXPECT_EQ(panel.pageIndex, 2);
    EXPECT_EQ(panel.rangeLabel, QStringLiteral("13–14 / 14"));

    sources->materialList.clear();
    island.refresh();
    panel = std::get<NotchIslandAttachmentsPanel>(state().expansion);
    EXPECT_EQ(panel.rangeLabel, QStringLiteral("No attachments in this round"));
    EXPECT_EQ(panel.pageCount, 1);

    // The attachments expansion closes again with the badge, and Escape only closes it.
    island.handle(NotchIslandAction::of(Kind::closeOrCancel));
    EXPECT_EQ(island.expansion(), Expansion::none);
    EXPECT_TRUE(sources->calls.filter(QStringLiteral("cancel")).isEmpty());
}

TEST_F(NotchIslandControllerTest, AttachmentItemsByMaterialType) {
    struct Case {
        DLMaterialType type;
        QString symbol, title;
        std::optional<QString> subtitle;
    } cases[] = {
        {DLMaterialType::screenshot(QStringLiteral("/tmp/shots/one.png")), "photo", "one.png", "Screenshot"},
        {DLMaterialType::selectedText(QStringLiteral(" hi "), QStringLiteral("Notes")), "text.quote", "hi", "Notes"},
        {DLMaterialType::ocrText(QStringLiteral("read"), QStringLiteral("id")), "text.viewfinder", "read",
         "Screenshot"},
        {DLMaterialType::fileReference(QStringLiteral("/home/u/docs/plan.pdf")), "doc", "plan.pdf", "docs"},
    };
    for (const Case& c : cases) {
        const DLMaterial m = material(c.type);
        const auto item = NotchIslandController::attachmentItem(m);
        EXPECT_EQ(item.systemImage, c.symbol);
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.subtitle, c.subtitle);
        EXPECT_EQ(item.id, m.id.toString(QUuid::WithoutBraces).toUpper());
    }
}

TEST_F(NotchIslandControllerTest, CloseOrCancelCancelsTheRecordingOrTheProcessing) {
    island.show(Mode::dictaline, std::nullopt);
    sources->recording = true;
    island.handle(NotchIslandAction::of(Kind::closeOrCancel));
    sources->recording = false;
    island.handle(NotchIslandAction::of(Kind::closeOrCancel));
    EXPECT_EQ(sources->calls, (QStringList{"cancelRecording", "cancelProcessing"}));
}

TEST_F(NotchIslandControllerTest, AKeptResultOpensOncePerTurnAndHoldsTheIsland) {
    sources->activityValue.phase = Phase::resultReady;
    sources->retained = keptResult(1);
    sources->retained->materials = {material(DLMaterialType::screenshot(QStringLiteral("/a.png"))),
                                    material(DLMaterialType::ocrText(QStringLiteral("t"), QStringLiteral("x")))};
    sources->turnState.turn = sources->retained->turn;
    sources->turnState.actionToken = DictalineActionToken{*sources->turnState.turn, 4};
    sources->turnState.allowedActions = {DictalineTurnDeliverySession::Action::retryDelivery};
    island.show(Mode::dictaline, std::nullopt);
    auto panel = std::get<NotchIslandRetainedResultPanel>(state().expansion);
    EXPECT_EQ(panel.text, QStringLiteral("kept text"));
    EXPECT_EQ(panel.exportDraft, QStringLiteral("kept text (draft)"));
    EXPECT_EQ(panel.materialSummary, QStringLiteral("1 attachment(s)"));
    EXPECT_EQ(panel.actionToken->revision, 4u);
    EXPECT_FALSE(panel.canDeliverToCurrentInput);
    EXPECT_TRUE(panel.canRedeliver);
    EXPECT_EQ(panel.lineCount, 6);

    // A dismissal waits for the kept result; Escape closes it and then the island.
    island.dismiss(false);
    EXPECT_TRUE(island.hasPanel());
    EXPECT_TRUE(island.isDismissPending());
    ASSERT_TRUE(island.closeExpansionFor(island.presentationGeneration()));
    EXPECT_FALSE(island.hasPanel());
    EXPECT_FALSE(island.state());

    // The same turn does not open again after the user closed it; a new turn does.
    island.show(Mode::dictaline, std::nullopt);
    EXPECT_EQ(island.expansion(), Expansion::retainedResult);
    island.closeExpansion();
    island.refresh();
    EXPECT_EQ(island.expansion(), Expansion::none);
    sources->retained = keptResult(2);
    island.refresh();
    EXPECT_EQ(island.expansion(), Expansion::retainedResult);
    // A token of another turn is not carried; the delivery buttons go.
    panel = std::get<NotchIslandRetainedResultPanel>(state().expansion);
    EXPECT_FALSE(panel.actionToken);
    EXPECT_FALSE(panel.canRedeliver);

    // Expired: the request stays, the state shows nothing.
    sources->retained.reset();
    island.refresh();
    EXPECT_EQ(island.expansion(), Expansion::retainedResult);
    EXPECT_FALSE(state().hasExpansion());
}

TEST_F(NotchIslandControllerTest, ANewTokenOfTheKeptResultIsPublished) {
    sources->activityValue.phase = Phase::resultReady;
    sources->retained = keptResult(1);
    sources->turnState.turn = sources->retained->turn;
    sources->turnState.actionToken = DictalineActionToken{*sources->turnState.turn, 4};
    sources->turnState.allowedActions = {DictalineTurnDeliverySession::Action::retryDelivery};
    island.show(Mode::dictaline, std::nullopt);
    sources->turnState.actionToken = DictalineActionToken{*sources->turnState.turn, 5};
    island.refresh();
    // The drawn panel gets it too, so its buttons send the current token.
    const auto& drawn = island.panel()->rootView()->islandView()->shownState();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(std::get<NotchIslandRetainedResultPanel>(drawn->expansion).actionToken->revision, 5u);
}

TEST_F(NotchIslandControllerTest, AnExpiredKeptResultNoLongerHoldsTheIsland) {
    sources->activityValue.phase = Phase::resultReady;
    sources->retained = keptResult(1);
    island.show(Mode::dictaline, std::nullopt);
    ASSERT_EQ(island.expansion(), Expansion::retainedResult);
    sources->retained.reset();
    island.refresh();
    ASSERT_FALSE(state().hasExpansion());
    // Nothing is shown to wait for: the window manager's dismissal hides the island at once.
    island.dismiss(false);
    EXPECT_FALSE(island.isDismissPending());
    EXPECT_FALSE(island.hasPanel());
    EXPECT_EQ(sources->published.last().first, false);
}

// A delivered turn's result stays retained for redelivery: the island says it was delivered,
// opens nothing and goes at the window manager's dismissal. Only a result that found no input is
// offered as kept.
TEST_F(NotchIslandControllerTest, OnlyAResultThatFoundNoInputOpensTheKeptCard) {
    sources->turnState.allowedActions = {DictalineTurnDeliverySession::Action::retryDelivery};
    for (const Phase phase : {Phase::delivered, Phase::idle, Phase::cancelled}) {
        SCOPED_TRACE(int(phase));
        sources->activityValue.phase = Phase::processing;
        sources->retained = keptResult(1);
        sources->turnState.turn = sources->retained->turn;
        sources->turnState.actionToken = DictalineActionToken{*sources->turnState.turn, 4};
        island.show(Mode::dictaline, std::nullopt);
        sources->activityValue.phase = phase;
        island.refresh();
        EXPECT_EQ(island.expansion(), Expansion::none);
        EXPECT_FALSE(state().hasExpansion());
        if (phase == Phase::delivered) {
            EXPECT_EQ(row<NotchIslandTerminalRow>().text, QStringLiteral("Delivered to Dictaline"));
        } else if (phase == Phase::idle) {
            EXPECT_TRUE(std::holds_alternative<NotchIslandRecordingRow>(state().row));
        }
        island.dismiss(false);
        EXPECT_FALSE(island.isDismissPending());
        EXPECT_FALSE(island.hasPanel());
    }
}

TEST_F(NotchIslandControllerTest, AShownKeptResultKeepsItsRowWhileNothingRecords) {
    sources->retained = keptResult(1);
    sources->activityValue.phase = Phase::resultReady;
    island.show(Mode::dictaline, std::nullopt);
    ASSERT_EQ(island.expansion(), Expansion::retainedResult);
    // The turn's presentation ends: the activity is reset under the open panel.
    sources->activityValue.phase = Phase::idle;
    island.refresh();
    EXPECT_EQ(row<NotchIslandTerminalRow>().text, QStringLiteral("Result ready"));
    EXPECT_TRUE(state().hasExpansion());
    sources->recording = true;
    sources->activityValue.phase = Phase::recording;
    island.refresh();
    EXPECT_TRUE(std::holds_alternative<NotchIslandRecordingRow>(state().row));
}

TEST_F(NotchIslandControllerTest, ARefreshReadsTheKeptResultWithoutPublishing) {
    sources->retained = keptResult(1);
    sources->activityValue.phase = Phase::resultReady;
    island.show(Mode::dictaline, std::nullopt);
    const quint64 refreshes = island.refreshCount();
    drainMain();
    // Nothing the refresh did announced a change: no further refresh follows by itself.
    EXPECT_EQ(island.refreshCount(), refreshes);
    emit sources->changed();
    emit sources->changed();
    drainMain();
    EXPECT_EQ(island.refreshCount(), refreshes + 1);
}

TEST_F(NotchIslandControllerTest, RetainedActionsCarryTheirTokenAndCopyTheDraft) {
    island.show(Mode::dictaline, std::nullopt);
    const DictalineActionToken token{DictalineTurnID{QStringLiteral("s"), 1}, 9};
    island.handle(NotchIslandAction::deliverRetainedToCurrentInput(token));
    island.handle(NotchIslandAction::redeliverRetainedResult(token));
    EXPECT_EQ(sources->calls, (QStringList{"accept:9", "retry:9"}));

    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString(QStringLiteral("before"));
    island.handle(NotchIslandAction::copyRetainedResult(QString()));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("before"));
    island.handle(NotchIslandAction::copyRetainedResult(QStringLiteral("draft")));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("draft"));
}

TEST_F(NotchIslandControllerTest, DismissingWithAnExpansionOpenClearsTheEscapeFlag) {
    island.show(Mode::quickAnswer, std::nullopt);
    island.handle(NotchIslandAction::of(Kind::toggleDestinationMenu));
    ASSERT_EQ(island.expansion(), Expansion::destination);
    ASSERT_TRUE(sources->published.last().first);
    EXPECT_TRUE(island.panel()->allowsKeyWindow());
    const quint64 before = island.presentationGeneration();
    island.dismiss(false);
    EXPECT_FALSE(island.hasPanel());
    EXPECT_EQ(sources->published.last(), (std::pair<bool, quint64>{false, before + 1}));
    // An Escape decided before the dismissal does nothing now.
    EXPECT_FALSE(island.closeExpansionFor(before));
}

TEST_F(NotchIslandControllerTest, PresentKeepsThePanelAndTheGeneration) {
    island.show(Mode::dictaline, std::nullopt);
    NotchIslandPanel* panel = island.panel();
    const quint64 generation = island.presentationGeneration();
    island.handle(NotchIslandAction::of(Kind::toggleAttachments));
    island.present(Mode::dictaline, QStringLiteral("owner"), std::nullopt);
    EXPECT_EQ(island.panel(), panel);
    EXPECT_EQ(island.presentationGeneration(), generation);
    EXPECT_TRUE(island.isProcessing());
    EXPECT_EQ(island.expansion(), Expansion::none);
    EXPECT_FALSE(panel->allowsKeyWindow());
    EXPECT_EQ(panel->objectName(), QStringLiteral("ostrel.island.surface"));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Ostrel island"));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(NotchIslandControllerTest, TheAnchorScreenIsHeldByIdentity) {
    island.show(Mode::dictaline, kSide);
    EXPECT_EQ(island.layout()->frame.midX(), kSide.frame.midX());
    // The display moved: the island follows its frame as listed now.
    Screen moved = kSide;
    moved.frame = CGRect(2000, 0, 1000, 800);
    moved.visibleFrame = moved.frame;
    simDesktop().setScreens({kMain, moved});
    island.refresh();
    EXPECT_EQ(island.layout()->frame.midX(), 2500);
    // Unplugged: the screen under the pointer takes over.
    simDesktop().setScreens({kMain});
    island.refresh();
    EXPECT_EQ(island.layout()->frame.midX(), kMain.frame.midX());
    // No screen at all: the island hides until one is there.
    simDesktop().setScreens({});
    island.refresh();
    EXPECT_FALSE(island.state());
    EXPECT_FALSE(island.hasPanel());
    simDesktop().setScreens({kMain});
    island.refresh();
    EXPECT_TRUE(island.hasPanel());
    // A later show without a screen keeps the anchor.
    island.dismiss(true);
    island.show(Mode::dictaline, std::nullopt);
    EXPECT_EQ(island.anchorScreen()->number, kSide.number);
}

TEST_F(NotchIslandControllerTest, TheDestinationMenuOnlyInQuickAnswerAndWhileNotFrozen) {
    island.show(Mode::dictaline, std::nullopt);
    island.toggleDestinationMenu();
    island.handle(NotchIslandAction::of(Kind::toggleDestinationMenu));
    EXPECT_EQ(island.expansion(), Expansion::none);

    island.show(Mode::quickAnswer, std::nullopt);
    sources->selection.frozen = QuickAnswerDestination::automatic();
    island.toggleDestinationMenu();
    EXPECT_EQ(island.expansion(), Expansion::none);
    EXPECT_TRUE(sources->calls.isEmpty());
    island.refresh();
    EXPECT_EQ(row<NotchIslandRecordingRow>().destination->mode, NotchIslandDestinationControl::Mode::frozen);

    sources->selection.frozen.reset();
    struct Case {
        NotchIslandSources::MenuToggle outcome;
        Expansion before, after;
    } cases[] = {
        {NotchIslandSources::MenuToggle::opened, Expansion::none, Expansion::destination},
        {NotchIslandSources::MenuToggle::committed, Expansion::destination, Expansion::none},
        {NotchIslandSources::MenuToggle::ignored, Expansion::none, Expansion::none},
        {NotchIslandSources::MenuToggle::opened, Expansion::none, Expansion::destination},
        {NotchIslandSources::MenuToggle::ignored, Expansion::destination, Expansion::destination},
        {NotchIslandSources::MenuToggle::closed, Expansion::destination, Expansion::none},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(island.expansion(), c.before);
        sources->toggleOutcome = c.outcome;
        island.toggleDestinationMenu();
        EXPECT_EQ(island.expansion(), c.after) << int(c.outcome);
    }
}

TEST_F(NotchIslandControllerTest, DestinationActionsGoToTheCoordinator) {
    sources->hotkey = QStringLiteral("⌘ K");
    sources->providers = {QuickAnswerProviderID::ostrelBackend, QuickAnswerProviderID::codex};
    sources->workingDirectories = {{QuickAnswerProviderID::codex, QDir::homePath() + QStringLiteral("/work")},
                                   {QuickAnswerProviderID::ostrelBackend, QStringLiteral("/srv")}};
    for (int i = 0; i < 30; ++i) {
        QuickAnswerDestinationEntry entry;
        entry.conversationGroupID = QStringLiteral("g%1").arg(i);
        entry.title = QStringLiteral("Title %1").arg(i);
        sources->entries << entry;
    }
    island.show(Mode::quickAnswer, std::nullopt);
    island.handle(NotchIslandAction::of(Kind::toggleDestinationMenu));
    auto panel = std::get<NotchIslandDestinationPanel>(state().expansion);
    EXPECT_EQ(panel.confirmHint, QStringLiteral("Super+K confirms the highlighted item"));
    EXPECT_EQ(panel.page.entries.size(), 24);
    EXPECT_EQ(panel.matchingCount, 30);
    EXPECT_TRUE(panel.hasMoreSessions);
    EXPECT_EQ(panel.providerWorkspaces,
              (QMap<QuickAnswerProviderID, QString>{{QuickAnswerProviderID::codex, "~/work"}}));
    EXPECT_FALSE(panel.workspaceHint); // the backend has no working folder
    EXPECT_EQ(row<NotchIslandRecordingRow>().destination->shortcutLabel, QStringLiteral("Super+K"));

    island.handle(NotchIslandAction::of(Kind::showMoreSessions));
    island.handle(NotchIslandAction::of(Kind::showMoreSessions));
    EXPECT_EQ(sources->limit, 72);
    EXPECT_FALSE(std::get<NotchIslandDestinationPanel>(state().expansion).hasMoreSessions);

    sources->calls.clear();
    island.handle(NotchIslandAction::highlightDestination(QuickAnswerDestination::automatic()));
    island.handle(NotchIslandAction::destinationSearch(QStringLiteral("ti")));
    island.handle(NotchIslandAction::openDestinationSource(QStringLiteral("g1")));
    island.handle(
        NotchIslandAction::commitDestination(QuickAnswerDestination::existing("g3", QuickAnswerProviderID::codex)));
    EXPECT_EQ(sources->calls, (QStringList{"highlight:automatic", "query:ti", "open:g1", "commit:existing-g3"}));
    // The committed conversation's title labels the button, and the closed menu closes the panel.
    EXPECT_EQ(island.expansion(), Expansion::none);
    EXPECT_EQ(row<NotchIslandRecordingRow>().destination->label.title, QStringLiteral("Title 3"));
    EXPECT_EQ(row<NotchIslandRecordingRow>().destination->accessibilityDetail, QStringLiteral("Codex · Title 3"));

    // Opening attachments closes the menu.
    island.handle(NotchIslandAction::of(Kind::toggleDestinationMenu));
    island.handle(NotchIslandAction::of(Kind::toggleAttachments));
    EXPECT_EQ(island.expansion(), Expansion::attachments);
    EXPECT_EQ(sources->calls.last(), QStringLiteral("closeMenu"));
}

TEST_F(NotchIslandControllerTest, HotkeyLabels) {
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> label;
    } cases[] = {{std::nullopt, QStringLiteral("Left Ctrl")},
                 {QStringLiteral(" R⌥ "), QStringLiteral("Right Alt")},
                 {QStringLiteral("⌃ Space"), QStringLiteral("Ctrl+Space")},
                 {QStringLiteral("  "), std::nullopt}};
    island.show(Mode::quickAnswer, std::nullopt);
    for (const Case& c : cases) {
        sources->hotkey = c.stored;
        island.refresh();
        EXPECT_EQ(row<NotchIslandRecordingRow>().destination->shortcutLabel, c.label)
            << c.stored.value_or("-").toStdString();
    }
}

} // namespace
} // namespace ostrel::test
