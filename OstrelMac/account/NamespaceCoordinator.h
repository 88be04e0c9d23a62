#pragma once
// The one owner of the active context. At launch it installs the bootstrapping context, waits
// for the restored sign-in state and opens the namespace it resolves to; afterwards every
// sign-in, restore, sign-out and session expiry becomes a switch, run one at a time through the
// ContextSwitchSerializer. A failed or overlong switch ends in an InternalErrorContext.
//
// Published three ways: currentContext (none while a switch runs), activeContextPublisher
// (every installed context, in order, never none) and contextGeneration (raised by one for
// every installed user, signed-out or internal-error context). Work that may outlive its
// context records the generation and drops its result when it has changed.
//
// A context replaced by the internal-error context is still torn down, before the next switch
// starts. Main thread only.

#include "account/ActiveContext.h"
#include "account/AuthModels.h"
#include "account/ContextSwitchSerializer.h"
#include "account/IdentityState.h"
#include "account/SessionState.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class RecoveryAvailabilityObserver;
class SupabaseAuthClient;

// A switch failed: the old context's teardown, or building the new one.
class ActivationFailure : public Error {
public:
    enum class Case { teardown, make };
    ActivationFailure(Case c, std::exception_ptr underlying);
    Case errorCase() const { return case_; }
    const std::exception_ptr& underlying() const { return underlying_; }

private:
    Case case_;
    std::exception_ptr underlying_;
};

class NamespaceCoordinator : public ObservableObject {
    Q_OBJECT
public:
    using ContextPointer = std::shared_ptr<ActiveContext>;
    using ContextFactory =
        std::function<QCoro::Task<ContextPointer>(Namespace, quint64, std::shared_ptr<SupabaseAuthClient>)>;

    // Unset members are the running application's defaults.
    struct Dependencies {
        ContextFactory contextFactory;
        std::function<ContextPointer(quint64)> makeBootstrappingContext;
        std::function<ContextPointer(InternalErrorReason, quint64)> makeInternalErrorContext;
        std::function<std::shared_ptr<SupabaseAuthClient>()> supabaseClientProvider;
        std::function<QCoro::Task<SessionState>()> sessionStateProvider;
        std::function<bool()> hasEverLoggedInProvider;
        // The user the sign-in notifications refer to (SupabaseManager's current user).
        std::function<std::optional<AuthUser>()> currentUserProvider;
        IdentityStateStore* identityStateStore = nullptr;
        RecoveryAvailabilityObserver* recoveryObserver = nullptr;
        NotificationCenter* center = nullptr;
        Clock* clock = nullptr; // the serializer's time limit
    };

    // Registers the four sign-in observers and starts the launch sequence on a later turn.
    explicit NamespaceCoordinator(Dependencies dependencies);
    NamespaceCoordinator();
    ~NamespaceCoordinator() override;

    static NamespaceCoordinator& shared();

    Published<ContextPointer> currentContext{this, nullptr};
    quint64 contextGeneration() const { return contextGeneration_; }
    ContextSwitchSerializer& serializer() { return serializer_; }

    // Switches to `ns` through the serializer; on failure installs the internal-error context
    // for the failure and rethrows.
    QCoro::Task<void> activate(Namespace ns);

    // At the program's end, once its loop has stopped: cancels the switches (see
    // ContextSwitchSerializer::cancel) and runs the loop until they have unwound, at most `limit`
    // on the coordinator's clock, so none stays suspended for good.
    void endSwitches(Clock::Duration limit);

    // The reason the internal-error screen shows for a failed switch.
    static InternalErrorReason internalErrorReason(const std::exception_ptr& error);

signals:
    // Every installed context, in installation order.
    void activeContextPublisher(const std::shared_ptr<ostrel::ActiveContext>& context);

private:
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> performSwitch(Namespace ns, std::shared_ptr<SupabaseAuthClient> client);
    void install(ContextPointer context);
    void installInternalErrorContext(InternalErrorReason reason);
    void retire(ContextPointer context);
    QCoro::Task<void> awaitRetirements();
    void installAuthObservers();
    void observeHistory(const ContextPointer& context);
    void observeProfile(const ContextPointer& context);
    static QCoro::Task<void> activateIgnoringErrors(QPointer<NamespaceCoordinator> self, Namespace ns);

    Dependencies deps_;
    ContextSwitchSerializer serializer_;
    IdentityStateStore* identityStateStore_;
    IdentityResolver identityResolver_;
    quint64 contextGeneration_ = 0;
    QMetaObject::Connection historyObservation_;
    QMetaObject::Connection profileObservation_;
    QList<NotificationToken> authObservers_;
    // Teardowns of contexts the internal-error context replaced; the next switch waits for them.
    QList<TaskHandle<void>> retirements_;
};

} // namespace ostrel
