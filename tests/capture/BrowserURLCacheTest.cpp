// The browser address cache: served while fresh, refreshed in the background, never stored
// under a window that lost the front, bounded.

#include "capture/BrowserURLCache.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

class BrowserURLCacheTest : public ::testing::Test {
protected:
    void answer(const QString& output, Clock::Duration latency = Clock::Duration::zero()) {
        desktop().setScriptAnswer(AutomationPurpose::browserTabURL, {AutomationResult::Status::succeeded, output, {}},
                                  {}, latency);
    }
    void settle(BrowserURLCache::Key key) {
        ASSERT_TRUE(test::waitUntil([&] { return !cache.isInFlight(key); }));
    }
    std::atomic<bool> front{true};
    BrowserURLCache cache{[this](const BrowserURLCache::Key&) { return front.load(); }};
    const QString chrome = u"com.google.Chrome"_qs;
};

TEST_F(BrowserURLCacheTest, ServedFreshRefreshedWhenAgeingAndGoneWhenStale) {
    // The first answer is held until the clock moves, so the second ask meets the fetch in flight.
    answer(u"https://example.com/a"_qs, 100ms);
    EXPECT_FALSE(cache.url(chrome, 7, 100));
    EXPECT_FALSE(cache.url(chrome, 7, 100)); // one fetch for both
    ASSERT_TRUE(test::waitUntil([] { return SimDesktop::waitingWorkerCount() > 0; }));
    clock().advance(100ms);
    settle({7, 100});
    EXPECT_EQ(desktop().scriptsRun().size(), 1);
    EXPECT_EQ(desktop().scriptsRun()[0].source,
              u"tell application \"Google Chrome\" to return URL of active tab of front window"_qs);

    clock().advance(500ms);
    EXPECT_EQ(cache.url(chrome, 7, 100), u"https://example.com/a"_qs);
    EXPECT_FALSE(cache.isInFlight({7, 100}));
    clock().advance(500ms);
    answer(u"https://example.com/b"_qs);
    EXPECT_EQ(cache.url(chrome, 7, 100), u"https://example.com/a"_qs);
    settle({7, 100});
    clock().advance(4s);
    EXPECT_FALSE(cache.url(chrome, 7, 100));
    settle({7, 100});
    EXPECT_EQ(cache.url(chrome, 7, 100), u"https://example.com/b"_qs);
}

TEST_F(BrowserURLCacheTest, OnlyAddressesAreKeptAndOnlyForTheFrontWindow) {
    EXPECT_EQ(BrowserURLCache::script(u"com.apple.SAFARI"_qs),
              u"tell application \"Safari\" to return URL of front document"_qs);
    EXPECT_FALSE(cache.url(u"org.mozilla.firefox"_qs, 7, 100));
    EXPECT_FALSE(cache.url(std::nullopt, 7, 100));
    EXPECT_TRUE(desktop().scriptsRun().isEmpty());

    answer(u"missing value"_qs);
    cache.url(chrome, 7, 100);
    settle({7, 100});
    EXPECT_EQ(cache.size(), 1);
    EXPECT_FALSE(cache.url(chrome, 7, 100)); // an entry without an address

    // The user moved to another program before the answer came.
    answer(u"file:///tmp/page.html"_qs);
    front = false;
    cache.url(chrome, 7, 101);
    settle({7, 101});
    EXPECT_EQ(cache.ownerChangedCount(), 1);
    EXPECT_EQ(cache.size(), 1);
    front = true;
    cache.url(chrome, 7, 101);
    settle({7, 101});
    EXPECT_EQ(cache.url(chrome, 7, 101), u"file:///tmp/page.html"_qs);
}

TEST_F(BrowserURLCacheTest, TheOldestEntryGoesWhenTheSixtyFifthIsStored) {
    answer(u"https://example.com"_qs);
    for (quint32 w = 0; w < 65; ++w) {
        cache.url(chrome, 7, w);
        settle({7, w});
        clock().advance(10ms);
    }
    EXPECT_EQ(cache.size(), 64);
    EXPECT_FALSE(cache.isInFlight({7, 0}));
    // The first window's entry was cut: asking again starts a fetch.
    EXPECT_FALSE(cache.url(chrome, 7, 0));
    settle({7, 0});
}

} // namespace
} // namespace ostrel
