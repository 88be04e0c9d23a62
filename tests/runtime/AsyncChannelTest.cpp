#include "runtime/AsyncChannel.h"
#include "runtime/MainActor.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

// Reads the channel to its end, recording values and how it ended.
struct Reader {
    std::vector<int> values;
    std::optional<std::string> error;
    bool done = false;
    bool allOnMain = true;

    QCoro::Task<void> drain(AsyncChannel<int> channel, std::optional<CancellationToken> token = std::nullopt) {
        try {
            for (;;) {
                std::optional<int> v;
                if (token)
                    v = co_await channel.next(*token);
                else
                    v = co_await channel.next();
                allOnMain = allOnMain && isMainThread();
                if (!v) break;
                values.push_back(*v);
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    }
};

TEST(AsyncChannelTest, DeliversBufferedValuesThenEndsOnFinish) {
    AsyncChannel<int> channel;
    channel.send(1);
    channel.send(2);
    Reader reader;
    reader.drain(channel);
    EXPECT_EQ(reader.values, (std::vector<int>{1, 2})); // no suspension while values wait
    channel.send(3);
    channel.finish();
    EXPECT_FALSE(channel.send(4));
    EXPECT_TRUE(test::waitUntil([&] { return reader.done; }));
    EXPECT_EQ(reader.values, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(reader.error);
}

TEST(AsyncChannelTest, AFinishErrorComesAfterTheValuesAndOnlyOnce) {
    AsyncChannel<int> channel;
    channel.send(1);
    channel.finish(std::make_exception_ptr(std::runtime_error("mic lost")));
    channel.finish(); // the first finish wins
    Reader reader;
    reader.drain(channel);
    EXPECT_EQ(reader.values, (std::vector<int>{1}));
    EXPECT_EQ(reader.error, std::optional<std::string>("mic lost"));

    Reader later;
    later.drain(channel);
    EXPECT_TRUE(later.done);
    EXPECT_FALSE(later.error);

    // A consumer already waiting gets the error too.
    AsyncChannel<int> idle;
    Reader waiting;
    waiting.drain(idle);
    idle.finish(std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_TRUE(test::waitUntil([&] { return waiting.done; }));
    EXPECT_EQ(waiting.error, std::optional<std::string>("gone"));
}

TEST(AsyncChannelTest, ValuesFromAnotherThreadArriveInOrderOnTheAwaitingThread) {
    AsyncChannel<int> channel;
    Reader reader;
    reader.drain(channel);
    std::thread producer([channel] {
        for (int i = 0; i < 2000; ++i) channel.send(i);
        channel.finish();
    });
    EXPECT_TRUE(test::waitUntil([&] { return reader.done; }));
    producer.join();
    ASSERT_EQ(reader.values.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(reader.values[i], i);
    EXPECT_TRUE(reader.allOnMain);
}

TEST(AsyncChannelTest, KeepNewestDropsTheOldestValues) {
    AsyncChannel<int> channel(AsyncChannel<int>::Buffering::newest(2));
    for (int i = 1; i <= 5; ++i) channel.send(i);
    channel.finish();
    Reader reader;
    reader.drain(channel);
    EXPECT_EQ(reader.values, (std::vector<int>{4, 5}));
}

TEST(AsyncChannelTest, CancellingAWaitEndsItWithoutClosingTheChannel) {
    AsyncChannel<int> channel;
    CancellationToken token;
    Reader reader;
    reader.drain(channel, token);
    test::drainMain();
    EXPECT_FALSE(reader.done);
    token.cancel();
    EXPECT_TRUE(test::waitUntil([&] { return reader.done; }));
    EXPECT_FALSE(channel.isFinished());

    channel.send(9); // not lost to the cancelled waiter
    Reader next;
    next.drain(channel);
    EXPECT_EQ(next.values, (std::vector<int>{9}));
    channel.finish();
    EXPECT_TRUE(test::waitUntil([&] { return next.done; }));
}

} // namespace
