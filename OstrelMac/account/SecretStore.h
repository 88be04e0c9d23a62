#pragma once
// Where secrets (sign-in tokens, the pending sign-in's code verifier) are kept: the desktop's
// secret service through QtKeychain; where none runs (CI, a bare session) a file only the owner
// may read (0600). Never the ordinary defaults file, never the log.
//
// Operations report failure as a value and never throw; values are bytes. Used on the GUI thread.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored bytes; nullopt when the key holds nothing or the store cannot be read.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString key) = 0;
    // True when the value is stored.
    virtual QCoro::Task<bool> write(QString key, QByteArray value) = 0;
    // True when the key holds nothing afterwards.
    virtual QCoro::Task<bool> remove(QString key) = 0;

    // The process's store, through the registry: the desktop secret service when a session bus is
    // there and this is not a CI run, else the file <configuration>/secrets.json.
    static SecretStore& shared();
    static void install(std::shared_ptr<SecretStore> store);
};

// One JSON object of base64 values in a 0600 file, written whole and atomically. A file that
// cannot be decoded is renamed "<name>.corrupt-<UTC time>" before anything is written. A link in
// its place is followed or set aside as StateFileLink says; a file written through one is 0600.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString filePath);

    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

    QString filePath() const { return path_; }
    // Synchronous forms of the above.
    std::optional<QByteArray> readNow(const QString& key);
    bool writeNow(const QString& key, const QByteArray& value);
    bool removeNow(const QString& key);

private:
    bool loadLocked();
    bool saveLocked(const QHash<QString, QByteArray>& values);

    const QString path_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool unreadable_ = false; // set aside failed: the bad file is still in place, write nothing
    QHash<QString, QByteArray> values_;
    // Entries that could not be read, written back as they were until their key is set again.
    QJsonObject unreadableEntries_;
};

// The desktop secret service (libsecret or KWallet through QtKeychain), under one service name.
// When the service is unavailable it falls back to `fallback`; a value found there is still read,
// and a value later written to the service is removed from the fallback.
class KeychainSecretStore final : public SecretStore {
public:
    KeychainSecretStore(QString serviceName, std::shared_ptr<FileSecretStore> fallback);

    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QString service_;
    std::shared_ptr<FileSecretStore> fallback_;
};

} // namespace ostrel
