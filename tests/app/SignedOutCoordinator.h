#pragma once
// For tests that open the main window: a namespace coordinator whose launch resolves at once to
// a signed-out context, so the window shows its working interface (and follows page requests)
// rather than the restoring shell.

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

namespace ostrel::test {

inline void installSignedOutCoordinator() {
    NamespaceCoordinator::Dependencies d;
    d.contextFactory = [](Namespace, quint64 generation,
                          std::shared_ptr<SupabaseAuthClient>) -> QCoro::Task<NamespaceCoordinator::ContextPointer> {
        co_return std::make_shared<SignedOutContext>(generation);
    };
    d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
    d.sessionStateProvider = []() -> QCoro::Task<SessionState> { co_return SessionState::missing(); };
    d.hasEverLoggedInProvider = [] { return false; };
    d.currentUserProvider = [] { return std::optional<AuthUser>(); };
    auto coordinator = std::make_shared<NamespaceCoordinator>(d);
    ServiceRegistry::instance().install<NamespaceCoordinator>(coordinator);
    drainMain();
    if (!coordinator->currentContext.get()) coordinator->currentContext.set(std::make_shared<SignedOutContext>(1));
}

} // namespace ostrel::test
