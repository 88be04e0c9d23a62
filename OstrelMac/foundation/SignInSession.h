#pragma once
// What crash reporting reads of the sign-in session. The account layer sits above this one,
// so its sign-in manager installs itself here; until then nobody is signed in and the
// launch's session check counts as done. Used on the GUI thread.

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class SignInSession {
public:
    virtual ~SignInSession() = default;
    virtual bool isAuthenticated() const = 0;
    // The signed-in user's id as upper-case UUID text, or nullopt.
    virtual std::optional<QString> currentUserID() const = 0;
    // Returns once the launch's first session check has completed or `timeout` has passed;
    // never fails.
    virtual QCoro::Task<void> awaitInitialSessionCheck(std::chrono::milliseconds timeout) = 0;

    static SignInSession& shared();
    static void install(std::shared_ptr<SignInSession> session);
};

} // namespace ostrel
