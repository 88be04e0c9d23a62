// The four kinds of active context and the user context's teardown.

#include "ProfileTestSupport.h"
#include "account/UserContext.h"
#include "runtime/AsyncChannel.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class ActiveContextTest : public ProfileRootTest {
protected:
    UserContext::Dependencies deps() {
        UserContext::Dependencies d;
        d.currentUser = [] { return std::optional<AuthUser>(); };
        d.profile.userDefaults = defaults.get();
        d.profile.identityStateStore = identity.get();
        d.profile.clock = clock.get();
        d.domainProfile.clock = clock.get();
        return d;
    }
    std::shared_ptr<UserContext> makeUser(const Namespace& ns, quint64 generation, UserContext::FlushAction flush = {},
                                          UserContext::TeardownObserver observer = {}) {
        return std::make_shared<UserContext>(ns, generation, nullptr, nullptr, nullptr, nullptr, std::move(flush),
                                             std::move(observer), deps());
    }
};

QCoro::Task<void> done() { co_return; }
QCoro::Task<void> failWith(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

} // namespace

TEST_F(ActiveContextTest, EachKindNamesItselfAndOwnsItsStores) {
    const auto user = makeUser(Namespace::user(kAccount), 7);
    EXPECT_EQ(user->renderIdentity(), QStringLiteral("user-6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B-7"));
    EXPECT_EQ(user->ns(), Namespace::user(kAccount));
    EXPECT_TRUE(user->history() && user->profile() && user->domainProfile());
    EXPECT_TRUE(QFileInfo(namespaceFolder() + QStringLiteral("/history")).isDir());
    user->profile()->flush();
    EXPECT_TRUE(QFileInfo::exists(namespaceFolder() + QStringLiteral("/profile.json")));
    EXPECT_FALSE(user->urlSession()->isInvalidated());

    // With a history maker installed the context uses it.
    ServiceRegistry::instance().install(std::make_shared<NamespaceHistoryFactory>(NamespaceHistoryFactory{
        [](const Namespace& ns, std::shared_ptr<SandboxedFileAccess>) { return std::make_shared<FakeHistory>(ns); }}));
    const auto preLogin = makeUser(Namespace::preLoginInstall(), 7);
    EXPECT_EQ(preLogin->renderIdentity(), QStringLiteral("pre-login-install-7"));
    ASSERT_TRUE(std::dynamic_pointer_cast<FakeHistory>(preLogin->history()));
    EXPECT_EQ(std::dynamic_pointer_cast<FakeHistory>(preLogin->history())->ns, Namespace::preLoginInstall());
    EXPECT_FALSE(preLogin->profile());
    EXPECT_FALSE(preLogin->domainProfile());

    const SignedOutContext signedOut(7);
    EXPECT_EQ(signedOut.renderIdentity(), QStringLiteral("signed-out-7"));
    EXPECT_EQ(signedOut.ns(), Namespace::signedOut());
    const InternalErrorContext failed(InternalErrorReason::diskFull, 7);
    EXPECT_EQ(failed.renderIdentity(), QStringLiteral("internal-error-diskFull-7"));
    EXPECT_FALSE(failed.ns());
    EXPECT_EQ(BootstrappingContext(7).renderIdentity(), QStringLiteral("bootstrap"));
    EXPECT_EQ(BootstrappingContext(0).renderIdentity(), QStringLiteral("bootstrap"));
    for (const ActiveContext* plain : std::initializer_list<const ActiveContext*>{&signedOut, &failed})
        EXPECT_FALSE(plain->history() || plain->profile() || plain->domainProfile());

    // Their teardown owns nothing and returns at once.
    auto context = std::make_shared<SignedOutContext>(1);
    EXPECT_NO_THROW(test::await(context->teardown()));
}

TEST_F(ActiveContextTest, TeardownCancelsAllTasksThenFlushesThenInvalidates) {
    QStringList log;
    bool flushed = false;
    const auto context = makeUser(
        Namespace::user(kAccount), 1,
        [&] {
            flushed = true;
            return done();
        },
        [&](UserContextTeardownStep step) {
            log << toString(step);
            return done();
        });

    // Two tasks that end only when let go, whatever their tokens say.
    AsyncChannel<int> gate;
    const auto worker = [gate]() -> QCoro::Task<void> { co_await gate.next(); };
    context->addTask(spawn(worker));
    context->addTask(spawn(worker));
    const QList<TaskHandle<void>> tasks = context->tasks();
    drainMain();

    const auto teardown = start(context->teardown());
    drainMain();
    EXPECT_TRUE(tasks[0].isCancelled() && tasks[1].isCancelled()); // both asked before either is awaited
    EXPECT_EQ(log, QStringList{"cancelTasks"});
    EXPECT_TRUE(context->tasks().isEmpty());
    EXPECT_FALSE(teardown->done);

    gate.send(1);
    drainMain();
    EXPECT_FALSE(teardown->done); // still awaiting the second task
    EXPECT_FALSE(flushed);
    gate.send(2);
    ASSERT_TRUE(waitUntil([&] { return teardown->done; }));
    EXPECT_FALSE(teardown->error);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(log, (QStringList{"cancelTasks", "flushPendingWrites", "invalidateURLSession"}));
    EXPECT_TRUE(context->urlSession()->isInvalidated());
}

TEST_F(ActiveContextTest, FailingFlushStopsTeardownAndKeepsTheSession) {
    QStringList log;
    FullDiskWriter full;
    const QString pending = namespaceFolder() + QStringLiteral("/pending.json");
    const auto context = makeUser(
        Namespace::user(kAccount), 1,
        [&] {
            try {
                full.writeAtomically(pending, "{}");
            } catch (...) {
                return failWith(std::current_exception());
            }
            return done();
        },
        [&](UserContextTeardownStep step) {
            log << toString(step);
            return done();
        });
    EXPECT_THROW(test::await(context->teardown()), FileWriteError);
    EXPECT_EQ(log, (QStringList{"cancelTasks", "flushPendingWrites"}));
    EXPECT_FALSE(context->urlSession()->isInvalidated());

    // Without an observer or tasks, teardown flushes and invalidates.
    bool flushed = false;
    const auto plain = makeUser(Namespace::preLoginInstall(), 2, [&] {
        flushed = true;
        return done();
    });
    test::await(plain->teardown());
    EXPECT_TRUE(flushed);
    EXPECT_TRUE(plain->urlSession()->isInvalidated());
}
