#pragma once
// The storage the sign-in client keeps its session and its PKCE code verifier in. Every key is
// put under `keyPrefix` and lands in the secret store, never in the user defaults.

#include "account/SecretStore.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class AuthSessionStorage {
public:
    // Without a store, SecretStore::shared() at each call.
    explicit AuthSessionStorage(QString keyPrefix, std::shared_ptr<SecretStore> store = nullptr)
        : keyPrefix(std::move(keyPrefix)), store_(std::move(store)) {}

    const QString keyPrefix;

    // None of these throws; a failure shows as false or nullopt.
    QCoro::Task<bool> store(QString key, QByteArray value) {
        return secrets().write(keyPrefix + key, std::move(value));
    }
    QCoro::Task<std::optional<QByteArray>> retrieve(QString key) { return secrets().read(keyPrefix + key); }
    QCoro::Task<bool> remove(QString key) { return secrets().remove(keyPrefix + key); }

private:
    SecretStore& secrets() const { return store_ ? *store_ : SecretStore::shared(); }
    std::shared_ptr<SecretStore> store_;
};

} // namespace ostrel
