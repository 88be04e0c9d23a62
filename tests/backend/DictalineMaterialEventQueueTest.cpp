#include "backend/DictalineMaterialEventQueue.h"

#include "WireTestSupport.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/backend/ManualMaterialEventSender.h"
#include "support/runtime/TestSupport.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

using Request = DictalineMaterialEventRequest;
using Response = DictalineMaterialEventResponse;
using Coalescing = DictalineMaterialEventCoalescing;

constexpr quint64 kDebounce = 350'000'000;

using ManualSender = test::ManualMaterialEventSender;

Request event(const QString& session, const QString& material, const QString& text,
              std::optional<QString> windowKey = QStringLiteral("Notes — Plan"),
              DictalineMaterialEventType type = DictalineMaterialEventType::selectedText) {
    Request e;
    e.sessionID = session;
    e.materialID = material;
    e.type = type;
    if (windowKey)
        e.source = DictalineMaterialEventSource{std::nullopt, std::nullopt, std::nullopt, windowKey, std::nullopt};
    e.capturedAt = QStringLiteral("2024-01-01T00:00:00.000Z");
    const auto metadata = DictalineSelectedTextPayloadMetadata::statistics(text);
    e.selectedText = DictalineSelectedTextPayload{text, metadata};
    e.payload = DictalineMaterialEventPayload{text, metadata};
    return e;
}

class MaterialEventQueueTest : public ::testing::Test {
protected:
    void SetUp() override { makeQueue({}); }
    void TearDown() override { sender->endAll(); }

    void makeQueue(DictalineMaterialEventUploadPolicy policy) {
        queue.reset();
        queue = std::make_unique<DictalineMaterialEventQueue>(sender, kDebounce, policy, &clock);
    }

    // Records "material:text" of each delivered answer.
    DictalineMaterialEventQueue::OnProcessed record() {
        return [this](Request e, Response) -> QCoro::Task<void> {
            delivered << e.materialID + QLatin1Char(':') + e.selectedText->text;
            co_return;
        };
    }

    void enqueue(const Request& e, Coalescing c = Coalescing::legacyScope()) { queue->enqueue(e, c, record()); }
    void settle() { clock.advance(std::chrono::nanoseconds(kDebounce)); }

    ManualClock clock;
    std::shared_ptr<ManualSender> sender = std::make_shared<ManualSender>();
    std::unique_ptr<DictalineMaterialEventQueue> queue;
    QStringList delivered;
};

// Runs a flush to its end in the background; `done` tells when it returned.
struct FlushRun {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QCoro::Task<void> task;
    FlushRun(DictalineMaterialEventQueue& queue, QString session, quint64 timeout)
        : task([](DictalineMaterialEventQueue& q, QString s, quint64 t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
              co_await q.flush(s, t);
              *d = true;
          }(queue, std::move(session), timeout, done)) {}
};

} // namespace

TEST(MaterialEventKeys, ScopeKeysAndFingerprints) {
    auto withSource = [](DictalineMaterialEventSource source) {
        Request e = event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("  two\n\twords  "), std::nullopt);
        e.source = source;
        return e;
    };
    const QString key = QStringLiteral("K");
    const QString title = QStringLiteral("T");
    const QString bundle = QStringLiteral("B");
    struct Case {
        Request event;
        const char* scope;
        const char* print;
    };
    const Case cases[] = {
        {withSource({std::nullopt, bundle, title, key, std::nullopt}), "S|selected_text|K",
         "S|selected_text|K|two words"},
        {withSource({std::nullopt, bundle, title, std::nullopt, std::nullopt}), "S|selected_text|T",
         "S|selected_text|T|two words"},
        {withSource({std::nullopt, bundle, std::nullopt, std::nullopt, std::nullopt}), "S|selected_text|B",
         "S|selected_text|B|two words"},
        {withSource({}), "S|selected_text|material:M", "S|selected_text|unknown|two words"},
        {event(QStringLiteral("S"), QStringLiteral("M"), QString(), std::nullopt, DictalineMaterialEventType::ocrText),
         "S|ocr_text|material:M", "S|ocr_text|unknown|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictalineMaterialEventQueue::legacyScopeKey(c.event), QString::fromUtf8(c.scope));
        EXPECT_EQ(DictalineMaterialEventQueue::fingerprint(c.event, Coalescing::legacyScope()),
                  QString::fromUtf8(c.print));
    }
    Request bare = cases[3].event;
    bare.selectedText.reset();
    EXPECT_EQ(DictalineMaterialEventQueue::fingerprint(bare, Coalescing::stableMaterial(7)),
              QStringLiteral("S|selected_text|unknown||M|revision:7"));
    EXPECT_EQ(DictalineMaterialEventQueue::sessionGenerationKey(QStringLiteral("S"), 2, 5),
              QStringLiteral("S|queue:2|session:5"));
    EXPECT_EQ(collapsedWhitespace(QStringLiteral("\u2028a\u00A0 b\r\n")), QStringLiteral("a b"));
    EXPECT_EQ(collapsedWhitespace(std::nullopt), QString());
}

TEST(MaterialEventUploadPolicy, SwitchIsOnUnlessStoredFalse) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_EQ(DictalineMaterialEventUploadPolicy::current(defaults), (DictalineMaterialEventUploadPolicy{true, 30}));
    defaults.setBool(DictalineMaterialEventUploadPolicy::enabledKey, false);
    EXPECT_EQ(DictalineMaterialEventUploadPolicy::current(defaults), (DictalineMaterialEventUploadPolicy{false, 30}));
}

TEST_F(MaterialEventQueueTest, SwitchedOffQueueSendsNothingWhateverTheSettingLaterSays) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setBool(DictalineMaterialEventUploadPolicy::enabledKey, false);
    makeQueue(DictalineMaterialEventUploadPolicy::current(defaults));
    defaults.setBool(DictalineMaterialEventUploadPolicy::enabledKey, true);

    enqueue(event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("a")));
    enqueue(event(QStringLiteral("S"), QStringLiteral("N"), QStringLiteral("b"), std::nullopt,
                  DictalineMaterialEventType::ocrText),
            Coalescing::stableMaterial(1));
    settle();
    FlushRun flush(*queue, QStringLiteral("S"), 1'000'000'000);
    test::drainMain();
    EXPECT_TRUE(*flush.done);
    EXPECT_TRUE(sender->calls.empty());
}

TEST_F(MaterialEventQueueTest, DebouncesAndNeverSendsTheSameContentTwice) {
    const Request e = event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("hello world"));
    enqueue(e);
    clock.advance(200ms);
    enqueue(e); // duplicate while pending
    clock.advance(149ms);
    EXPECT_TRUE(sender->calls.empty()); // 349 ms after the first
    clock.advance(1ms);
    ASSERT_EQ(sender->sent(), QStringList{QStringLiteral("M:hello world")});
    sender->answer(0);
    EXPECT_EQ(delivered, QStringList{QStringLiteral("M:hello world")});

    // Same content with other white space, after the upload: still a duplicate.
    enqueue(event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral(" hello \n world")));
    settle();
    EXPECT_EQ(sender->calls.size(), 1u);

    // Discarding the material everywhere lets the content go out again.
    queue->discardMaterial(QStringLiteral("M"), std::nullopt);
    enqueue(e);
    settle();
    EXPECT_EQ(sender->calls.size(), 2u);
}

TEST_F(MaterialEventQueueTest, LegacyScopeKeepsOnlyTheLatestEventPerWindow) {
    enqueue(event(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("draft")));
    clock.advance(300ms);
    enqueue(event(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("draft two")));
    enqueue(event(QStringLiteral("S"), QStringLiteral("C"), QStringLiteral("other window"), QStringLiteral("Mail")));
    clock.advance(100ms); // the first event's time is up, but it was replaced
    EXPECT_TRUE(sender->calls.empty());
    clock.advance(250ms);
    EXPECT_EQ(sender->sent(), (QStringList{QStringLiteral("B:draft two"), QStringLiteral("C:other window")}));
}

TEST_F(MaterialEventQueueTest, OnlyTheNewestRevisionOfAMaterialIsSent) {
    for (quint64 revision : {1, 3, 2})
        enqueue(event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("rev %1").arg(revision)),
                Coalescing::stableMaterial(revision));
    settle();
    EXPECT_EQ(sender->sent(), QStringList{QStringLiteral("M:rev 3")});
    // An older or equal revision after the upload is refused as well.
    enqueue(event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("rev 3 again")),
            Coalescing::stableMaterial(3));
    settle();
    EXPECT_EQ(sender->calls.size(), 1u);
}

TEST_F(MaterialEventQueueTest, NewerRevisionWaitsForTheUploadInFlight) {
    for (bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "first upload fails" : "first upload answered");
        SetUp();
        sender->calls.clear();
        delivered.clear();
        const QString session = firstFails ? QStringLiteral("F") : QStringLiteral("S");
        enqueue(event(session, QStringLiteral("M"), QStringLiteral("one")), Coalescing::stableMaterial(1));
        settle();
        enqueue(event(session, QStringLiteral("M"), QStringLiteral("two")), Coalescing::stableMaterial(2));
        settle();
        ASSERT_EQ(sender->calls.size(), 1u); // ready, held behind revision 1

        if (firstFails)
            sender->fail(0);
        else
            sender->answer(0);
        EXPECT_TRUE(delivered.isEmpty()); // revision 1 is no longer the latest
        ASSERT_EQ(sender->sent(), (QStringList{QStringLiteral("M:one"), QStringLiteral("M:two")}));
        sender->answer(1);
        EXPECT_EQ(delivered, QStringList{QStringLiteral("M:two")});
    }
}

TEST_F(MaterialEventQueueTest, SessionLimitStartsAgainAfterDiscardAndActivate) {
    const QString s = QStringLiteral("S");
    queue->activateSession(s);
    auto enqueueMany = [&](int count, const QString& prefix) {
        for (int i = 0; i < count; ++i)
            enqueue(event(s, prefix + QString::number(i), QStringLiteral("text")), Coalescing::stableMaterial(1));
        settle();
    };
    enqueueMany(31, QStringLiteral("a"));
    EXPECT_EQ(sender->calls.size(), 30u);

    queue->discardSession(s);
    enqueueMany(1, QStringLiteral("refused")); // discarded sessions accept nothing
    EXPECT_EQ(sender->calls.size(), 30u);

    queue->activateSession(s);
    enqueueMany(30, QStringLiteral("b"));
    EXPECT_EQ(sender->calls.size(), 60u);
    // Failed uploads still count.
    for (std::size_t i = 30; i < 60; ++i) sender->fail(i);
    enqueueMany(1, QStringLiteral("c"));
    EXPECT_EQ(sender->calls.size(), 60u);
}

TEST_F(MaterialEventQueueTest, AnswersToDiscardedWorkAreNotDelivered) {
    const QString s = QStringLiteral("S");
    const QString m = QStringLiteral("M");
    struct Case {
        const char* name;
        Coalescing coalescing;
        std::function<void(DictalineMaterialEventQueue&)> discard;
        bool delivered;
    };
    const Case cases[] = {
        {"nothing discarded", Coalescing::legacyScope(), [](auto&) {}, true},
        {"another material discarded", Coalescing::legacyScope(),
         [](auto& q) { q.discardMaterial(QStringLiteral("X"), std::nullopt); }, true},
        {"everything", Coalescing::stableMaterial(1), [](auto& q) { q.discardSession(std::nullopt); }, false},
        {"the session", Coalescing::legacyScope(), [&](auto& q) { q.discardSession(s); }, false},
        {"the session, activated again", Coalescing::stableMaterial(1),
         [&](auto& q) {
             q.discardSession(s);
             q.activateSession(s);
         },
         false},
        {"the material in its session", Coalescing::legacyScope(), [&](auto& q) { q.discardMaterial(m, s); }, false},
        {"the material everywhere (stable)", Coalescing::stableMaterial(1),
         [&](auto& q) { q.discardMaterial(m, std::nullopt); }, false},
        {"the material everywhere (legacy)", Coalescing::legacyScope(),
         [&](auto& q) { q.discardMaterial(m, std::nullopt); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sender->calls.clear();
        delivered.clear();
        queue->activateSession(s);
        enqueue(event(s, m, QStringLiteral("in flight")), c.coalescing);
        settle();
        ASSERT_EQ(sender->calls.size(), 1u);
        c.discard(*queue);
        sender->answer(0);
        EXPECT_EQ(delivered.size(), c.delivered ? 1 : 0);
    }
}

TEST_F(MaterialEventQueueTest, ReacceptedMaterialAfterDiscardEverywhereGetsOnlyItsOwnAnswer) {
    const Request e = event(QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("same"));
    enqueue(e, Coalescing::stableMaterial(1));
    settle();
    queue->discardMaterial(QStringLiteral("M"), std::nullopt);
    enqueue(e, Coalescing::stableMaterial(1)); // the same revision is accepted again
    settle();
    ASSERT_EQ(sender->calls.size(), 1u); // waits behind the old upload

    sender->answer(0);
    EXPECT_TRUE(delivered.isEmpty());
    ASSERT_EQ(sender->calls.size(), 2u);
    sender->answer(1);
    EXPECT_EQ(delivered, QStringList{QStringLiteral("M:same")});
}

TEST_F(MaterialEventQueueTest, ReactivatedSessionTakesNewEventsAtOnce) {
    const QString s = QStringLiteral("S");
    queue->activateSession(s);
    enqueue(event(s, QStringLiteral("old"), QStringLiteral("before")));
    settle();
    queue->discardSession(s);
    queue->activateSession(s);
    enqueue(event(s, QStringLiteral("new"), QStringLiteral("after")));
    settle();
    ASSERT_EQ(sender->calls.size(), 2u);
    sender->answer(0);
    sender->answer(1);
    EXPECT_EQ(delivered, QStringList{QStringLiteral("new:after")});
}

TEST_F(MaterialEventQueueTest, NoAnswerNoCallbackAndThrowingCallbackFinishesTheUpload) {
    bool threw = false;
    queue->enqueue(event(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("a")), Coalescing::legacyScope(),
                   [&](Request, Response) -> QCoro::Task<void> {
                       threw = true;
                       throw Error(QStringLiteral("caller failed"));
                       co_return;
                   });
    enqueue(event(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("Mail")));
    settle();
    ASSERT_EQ(sender->calls.size(), 2u);
    sender->answer(0);
    sender->answer(1, std::nullopt);
    EXPECT_TRUE(threw);
    EXPECT_TRUE(delivered.isEmpty());

    FlushRun flush(*queue, QStringLiteral("S"), 1'000'000'000);
    test::drainMain();
    EXPECT_TRUE(*flush.done); // nothing left in flight
}

TEST_F(MaterialEventQueueTest, FlushWithNothingToDoReturnsAtOnce) {
    FlushRun flush(*queue, QStringLiteral("S"), 1'000'000'000);
    test::drainMain();
    EXPECT_TRUE(*flush.done);
}

TEST_F(MaterialEventQueueTest, FlushSendsAtOnceAndStopsAtItsTimeLimit) {
    enqueue(event(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("a")));
    enqueue(event(QStringLiteral("T"), QStringLiteral("B"), QStringLiteral("other session")));
    FlushRun flush(*queue, QStringLiteral("S"), 250'000'000);
    test::drainMain();
    EXPECT_EQ(sender->sent(), QStringList{QStringLiteral("A:a")}); // before its debounce; T keeps waiting
    clock.advance(240ms);
    EXPECT_FALSE(*flush.done);
    clock.advance(10ms);
    EXPECT_TRUE(*flush.done);
    EXPECT_EQ(sender->calls.size(), 1u);
    clock.advance(100ms);
    EXPECT_EQ(sender->calls.size(), 2u); // T after its own debounce
}

TEST_F(MaterialEventQueueTest, FlushWaitsForTheCallbacksOfAnswers) {
    AsyncChannel<int> gate;
    bool callbackReturned = false;
    queue->enqueue(event(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("a")), Coalescing::stableMaterial(1),
                   [&, gate](Request, Response) -> QCoro::Task<void> {
                       co_await gate.next();
                       callbackReturned = true;
                   });
    FlushRun flush(*queue, QStringLiteral("S"), 1'000'000'000);
    test::drainMain();
    ASSERT_EQ(sender->calls.size(), 1u);
    sender->answer(0);
    clock.advance(100ms);
    EXPECT_FALSE(*flush.done);
    gate.send(1);
    test::drainMain();
    EXPECT_TRUE(callbackReturned);
    clock.advance(10ms);
    EXPECT_TRUE(*flush.done);
}

TEST_F(MaterialEventQueueTest, DestroyedQueueDropsPendingWorkAndLateAnswers) {
    enqueue(event(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("a")));
    settle();
    enqueue(event(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("Mail")));
    FlushRun flush(*queue, QStringLiteral("S"), 1'000'000'000);
    test::drainMain();
    ASSERT_EQ(sender->calls.size(), 2u);
    queue.reset();
    sender->answer(0);
    sender->answer(1);
    clock.advance(1s);
    EXPECT_TRUE(*flush.done);
    EXPECT_TRUE(delivered.isEmpty());
}
