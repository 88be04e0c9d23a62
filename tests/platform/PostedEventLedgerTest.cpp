// The record of what this program posted, as a listener reads it back among the user's events.

#include "platform/PostedEventLedger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ostrel::test {
namespace {

using Event = PostedEventLedger::Event;
using Kind = PostedEventLedger::Kind;

const Event ctrlDown{Kind::key, 37, true}, ctrlUp{Kind::key, 37, false};
const Event shiftDown{Kind::key, 50, true}, shiftUp{Kind::key, 50, false};
const Event vDown{Kind::key, 55, true}, vUp{Kind::key, 55, false};
const Event click{Kind::button, 1, true};

// A script of what the program posts and what the listener hears, with whether each heard
// event is taken for the program's own. The poster closes a batch at once; the listener hears of
// its end later, behind the batch's own events. A poster that begins a batch has its start heard
// ahead of them.
struct Step {
    enum { begin, started, post, close, ended, hear } what;
    Event event{};
    bool own = false;
};

TEST(PostedEventLedger, AListenerKnowsThePostedEventsAmongTheUsers) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"the paste chord with the user's Shift after it",
         {{Step::post, ctrlDown},
          {Step::post, shiftDown},
          {Step::post, vDown},
          {Step::post, vUp},
          {Step::post, shiftUp},
          {Step::post, ctrlUp},
          {Step::close},
          {Step::hear, ctrlDown, true},
          {Step::hear, shiftDown, true},
          {Step::hear, vDown, true},
          {Step::hear, vUp, true},
          {Step::hear, shiftUp, true},
          {Step::hear, ctrlUp, true},
          {Step::ended},
          {Step::hear, shiftDown, false},
          {Step::hear, shiftUp, false}}},
        {"the user's keys in the middle of the chord",
         {{Step::post, ctrlDown},
          {Step::post, vDown},
          {Step::post, vUp},
          {Step::post, ctrlUp},
          {Step::close},
          {Step::hear, ctrlDown, true},
          {Step::hear, shiftDown, false},
          {Step::hear, vDown, true},
          {Step::hear, shiftUp, false},
          {Step::hear, vUp, true},
          {Step::hear, ctrlUp, true},
          {Step::ended}}},
        // The desktop drops a release of a key that is not down: what came after it shows it
        // never will.
        {"a posted event that never comes, with others after it",
         {{Step::post, shiftUp},
          {Step::post, vDown},
          {Step::post, vUp},
          {Step::hear, vDown, true},
          {Step::hear, shiftUp, false},
          {Step::hear, vUp, true}}},
        // Nothing after it in its batch: the batch's end shows it.
        {"a batch whose last event never comes",
         {{Step::post, vDown},
          {Step::post, shiftUp},
          {Step::close},
          {Step::hear, vDown, true},
          {Step::ended},
          {Step::hear, shiftUp, false}}},
        {"the user's event before the program's same one is heard",
         {{Step::post, click}, {Step::hear, vDown, false}, {Step::hear, click, true}, {Step::hear, click, false}}},
        // A batch's end forgets only its own events, not those of the batch posted after it.
        {"the next batch posted before this one's end is heard",
         {{Step::post, vDown},
          {Step::close},
          {Step::post, vUp},
          {Step::close},
          {Step::hear, vDown, true},
          {Step::ended},
          {Step::hear, vUp, true},
          {Step::ended}}},
        // The program lets go of the user's Control while it types, then presses it again; the
        // user's own press came just before and is heard while the batch is already noted.
        {"the user's key before a batch's start, the same as the batch's last",
         {{Step::begin},
          {Step::post, ctrlUp},
          {Step::post, vDown},
          {Step::post, vUp},
          {Step::post, ctrlDown},
          {Step::close},
          {Step::hear, ctrlDown, false},
          {Step::started},
          {Step::hear, ctrlUp, true},
          {Step::hear, vDown, true},
          {Step::hear, vUp, true},
          {Step::hear, ctrlDown, true},
          {Step::ended}}},
        {"an event lost after a batch's start",
         {{Step::begin},
          {Step::post, shiftUp},
          {Step::post, vDown},
          {Step::close},
          {Step::started},
          {Step::hear, vDown, true},
          {Step::ended},
          {Step::hear, shiftUp, false}}},
        {"a lost event before the next batch's",
         {{Step::post, shiftUp},
          {Step::close},
          {Step::post, shiftUp},
          {Step::close},
          {Step::ended},
          {Step::hear, shiftUp, true},
          {Step::ended},
          {Step::hear, shiftUp, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostedEventLedger ledger;
        const auto reader = ledger.addReader(7);
        std::vector<PostedEventLedger::Closed> closed;
        std::vector<PostedEventLedger::Opened> opened;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.what) {
            case Step::begin:
                opened.push_back(ledger.beginBatch());
                break;
            case Step::started: {
                ASSERT_FALSE(opened.empty());
                const PostedEventLedger::Opened oldest = opened.front();
                opened.erase(opened.begin());
                ASSERT_EQ(oldest.readers.size(), 1u);
                EXPECT_EQ(oldest.readers.front()->tag(), 7u);
                oldest.readers.front()->batchStarted(oldest.batch);
                break;
            }
            case Step::post:
                ledger.expect(step.event);
                break;
            case Step::close:
                closed.push_back(ledger.endBatch());
                break;
            case Step::ended: {
                ASSERT_FALSE(closed.empty());
                const PostedEventLedger::Closed oldest = closed.front();
                closed.erase(closed.begin());
                for (const auto& r : oldest.readers) {
                    EXPECT_EQ(r->tag(), 7u);
                    r->batchEnded(oldest.batch);
                }
                break;
            }
            case Step::hear:
                EXPECT_EQ(reader->takeIfPosted(step.event), step.own) << "step " << i;
                break;
            }
        }
    }
}

TEST(PostedEventLedger, EachListenerReadsItsOwnCopyFromWhenItCameAndNoneGrowsForEver) {
    PostedEventLedger ledger;
    const auto early = ledger.addReader();
    ledger.expect(vDown);
    auto late = ledger.addReader();
    ledger.expect(vUp);
    EXPECT_TRUE(early->takeIfPosted(vDown));
    EXPECT_TRUE(early->takeIfPosted(vUp));
    EXPECT_FALSE(late->takeIfPosted(vDown)) << "posted before it listened";
    EXPECT_TRUE(late->takeIfPosted(vUp));
    // Only those that await something are told of a batch's end; one let go of is none.
    ledger.expect(click);
    late.reset();
    const auto closed = ledger.endBatch();
    ASSERT_EQ(closed.readers.size(), 1u);
    EXPECT_EQ(closed.readers.front(), early);
    closed.readers.front()->batchEnded(closed.batch);
    EXPECT_EQ(early->awaited(), 0);
    // A listener that never hears a batch's end keeps only the newest.
    for (int i = 0; i < PostedEventLedger::maxAwaited + 10; ++i) ledger.expect(vDown);
    EXPECT_EQ(early->awaited(), PostedEventLedger::maxAwaited);

    // One that came after a batch's start was told is never told of it, and needs it not.
    PostedEventLedger begun;
    const auto before = begun.addReader();
    EXPECT_EQ(begun.beginBatch().readers.size(), 1u);
    const auto after = begun.addReader();
    begun.expect(vDown);
    EXPECT_TRUE(after->takeIfPosted(vDown));
    EXPECT_FALSE(before->takeIfPosted(vDown)) << "its start is not heard yet";
}

// Whether posted events were caught waits only for the readers that catch, and for a batch's
// events or its end; one let go of is waited for no more.
TEST(PostedEventLedger, ThePosterLearnsWhatWasCaughtOnceTheCatchingReadersHeardItsBatches) {
    PostedEventLedger ledger;
    EXPECT_TRUE(ledger.caughtHeardThrough(ledger.lastBatch())) << "nothing can catch";
    const auto listener = ledger.addReader();
    auto catcher = ledger.addReader(0, true);
    ledger.expect(vDown);
    ledger.expect(vUp);
    // Held by number only: the batch's list of readers to tell would keep the catching one.
    const quint64 first = ledger.endBatch().batch;
    EXPECT_EQ(ledger.lastBatch(), first);
    EXPECT_FALSE(ledger.caughtHeardThrough(first));
    // Only the key down was caught; the key up reached its window, so its batch's end tells.
    EXPECT_TRUE(catcher->takeIfPosted(vDown));
    ledger.noteCaught();
    EXPECT_FALSE(ledger.caughtHeardThrough(first));
    catcher->batchEnded(first);
    EXPECT_TRUE(ledger.caughtHeardThrough(first)) << "the other listener is not waited for";
    EXPECT_EQ(listener->awaited(), 2);
    EXPECT_EQ(ledger.caughtCount(), 1u);

    ledger.expect(click);
    const quint64 second = ledger.endBatch().batch;
    EXPECT_FALSE(ledger.caughtHeardThrough(second));
    catcher.reset();
    EXPECT_TRUE(ledger.caughtHeardThrough(second));
}

// The poster and a listener on threads of their own, as the desktop's poster and the tap are:
// every posted event is heard as the program's own exactly once.
TEST(PostedEventLedger, PostingAndHearingOnTwoThreads) {
    PostedEventLedger ledger;
    const auto reader = ledger.addReader();
    constexpr int rounds = 2000;
    std::atomic<int> sent{0};
    std::thread poster([&] {
        for (int i = 0; i < rounds; ++i) {
            ledger.expect(vDown);
            ledger.expect(vUp);
            sent = i + 1;
        }
    });
    int own = 0;
    for (int heard = 0; heard < rounds;) {
        if (sent.load() <= heard) continue;
        own += reader->takeIfPosted(vDown);
        own += reader->takeIfPosted(vUp);
        ++heard;
    }
    poster.join();
    EXPECT_EQ(own, rounds * 2);
    EXPECT_EQ(reader->awaited(), 0);
}

} // namespace
} // namespace ostrel::test
