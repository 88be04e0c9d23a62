// The streaming speech adapter with synthetic buffers, its worker and delivery queues held by
// the test and run step by step.

#include "recording/DictalineStreamingSpeechAdapter.h"

#include "support/runtime/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

using namespace ostrel;

namespace {

using Adapter = DictalineStreamingSpeechAdapter;
using Result = DictalineStreamingSpeechResult;

// Keeps what is posted until the test runs it.
class HeldQueue final : public Executor {
public:
    bool post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        return true;
    }
    bool isCurrent() const override { return false; }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    // Runs every job, and those they post, in order.
    void runAll() {
        while (true) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

Adapter::Buffer buffer(qint64 frames, double rate = 48000, float level = 0.1f) {
    auto b = std::make_shared<AudioBuffer>();
    b->format = AudioFormat{rate, 1, false};
    b->frameLength = frames;
    b->channels = {std::vector<float>(size_t(std::max<qint64>(frames, 0)), level)};
    return b;
}

struct Rig {
    std::shared_ptr<HeldQueue> worker = std::make_shared<HeldQueue>();
    std::shared_ptr<HeldQueue> delivery = std::make_shared<HeldQueue>();
    std::vector<std::vector<Adapter::Buffer>> batches;
    QStringList log; // results and completions as delivered
    std::shared_ptr<Adapter> adapter;
    qint64 cursor = 0;

    explicit Rig(bool streaming = false) {
        const auto onResult = [this](const Result& r) {
            log << QStringLiteral("%1 %2-%3 %4")
                       .arg(r.generation)
                       .arg(r.range.start)
                       .arg(r.range.end)
                       .arg(r.isSpeech ? "speech" : "silence");
        };
        if (streaming) {
            // A model that hears speech everywhere: three windows confirm it.
            auto classifier = std::make_shared<Adapter::StreamingClassifier>(
                [](std::span<const float>, std::span<const float> state) {
                    return SileroVADDetector::Inference{0.9f, std::vector<float>(state.begin(), state.end())};
                });
            adapter = Adapter::make(1, worker, delivery, onResult, {}, classifier);
        } else {
            adapter = Adapter::make(1, worker, delivery, onResult, [this](const std::vector<Adapter::Buffer>& b) {
                batches.push_back(b);
                return true;
            });
        }
    }
    bool submit(qint64 frames = 1024, quint64 generation = 1) {
        const bool queued = adapter->submit(buffer(frames), generation, {cursor, cursor + frames});
        cursor += frames;
        return queued;
    }
    void run() {
        worker->runAll();
        delivery->runAll();
    }
};

} // namespace

TEST(DictalineStreamingSpeechAdapter, TenBuffersMakeOneBatch) {
    Rig rig;
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(rig.submit());
    rig.run();
    EXPECT_TRUE(rig.batches.empty()) << "0.192 s is still pending";
    ASSERT_TRUE(rig.submit());
    rig.run();
    ASSERT_EQ(rig.batches.size(), 1u);
    EXPECT_EQ(rig.batches[0].size(), 10u);
    EXPECT_EQ(rig.log, QStringList{"1 0-10240 speech"});
}

TEST(DictalineStreamingSpeechAdapter, AGapClosesTheBatch) {
    Rig rig;
    rig.submit();
    rig.submit();
    rig.cursor += 500;
    rig.submit();
    rig.run();
    EXPECT_EQ(rig.log, QStringList{"1 0-2048 speech"});
    QList<qint64> completed;
    EXPECT_TRUE(rig.adapter->flush(1, 99, [&](DictalineAudioPoint p) { completed << p.frame; }));
    rig.run();
    EXPECT_EQ(rig.log, (QStringList{"1 0-2048 speech", "1 2548-3572 speech"}));
    EXPECT_EQ(completed, QList<qint64>{99});
}

TEST(DictalineStreamingSpeechAdapter, SubmitRefusesWhatItCannotPlace) {
    struct Case {
        const char* name;
        Adapter::Buffer buffer;
        quint64 generation;
        DictalineAudioRange range;
    };
    const Case cases[] = {
        {"no frames", buffer(0), 1, {0, 0}},
        {"negative start", buffer(1024), 1, {-1, 1023}},
        {"empty range", buffer(1024), 1, {10, 10}},
        {"range of another length", buffer(1024), 1, {0, 1000}},
        {"rate not finite", buffer(1024, std::numeric_limits<double>::infinity()), 1, {0, 1024}},
        {"rate zero", buffer(1024, 0), 1, {0, 1024}},
        {"stale generation", buffer(1024), 2, {0, 1024}},
        {"no buffer", nullptr, 1, {0, 1024}},
    };
    Rig rig;
    for (const Case& c : cases) EXPECT_FALSE(rig.adapter->submit(c.buffer, c.generation, c.range)) << c.name;
    EXPECT_EQ(rig.worker->size(), 0u) << "nothing queued";
}

TEST(DictalineStreamingSpeechAdapter, AResetDropsTheOldGenerationsQueuedResults) {
    Rig rig;
    for (int i = 0; i < 10; ++i) rig.submit();
    rig.worker->runAll();
    EXPECT_EQ(rig.delivery->size(), 1u) << "classified, not yet delivered";
    rig.adapter->reset(1);
    EXPECT_EQ(rig.worker->size(), 0u) << "the current generation: nothing happens";
    rig.adapter->reset(2);
    rig.run();
    EXPECT_TRUE(rig.log.isEmpty());
    EXPECT_FALSE(rig.submit(1024, 1));
    rig.cursor = 0;
    EXPECT_TRUE(rig.submit(1024, 2));

    QList<qint64> completed;
    EXPECT_FALSE(rig.adapter->flush(1, 5, [&](DictalineAudioPoint p) { completed << p.frame; }));
    rig.run();
    EXPECT_TRUE(completed.isEmpty()) << "a stale boundary is never completed";

    // A boundary queued before a reset is dropped with everything else of its generation.
    EXPECT_TRUE(rig.adapter->flush(2, 5, [&](DictalineAudioPoint p) { completed << p.frame; }));
    rig.adapter->reset(3);
    rig.run();
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_TRUE(rig.log.isEmpty());
}

TEST(DictalineStreamingSpeechAdapter, TheStreamingClassifierSettlesAtBoundariesAndAtTheEnd) {
    Rig rig(true);
    for (int i = 0; i < 10; ++i) rig.submit();
    rig.run();
    // 1536 frames a window at 48 kHz: six whole windows, speech from the third on, candidates before.
    EXPECT_EQ(rig.log, QStringList{"1 0-9216 speech"});

    for (int i = 0; i < 2; ++i) rig.submit();
    bool flushed = false;
    auto end = test::startTask([&]() -> QCoro::Task<void> {
        auto flush = rig.adapter->flush();
        co_await std::move(flush);
        flushed = true;
        rig.log << QStringLiteral("flushed");
    });
    EXPECT_FALSE(flushed);
    rig.run();
    test::drainMain();
    ASSERT_TRUE(end->waitFinished());
    EXPECT_EQ(rig.log, (QStringList{"1 0-9216 speech", "1 9216-12288 speech", "flushed"}))
        << "the tail is padded, classified and delivered before the flush returns";
}
