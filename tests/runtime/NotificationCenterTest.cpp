#include "runtime/NotificationCenter.h"

#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace ostrel;
using ostrel::test::drainMain;
using ostrel::test::waitUntil;

namespace {
const QString kName = QStringLiteral("com.ostrel.sessionExpired");
QThread* mainThread() { return QCoreApplication::instance()->thread(); }
} // namespace

TEST(NotificationCenter, DeliversOnThePostingThreadOrOnMain) {
    NotificationCenter center;
    QObject context;
    QObject sender;
    std::atomic<QThread*> postingSeen{nullptr};
    std::atomic<QThread*> mainSeen{nullptr};
    std::atomic<int> postingCalls{0};
    QVariantMap info;
    QObject* senderSeen = nullptr;
    center.addObserver(kName, &context, [&](const Notification& n) {
        postingSeen = QThread::currentThread();
        ++postingCalls;
        if (QThread::currentThread() == mainThread()) {
            info = n.userInfo;
            senderSeen = n.object.data();
        }
    });
    center.addObserver(
        kName, &context, [&](const Notification&) { mainSeen = QThread::currentThread(); },
        NotificationCenter::DeliverOn::main);
    center.addObserver(QStringLiteral("other"), &context, [&](const Notification&) { ADD_FAILURE(); });

    QThread* worker = nullptr;
    std::thread t([&] {
        worker = QThread::currentThread();
        center.post(kName);
        EXPECT_EQ(postingCalls.load(), 1);   // synchronous on the poster
        EXPECT_EQ(mainSeen.load(), nullptr); // queued for main, not run here
    });
    t.join();
    EXPECT_EQ(postingSeen.load(), worker);
    ASSERT_TRUE(waitUntil([&] { return mainSeen.load() != nullptr; }));
    EXPECT_EQ(mainSeen.load(), mainThread());

    // Posted on main, a main observer runs at once, in order with the others.
    mainSeen = nullptr;
    center.post(kName, &sender, {{QStringLiteral("reason"), QStringLiteral("expired")}});
    EXPECT_EQ(mainSeen.load(), mainThread());
    EXPECT_EQ(postingSeen.load(), mainThread());
    EXPECT_EQ(info.value(QStringLiteral("reason")).toString(), QStringLiteral("expired"));
    EXPECT_EQ(senderSeen, &sender);
}

TEST(NotificationCenter, NoCallAfterTheContextDies) {
    NotificationCenter center;
    int direct = 0;
    int queued = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver(kName, context.get(), [&](const Notification&) { ++direct; });
    center.addObserver(
        kName, context.get(), [&](const Notification&) { ++queued; }, NotificationCenter::DeliverOn::main);
    std::thread([&] { center.post(kName); }).join(); // main delivery queued...
    EXPECT_EQ(direct, 1);
    context.reset(); // ...and the context dies before it runs
    drainMain();
    EXPECT_EQ(queued, 0);
    center.post(kName);
    EXPECT_EQ(direct, 1);

    // An observer without a context lives until its token is removed, even after the center goes.
    int free = 0;
    NotificationToken token;
    {
        NotificationCenter local;
        token = local.addObserver(kName, nullptr, [&](const Notification&) { ++free; });
        local.post(kName);
        token.remove();
        token.remove();
        local.post(kName);
    }
    token.remove(); // center gone: harmless
    EXPECT_EQ(free, 1);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
    NotificationCenter center;
    QObject context;
    QStringList calls;
    NotificationToken first, second, third;
    first = center.addObserver(kName, &context, [&](const Notification&) {
        calls << "first";
        first.remove();                // itself
        center.removeObserver(second); // one not yet called for this post
    });
    second = center.addObserver(kName, &context, [&](const Notification&) { calls << "second"; });
    third = center.addObserver(kName, &context, [&](const Notification&) {
        calls << "third";
        throw std::runtime_error("observer failure"); // contained, delivery goes on
    });
    center.addObserver(kName, &context, [&](const Notification&) { calls << "fourth"; });
    center.post(kName);
    center.post(kName);
    EXPECT_EQ(calls, (QStringList{"first", "third", "fourth", "third", "fourth"}));

    // A context destroyed by an observer stops the rest of its own observations at once.
    auto doomed = std::make_unique<QObject>();
    int afterDeath = 0;
    center.addObserver(QStringLiteral("x"), doomed.get(), [&](const Notification&) { doomed.reset(); });
    center.addObserver(QStringLiteral("x"), doomed.get(), [&](const Notification&) { ++afterDeath; });
    center.post(QStringLiteral("x"));
    EXPECT_EQ(afterDeath, 0);
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsAreSafe) {
    NotificationCenter center;
    QObject context;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    // Residents keep the list the poster walks longer than one entry while it is edited.
    std::vector<NotificationToken> residents;
    for (int i = 0; i < 3; ++i) residents.push_back(center.addObserver(kName, &context, [](const Notification&) {}));
    std::thread poster([&] {
        while (!stop) center.post(kName);
    });
    for (int i = 0; i < 500; ++i) {
        auto token = center.addObserver(kName, &context, [&](const Notification&) { ++calls; });
        token.remove();
    }
    auto kept = center.addObserver(kName, &context, [&](const Notification&) { ++calls; });
    EXPECT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    stop = true;
    poster.join();
}
