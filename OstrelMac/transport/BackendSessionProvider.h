#pragma once
// What the backend clients need of the account layer: the backend's base URL and the current
// access token. The account layer sits above this library, so its sign-in manager installs a
// provider here at start-up; tests install one with a fixed URL and token.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

// Posted on the main actor, with no object and no user info, when a backend call got HTTP 401.
inline constexpr const char* kSessionExpiredNotification = "com.ostrel.sessionExpired";

class BackendSessionProvider {
public:
    virtual ~BackendSessionProvider() = default;

    // The backend origin without a trailing "/" ("https://api.example.com"); empty when the
    // build names none. Any thread.
    virtual QString backendBaseURL() const = 0;

    // The access token of the signed-in user, renewed when it is due; nullopt when signed out.
    // Called on the main actor.
    virtual QCoro::Task<std::optional<QString>> currentAccessToken() = 0;

    // The installed provider (held for the whole call, so a later install cannot pull it away
    // mid-request). Without one: SupabaseConfig's backend URL and no token.
    static std::shared_ptr<BackendSessionProvider> current();
    static void install(std::shared_ptr<BackendSessionProvider> provider);
};

// A provider with a settable URL and token (tests, tools).
class FixedBackendSessionProvider final : public BackendSessionProvider {
public:
    explicit FixedBackendSessionProvider(QString baseURL = {}, std::optional<QString> token = std::nullopt)
        : baseURL_(std::move(baseURL)), token_(std::move(token)) {}

    QString backendBaseURL() const override;
    QCoro::Task<std::optional<QString>> currentAccessToken() override;

    void setBaseURL(QString baseURL);
    void setToken(std::optional<QString> token);
    // How often the token was asked for.
    int tokenRequests() const;

private:
    mutable std::mutex mutex_;
    QString baseURL_;
    std::optional<QString> token_;
    int tokenRequests_ = 0;
};

} // namespace ostrel
