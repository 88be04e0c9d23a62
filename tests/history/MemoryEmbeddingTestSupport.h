#pragma once
// A namespace with its memory database, a scripted backend and a log, on the manual clock.

#include "account/CurrentNamespace.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/FakeMemoryBackend.h"
#include "history/MemoryTestSupport.h"
#include "history/RecentMemoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestEnvironment.h"

#include <QJsonObject>
#include <QUuid>
#include <chrono>
#include <gtest/gtest.h>

namespace ostrel::test {

inline const QUuid kMemoryUser = QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));
inline const QUuid kOtherUser = QUuid::fromString(QStringLiteral("6F8DAB21-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));

class MemoryPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { CurrentNamespace::shared().set(ns); }

    static ManualClock& clock() { return static_cast<ManualClock&>(Clock::shared()); }

    // Runs the task to its end, moving the clock on in 10 ms steps while giving the pool's
    // database work real time in between.
    template <class F>
    auto drive(F start) {
        auto run = startTask(std::move(start));
        finish(run);
        run->rethrow();
        return run;
    }
    template <class Run>
    static void finish(const Run& run) {
        for (int i = 0; i < 20000; ++i) {
            if (waitUntil([&] { return run->finished; }, std::chrono::milliseconds(2))) break;
            clock().advance(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(run->finished);
    }

    // Memory i, made i seconds after the first: a higher i is newer.
    MemoryPacket packet(int i) const {
        const QString n = QString::number(i);
        return makePacket(QStringLiteral("mem_qa_") + n, QStringLiteral("H") + n,
                          utcDate("2025-03-04T05:06:07Z").addSecs(i));
    }
    QList<MemoryPacket> storePackets(int count) {
        QList<MemoryPacket> list;
        for (int i = 0; i < count; ++i) {
            list << packet(i);
            store.upsert(list.last());
        }
        return list;
    }

    QList<QJsonObject> embedFailures() {
        QList<QJsonObject> out;
        for (const QJsonObject& r : log.records())
            if (r.value(QStringLiteral("event")).toString() == QStringLiteral("memory_embed_failed")) out << r;
        return out;
    }

    Namespace ns = Namespace::user(kMemoryUser);
    RecentMemoryStore store{ns};
    ExactBlobVectorIndex index{ns};
    std::shared_ptr<FakeMemoryBackend> backend = FakeMemoryBackend::install();
    LogCapture log;
};

} // namespace ostrel::test
