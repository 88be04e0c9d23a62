#pragma once
// A secret store in memory for tests, so no test ever reaches a real keyring.

#include "account/SecretStore.h"

#include <QHash>

namespace ostrel::test {

class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString key) override {
        auto it = values.constFind(key);
        co_return it == values.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    QCoro::Task<bool> write(QString key, QByteArray value) override {
        if (refuseWrites) co_return false;
        values.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override {
        values.remove(key);
        co_return true;
    }

    QHash<QString, QByteArray> values;
    bool refuseWrites = false;
};

} // namespace ostrel::test
