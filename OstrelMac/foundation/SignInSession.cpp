#include "foundation/SignInSession.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

namespace {
class SignedOutSession : public SignInSession {
public:
    bool isAuthenticated() const override { return false; }
    std::optional<QString> currentUserID() const override { return std::nullopt; }
    QCoro::Task<void> awaitInitialSessionCheck(std::chrono::milliseconds) override { co_return; }
};
} // namespace

SignInSession& SignInSession::shared() {
    return ServiceRegistry::instance().resolve<SignInSession>([] { return std::make_shared<SignedOutSession>(); });
}

void SignInSession::install(std::shared_ptr<SignInSession> session) {
    ServiceRegistry::instance().install<SignInSession>(std::move(session));
}

} // namespace ostrel
