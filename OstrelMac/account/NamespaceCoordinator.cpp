#include "account/NamespaceCoordinator.h"

#include "account/CurrentNamespace.h"
#include "account/NamespaceHistory.h"
#include "account/NamespaceProfileStore.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/StateFileWriter.h"
#include "account/SupabaseManager.h"
#include "account/UserContext.h"
#include "runtime/ContextGuard.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>
#include <utility>

namespace ostrel {

ActivationFailure::ActivationFailure(Case c, std::exception_ptr underlying)
    : Error(QStringLiteral("%1: %2").arg(c == Case::teardown ? QStringLiteral("ActivationFailure.teardown")
                                                             : QStringLiteral("ActivationFailure.make"),
                                         describe(underlying))),
      case_(c), underlying_(std::move(underlying)) {}

namespace {

QCoro::Task<NamespaceCoordinator::ContextPointer> makeDefaultContext(Namespace ns, quint64 generation,
                                                                     std::shared_ptr<SupabaseAuthClient> client) {
    if (ns.kind() == Namespace::Kind::signedOut) co_return std::make_shared<SignedOutContext>(generation);
    co_return std::make_shared<UserContext>(ns, generation, std::move(client));
}

NamespaceCoordinator::Dependencies withDefaults(NamespaceCoordinator::Dependencies d) {
    if (!d.contextFactory) d.contextFactory = makeDefaultContext;
    if (!d.makeBootstrappingContext)
        d.makeBootstrappingContext = [](quint64 generation) {
            return std::make_shared<BootstrappingContext>(generation);
        };
    if (!d.makeInternalErrorContext)
        d.makeInternalErrorContext = [](InternalErrorReason reason, quint64 generation) {
            return std::make_shared<InternalErrorContext>(reason, generation);
        };
    if (!d.supabaseClientProvider) d.supabaseClientProvider = [] { return SupabaseManager::shared().client(); };
    if (!d.sessionStateProvider) d.sessionStateProvider = [] { return SupabaseManager::shared().sessionState(); };
    if (!d.currentUserProvider) d.currentUserProvider = [] { return SupabaseManager::shared().currentUser.get(); };
    return d;
}

// Holds the coordinator weakly: a switch for a coordinator that is gone does nothing.
QCoro::Task<void> runSwitch(QPointer<NamespaceCoordinator> self,
                            std::function<QCoro::Task<void>(NamespaceCoordinator&)> body) {
    if (!self) co_return;
    auto run = body(*self);
    co_await std::move(run);
}

} // namespace

NamespaceCoordinator::NamespaceCoordinator() : NamespaceCoordinator(Dependencies()) {}

NamespaceCoordinator::NamespaceCoordinator(Dependencies dependencies)
    : deps_(withDefaults(std::move(dependencies))), serializer_(deps_.clock),
      identityStateStore_(deps_.identityStateStore ? deps_.identityStateStore : &IdentityStateStore::shared()) {
    installAuthObservers();
    const QPointer<NamespaceCoordinator> self(this);
    spawn([self]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->bootstrap();
        co_await std::move(run);
    });
}

NamespaceCoordinator::~NamespaceCoordinator() {
    for (NotificationToken& token : authObservers_) token.remove();
}

NamespaceCoordinator& NamespaceCoordinator::shared() {
    return ServiceRegistry::instance().resolve<NamespaceCoordinator>(
        [] { return std::make_shared<NamespaceCoordinator>(); });
}

QCoro::Task<void> NamespaceCoordinator::bootstrap() {
    const ContextGuard alive(this);
    if (!currentContext.get()) install(deps_.makeBootstrappingContext(contextGeneration_));

    auto check = deps_.sessionStateProvider();
    const SessionState state = co_await alive(check);

    const bool hasEverLoggedIn =
        deps_.hasEverLoggedInProvider ? deps_.hasEverLoggedInProvider() : identityStateStore_->hasEverLoggedIn();
    const IdentityResolution resolution = identityResolver_.resolve(state, hasEverLoggedIn);
    if (resolution.kind != IdentityResolution::Kind::namespace_ || !resolution.ns) co_return; // stay bootstrapping
    try {
        auto run = activate(*resolution.ns);
        co_await std::move(run);
    } catch (...) {
        logFailure("namespace activation"); // the internal-error context is already installed
    }
}

QCoro::Task<void> NamespaceCoordinator::activate(Namespace ns) {
    const QPointer<NamespaceCoordinator> self(this);
    std::shared_ptr<SupabaseAuthClient> client = deps_.supabaseClientProvider();
    ContextSwitchSerializer::Operation operation = [self, ns, client](CancellationToken) {
        return runSwitch(self, [ns, client](NamespaceCoordinator& c) { return c.performSwitch(ns, client); });
    };

    std::exception_ptr error;
    try {
        auto run = serializer_.enqueue(ns, std::move(operation));
        co_await std::move(run);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    // A switch ended by the program's end is no failure to show.
    if (self && !serializer_.isCancelled()) installInternalErrorContext(internalErrorReason(error));
    std::rethrow_exception(error);
}

void NamespaceCoordinator::endSwitches(Clock::Duration limit) {
    assertMainThread();
    serializer_.cancel();
    runEventsUntil([this] { return !serializer_.hasTailTask(); }, limit, deps_.clock ? *deps_.clock : Clock::shared());
}

QCoro::Task<void> NamespaceCoordinator::performSwitch(Namespace ns, std::shared_ptr<SupabaseAuthClient> client) {
    const ContextGuard alive(this);
    auto retired = awaitRetirements();
    co_await alive(retired);

    ContextPointer old = currentContext.get();
    QObject::disconnect(historyObservation_);
    QObject::disconnect(profileObservation_);
    currentContext.set(nullptr);
    CurrentNamespace::shared().set(std::nullopt);

    if (old) {
        std::exception_ptr failure;
        try {
            auto teardown = old->teardown();
            co_await std::move(teardown);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) throw ActivationFailure(ActivationFailure::Case::teardown, failure);
        old.reset();
    }
    alive.check();

    const quint64 generation = contextGeneration_ + 1;
    ContextPointer context;
    std::exception_ptr failure;
    try {
        auto make = deps_.contextFactory(ns, generation, client);
        context = co_await std::move(make);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw ActivationFailure(ActivationFailure::Case::make, failure);
    alive.check();

    if (const std::optional<QUuid> id = ns.userID(); ns.kind() == Namespace::Kind::user && id) {
        // On record before the account's context opens, and written off the GUI thread.
        IdentityStateStore* identity = identityStateStore_;
        auto remember = [identity, account = *id] { identity->rememberAccount(account); };
        auto remembered = IdentityStateStore::writeQueue().run(remember);
        co_await alive(remembered);
    }
    contextGeneration_ = generation;
    install(std::move(context));

    RecoveryAvailabilityObserver& recovery =
        deps_.recoveryObserver ? *deps_.recoveryObserver : RecoveryAvailabilityObserver::shared();
    auto refresh = recovery.refresh();
    co_await std::move(refresh);
}

void NamespaceCoordinator::install(ContextPointer context) {
    observeHistory(context);
    observeProfile(context);
    CurrentNamespace::shared().set(context ? context->ns() : std::nullopt);
    currentContext.set(context);
    emit activeContextPublisher(context);
}

void NamespaceCoordinator::installInternalErrorContext(InternalErrorReason reason) {
    ContextPointer replaced = currentContext.get();
    if (auto* failed = dynamic_cast<InternalErrorContext*>(replaced.get()); failed && failed->reason() == reason)
        return;
    const quint64 generation = contextGeneration_ + 1;
    ContextPointer context = deps_.makeInternalErrorContext(reason, generation);
    contextGeneration_ = generation;
    install(std::move(context));
    // A switch that overran its limit may still have installed its context: release it properly.
    if (replaced) retire(std::move(replaced));
}

void NamespaceCoordinator::retire(ContextPointer context) {
    retirements_.append(spawn([context = std::move(context)]() -> QCoro::Task<void> {
        try {
            auto teardown = context->teardown();
            co_await std::move(teardown);
        } catch (...) {
            // Already replaced by the internal-error context: nothing more to do.
            logFailure("retired context teardown");
        }
    }));
}

QCoro::Task<void> NamespaceCoordinator::awaitRetirements() {
    const QList<TaskHandle<void>> pending = std::exchange(retirements_, {});
    for (const TaskHandle<void>& task : pending) {
        try {
            auto end = task.value();
            co_await std::move(end);
        } catch (...) {
            logFailure("retired context teardown"); // a retirement never holds up the next switch
        }
    }
}

InternalErrorReason NamespaceCoordinator::internalErrorReason(const std::exception_ptr& error) {
    if (!error) return InternalErrorReason::dirtyTeardown;
    try {
        std::rethrow_exception(error);
    } catch (const ActivationFailure& failure) {
        return internalErrorReason(failure.underlying());
    } catch (const InternalErrorReasonError& reason) {
        return reason.reason();
    } catch (const ContextSwitchError&) {
        return InternalErrorReason::teardownTimeout;
    } catch (const FileWriteError& write) {
        return write.isOutOfSpace() ? InternalErrorReason::diskFull : InternalErrorReason::dirtyTeardown;
    } catch (...) {
        // Any other error counts as a dirty teardown.
    }
    return InternalErrorReason::dirtyTeardown;
}

void NamespaceCoordinator::installAuthObservers() {
    NotificationCenter& center = deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
    const QPointer<NamespaceCoordinator> self(this);
    const auto toUser = [self](const Notification&) {
        spawn([self]() -> QCoro::Task<void> {
            if (!self) co_return;
            const std::optional<AuthUser> user = self->deps_.currentUserProvider();
            if (!user) co_return;
            auto run = activateIgnoringErrors(self, Namespace::user(user->id));
            co_await std::move(run);
        });
    };
    const auto toSignedOut = [self](const Notification&) {
        spawn([self]() -> QCoro::Task<void> {
            auto run = activateIgnoringErrors(self, Namespace::signedOut());
            co_await std::move(run);
        });
    };
    authObservers_ = {
        center.addObserver(SupabaseManager::didRestoreSessionNotification, this, toUser,
                           NotificationCenter::DeliverOn::main),
        center.addObserver(SupabaseManager::didSignInNotification, this, toUser, NotificationCenter::DeliverOn::main),
        center.addObserver(SupabaseManager::didSignOutNotification, this, toSignedOut,
                           NotificationCenter::DeliverOn::main),
        center.addObserver(SupabaseManager::sessionExpiredNotification, this, toSignedOut,
                           NotificationCenter::DeliverOn::main),
    };
}

QCoro::Task<void> NamespaceCoordinator::activateIgnoringErrors(QPointer<NamespaceCoordinator> self, Namespace ns) {
    if (!self) co_return;
    try {
        auto activation = self->activate(ns);
        co_await std::move(activation);
    } catch (...) {
        logFailure("namespace activation"); // activate has installed the internal-error context
    }
}

void NamespaceCoordinator::observeHistory(const ContextPointer& context) {
    QObject::disconnect(historyObservation_);
    historyObservation_ = {};
    if (!context || !context->history()) return;
    historyObservation_ = connect(context->history().get(), &ObservableObject::changed, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit changed(); }, Qt::QueuedConnection);
    });
}

void NamespaceCoordinator::observeProfile(const ContextPointer& context) {
    QObject::disconnect(profileObservation_);
    profileObservation_ = {};
    if (!context || !context->profile()) return;
    profileObservation_ = connect(context->profile().get(), &ObservableObject::changed, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit changed(); }, Qt::QueuedConnection);
    });
}

} // namespace ostrel
