// The namespace coordinator: launch, switches on sign-in notifications, failures and their
// internal-error contexts, store change relays, and the count of pending recoveries.

#include "account/NamespaceCoordinator.h"
#include "ProfileTestSupport.h"
#include "account/CurrentNamespace.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/SupabaseManager.h"
#include "account/UserContext.h"
#include "runtime/AsyncChannel.h"
#include "support/runtime/HeldDisk.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;
using ContextPointer = NamespaceCoordinator::ContextPointer;

namespace {

AuthUser signedIn(const QUuid& id) {
    AuthUser u;
    u.id = id;
    u.email = QStringLiteral("ada@example.org");
    return u;
}

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}
QCoro::Task<void> nothing() { co_return; }

QCoro::Task<ContextPointer> realContext(Namespace ns, quint64 generation, UserContext::Dependencies deps,
                                        UserContext::FlushAction flush) {
    if (ns.kind() == Namespace::Kind::signedOut) co_return std::make_shared<SignedOutContext>(generation);
    co_return std::make_shared<UserContext>(ns, generation, nullptr, nullptr, nullptr, nullptr, flush,
                                            UserContext::TeardownObserver(), deps);
}

class NamespaceCoordinatorTest : public ProfileRootTest {
protected:
    void SetUp() override {
        ProfileRootTest::SetUp();
        ServiceRegistry::instance().install(std::make_shared<NamespaceHistoryFactory>(
            NamespaceHistoryFactory{[](const Namespace& ns, std::shared_ptr<SandboxedFileAccess>) {
                return std::make_shared<FakeHistory>(ns);
            }}));
        RecoveryAvailabilityObserver::Dependencies r;
        r.identityStateStore = identity.get();
        r.isAuthenticated = [this] { return currentUser.has_value(); };
        r.loadEntries = [this] { return ready(entries); };
        recovery = std::make_unique<RecoveryAvailabilityObserver>(r);
    }
    void TearDown() override {
        drainMain();
        coordinator.reset();
        ProfileRootTest::TearDown();
    }

    UserContext::Dependencies contextDeps() {
        UserContext::Dependencies d;
        d.currentUser = [this] { return currentUser; };
        d.profile.userDefaults = defaults.get();
        d.profile.identityStateStore = identity.get();
        d.profile.clock = clock.get();
        d.domainProfile.clock = clock.get();
        return d;
    }

    void launch() {
        published.clear();
        sawNone = false;
        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [this](Namespace ns, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            if (factory) return factory(ns, generation);
            return realContext(ns, generation, contextDeps(), flush);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [this] { return ready(session); };
        d.currentUserProvider = [this] { return currentUser; };
        d.identityStateStore = identity.get();
        d.recoveryObserver = recovery.get();
        d.center = &center;
        d.clock = clock.get();
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        QObject::connect(coordinator.get(), &NamespaceCoordinator::activeContextPublisher, coordinator.get(),
                         [this](const ContextPointer& c) { published.append(c); });
        coordinator->currentContext.subscribe(coordinator.get(), [this](const ContextPointer& c) { sawNone |= !c; });
        drainMain();
    }

    ContextPointer current() const { return coordinator->currentContext.get(); }
    QString currentIdentity() const { return current() ? current()->renderIdentity() : QStringLiteral("<none>"); }
    bool settleOn(const QString& renderIdentity) {
        // Settled means installed and the switch finished: a request made while the switch is
        // still pending for the same namespace joins it instead of running again.
        return waitUntil(
            [&] { return currentIdentity() == renderIdentity && !coordinator->serializer().hasTailTask(); },
            std::chrono::milliseconds(10000));
    }
    static QString userIdentity(quint64 generation) {
        return QStringLiteral("user-6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B-") + QString::number(generation);
    }
    // A sign-in whose account opens once `gate` is sent to.
    void signInHeldAt(AsyncChannel<int> gate);
    InternalErrorReason currentReason() const {
        auto failed = std::dynamic_pointer_cast<InternalErrorContext>(current());
        EXPECT_TRUE(failed) << currentIdentity().toStdString();
        return failed ? failed->reason() : InternalErrorReason::dirtyTeardown;
    }

    NotificationCenter center;
    SessionState session = SessionState::missing();
    std::optional<AuthUser> currentUser;
    QList<RecoveryEntry> entries;
    std::function<QCoro::Task<ContextPointer>(Namespace, quint64)> factory;
    UserContext::FlushAction flush;
    std::unique_ptr<RecoveryAvailabilityObserver> recovery;
    std::unique_ptr<NamespaceCoordinator> coordinator;
    QList<ContextPointer> published;
    bool sawNone = false;
};

QCoro::Task<ContextPointer> after(AsyncChannel<int> gate, ContextPointer context) {
    co_await gate.next();
    co_return context;
}

void NamespaceCoordinatorTest::signInHeldAt(AsyncChannel<int> gate) {
    factory = [this, gate](Namespace ns, quint64 generation) {
        if (ns.kind() != Namespace::Kind::user) return realContext(ns, generation, contextDeps(), {});
        return after(gate, std::make_shared<UserContext>(ns, generation, nullptr, nullptr, nullptr, nullptr,
                                                         UserContext::FlushAction(), UserContext::TeardownObserver(),
                                                         contextDeps()));
    };
    currentUser = signedIn(kAccount);
    center.post(SupabaseManager::didSignInNotification);
    drainMain();
}

QCoro::Task<ContextPointer> failAfter(AsyncChannel<int> gate, std::exception_ptr error) {
    co_await gate.next();
    std::rethrow_exception(error);
}

} // namespace

TEST_F(NamespaceCoordinatorTest, WithoutNetworkTheBootstrapContextStaysUntilARestore) {
    session = SessionState::networkError(std::make_exception_ptr(Error("offline")));
    launch();
    ASSERT_TRUE(std::dynamic_pointer_cast<BootstrappingContext>(current()));
    EXPECT_EQ(currentIdentity(), QStringLiteral("bootstrap"));
    EXPECT_EQ(coordinator->contextGeneration(), 0u);

    currentUser = signedIn(kAccount);
    center.post(SupabaseManager::didRestoreSessionNotification);
    ASSERT_TRUE(settleOn(userIdentity(1)));
    EXPECT_EQ(coordinator->contextGeneration(), 1u);
    EXPECT_EQ(current()->ns(), Namespace::user(kAccount));
    EXPECT_EQ(identity->read().knownAccountIDs, QStringList{QStringLiteral("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")});
    EXPECT_EQ(published.size(), 2);
    EXPECT_FALSE(published.contains(nullptr));
    EXPECT_TRUE(sawNone); // observers of currentContext see the switch in progress
}

TEST_F(NamespaceCoordinatorTest, FreshInstallOpensPreLoginAndARelaunchAfterSignOutOpensSignedOut) {
    launch();
    ASSERT_TRUE(settleOn(QStringLiteral("pre-login-install-1")));
    EXPECT_FALSE(current()->profile());

    currentUser = signedIn(kAccount);
    center.post(SupabaseManager::didSignInNotification);
    ASSERT_TRUE(settleOn(userIdentity(2)));
    EXPECT_TRUE(current()->profile());
    EXPECT_EQ(CurrentNamespace::shared().get(), Namespace::user(kAccount)); // readable off the main thread
    // The same account again rebuilds its context and records it only once.
    center.post(SupabaseManager::didSignInNotification);
    ASSERT_TRUE(settleOn(userIdentity(3)));
    EXPECT_EQ(identity->read().knownAccountIDs.size(), 1);

    currentUser.reset();
    center.post(SupabaseManager::sessionExpiredNotification);
    ASSERT_TRUE(settleOn(QStringLiteral("signed-out-4")));
    EXPECT_EQ(CurrentNamespace::shared().get(), Namespace::signedOut());
    // A sign-in notification without a signed-in user changes nothing.
    center.post(SupabaseManager::didSignInNotification);
    drainMain();
    EXPECT_EQ(currentIdentity(), QStringLiteral("signed-out-4"));
    EXPECT_EQ(coordinator->contextGeneration(), 4u);

    coordinator.reset();
    launch();
    ASSERT_TRUE(settleOn(QStringLiteral("signed-out-1")));
}

// The account signing in is put on record off the GUI thread, and its context opens only once it is.
TEST_F(NamespaceCoordinatorTest, AnAccountIsOnRecordBeforeItsContextOpens) {
    launch();
    ASSERT_TRUE(settleOn(QStringLiteral("pre-login-install-1")));
    currentUser = signedIn(kAccount);
    {
        HeldDisk disk(QFileInfo(identity->identityStateURL()).absolutePath());
        center.post(SupabaseManager::didSignInNotification);
        ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0 || !disk.syncedOnGuiThread().isEmpty(); },
                              std::chrono::seconds(20)));
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
        drainMain();
        EXPECT_EQ(currentIdentity(), QStringLiteral("<none>"));
        EXPECT_TRUE(identity->read().knownAccountIDs.isEmpty());
    }
    ASSERT_TRUE(settleOn(userIdentity(2)));
    EXPECT_EQ(identity->read().knownAccountIDs, QStringList{QStringLiteral("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")});
}

TEST_F(NamespaceCoordinatorTest, SignOutWhileAnAccountOpensQueuesBehindIt) {
    session = SessionState::networkError(std::make_exception_ptr(Error("offline")));
    launch();
    AsyncChannel<int> gate;
    signInHeldAt(gate);
    EXPECT_FALSE(current());
    EXPECT_FALSE(CurrentNamespace::shared().get()) << "none is current while a switch runs";
    currentUser.reset();
    center.post(SupabaseManager::didSignOutNotification);
    drainMain();
    gate.send(0);
    ASSERT_TRUE(settleOn(QStringLiteral("signed-out-2")));
    ASSERT_EQ(published.size(), 3);
    EXPECT_EQ(published[1]->renderIdentity(), userIdentity(1));
}

TEST_F(NamespaceCoordinatorTest, FailuresMapToTheReasonTheyStandFor) {
    const auto wrapped = [](ActivationFailure::Case c, auto error) {
        return std::make_exception_ptr(ActivationFailure(c, std::make_exception_ptr(error)));
    };
    const std::pair<std::exception_ptr, InternalErrorReason> cases[] = {
        {wrapped(ActivationFailure::Case::teardown, FileWriteError::outOfSpace("/x")), InternalErrorReason::diskFull},
        {wrapped(ActivationFailure::Case::teardown, FileWriteError(FileWriteError::Case::noPermission, "/x", "denied")),
         InternalErrorReason::dirtyTeardown},
        {wrapped(ActivationFailure::Case::make, InternalErrorReasonError(InternalErrorReason::migrationFailure)),
         InternalErrorReason::migrationFailure},
        {wrapped(ActivationFailure::Case::make, Error("anything")), InternalErrorReason::dirtyTeardown},
        {std::make_exception_ptr(ContextSwitchError()), InternalErrorReason::teardownTimeout},
        {std::make_exception_ptr(std::runtime_error("not ours")), InternalErrorReason::dirtyTeardown},
    };
    for (const auto& [error, reason] : cases)
        EXPECT_EQ(NamespaceCoordinator::internalErrorReason(error), reason) << describe(error).toStdString();

    // A user context whose pending writes meet a full disk cannot be left cleanly.
    FullDiskWriter full;
    const QString pending = namespaceFolder() + QStringLiteral("/pending.json");
    flush = [&full, pending]() -> QCoro::Task<void> {
        full.writeAtomically(pending, "{}");
        co_return;
    };
    currentUser = signedIn(kAccount);
    session = SessionState::authenticated(*currentUser);
    launch();
    ASSERT_TRUE(settleOn(userIdentity(1)));
    center.post(SupabaseManager::didSignOutNotification);
    ASSERT_TRUE(settleOn(QStringLiteral("internal-error-diskFull-2")));
    EXPECT_EQ(coordinator->contextGeneration(), 2u);
}

TEST_F(NamespaceCoordinatorTest, AFailureRepeatedOnlyByTheChainInstallsOneErrorContext) {
    session = SessionState::networkError(std::make_exception_ptr(Error("offline")));
    launch();
    AsyncChannel<int> gate;
    factory = [gate](Namespace, quint64) { return failAfter(gate, std::make_exception_ptr(Error("cannot open"))); };
    currentUser = signedIn(kAccount);
    center.post(SupabaseManager::didSignInNotification);
    drainMain();
    center.post(SupabaseManager::didSignOutNotification); // chained behind the failing switch
    drainMain();
    gate.send(0);
    ASSERT_TRUE(settleOn(QStringLiteral("internal-error-dirtyTeardown-1")));
    drainMain();
    EXPECT_EQ(coordinator->contextGeneration(), 1u);
    EXPECT_EQ(published.size(), 2); // bootstrap, one error context

    // A switch that runs and fails the same way again replaces it with the next generation.
    center.post(SupabaseManager::didSignOutNotification);
    drainMain();
    gate.send(1);
    ASSERT_TRUE(settleOn(QStringLiteral("internal-error-dirtyTeardown-2")));
}

TEST_F(NamespaceCoordinatorTest, ContextInstalledAfterTheTimeLimitIsTornDownWhenReplaced) {
    session = SessionState::networkError(std::make_exception_ptr(Error("offline")));
    launch();
    std::shared_ptr<UserContext> late;
    bool flushed = false;
    factory = [&](Namespace ns, quint64 generation) {
        late = std::make_shared<UserContext>(
            ns, generation, nullptr, nullptr, nullptr, nullptr,
            [&flushed] {
                flushed = true;
                return nothing();
            },
            UserContext::TeardownObserver(), contextDeps());
        late->addTask(spawn([clock = clock](CancellationToken token) -> QCoro::Task<void> {
            co_await clock->sleep(std::chrono::hours(1), token);
        }));
        // Opening this account ignores cancellation and takes 11 s.
        return [](std::shared_ptr<ManualClock> clock, ContextPointer context) -> QCoro::Task<ContextPointer> {
            co_await clock->sleep(11s);
            co_return context;
        }(clock, late);
    };
    currentUser = signedIn(kAccount);
    center.post(SupabaseManager::didSignInNotification);
    drainMain();
    clock->advance(10s);
    EXPECT_FALSE(current());
    clock->advance(1s);
    ASSERT_TRUE(settleOn(QStringLiteral("internal-error-teardownTimeout-2")));
    ASSERT_TRUE(late);
    EXPECT_EQ(published[1], late); // it was installed before the limit was reported
    ASSERT_TRUE(waitUntil([&] { return late->urlSession()->isInvalidated(); }));
    EXPECT_TRUE(flushed);
    EXPECT_TRUE(late->tasks().isEmpty());

    // The next switch starts from the error context as usual.
    factory = nullptr;
    currentUser.reset();
    center.post(SupabaseManager::didSignOutNotification);
    ASSERT_TRUE(settleOn(QStringLiteral("signed-out-3")));
}

TEST_F(NamespaceCoordinatorTest, StoreChangesRedrawTheCoordinatorOnALaterTurn) {
    currentUser = signedIn(kAccount);
    session = SessionState::authenticated(*currentUser);
    launch();
    ASSERT_TRUE(settleOn(userIdentity(1)));
    drainMain();
    int redraws = 0;
    QObject::connect(coordinator.get(), &ObservableObject::changed, coordinator.get(), [&] { ++redraws; });

    const ContextPointer context = current();
    context->profile()->update(QStringLiteral("Ada"));
    EXPECT_EQ(redraws, 0);
    drainMain();
    EXPECT_EQ(redraws, 1);
    emit context->history()->changed();
    drainMain();
    EXPECT_EQ(redraws, 2);
}

TEST_F(NamespaceCoordinatorTest, PendingRecoveriesCountOnlyOnLegacyInstallsWhileSignedIn) {
    const auto entry = [](const char* id, qint64 items, RecoveryPromptState state) {
        RecoveryEntry e;
        e.id = QString::fromLatin1(id);
        e.itemCount = items;
        e.promptState = state;
        e.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        return e;
    };
    entries = {entry("a", 3, RecoveryPromptState::pending), entry("b", 0, RecoveryPromptState::pending),
               entry("c", 2, RecoveryPromptState::claimed), entry("d", 1, RecoveryPromptState::deferred)};
    int announcements = 0;
    QObject::connect(recovery.get(), &ObservableObject::changed, recovery.get(), [&] { ++announcements; });

    struct Case {
        const char* stateFile;
        bool signedIn;
        qint64 count;
    };
    const Case cases[] = {
        {R"({"knownAccountIDs":[]})", true, 0},
        {R"({"knownAccountIDs":[],"isLegacyInstall":false})", true, 0},
        {R"({"knownAccountIDs":[],"isLegacyInstall":true})", false, 0},
        {R"({"knownAccountIDs":[],"isLegacyInstall":true})", true, 2},
        {R"({"knownAccountIDs":[],"isLegacyInstall":true})", true, 2},
    };
    for (const Case& c : cases) {
        writeFile(identity->identityStateURL(), c.stateFile);
        currentUser = c.signedIn ? std::optional(signedIn(kAccount)) : std::nullopt;
        const int before = announcements;
        test::await(recovery->refresh());
        EXPECT_EQ(recovery->pendingRecoveryCount.get(), c.count) << c.stateFile;
        EXPECT_EQ(announcements, before + 1); // also when the count stays the same
    }
}

TEST_F(NamespaceCoordinatorTest, RecoveryEntriesSortNewestFirstByItemTimeElseCreation) {
    const auto at = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(1700000000 + s, Qt::UTC); };
    const auto entry = [&](const char* id, std::optional<qint64> last, qint64 created) {
        RecoveryEntry e;
        e.id = QString::fromLatin1(id);
        if (last) e.lastItemTimestamp = at(*last);
        e.createdAt = at(created);
        return e;
    };
    QList<RecoveryEntry> list = {entry("old", 10, 500), entry("tie-1", 20, 0), entry("created-only", std::nullopt, 30),
                                 entry("tie-2", 20, 900)};
    sortRecoveryEntriesByRecency(list);
    QStringList order;
    for (const RecoveryEntry& e : list) order << e.id;
    EXPECT_EQ(order, (QStringList{"created-only", "tie-1", "tie-2", "old"}));
}

// The program's loop stops while an account opens and a sign-out waits behind it: ending the
// switches lets the running one finish, never runs the one behind it, stops the time limit and
// shows no failure, so no coroutine of theirs stays suspended.
TEST_F(NamespaceCoordinatorTest, EndingTheSwitchesAtTheQuitLetsThemUnwind) {
    session = SessionState::networkError(std::make_exception_ptr(Error("offline")));
    launch();
    AsyncChannel<int> gate;
    signInHeldAt(gate);
    currentUser.reset();
    center.post(SupabaseManager::didSignOutNotification);
    drainMain();
    ASSERT_EQ(clock->pendingTimerCount(), 1u) << "the running switch's time limit";
    gate.send(0); // its resumption waits for a loop that has stopped

    coordinator->endSwitches(std::chrono::seconds(5));
    EXPECT_FALSE(coordinator->serializer().hasTailTask());
    EXPECT_EQ(clock->pendingTimerCount(), 0u);
    EXPECT_EQ(currentIdentity(), userIdentity(1));
    EXPECT_EQ(published.size(), 2) << "the sign-out never ran, and no failure was installed";
}
