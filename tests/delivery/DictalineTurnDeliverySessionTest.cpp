#include "delivery/DictalineTurnDeliverySession.h"

#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Session = DictalineTurnDeliverySession;
using Op = Session::OperationResult;
using Phase = Session::Phase;
using Action = Session::Action;
using Kind = Session::CompletionClaim::Kind;
using Injection = TextInjector::InjectionResult;

const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

struct TurnDeliveryFixture : ::testing::Test {
    Session session{900};
    QStringList effects, lines;
    QList<Session::State> published;
    QDateTime now = epoch;
    quint64 context = 4;
    std::optional<FocusSnapshot> live = FocusSnapshot{"Editor", "com.live", true, "ax"};
    TranscriptDeliveryTargetStatus status = TranscriptDeliveryTargetStatus::valid;
    Injection injected = Injection::clipboard;
    QString outcome = QStringLiteral("text_only");
    std::function<void()> duringDispatch, duringSettle;
    std::function<void()> expiry;
    double expiryDelay = -1;
    int expiryCancels = 0;

    void SetUp() override {
        Session::Dependencies d;
        d.captureLiveFocus = [this] {
            effects << "capture";
            return live;
        };
        d.targetStatus = [this](const std::optional<FocusSnapshot>&) { return status; };
        d.plan = [](const std::optional<FocusSnapshot>&, const QList<DLMaterial>&) {
            return DictalinePreparedTurnResult::RenderProfile{QStringLiteral("plain"), false, false};
        };
        d.dispatch = [this](DictalinePreparedTurnResult, QString text,
                            FocusSnapshot to) -> QCoro::Task<DictalineInjectionDispatch> {
            effects << "dispatch " + text + " to " + to.targetAppBundleID;
            if (duringDispatch) std::exchange(duringDispatch, nullptr)();
            DictalineInjectionDispatch dispatch;
            dispatch.delivery.textResult = injected;
            co_return dispatch;
        };
        d.settle = [this](const DictalineDeliveryReport& report) {
            effects << "settle " + toString(report.trigger);
            if (duringSettle) std::exchange(duringSettle, nullptr)();
            return outcome;
        };
        d.releaseHeldResult = [this](const DictalinePreparedTurnResult& r) { effects << "released " + r.displayText; };
        d.currentContextGeneration = [this] { return context; };
        d.onTurnRetired = [this](const DictalineTurnID& t, Session::RetirementReason reason) {
            effects << "retired " + QString::number(t.generation) + " " + toString(reason);
        };
        d.scheduleExpiry = [this](double seconds, std::function<void()> callback) {
            expiryDelay = seconds;
            expiry = std::move(callback);
            return DictalineExpiryHandle{[this] { ++expiryCancels; }};
        };
        d.now = [this] { return now; };
        d.log = [this](const QString& line) { lines << line; };
        session.setDependencies(d);
        session.onStateChange = [this](const Session::State& s) { published << s; };
    }

    DictalinePreparedTurnResult result(const DictalineTurnID& turn, QString text = QStringLiteral("words")) {
        DictalinePreparedTurnResult r;
        r.turn = turn;
        r.contextGeneration = context;
        r.displayText = r.composedText = std::move(text);
        r.composedProfile = {QStringLiteral("plain"), false, false};
        r.preparedAt = now;
        return r;
    }
    DictalineTurnID storedTurn(const QString& id = QStringLiteral("S")) {
        const DictalineTurnID turn = session.beginTurn(id);
        EXPECT_TRUE(session.storeResult(result(turn)));
        return turn;
    }
    DictalineActionToken token() const { return *session.makeState().actionToken; }
};

TEST_F(TurnDeliveryFixture, TurnsRaiseTheGenerationAndEveryPublicationItsSequence) {
    EXPECT_EQ(Session::initialState().allowedActions, std::set<Action>{});
    EXPECT_FALSE(Session::initialState().lastDispatchWasUncertain);
    const DictalineTurnID first = storedTurn(QStringLiteral("A"));
    const DictalineTurnID second = session.beginTurn(QStringLiteral("B"));
    // A new turn drops the retained result and its expiry without a retirement.
    EXPECT_EQ(second.generation, first.generation + 1);
    EXPECT_FALSE(session.retainedResult());
    EXPECT_EQ(expiryCancels, 1);
    EXPECT_FALSE(effects.join(' ').contains("retired"));
    EXPECT_TRUE(session.makeState().lastDispatchWasUncertain);
    for (qsizetype i = 1; i < published.size(); ++i) EXPECT_GT(published[i].sequence, published[i - 1].sequence);

    // Retiring with no turn still raises the generation and publishes, but tells nobody.
    session.retireTurn(Session::RetirementReason::cancelled);
    const qsizetype count = published.size();
    lines.clear();
    session.retireTurn(Session::RetirementReason::expired);
    EXPECT_EQ(published.size(), count + 1);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(session.beginTurn(QStringLiteral("C")).generation, second.generation + 3);
    EXPECT_FALSE(effects.join(' ').contains("retired"));
}

TEST_F(TurnDeliveryFixture, AResultClaimsItsTurnOnceAndOnlyItsOwn) {
    const auto first = session.claimCompletion(QStringLiteral("A"), 99); // no turn: one is begun
    ASSERT_EQ(first.kind, Kind::claimed);
    EXPECT_EQ(published.size(), 2);
    EXPECT_EQ(session.claimCompletion(QStringLiteral("A"), first.turn->generation).kind, Kind::duplicate);

    const DictalineTurnID b = session.beginTurn(QStringLiteral("B"));
    lines.clear();
    EXPECT_EQ(session.claimCompletion(QStringLiteral("A"), std::nullopt).kind, Kind::rejected);
    EXPECT_EQ(session.claimCompletion(std::nullopt, std::nullopt).kind, Kind::rejected);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(session.claimCompletion(QStringLiteral("B"), b.generation + 1).kind, Kind::rejected);
    EXPECT_EQ(lines, QStringList{"[DictalineTurn] result from generation 3 rejected; turn B is at generation 2"});
    EXPECT_EQ(session.claimCompletion(QStringLiteral("B"), std::nullopt).turn, b);

    // A stale or second result is dropped with its line.
    lines.clear();
    EXPECT_FALSE(session.storeResult(result({QStringLiteral("B"), 1})));
    EXPECT_TRUE(session.storeResult(result(b)));
    EXPECT_FALSE(session.storeResult(result(b)));
    EXPECT_EQ(lines, (QStringList{"[DictalineTurn] dropped result for stale turn B#1",
                                  "[DictalineTurn] duplicate result ignored for turn B#2"}));
}

TEST_F(TurnDeliveryFixture, TheAutomaticDeliveryRunsOnceAndRecordsItsEvidence) {
    const DictalineTurnID turn = storedTurn();
    EXPECT_EQ(session.phase(), Phase::retained);
    EXPECT_EQ(expiryDelay, 900);
    EXPECT_EQ(session.automaticDisposition(turn), Session::AutomaticDisposition::deliver);
    EXPECT_EQ(test::await(session.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"})), Op::completed);
    EXPECT_EQ(test::await(session.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"})),
              Op::alreadyConsumed);
    EXPECT_EQ(session.recoveryRelease(turn, true), Op::alreadyConsumed);
    EXPECT_EQ(session.automaticDisposition(turn), Session::AutomaticDisposition::ignore);
    EXPECT_EQ(effects, (QStringList{"dispatch words to com.e", "settle automatic"}));
    const Session::State state = session.makeState();
    EXPECT_EQ(state.dispatchCount, 1);
    EXPECT_EQ(state.lastOutcome, QStringLiteral("text_only"));
    EXPECT_EQ(state.lastDispatchEvidence, DictalineDispatchEvidence::dispatched);
    EXPECT_TRUE(state.lastDispatchWasUncertain);
    EXPECT_EQ(lines.last(),
              "[DictalineTurn] automatic dispatch evidence=dispatched (outcome=text_only); no automatic replay");
    EXPECT_EQ(state.allowedActions,
              (std::set{Action::beginTargetSelection, Action::retryDelivery, Action::cancelTurn}));
}

TEST_F(TurnDeliveryFixture, ATurnSupersededDuringItsDeliveryRecordsNothingAfterwards) {
    struct Case {
        const char* name;
        bool duringSettle;
        const char* line;
    };
    const Case cases[] = {
        {"dispatch", false,
         "orphaned automatic dispatch: turn S#1 was superseded while the adapter was running; not "
         "settled onto the newer turn"},
        {"settle", true, "settlement for turn S#1 arrived after it was superseded; outcome not recorded"},
    };
    // One session per case keeps the generations readable.
    for (const Case& c : cases) {
        Session s{900};
        Session::Dependencies d;
        QStringList log;
        d.log = [&](const QString& l) { log << l; };
        d.dispatch = [&](DictalinePreparedTurnResult, QString,
                         FocusSnapshot) -> QCoro::Task<DictalineInjectionDispatch> {
            if (!c.duringSettle) s.beginTurn(QStringLiteral("NEWER"));
            co_return DictalineInjectionDispatch{};
        };
        d.settle = [&](const DictalineDeliveryReport&) {
            if (c.duringSettle) s.retireTurn(Session::RetirementReason::cancelled);
            return QStringLiteral("text_only");
        };
        s.setDependencies(d);
        const DictalineTurnID turn = s.beginTurn(QStringLiteral("S"));
        ASSERT_TRUE(s.storeResult(result(turn))) << c.name;
        EXPECT_EQ(test::await(s.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"})), Op::superseded)
            << c.name;
        EXPECT_EQ(log.last(), QStringLiteral("[DictalineTurn] ") + c.line) << c.name;
        EXPECT_FALSE(s.lastOutcome()) << c.name;
        EXPECT_EQ(s.makeState().lastDispatchEvidence, DictalineDispatchEvidence::none) << c.name;
    }
}

TEST_F(TurnDeliveryFixture, ASessionGoneWhileItsDispatchWaitsIsNotTouchedAgain) {
    auto gone = std::make_unique<Session>(900);
    Session::Dependencies d;
    int settled = 0;
    d.dispatch = [](DictalinePreparedTurnResult, QString, FocusSnapshot) -> QCoro::Task<DictalineInjectionDispatch> {
        auto pasting = Clock::shared().sleep(std::chrono::milliseconds(50));
        co_await pasting;
        co_return DictalineInjectionDispatch{};
    };
    d.settle = [&](const DictalineDeliveryReport&) {
        ++settled;
        return QStringLiteral("text_only");
    };
    gone->setDependencies(d);
    const DictalineTurnID turn = gone->beginTurn(QStringLiteral("S"));
    ASSERT_TRUE(gone->storeResult(result(turn)));
    auto delivery = gone->deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"});
    gone.reset();
    dynamic_cast<ManualClock&>(Clock::shared()).advance(std::chrono::milliseconds(50));
    EXPECT_THROW(test::await(std::move(delivery)), CancellationError);
    EXPECT_EQ(settled, 0);
}

TEST_F(TurnDeliveryFixture, TheRetentionWindowCountsFromPreparationAndRetiresTheTurn) {
    const DictalineTurnID turn = session.beginTurn(QStringLiteral("S"));
    DictalinePreparedTurnResult old = result(turn);
    old.preparedAt = now.addSecs(-1000);
    ASSERT_TRUE(session.storeResult(old));
    EXPECT_EQ(expiryDelay, 0); // already past the window: scheduled at once

    storedTurn();
    now = now.addSecs(900);
    session.expireRetainedResultIfNeeded(); // exactly the window: kept
    EXPECT_TRUE(session.retainedResult());
    now = now.addMSecs(1);
    session.expireRetainedResultIfNeeded();
    EXPECT_FALSE(session.currentTurn());
    EXPECT_EQ(effects.last(), "retired 2 expired");
    EXPECT_TRUE(lines.contains("[DictalineTurn] retained result expired after 900s for turn S#2"));

    // The scheduled expiry retires only its own turn; a moved context retires the result's.
    now = epoch;
    const DictalineTurnID third = storedTurn();
    const auto fire = expiry;
    storedTurn();
    fire();
    EXPECT_TRUE(session.currentTurn());
    context = 5;
    session.expireRetainedResultIfNeeded();
    EXPECT_EQ(effects.last(), "retired 5 contextChanged");
    EXPECT_TRUE(lines.contains("[DictalineTurn] retained result dropped: context moved from 4 to 5"));
    (void)third;
}

TEST_F(TurnDeliveryFixture, IslandActionsAreAdmittedOnlyWithTheCurrentTokenAndPhase) {
    const DictalineTurnID turn = storedTurn();
    test::await(session.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"}));
    const DictalineActionToken stale = token();
    // Quoting an older state, or an action the phase does not allow.
    session.recordOutcome(QStringLiteral("text_only"), turn);
    EXPECT_EQ(test::await(session.retryDelivery(stale)), Op::staleRevision);
    EXPECT_EQ(test::await(session.acceptCurrentInput(token())), Op::notAllowed);
    EXPECT_EQ(session.cancelTargetSelection(token()), Op::notAllowed);

    // A retry goes to the live focus; one without a valid input is refused with its line.
    effects.clear();
    status = TranscriptDeliveryTargetStatus::drifted;
    EXPECT_EQ(test::await(session.retryDelivery(token())), Op::noValidInput);
    EXPECT_EQ(lines.last(), "[DictalineTurn] retry found no valid input for turn S#1");
    status = TranscriptDeliveryTargetStatus::valid;
    EXPECT_EQ(test::await(session.retryDelivery(token())), Op::completed);
    EXPECT_EQ(effects, (QStringList{"capture", "capture", "dispatch words to com.live", "settle explicitRetry"}));
    EXPECT_EQ(session.makeState().dispatchCount, 2);

    // A retired turn's token is superseded; a moved context refuses the action.
    const DictalineActionToken current = token();
    context = 9;
    EXPECT_EQ(test::await(session.retryDelivery(current)), Op::superseded); // the expiry check retired it
    const DictalineTurnID next = storedTurn(QStringLiteral("N"));
    (void)next;
    EXPECT_EQ(test::await(session.retryDelivery(current)), Op::superseded);
}

TEST_F(TurnDeliveryFixture, AnActionSentWhileAnOperationRunsQuotesAStaleRevision) {
    const DictalineTurnID turn = storedTurn();
    std::optional<Op> nested;
    duringDispatch = [&] { nested = test::await(session.retryDelivery(*session.makeState().actionToken)); };
    test::await(session.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"}));
    // A token read inside the operation is fresh, but an operation is in flight.
    EXPECT_EQ(nested, Op::busy);
    const DictalineActionToken before = token();
    std::optional<Op> quoted;
    duringDispatch = [&] { quoted = test::await(session.retryDelivery(before)); };
    test::await(session.retryDelivery(before));
    EXPECT_EQ(quoted, Op::staleRevision);
}

TEST_F(TurnDeliveryFixture, DeliverToCurrentInputWorksFromRetainedAndBeforeTheResult) {
    // Retained and held by nothing: the selection opens and the live focus takes the text.
    const DictalineTurnID turn = storedTurn();
    session.recoveryRelease(turn, false);
    effects.clear();
    EXPECT_EQ(test::await(session.deliverToCurrentInput()), Op::completed);
    EXPECT_EQ(effects, (QStringList{"capture", "dispatch words to com.live", "settle acceptedInput"}));
    EXPECT_EQ(session.phase(), Phase::retained);
    EXPECT_FALSE(session.makeState().isHoldingDelivery);

    // Before the result: the intent is kept, and the result goes to the live focus on arrival.
    const DictalineTurnID early = session.beginTurn(QStringLiteral("E"));
    EXPECT_EQ(test::await(session.deliverToCurrentInput()), Op::completed);
    EXPECT_EQ(session.phase(), Phase::processing);
    EXPECT_EQ(session.makeState().allowedActions, std::set{Action::cancelTurn});
    EXPECT_TRUE(lines.contains("[DictalineTurn] input accepted before the result arrived; turn E#2 will deliver to "
                               "the live focus on arrival"));
    ASSERT_TRUE(session.storeResult(result(early)));
    effects.clear();
    const auto snapshot = session.deliverySnapshot(early, FocusSnapshot{"R", "com.release", true, "ax"});
    EXPECT_EQ(snapshot->targetAppBundleID, "com.live");
    EXPECT_EQ(effects, QStringList{"capture"});

    // No valid input: refused, and the selection stays open for another try.
    const DictalineTurnID third = storedTurn(QStringLiteral("T"));
    (void)third;
    live.reset();
    status = TranscriptDeliveryTargetStatus::noTarget;
    EXPECT_EQ(test::await(session.deliverToCurrentInput()), Op::noValidInput);
    EXPECT_EQ(session.phase(), Phase::selectingTarget);
}

TEST_F(TurnDeliveryFixture, AResultHeldForTheSelectionWaitsAndIsGivenBackWhenItCloses) {
    const DictalineTurnID turn = session.beginTurn(QStringLiteral("S"));
    ASSERT_EQ(session.beginTargetSelection(token()), Op::completed);
    ASSERT_TRUE(session.storeResult(result(turn)));
    EXPECT_EQ(session.phase(), Phase::selectingTarget); // stored, phase kept
    EXPECT_EQ(session.automaticDisposition(turn), Session::AutomaticDisposition::hold);
    EXPECT_EQ(test::await(session.deliverAutomatically(turn, *live)), Op::notAllowed);
    EXPECT_EQ(session.cancelTargetSelection(token()), Op::completed);
    EXPECT_EQ(effects, QStringList{"released words"});
    EXPECT_EQ(session.cancelTargetSelection(token()), Op::notAllowed);

    // Recovery only releases at once; a release without it only consumes the automatic delivery.
    const DictalineTurnID recovery = storedTurn(QStringLiteral("R"));
    session.setPendingIntent(Session::PendingIntent::recoveryOnly);
    EXPECT_EQ(session.automaticDisposition(recovery), Session::AutomaticDisposition::recoveryOnly);
    EXPECT_EQ(session.recoveryRelease(recovery, true), Op::completed);
    EXPECT_EQ(effects.last(), "released words");
    EXPECT_FALSE(session.makeState().pendingIntent);
}

TEST(DictalinePreparedTurnResult, TheTextIsComposedAgainOnlyForAnotherProfile) {
    DictalinePreparedTurnResult r;
    r.displayText = QStringLiteral("  said  ");
    r.composedText = QStringLiteral("composed");
    r.composedProfile = {QStringLiteral("llm"), true, false};
    const auto material = [](double at, DLMaterialType type) {
        return DLMaterial{QUuid::createUuid(), at, std::nullopt, std::move(type)};
    };
    const DLMaterial late = material(2, DLMaterialType::selectedText(QStringLiteral("late"), std::nullopt));
    const DLMaterial early = material(1, DLMaterialType::selectedText(QStringLiteral("early"), std::nullopt));
    const DLMaterial ocr = material(0, DLMaterialType::ocrText(QStringLiteral("seen"), QStringLiteral("x")));
    r.renderMaterials = [](const QList<DLMaterial>& kept, const DictalinePreparedTurnResult::RenderProfile& p) {
        QList<QString> blocks;
        for (const DLMaterial& m : kept) blocks << p.targetCapability + ":" + m.type.text;
        return blocks;
    };
    const DictalinePreparedTurnResult::RenderProfile plain{QStringLiteral("plain"), false, false};
    struct Case {
        const char* name;
        QList<DLMaterial> materials;
        QList<QString> active;
        DictalinePreparedTurnResult::RenderProfile profile;
        QString displayText;
        QString expected;
    };
    const Case cases[] = {
        {"composed profile", {late}, {}, r.composedProfile, r.displayText, "composed"},
        {"no materials", {}, {}, plain, r.displayText, "composed"},
        {"only recognised text", {ocr}, {}, plain, r.displayText, "  said  "},
        {"oldest first", {late, ocr, early}, {}, plain, r.displayText, "said\n\nplain:early\n\nplain:late"},
        {"active only", {late, early}, {uuidUpper(late.id)}, plain, r.displayText, "said\n\nplain:late"},
        {"blank transcript", {early}, {}, plain, QStringLiteral(" \n"), "plain:early"},
    };
    for (const Case& c : cases) {
        DictalinePreparedTurnResult x = r;
        x.materials = c.materials;
        x.activeMaterialIDs = c.active;
        x.displayText = c.displayText;
        EXPECT_EQ(x.textForInjection(c.profile), c.expected) << c.name;
    }
    r.usesClassicFormatting = true;
    r.materials = {late};
    EXPECT_EQ(r.textForInjection(plain), "composed");
}

TEST(DictalineDispatchEvidence, IsDerivedFromWhatTheInjectorGotThrough) {
    using E = DictalineDispatchEvidence;
    using Branch = DictalineInjectionDispatch::Branch;
    struct Case {
        const char* name;
        Branch branch;
        Injection text;
        QString textForInjection;
        qint64 expected, attempted, succeeded, strong, weak;
        QString outcome;
        E evidence;
    };
    const Case cases[] = {
        {"blank text, no images", Branch::textOnly, Injection::clipboard, " \n", 0, 0, 0, 0, 0, "text_only", E::none},
        {"text path", Branch::textOnly, Injection::clipboard, "t", 0, 0, 0, 0, 0, "text_only", E::dispatched},
        {"own text view", Branch::localTextView, Injection::clipboard, "t", 0, 0, 0, 0, 0, "text_only", E::strong},
        {"weakly consumed", Branch::textAndImages, Injection::clipboard, "t", 1, 1, 1, 1, 1, "text_and_image",
         E::partial},
        {"image only got in", Branch::textAndImages, Injection::none, "t", 1, 1, 1, 1, 0, "widget_fallback",
         E::partial},
        {"nothing got in", Branch::textAndImages, Injection::none, "t", 1, 1, 0, 0, 0, "widget_fallback", E::failed},
        {"widget fallback", Branch::textOnly, Injection::cgevent, "t", 0, 0, 0, 0, 0, "widget_fallback", E::partial},
        {"own view short of strong", Branch::localTextView, Injection::clipboard, "t", 1, 1, 1, 0, 0, "text_and_image",
         E::partial},
    };
    for (const Case& c : cases) {
        DictalineInjectionDispatch d;
        d.branch = c.branch;
        d.delivery.textResult = c.text;
        d.delivery.imagesAttempted = c.attempted;
        d.delivery.imagesSucceeded = c.succeeded;
        d.delivery.imagesStronglyConfirmed = c.strong;
        d.delivery.imagesWeaklyConsumed = c.weak;
        EXPECT_EQ(deriveDispatchEvidence(c.outcome, d, c.textForInjection, c.expected), c.evidence) << c.name;
    }
}

} // namespace
} // namespace ostrel
