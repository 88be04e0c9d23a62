// Judging one delivery (outcome, widget, feedback, log) and the safety nets around it: target
// status, the watchdog, stale presentations, the log list and the transcript widget.

#include "../history/IndexedFiles.h"
#include "TranscriptTurnTestSupport.h"

#include "foundation/Loc.h"
#include "history/DictionaryProvider.h"
#include "runtime/Bundle.h"
#include "runtime/ProgramEnd.h"
#include "runtime/Text.h"
#include "support/runtime/HeldDisk.h"
#include "ui/guide/DeliverTextController.h"
#include "ui/parts/WrappedText.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetPanel.h"
#include <QApplication>

#include <QJsonDocument>
#include <QLabel>
#include <QTimeZone>

namespace ostrel {
namespace {

using Injection = TextInjector::InjectionResult;
using Outcome = TranscriptDeliveryOutcome;

// A dictionary that writes each of `variants` as `term` as a delivery goes in.
void installDictionary(const QString& term, const QList<QString>& variants) {
    struct Fixed : DictionaryProvider::Store {
        QList<DictionaryEntry> entries;
        QList<DictionaryEntry> fetchAll() override { return entries; }
        void upsert(const DictionaryEntry&) override {}
        void deleteEntry(const QString&) override {}
    };
    const QDateTime when = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    QList<DictionaryEntry> entries;
    if (!variants.isEmpty())
        entries << DictionaryEntry{QUuid::createUuid().toString(), term, variants, true, when, when};
    auto provider = std::make_shared<DictionaryProvider>(false, [entries](const Namespace&) {
        auto store = std::make_unique<Fixed>();
        store->entries = entries;
        return store;
    });
    test::await(provider->activate(Namespace::user(QUuid::createUuid())));
    ServiceRegistry::instance().install<DictionaryProvider>(provider);
}

TextInjector::DeliveryResult counts(Injection text, int attempted, int succeeded, int weak = 0) {
    TextInjector::DeliveryResult r;
    r.textResult = text;
    r.imagesExpected = r.imagesAttempted = r.imagesDispatched = attempted;
    r.imagesSucceeded = succeeded;
    r.imagesStronglyConfirmed = succeeded - weak;
    r.imagesWeaklyConsumed = weak;
    return r;
}

TEST(TranscriptDeliveryRules, OutcomeWidgetAndFeedbackOfADelivery) {
    auto pathFallback = [](Injection text) {
        TextInjector::DeliveryResult r = counts(text, 1, 0);
        r.imagePathFallbackUsed = true;
        return r;
    };
    auto skipped = [](int weak) {
        TextInjector::DeliveryResult r = counts(Injection::clipboard, 1, 1, weak);
        r.imageSkippedWhitelist = true;
        return r;
    };
    const FocusSnapshot injectable{"A", "com.a", true, "ax"};
    const FocusSnapshot readOnly{"A", "com.a", false, "ax"};
    const struct {
        const char* name;
        TextInjector::DeliveryResult r;
        FocusSnapshot target;
        QString text;
        Outcome outcome;
        bool widget;
        std::optional<const char*> feedbackKey;
    } cases[] = {
        {"all images and the text", counts(Injection::clipboard, 3, 3), injectable, "t", Outcome::textAndImage, false,
         "widget.deliveryTextAndImage"},
        {"images only, no text to send", counts(Injection::none, 1, 1), injectable, "", Outcome::textAndImage, false,
         "widget.deliveryImageOnly"},
        {"images but the text failed", counts(Injection::none, 1, 1), injectable, "t", Outcome::widgetFallback, true,
         "widget.deliveryImageOnly"},
        {"no image made it, text did", counts(Injection::cgevent, 2, 0), injectable, "t", Outcome::widgetFallback, true,
         "widget.deliveryImageFailed"},
        {"one of two images", counts(Injection::clipboard, 2, 1), injectable, "t", Outcome::widgetFallback, true,
         "widget.deliveryImageFailed"},
        {"weakly consumed", counts(Injection::clipboard, 2, 2, 1), injectable, "t", Outcome::widgetFallback, true,
         "widget.deliveryImageFailed"},
        {"path fallback with text", pathFallback(Injection::clipboard), injectable, "t", Outcome::terminalPathFallback,
         false, "widget.deliveryTextAndImagePaths"},
        {"path fallback without text", pathFallback(Injection::none), injectable, " ", Outcome::widgetFallback, true,
         "widget.deliveryImagePaths"},
        {"target takes no images", skipped(0), injectable, "t", Outcome::textOnlyWhitelistFallback, false,
         "widget.deliveryTextOnly"},
        {"no images, text went in", counts(Injection::clipboard, 0, 0), injectable, "t", Outcome::textOnly, false,
         std::nullopt},
        {"no images, nothing to type into", counts(Injection::none, 0, 0), readOnly, "", Outcome::noTarget, false,
         std::nullopt},
        {"no images, text failed", counts(Injection::none, 0, 0), injectable, "t", Outcome::widgetFallback, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptDeliveryOutcome(c.r, c.target, c.text), c.outcome);
        EXPECT_EQ(transcriptFallbackWidgetNeeded(c.r, c.text), c.widget);
        const auto feedback = transcriptDeliveryFeedback(c.r, c.text);
        EXPECT_EQ(feedback ? std::optional(feedback->label) : std::nullopt,
                  c.feedbackKey ? std::optional(Loc::shared().t(QString::fromLatin1(*c.feedbackKey))) : std::nullopt);
    }
}

TEST(TranscriptDeliveryRules, LogFieldsFollowTheReceipts) {
    const TranscriptLogHeader header{"S", QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                                     QDateTime::fromSecsSinceEpoch(5, Qt::UTC), false};
    const DLMaterial shot{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot("/s.png")};
    const DLMaterial file{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::imageFile("/f.png")};
    const DLMaterial text{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::selectedText("t")};
    const FocusSnapshot target{"Editor", "com.editor", true, "ax"};
    const auto settled = [&](TextInjector::DeliveryResult r, QList<DLMaterial> materials) {
        return makeSettledTranscriptLog(header, materials, target, r, Outcome::textAndImage, false,
                                        TranscriptDeliveryTrigger::automatic);
    };
    using E = PreparedImageReceiptEvidence;
    using C = PreparedImageReceiptCoverage;

    const auto textOnly = settled(counts(Injection::clipboard, 0, 0), {text});
    EXPECT_FALSE(textOnly.imageDeliveryAttempted || textOnly.imageDeliverySucceeded || textOnly.imageDeliveryDegraded);
    EXPECT_EQ(textOnly.imageReceiptEvidence, E::notAttempted);
    EXPECT_EQ(textOnly.imageSettlement, TranscriptImageSettlement::none);
    EXPECT_EQ(textOnly.selectedTextCount, 1);

    const auto strong = settled(counts(Injection::clipboard, 3, 3), {shot, shot, file});
    EXPECT_EQ(strong.imageSourceTypes, (QList<QString>{"finder_image_file", "screenshot"}));
    EXPECT_EQ(strong.screenshotCount, 2);
    EXPECT_EQ(strong.imageFileCount, 1);
    EXPECT_EQ(strong.imageReceiptEvidence, E::strong);
    EXPECT_EQ(strong.imageReceiptCoverage, C::complete);
    EXPECT_TRUE(strong.imageDeliverySucceeded);
    EXPECT_EQ(strong.imageSettlement, TranscriptImageSettlement::confirmed);
    EXPECT_EQ(strong.releaseTargetBundleID, QStringLiteral("com.editor"));

    const auto mixed = settled(counts(Injection::clipboard, 3, 3, 1), {shot});
    EXPECT_EQ(mixed.imageReceiptEvidence, E::mixed);
    EXPECT_EQ(mixed.imageReceiptCoverage, C::complete);
    EXPECT_FALSE(mixed.imageDeliverySucceeded);
    EXPECT_TRUE(mixed.imageDeliveryDegraded);
    EXPECT_EQ(mixed.imageSettlement, TranscriptImageSettlement::unconfirmed);

    // Counts past 32 bits are judged whole, never cut down to a small count that looks complete.
    TextInjector::DeliveryResult huge = counts(Injection::clipboard, 1, 1);
    huge.imagesExpected = huge.imagesAttempted = (qint64(1) << 32) + 1;
    const auto partial = settled(huge, {shot});
    EXPECT_EQ(partial.imageReceiptEvidence, E::strong);
    EXPECT_EQ(partial.imageReceiptCoverage, C::partial);
    EXPECT_FALSE(partial.imageDeliverySucceeded);

    TextInjector::DeliveryResult odd = counts(Injection::clipboard, 2, 2);
    odd.imagesExpected = 3;
    const auto invalid = settled(odd, {shot});
    EXPECT_EQ(invalid.imageReceiptEvidence, E::invalid);
    EXPECT_EQ(invalid.imageReceiptCoverage, C::invalid);
    EXPECT_EQ(invalid.imageSettlement, TranscriptImageSettlement::failed);

    const QJsonObject untargeted = QJsonDocument::fromJson(makeReleasedTranscriptLog(header, {file}).encode()).object();
    EXPECT_FALSE(untargeted.contains("releaseTargetBundleID") || untargeted.contains("releaseTargetAppName") ||
                 untargeted.contains("textResult"));
    EXPECT_EQ(untargeted.value("deliveryTrigger"), "selection_cancelled");
    EXPECT_EQ(untargeted.value("imageDeliveryDegraded"), true);
    EXPECT_EQ(makeUndeliveredTranscriptLog(header, {file}, target, Outcome::targetDriftFallback).imageDeliveryDegraded,
              false);
}

class TranscriptDeliveryTest : public test::TranscriptTurnFixture {};

TEST_F(TranscriptDeliveryTest, TargetStatusOfEachKindOfSnapshot) {
    const qint64 other = desktop().launch(QStringLiteral("com.other"), QStringLiteral("Other"));
    const qint64 gone = desktop().launch(QStringLiteral("com.gone"), QStringLiteral("Gone"));
    desktop().quit(gone);
    desktop().activate(targetPID);
    const auto snapshot = [](QString bundle, bool canInject, QString hit, qint64 pid) {
        FocusSnapshot f{"App", bundle, canInject, hit};
        f.targetAppPID = pid;
        return f;
    };
    using S = TranscriptDeliveryTargetStatus;
    const struct {
        std::optional<FocusSnapshot> snapshot;
        S status;
    } cases[] = {
        {std::nullopt, S::noTarget},
        {snapshot("", true, "ax", targetPID), S::noTarget},
        {snapshot("com.gone", false, "gaze-delivery:pending;w", gone), S::drifted},
        {snapshot("com.other", false, "gaze-delivery:pending;w", other), S::valid},
        {snapshot("com.target.editor", false, "ax", targetPID), S::noTarget},
        {snapshot("com.other", true, "surface-runtime:x", other), S::valid},
        {snapshot("com.gone", true, "gaze-delivery:x", gone), S::drifted},
        {snapshot("com.target.editor", true, "ax", targetPID), S::valid},
        {snapshot("com.other", true, "ax", other), S::drifted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->transcriptTargetStatus(c.snapshot), c.status)
            << (c.snapshot ? (c.snapshot->targetAppBundleID + " " + c.snapshot->detectionHit).toStdString() : "none");
}

TEST_F(TranscriptDeliveryTest, WatchdogWaitsLongerForGazeDeliveryOfManyImages) {
    const struct {
        bool gaze;
        bool receipts;
        int images;
        double seconds;
    } cases[] = {{false, false, 100, 8}, {true, false, 0, 20},   {true, false, 5, 20}, {true, false, 8, 22},
                 {true, true, 8, 26},    {true, false, 100, 40}, {true, true, 100, 50}};
    for (const auto& c : cases) {
        TranscriptRequestContext context = beginTurn();
        manager->gazeDeliveryEnabledForTurn = c.gaze;
        defaults->setBool(QStringLiteral("delivery.receiptLayer"), c.receipts);
        bool fired = false;
        manager->armTranscriptDeliveryWatchdog(context.sessionID, c.images, [&] { fired = true; });
        advance(c.seconds - 0.01);
        EXPECT_FALSE(fired) << c.images;
        advance(0.02);
        EXPECT_TRUE(fired) << c.images;
        EXPECT_FALSE(manager->activeTranscriptSessionID);
    }
    // A watchdog of a session that ended meanwhile does nothing.
    TranscriptRequestContext old = beginTurn();
    bool fired = false;
    manager->armTranscriptDeliveryWatchdog(old.sessionID, 0, [&] { fired = true; });
    beginTurn();
    advance(30);
    EXPECT_FALSE(fired);
    EXPECT_TRUE(manager->activeTranscriptSessionID);
}

TEST_F(TranscriptDeliveryTest, ADeliveryThatNeverSettlesEndsInTheWidgetWhenTheWatchdogFires) {
    TranscriptRequestContext context = beginTurn();
    manager->gazeDeliveryEnabledForTurn = false;
    // The session dispatches but never hears back.
    manager->testDictalineInjectionOverride = [](const QString&, const QList<QUrl>&, const FocusSnapshot&) {
        return DictalineInjectionDispatch{};
    };
    DictalineTurnDeliverySession::Dependencies hung;
    hung.dispatch = [](DictalinePreparedTurnResult, QString, FocusSnapshot) -> QCoro::Task<DictalineInjectionDispatch> {
        co_return DictalineInjectionDispatch{};
    };
    manager->turnDeliverySession().setDependencies(hung);
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("stuck"))));
    EXPECT_TRUE(manager->transcriptDelivery.transcriptDeliveryWatchdog);
    EXPECT_TRUE(widgets.resultWindows().isEmpty());
    advance(8.1);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_EQ(widgets.resultWindows().size(), 1);
}

TEST_F(TranscriptDeliveryTest, TheWatchdogLetsADeliveryUnderWayEnd) {
    TranscriptRequestContext context = beginTurn();
    manager->gazeDeliveryEnabledForTurn = false;
    injector->takesSeconds = 9; // past the watchdog's 8 s, as a delivery of many images can
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("slow"))));
    advance(8.5);
    EXPECT_EQ(manager->activeTranscriptSessionID, context.sessionID);
    EXPECT_TRUE(widgets.resultWindows().isEmpty());
    advance(0.5);
    settle();
    ASSERT_EQ(manager->transcriptSessionLogs.get().size(), 1);
    EXPECT_EQ(manager->lastTranscriptSessionLog.get()->deliveryOutcome, Outcome::textOnly);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_TRUE(widgets.resultWindows().isEmpty()) << "delivered, and shown in no widget";
}

TEST_F(TranscriptDeliveryTest, OnlyTheNewestCompletionOfATurnIsPresented) {
    TranscriptRequestContext context = beginTurn();
    QList<DictalinePresentationEffect> effects;
    manager->testPresentationEffectObserver = [&](const DictalinePresentationEffect& e) { effects << e; };
    QList<std::function<void()>> scheduled;
    manager->testPresentationScheduler = [&](double, std::function<void()> block) { scheduled << block; };
    setProgressUI(false);
    const auto feedback = transcriptDeliveryFeedback(counts(Injection::clipboard, 1, 1), QStringLiteral("t"));
    const auto log = [&] {
        return makeUndeliveredTranscriptLog({context.sessionID, {}, {}, false}, {}, std::nullopt, Outcome::textOnly);
    };
    const auto turn = manager->activeTranscriptTurn;
    manager->completeTranscriptDelivery(
        context.sessionID, turn, feedback, log(), [] {}, false, 7);
    manager->activeTranscriptSessionID = context.sessionID; // as if the turn had not ended yet
    manager->completeTranscriptDelivery(
        context.sessionID, turn, feedback, log(), [] {}, false, 7);
    ASSERT_EQ(scheduled.size(), 2);
    EXPECT_EQ(manager->transcriptDeliveryFeedbackPulse.get(), 2);
    scheduled[0]();
    scheduled[1]();
    using K = DictalinePresentationEffect::Kind;
    const std::optional<QString> id = context.sessionID;
    EXPECT_EQ(effects, (QList<DictalinePresentationEffect>{{K::suppressedStalePresentation, id},
                                                           {K::dismissedProcessingWidget, id},
                                                           {K::clearedTerminalFrame, id},
                                                           {K::showedFallbackPanel, id}}));
    EXPECT_FALSE(manager->transcriptDeliveryFeedback.get());

    // An account switch during the hold suppresses the presentation.
    TranscriptRequestContext next = beginTurn();
    effects.clear();
    scheduled.clear();
    manager->completeTranscriptDelivery(next.sessionID, manager->activeTranscriptTurn, feedback, log(), {}, false, 7);
    manager->testContextGenerationOverride = 8;
    scheduled[0]();
    EXPECT_EQ(effects, (QList<DictalinePresentationEffect>{{K::suppressedStalePresentation, next.sessionID}}));
    EXPECT_EQ(manager->transcriptSessionLogs.get().size(), 3);
}

// Text that did not go in, held back while the island shows the outcome, is still offered when the
// next turn begins during the hold; the newer turn keeps its own presentation.
TEST_F(TranscriptDeliveryTest, TextThatDidNotGoInIsOfferedWhenTheNextTurnBeginsDuringItsHold) {
    setProgressUI(true);
    injector->textResult = TextInjector::InjectionResult::none;
    const TranscriptRequestContext first = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(first, transcript(QStringLiteral("lost"))));
    ASSERT_TRUE(runUntil([&] { return manager->lastTranscriptSessionLog.get().has_value(); }));
    EXPECT_EQ(manager->lastTranscriptSessionLog.get()->deliveryOutcome, Outcome::widgetFallback);
    EXPECT_TRUE(widgets.resultWindows().isEmpty()); // the hold
    const TranscriptRequestContext next = beginTurn();
    settle();
    EXPECT_TRUE(widgets.resultWindow(QStringLiteral("transcript:") + first.sessionID + QStringLiteral(":lost")));
    EXPECT_EQ(manager->activeTranscriptSessionID, next.sessionID);
}

TEST_F(TranscriptDeliveryTest, LogsAreKeptNewestFirstUpToTwenty) {
    for (int n = 0; n < 21; ++n) {
        TranscriptSessionLog log;
        log.id = QString::number(n);
        manager->publishTranscriptSessionLog(log);
    }
    const auto logs = manager->transcriptSessionLogs.get();
    ASSERT_EQ(logs.size(), 20);
    EXPECT_EQ(logs.first().id, QStringLiteral("20"));
    EXPECT_EQ(logs.last().id, QStringLiteral("1"));
    EXPECT_EQ(manager->lastTranscriptSessionLog.get()->id, QStringLiteral("20"));
}

TEST_F(TranscriptDeliveryTest, FinishingAnotherSessionOnlyHidesItsOwnProcessingWidget) {
    TranscriptRequestContext context = beginTurn();
    widgets.showProcessingWidget(RecordingMode::transcript, QStringLiteral("OLD"));
    manager->transcriptDelivery.transcriptPresentationToken =
        DictalinePresentationToken{manager->activeTranscriptTurn, 1, 7};
    manager->finishTranscriptTurn(QStringLiteral("OLD"));
    EXPECT_EQ(manager->activeTranscriptSessionID, context.sessionID);
    EXPECT_TRUE(manager->transcriptDelivery.transcriptPresentationToken);
    EXPECT_FALSE(widgets.processingWindowOwnerSessionID());
}

TEST_F(TranscriptDeliveryTest, LiveFocusAskedForInAdvanceIsTakenWhenTheResultArrives) {
    TranscriptRequestContext context = beginTurn();
    const qint64 live = desktop().launch(QStringLiteral("com.live.chat"), QStringLiteral("Chat"));
    manager->testLiveFocusSnapshotOverride = [live] {
        FocusSnapshot f{"Chat", "com.live.chat", true, "ax"};
        f.targetAppPID = live;
        return std::optional(f);
    };
    std::optional<FocusSnapshot> deliveredTo;
    manager->testDictalineInjectionOverride = [&](const QString&, const QList<QUrl>&, const FocusSnapshot& target) {
        deliveredTo = target;
        DictalineInjectionDispatch d;
        d.delivery.textResult = Injection::clipboard;
        return d;
    };
    manager->turnDeliverySession().setPendingIntent(
        DictalineTurnDeliverySession::PendingIntent::deliverToLiveFocusOnArrival);
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("to chat"))));
    ASSERT_TRUE(deliveredTo);
    EXPECT_EQ(deliveredTo->targetAppBundleID, QStringLiteral("com.live.chat"));
}

TEST_F(TranscriptDeliveryTest, TranscriptWidgetIsKeyedSizedCascadedAndShowsWhatLoads) {
    DictalinePreparedTurnResult plain;
    plain.displayText = QStringLiteral("loose text");
    manager->showTranscriptFallbackWidget(plain);
    manager->showTranscriptFallbackWidget(plain);
    ASSERT_EQ(widgets.resultWindows().size(), 1);
    WidgetPanel* first = widgets.resultWindow(QStringLiteral("transcript:loose text"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(480, 320));

    DictalinePreparedTurnResult rich;
    rich.historyItemID = QUuid::createUuid();
    rich.displayText = QStringLiteral("with images");
    rich.materials = {
        screenshotFile(QStringLiteral("ok.png")),
        DLMaterial{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(dir.filePath("gone"))}};
    rich.serializedMaterials = SerializedDLMaterial::make(rich.materials);
    manager->showTranscriptFallbackWidget(rich);
    WidgetPanel* second = widgets.resultWindow(QStringLiteral("transcript-history:") + uuidUpper(*rich.historyItemID));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), QSize(560, 520));
    const auto* view = second->findChild<TranscriptWidgetView*>();
    ASSERT_TRUE(view);
    // The pictures arrive once read off the GUI thread.
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return !view->content().materialImageAttachments.isEmpty();
    }));
    EXPECT_EQ(view->content().materialImages.size(), 1);
    EXPECT_EQ(view->content().materialImageAttachments.size(), 1);
    EXPECT_EQ(view->content().materialImageAttachments[0].fileName, QStringLiteral("ok.png"));
    // Only a result kept in the history can be retried from its widget.
    EXPECT_TRUE(view->content().onRetry);
    EXPECT_FALSE(first->findChild<TranscriptWidgetView*>()->content().onRetry);
    // Cascaded from the first.
    EXPECT_EQ(second->pos() - first->pos(), QPoint(30, 30));
}

TEST_F(TranscriptDeliveryTest, AResultForATurnThatIsNoLongerCurrentIsDroppedAndTheTurnFinished) {
    TranscriptRequestContext context = beginTurn();
    const DictalineTurnID old = *manager->activeTranscriptTurn;
    manager->turnDeliverySession().beginTurn(QStringLiteral("NEWER"));
    manager->planTranscriptDelivery(QStringLiteral("late"), std::nullopt, QUuid::createUuid(), {},
                                    QStringLiteral("late"), target(), {}, {}, context.sessionID, old, 7, false);
    EXPECT_TRUE(injector->calls.isEmpty());
    EXPECT_FALSE(manager->lastTranscriptSessionLog.get());
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_FALSE(manager->transcriptDelivery.transcriptDeliveryWatchdog);
}

TEST_F(TranscriptDeliveryTest, TheWidgetShowsMarkupAsPlainText) {
    DictalinePreparedTurnResult result;
    result.displayText = QStringLiteral("<b>bold</b> <img src=\"file:///etc/passwd\">");
    manager->showTranscriptFallbackWidget(result);
    ASSERT_EQ(widgets.resultWindows().size(), 1);
    // Drawn as plain text: a text view that never reads markup.
    const auto* text = widgets.resultWindows().first()->findChild<WrappedText*>(QStringLiteral("transcript"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), result.displayText);
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

TEST_F(TranscriptDeliveryTest, ALateResultOfACancelledTurnStartsNoNewTurn) {
    const TranscriptRequestContext context = beginTurn();
    manager->isProcessing.set(true);
    ASSERT_TRUE(manager->cancelProcessing());
    EXPECT_FALSE(manager->turnDeliverySession().currentTurn());
    // The session claims only for its own transcript session: none is open, so nothing begins.
    EXPECT_FALSE(manager->handleTranscriptResult(context, transcript(QStringLiteral("late"))));
    EXPECT_FALSE(manager->turnDeliverySession().currentTurn());
    EXPECT_TRUE(injector->calls.isEmpty());
    EXPECT_TRUE(widgets.resultWindows().isEmpty());
}

TEST_F(TranscriptDeliveryTest, TheIslandDeliversAResultThatFoundNoTargetToTheCurrentInput) {
    TranscriptRequestContext context = beginTurn();
    context.focusSnapshot.reset();
    manager->focusSnapshot.reset();
    const qint64 live = desktop().launch(QStringLiteral("com.live.chat"), QStringLiteral("Chat"));
    manager->testLiveFocusSnapshotOverride = [live] {
        FocusSnapshot f{"Chat", "com.live.chat", true, "ax"};
        f.targetAppPID = live;
        return std::optional(f);
    };
    QStringList delivered;
    manager->testDictalineInjectionOverride = [&](const QString& text, const QList<QUrl>&, const FocusSnapshot& to) {
        delivered << text + " to " + to.targetAppBundleID;
        DictalineInjectionDispatch d;
        d.delivery.textResult = Injection::clipboard;
        return d;
    };
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("kept"))));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(manager->dictalineTurnState.get().phase, DictalineTurnDeliverySession::Phase::retained);

    // The island's delivery buttons quote the token of the state they were shown with; putting
    // the result into the focused input is offered while a target is being chosen.
    DictalineTurnDeliverySession& session = manager->turnDeliverySession();
    session.beginTargetSelection(*session.makeState().actionToken);
    ASSERT_TRUE(session.makeState().allowedActions.contains(DictalineTurnDeliverySession::Action::acceptCurrentInput));
    test::await(session.acceptCurrentInput(*session.makeState().actionToken));
    EXPECT_EQ(delivered, QStringList{"kept to com.live.chat"});
    EXPECT_EQ(manager->dictalineTurnState.get().dispatchCount, 1);
    test::await(session.retryDelivery(*session.makeState().actionToken));
    EXPECT_EQ(delivered, (QStringList{"kept to com.live.chat", "kept to com.live.chat"}));
}

class TranscriptInjectionTest : public test::TranscriptTurnFixture {
protected:
    void SetUp() override {
        TranscriptTurnFixture::SetUp();
        // The real injector, into a field of the target.
        ServiceRegistry::instance().install<TextInjector>(std::make_shared<TextInjector>());
        const quint32 window = desktop().addWindow(targetPID, CGRect(100, 100, 800, 600));
        field = desktop().addTextField(desktop().windowElement(window), CGRect(120, 500, 760, 150), QString());
        desktop().focus(field);
        desktop().activate(targetPID);
        desktop().userCopies(QStringLiteral("the user's clipboard"));
        desktop().clearEffects();
    }

    SimElementId field = 0;
};

TEST_F(TranscriptInjectionTest, ATurnWhoseResultArrivesWhileTheLastOneStillPastesGoesInAfterIt) {
    const TranscriptRequestContext first = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(first, transcript(QStringLiteral("first "))));
    EXPECT_EQ(desktop().text(field), QString()); // its paste settles
    store->flushIndex(); // the first is in the index on disk: only its paste is ahead of the second
    const TranscriptRequestContext second = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(second, transcript(QStringLiteral("second"))));
    advance(0.049);
    EXPECT_EQ(desktop().text(field), QString());
    advance(0.001);
    EXPECT_EQ(desktop().text(field), QStringLiteral("first second"));
    settle();
    EXPECT_EQ(desktop().text(field), QStringLiteral("first second"));
    // The first, superseded while it pasted, is not settled onto the second but on its own; the
    // second once.
    const QList<TranscriptSessionLog> logs = manager->transcriptSessionLogs.get();
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0].id, second.sessionID);
    EXPECT_EQ(logs[1].id, first.sessionID);
    EXPECT_EQ(logs[1].deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
    EXPECT_EQ(manager->dictalineTurnState.get().dispatchCount, 1);
    EXPECT_TRUE(widgets.resultWindows().isEmpty());
    EXPECT_EQ(desktop().pasteboardText(), QStringLiteral("the user's clipboard"));
}

TEST_F(TranscriptInjectionTest, ATurnStartedAndCancelledWhileThePasteSettlesLeavesThePasteWhole) {
    const TranscriptRequestContext first = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(first, transcript(QStringLiteral("first"))));
    advance(0.02);
    // The hotkey pressed again, then Escape.
    manager->beginTranscriptSession(false);
    manager->recordingMode.set(RecordingMode::transcript);
    manager->isRecording.set(true);
    manager->cancelRecording();
    settle();
    EXPECT_EQ(desktop().text(field), QStringLiteral("first"));
    EXPECT_EQ(desktop().effects().filter(QStringLiteral("key 9 down")).size(), 1);
    // The first settles on its own, not onto the cancelled turn.
    const QList<TranscriptSessionLog> logs = manager->transcriptSessionLogs.get();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].id, first.sessionID);
    EXPECT_EQ(logs[0].deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_FALSE(manager->turnDeliverySession().currentTurn());
    EXPECT_TRUE(widgets.resultWindows().isEmpty());
    EXPECT_EQ(desktop().pasteboardText(), QStringLiteral("the user's clipboard"));
}

// Once the user has quit, the end still serves events: a turn whose result arrives then, or
// whose paste is under way, puts nothing into the target (no clipboard write kept, no key), is
// settled as not delivered, and its history and recording are still written.
TEST_F(TranscriptInjectionTest, AfterTheQuitNoTurnGoesInAndItsHistoryIsStillWritten) {
    const struct {
        const char* name;
        bool resultBeforeTheQuit;
    } cases[] = {{"the result arrives after the quit", false}, {"the quit comes while the paste settles", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRegistry::instance().remove<ProgramEnd>();
        desktop().clearEffects();
        TranscriptRequestContext turn = beginTurn();
        turn.audioWAV = test::wavBytes(3200);
        if (!c.resultBeforeTheQuit) ProgramEnd::begin();
        ASSERT_TRUE(manager->handleTranscriptResult(turn, transcript(QStringLiteral("after the quit"))));
        if (c.resultBeforeTheQuit) {
            advance(0.02);
            ProgramEnd::begin();
        }
        settle();
        EXPECT_EQ(desktop().text(field), QString());
        EXPECT_EQ(desktop().effects().filter(QStringLiteral("key ")).join(u' ').toStdString(), "");
        EXPECT_EQ(desktop().pasteboardText(), QStringLiteral("the user's clipboard"));
        const auto log = manager->lastTranscriptSessionLog.get();
        ASSERT_TRUE(log);
        EXPECT_EQ(log->id, turn.sessionID);
        EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::widgetFallback);
        ASSERT_TRUE(store->flushIndex());
        test::drainMain();
        const auto item = std::find_if(store->items->begin(), store->items->end(),
                                       [](const HistoryItem& i) { return i.text == u"after the quit"; });
        ASSERT_NE(item, store->items->end());
        EXPECT_TRUE(QFile::exists(QDir(store->itemFolder(item->id)).filePath("audio.wav")));
        widgets.closeAllResultWindows();
    }
}

TEST_F(TranscriptInjectionTest, APressAfterTheQuitStartsNoTurn) {
    ProgramEnd::begin();
    for (const RecordingMode mode : {RecordingMode::transcript, RecordingMode::qa}) {
        manager->startRecording(mode);
        EXPECT_FALSE(manager->isRecording.get());
        EXPECT_FALSE(manager->recordingMode.get());
    }
}

// With every sync of the disk held, a dictation turn is pasted and settled while its recording
// waits, nothing is synced on the GUI thread, and the index, read all along, names the recording
// only once it is whole.
TEST_F(TranscriptInjectionTest, ATurnIsPastedWhileTheDiskIsHeldAndTheIndexNamesOnlyWrittenFiles) {
    test::HeldDisk disk(dir.path());
    test::IndexWatcher watcher(store->historyBaseDir());
    TranscriptRequestContext turn = beginTurn();
    turn.audioWAV = test::wavBytes(32000);
    ASSERT_TRUE(manager->handleTranscriptResult(turn, transcript(QStringLiteral("held"))));
    ASSERT_TRUE(runClockUntil([&] { return manager->lastTranscriptSessionLog.get().has_value(); }));
    EXPECT_EQ(desktop().text(field), QStringLiteral("held"));
    EXPECT_FALSE(manager->isProcessing.get());
    ASSERT_EQ(store->items->size(), 1);
    EXPECT_FALSE(QFile::exists(QDir(store->itemFolder(store->items->first().id)).filePath("audio.wav")))
        << "the turn waited for its recording";
    EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");

    disk.release();
    ASSERT_TRUE(store->flushIndex());
    test::drainMain();
    EXPECT_EQ(watcher.stop().toStdString(), "");
    QFile index(store->indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QJsonObject indexed = QJsonDocument::fromJson(index.readAll()).array().at(0).toObject();
    EXPECT_EQ(indexed.value("text").toString(), "held");
    EXPECT_EQ(indexed.value("audioFilePath").toString(), "audio.wav");
    EXPECT_EQ(test::unwrittenIndexedFiles(store->historyBaseDir()).join(u' ').toStdString(), "");
}

// Quick turns on a slow disk: the first goes in at once, the next ones wait for the history's
// index of the turns before them, and the last two come while the second is going in (the
// field's caret, read for them then, is the one its delivery set). Each text goes in whole, in
// the order said, where it was said: after the text of the turns before it while the caret stays,
// at the user's click for the turns said after it.
TEST_F(TranscriptInjectionTest, QuickTurnsOnASlowDiskGoInInOrderWhereTheyWereSaid) {
    const struct {
        const char* name;
        QString text;
        qint64 caret;
        bool clickAtTheEndBeforeThree;
        QList<QString> writtenAsTwo; // by the dictionary
        QString expected;
    } cases[] = {
        {"at the field's end", "Notes: ", 7, false, {}, "Notes: one two three four five "},
        {"at a caret in its middle", "Dear Ann, Bob ", 10, false, {}, "Dear Ann, one two three four five Bob "},
        {"a click elsewhere between turns", "Dear Ann, Bob ", 10, true, {}, "Dear Ann, one two Bob three four five "},
        {"a text the dictionary makes shorter",
         "Dear Ann, Bob ",
         10,
         false,
         {"two"},
         "Dear Ann, one 2 three four five Bob "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installDictionary(QStringLiteral("2"), c.writtenAsTwo);
        desktop().setAttribute(field, AXNames::value, AXValue(c.text));
        desktop().setAttribute(field, AXNames::selectedTextRange, AXValue(AXRange{c.caret, 0}));
        manager->transcriptSessionLogs.set({});
        // Each result takes the field's caret as it is when it comes.
        const auto result = [&](const QString& text) {
            TranscriptRequestContext turn = beginTurn();
            turn.focusSnapshot = TextInjector::captureFocusSnapshot();
            ASSERT_TRUE(manager->handleTranscriptResult(turn, transcript(text)));
        };
        std::optional<test::HeldDisk> disk;
        disk.emplace(dir.path());
        result(QStringLiteral("one "));
        advance(0.5);
        const QString first = desktop().text(field);
        ASSERT_EQ(first.size(), c.text.size() + 4);
        result(QStringLiteral("two "));
        if (c.clickAtTheEndBeforeThree)
            desktop().setAttribute(field, AXNames::selectedTextRange, AXValue(AXRange{first.size(), 0}));
        result(QStringLiteral("three "));
        disk.reset();
        store->flushIndex();
        test::drainMain();
        ASSERT_FALSE(manager->transcriptDelivery.transcriptDispatchSessionIDs.isEmpty()) << "the second is going in";
        advance(0.01);
        ASSERT_EQ(desktop().text(field), first) << "and is not in yet";
        result(QStringLiteral("four "));
        result(QStringLiteral("five "));
        ASSERT_TRUE(runUntil([&] { return manager->transcriptSessionLogs.get().size() == 5; }));
        EXPECT_EQ(desktop().text(field).toStdString(), c.expected.toStdString());
        for (const TranscriptSessionLog& log : manager->transcriptSessionLogs.get())
            EXPECT_EQ(log.deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
        settle();
    }
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

// With the guide in front, a dictation turn lands in its armed practice field instead of being
// typed into another application, and only while the field's window is the active one.
TEST_F(TranscriptDeliveryTest, TheGuidesArmedPracticeFieldTakesATurnOnlyWhileItsWindowIsActive) {
    DeliverTextController field;
    GuideDeliverRichTextView view(&field);
    const auto activate = [](QWidget& window) {
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    };
    activate(view);
    field.armDeliveryTarget();
    const QString own = Bundle::main().bundleIdentifier();
    FocusSnapshot guide{QStringLiteral("Ostrel"), own, true, QStringLiteral("ax")};
    guide.targetAppPID = desktop().launch(own, QStringLiteral("Ostrel"));
    const auto outcomes = [this] {
        int n = 0;
        for (const QJsonObject& r : logs->records())
            if (r.value("event").toString() == QStringLiteral("injection_outcome")) ++n;
        return n;
    };

    const DLMaterial shot = screenshotFile(QStringLiteral("shot.png"));
    TranscriptRequestContext context = beginTurn({shot});
    context.focusSnapshot = guide;
    manager->focusSnapshot = guide;
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("into the guide"))));
    ASSERT_TRUE(runUntil([&] { return !field.textView()->toPlainText().isEmpty(); }));
    EXPECT_TRUE(field.textView()->toPlainText().startsWith(QStringLiteral("into the guide")));
    EXPECT_EQ(outcomes(), 0) << "a delivery into the practice field is no injection";

    // Another window of ours in front: the turn goes the ordinary way.
    field.reset();
    field.armDeliveryTarget();
    QWidget other;
    activate(other);
    const DictalineInjectionDispatch dispatch =
        finish(manager->dispatchTranscriptDelivery(QStringLiteral("elsewhere"), {}, guide));
    EXPECT_EQ(dispatch.branch, DictalineInjectionDispatch::Branch::textOnly);
    EXPECT_EQ(field.textView()->toPlainText(), QString());
    EXPECT_EQ(outcomes(), 1);

    activate(view);
    const DictalineInjectionDispatch local =
        finish(manager->dispatchTranscriptDelivery(QStringLiteral("here"), {}, guide));
    EXPECT_EQ(local.branch, DictalineInjectionDispatch::Branch::localTextView);
    EXPECT_EQ(local.delivery.textResult, TextInjector::InjectionResult::clipboard);
    EXPECT_EQ(field.textView()->toPlainText(), QStringLiteral("here"));
}

} // namespace
} // namespace ostrel
