#include "transport/BackendSessionProvider.h"

#include "foundation/SupabaseConfig.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

namespace {

// Until the account layer installs its provider nobody is signed in.
class BuildSettingsProvider final : public BackendSessionProvider {
public:
    QString backendBaseURL() const override { return SupabaseConfig::backendBaseURL(); }
    QCoro::Task<std::optional<QString>> currentAccessToken() override { co_return std::nullopt; }
};

struct ProviderSlot {
    std::mutex mutex;
    std::shared_ptr<BackendSessionProvider> provider;
};

ProviderSlot& slot() { return ServiceRegistry::instance().resolve<ProviderSlot>(); }

} // namespace

std::shared_ptr<BackendSessionProvider> BackendSessionProvider::current() {
    ProviderSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.provider) s.provider = std::make_shared<BuildSettingsProvider>();
    return s.provider;
}

void BackendSessionProvider::install(std::shared_ptr<BackendSessionProvider> provider) {
    ProviderSlot& s = slot();
    std::shared_ptr<BackendSessionProvider> old;
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.provider, std::move(provider));
}

QString FixedBackendSessionProvider::backendBaseURL() const {
    std::lock_guard lock(mutex_);
    return baseURL_;
}

QCoro::Task<std::optional<QString>> FixedBackendSessionProvider::currentAccessToken() {
    std::lock_guard lock(mutex_);
    ++tokenRequests_;
    co_return token_;
}

void FixedBackendSessionProvider::setBaseURL(QString baseURL) {
    std::lock_guard lock(mutex_);
    baseURL_ = std::move(baseURL);
}

void FixedBackendSessionProvider::setToken(std::optional<QString> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

int FixedBackendSessionProvider::tokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
}

} // namespace ostrel
