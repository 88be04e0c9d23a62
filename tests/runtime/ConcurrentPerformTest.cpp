#include "runtime/ConcurrentPerform.h"
#include "runtime/Error.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace ostrel::test {
namespace {

TEST(ConcurrentPerform, RunsEveryIterationOnceAndReturnsAfterAll) {
    for (qsizetype iterations : {0, 1, 3, 64}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(iterations));
        concurrentPerform(iterations, [&](qsizetype i) { runs[size_t(i)].fetch_add(1); });
        for (qsizetype i = 0; i < iterations; ++i) EXPECT_EQ(runs[size_t(i)].load(), 1) << iterations << " / " << i;
    }
}

TEST(ConcurrentPerform, RethrowsTheFirstErrorAfterTheStartedBodiesEnd) {
    std::atomic<int> running{0};
    EXPECT_THROW(concurrentPerform(32,
                                   [&](qsizetype i) {
                                       running.fetch_add(1);
                                       QThread::msleep(2);
                                       running.fetch_sub(1);
                                       if (i == 3) throw DecodingError(QStringLiteral("3"), QStringLiteral("bad"));
                                   }),
                 DecodingError);
    EXPECT_EQ(running.load(), 0); // nothing still runs once the call has returned
}

} // namespace
} // namespace ostrel::test
