#include "recording/DictalineActivitySession.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using S = DictalineActivitySession;
using Phase = S::Phase;

const QDateTime t0(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);

// The reducer with a fixed focus and targets named after the bundle.
struct Reducer {
    S::Model model;
    int captures = 0;
    S::Effects apply(const S::Event& e, double atSeconds = 0) {
        return S::reduce(
            model, e, t0.addMSecs(qint64(atSeconds * 1000)),
            [this] {
                ++captures;
                return FocusSnapshot{"Live", "com.live", true, "ax"};
            },
            [](const FocusSnapshot& f) {
                return S::Target{f, f.targetAppName, {}};
            });
    }
    S::Effects tick(double atSeconds) {
        return S::updateProcessingProgress(model, t0.addMSecs(qint64(atSeconds * 1000)));
    }
    const S::Snapshot& snap() const { return model.snapshot; }
};

TEST(DictalineActivityReducer, EstimateFollowsTheAudioDuration) {
    struct Case {
        double duration, estimate;
    };
    for (const Case c : {Case{10, 3.7}, Case{600, 45}, Case{1000, 45}, Case{0, 3}, Case{-5, 3}, Case{NAN, 3}})
        EXPECT_NEAR(S::estimatedServiceSeconds(c.duration), c.estimate, 1e-12) << c.duration;
}

TEST(DictalineActivityReducer, ProcessingProgressCurve) {
    struct Case {
        double u, t, e, p;
    };
    const Case cases[] = {
        {0, 0, 4, 0.02},
        {0.5, 0, 4, 0.085},
        {-1, 0, 4, 0.02},
        {NAN, 9, 4, 0.02},
        {0.99, 0, 4, 0.1487},
        {1, 0, 4, 0.15},
        {1, 2, 4, 0.15 + 0.75 * (1 - std::exp(-1.2))},
        {1, 4, 4, 0.9},
        {1, 9, 4, 0.9},
        // a tiny estimate counts as 0.1 s
        {1, 0.05, 0.05, 0.15 + 0.75 * (1 - std::exp(-1.2))},
        {1, 0.1, 0.05, 0.9},
    };
    for (const Case& c : cases) EXPECT_NEAR(S::processingProgress(c.u, c.t, c.e), c.p, 1e-9) << c.u << " " << c.t;
    EXPECT_NEAR(S::processingProgress(1, 2, 4), 0.674, 1e-3);
}

TEST(DictalineActivityReducer, CountdownInTheLastThirtySeconds) {
    struct Case {
        int elapsedMs;
        std::optional<int> remaining;
    };
    for (const Case& c :
         {Case{539999, std::nullopt}, Case{540000, 30}, Case{541000, 29}, Case{570500, 0}, Case{600000, 0}})
        EXPECT_EQ(S::remainingRecordingSeconds(c.elapsedMs), c.remaining) << c.elapsedMs;

    Reducer r;
    r.apply(S::RecordingStarted{"A"});
    r.apply(S::RecordingUpdated{"A", 541000, -3, QStringLiteral("hint")});
    EXPECT_EQ(r.snap().attachmentCount, 0);
    EXPECT_EQ(r.snap().remainingRecordingSeconds, 29);
    EXPECT_EQ(r.snap().validationHint, "hint");
    r.apply(S::RecordingUpdated{"A", 100, 2, std::nullopt});
    EXPECT_EQ(r.snap().validationHint, std::nullopt);
    EXPECT_EQ(r.snap().attachmentCount, 2);
}

TEST(DictalineActivityReducer, UploadIsMonotoneAndTheOverEstimateIsLoggedOnce) {
    Reducer r;
    r.apply(S::RecordingStarted{"A"});
    auto effects = r.apply(S::ProcessingStarted{"A", 1000.0 / 70.0 /* estimate 4 s */, std::nullopt, false});
    EXPECT_TRUE(effects.startProgressTimer);
    EXPECT_TRUE(effects.startTargetTracking);
    EXPECT_EQ(r.captures, 1); // an unlocked target is captured fresh
    EXPECT_EQ(r.snap().phase, Phase::processing);
    EXPECT_DOUBLE_EQ(r.snap().progress, 0.02);
    EXPECT_NEAR(r.model.estimatedServiceSeconds, 4.0, 1e-12);

    r.apply(S::UploadProgress{"A", 0.5});
    r.apply(S::UploadProgress{"A", 0.3});
    EXPECT_DOUBLE_EQ(r.model.uploadFraction, 0.5);
    r.apply(S::UploadProgress{"A", 1.2}, 1.0);
    EXPECT_DOUBLE_EQ(r.model.uploadFraction, 1.0);
    EXPECT_EQ(r.model.uploadCompletedAt, t0.addSecs(1));
    r.apply(S::UploadProgress{"A", 1.0}, 2.0);
    EXPECT_EQ(r.model.uploadCompletedAt, t0.addSecs(1));

    r.tick(3.0);
    EXPECT_NEAR(r.snap().progress, 0.674, 1e-3);
    EXPECT_FALSE(r.snap().isOverEstimate);
    const auto first = r.tick(5.0);
    EXPECT_DOUBLE_EQ(r.snap().progress, 0.9);
    EXPECT_TRUE(r.snap().isOverEstimate);
    ASSERT_TRUE(first.overEstimateLog);
    EXPECT_EQ(first.overEstimateLog->estimatedServiceSeconds, 4);
    EXPECT_EQ(first.overEstimateLog->processingElapsedMs, 5000);
    EXPECT_FALSE(r.tick(6.0).overEstimateLog);

    r.apply(S::Delivered{"A"});
    EXPECT_EQ(r.snap().phase, Phase::delivered);
    EXPECT_DOUBLE_EQ(r.snap().progress, 1.0);
    EXPECT_FALSE(r.snap().isOverEstimate);
    EXPECT_EQ(r.snap().sessionID, "A"); // kept until the next start or reset
}

TEST(DictalineActivityReducer, GuardsByPhaseAndSession) {
    struct Step {
        S::Event event;
        Phase phase;
        std::optional<QString> session;
    };
    // Each row applies to the state the previous rows left.
    const std::vector<Step> steps = {
        {S::Delivered{"A"}, Phase::idle, std::nullopt}, // no session yet
        {S::Cancelled{"A"}, Phase::idle, std::nullopt},
        {S::Reset{QStringLiteral("A")}, Phase::idle, std::nullopt},
        {S::RecordingStarted{"A"}, Phase::recording, "A"},
        {S::Delivered{"A"}, Phase::recording, "A"},                                // only while processing
        {S::ProcessingStarted{"B", 1, std::nullopt, true}, Phase::recording, "A"}, // another session
        {S::Cancelled{"A"}, Phase::cancelled, "A"},                                // any phase
        {S::ResultReady{"A"}, Phase::cancelled, "A"},
        {S::RecordingUpdated{"A", 100, 1, std::nullopt}, Phase::cancelled, "A"},
        {S::ProcessingStarted{"A", 1, std::nullopt, true}, Phase::processing, "A"},
        {S::UploadProgress{"B", 1}, Phase::processing, "A"},
        {S::ResultReady{"A"}, Phase::resultReady, "A"},
        {S::Reset{QStringLiteral("B")}, Phase::resultReady, "A"}, // another session's reset
        {S::RecordingStarted{"C"}, Phase::recording, "C"},        // always takes over
        {S::Reset{std::nullopt}, Phase::idle, std::nullopt},
        {S::ProcessingStarted{"D", 1, std::nullopt, true}, Phase::processing, "D"}, // no session: accepted
        // A kept result that went in later leaves another turn's display alone.
        {S::KeptResultDelivered{"E", FocusSnapshot{}}, Phase::processing, "D"},
        {S::RecordingStarted{"F"}, Phase::recording, "F"},
        {S::KeptResultDelivered{"E", FocusSnapshot{}}, Phase::recording, "F"},
        {S::Cancelled{"F"}, Phase::cancelled, "F"},
        {S::KeptResultDelivered{"E", FocusSnapshot{}}, Phase::delivered, "E"},
    };
    Reducer r;
    for (size_t i = 0; i < steps.size(); ++i) {
        r.apply(steps[i].event);
        EXPECT_EQ(r.snap().phase, steps[i].phase) << "row " << i;
        EXPECT_EQ(r.snap().sessionID, steps[i].session) << "row " << i;
    }
}

TEST(DictalineActivityReducer, ALockedTargetIsTheSendersAndNeverCaptured) {
    Reducer r;
    r.apply(S::ProcessingStarted{"A", 1, FocusSnapshot{"Locked", "com.locked", true, "x"}, true});
    EXPECT_EQ(r.captures, 0);
    ASSERT_TRUE(r.snap().target);
    EXPECT_EQ(r.snap().target->shortName, "Locked");

    Reducer unlocked;
    unlocked.apply(S::ProcessingStarted{"A", 1, FocusSnapshot{"Ignored", "com.ignored", true, "x"}, false});
    EXPECT_EQ(unlocked.snap().target->shortName, "Live");
}

TEST(DictalineActivityReducer, AKeptResultThatWentInShowsWhereItWent) {
    const FocusSnapshot notes{"Notes", "com.apple.Notes", true, "x"};
    Reducer r;
    r.apply(S::KeptResultDelivered{"A", notes});
    EXPECT_EQ(r.snap().phase, Phase::delivered);
    ASSERT_TRUE(r.snap().target);
    EXPECT_EQ(r.snap().target->shortName, "Notes");
    EXPECT_EQ(r.snap().progress, 1.0);

    // While its turn still processes, it is that turn's delivery, to the turn's target.
    Reducer processing;
    processing.apply(S::ProcessingStarted{"A", 1, FocusSnapshot{"Locked", "com.locked", true, "x"}, true});
    processing.apply(S::KeptResultDelivered{"A", notes});
    EXPECT_EQ(processing.snap().phase, Phase::delivered);
    EXPECT_EQ(processing.snap().target->shortName, "Locked");
}

TEST(DictalineActivityReducer, ShortNames) {
    struct Case {
        const char* bundle;
        QString name;
        QString shortName;
    };
    const Case cases[] = {
        {"com.apple.Safari", "Anything", "Safari"},
        {"com.x", "Mail for Desktop", "Mail"},
        {"com.x", "Arc Browser", "Arc"},
        {"com.x", "Slack Desktop", "Slack"},
        {"com.x", "   ", "none"},
        {"com.x", "Sixteen chars ok", "Sixteen chars ok"},
        {"com.x", "Seventeen chars!!", QStringLiteral("Seventeen chars") + QChar(0x2026)},
    };
    for (const Case& c : cases) EXPECT_EQ(S::shortName(c.bundle, c.name, "none"), c.shortName) << c.name.toStdString();
}

} // namespace
} // namespace ostrel

#include "RecordingTestSupport.h"
#include "support/runtime/TestSupport.h"

#include <QPixmap>
#include <QScopeGuard>
#include <QUuid>

namespace ostrel {
namespace {

class DictalineActivitySessionTest : public test::RecordingFixture {};

TEST_F(DictalineActivitySessionTest, TicksOnTheClockAndRefreshesTheTargetOncePerBurst) {
    int captures = 0;
    DictalineActivitySession session(
        DictalineActivitySession::Dependencies{[c = clock] { return c->now(); },
                                               [&] {
                                                   ++captures;
                                                   return FocusSnapshot{"Notes", "com.apple.Notes", true, "ax"};
                                               },
                                               [](const QString&) { return QIcon(); }});
    session.apply(S::ProcessingStarted{"A", 1000.0 / 70.0, std::nullopt, false});
    session.apply(S::UploadProgress{"A", 1.0});
    clock->advance(std::chrono::seconds(2));
    EXPECT_NEAR(session.snapshot.get().progress, 0.674, 1e-3);
    clock->advance(std::chrono::seconds(2));
    EXPECT_DOUBLE_EQ(session.snapshot.get().progress, 0.9);

    captures = 0;
    desktop().launch("com.a", "A");
    clock->advance(std::chrono::milliseconds(100));
    desktop().launch("com.b", "B");
    clock->advance(std::chrono::milliseconds(149));
    EXPECT_EQ(captures, 0);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(captures, 1);

    session.apply(S::Delivered{"A"});
    desktop().launch("com.c", "C");
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(captures, 1); // no tracking after the processing phase
    EXPECT_DOUBLE_EQ(session.snapshot.get().progress, 1.0);
}

// The target's icon comes from the desktop's files, read off the GUI thread. A read that has not
// answered holds nothing up: the target shows by its name at once, and its icon once it is read.
TEST_F(DictalineActivitySessionTest, ATargetShowsBeforeItsIconIsReadAndGetsItOnceItIs) {
    // The program's one desktop keeps what it read: an application no other test has asked for.
    const QString bundle = QStringLiteral("org.example.Writer") + QUuid::createUuid().toString(QUuid::Id128);
    QPixmap red(64, 64);
    red.fill(Qt::red);
    desktop().addInstalledApplication({bundle, "Writer", "/apps/writer.desktop"}, QIcon(red));
    desktop().holdApplicationLookReads(true);
    const auto release = qScopeGuard([this] { desktop().holdApplicationLookReads(false); });
    const int readsBefore = desktop().applicationLookReadsStarted();
    DictalineActivitySession session(
        DictalineActivitySession::Dependencies{[c = clock] { return c->now(); },
                                               [bundle] {
                                                   return FocusSnapshot{"Writer", bundle, true, "ax"};
                                               },
                                               {}});
    int published = 0;
    session.snapshot.subscribe(&session, [&](const S::Snapshot&) { ++published; });

    session.apply(S::ProcessingStarted{"A", 2.0, std::nullopt, false});
    ASSERT_TRUE(session.snapshot.get().target);
    EXPECT_EQ(session.snapshot.get().target->shortName, "Writer");
    EXPECT_TRUE(session.snapshot.get().target->icon.isNull());
    ASSERT_TRUE(test::waitUntil([&] { return desktop().applicationLookReadsStarted() == readsBefore + 1; }));

    const int before = published;
    desktop().holdApplicationLookReads(false);
    ASSERT_TRUE(test::waitUntil([&] { return !session.snapshot.get().target->icon.isNull(); }));
    EXPECT_GT(published, before);
    EXPECT_EQ(session.snapshot.get().target->icon.pixmap(18, 18).toImage().pixelColor(9, 9), QColor(Qt::red));
    EXPECT_EQ(desktop().applicationLookReadsStarted(), readsBefore + 1); // read once, kept
}

} // namespace
} // namespace ostrel
