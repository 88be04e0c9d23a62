#include "account/SecretStore.h"

#include "account/StateFile.h"
#include "foundation/AppLogger.h"

#include "runtime/AppPaths.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/Environment.h"
#include "runtime/RegularFileReader.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/StateFileLink.h"
#include "runtime/Text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>
#include <mutex>
#include <qt6keychain/keychain.h>

namespace ostrel {

// ---- shared --------------------------------------------------------------------------------------

namespace {

std::shared_ptr<FileSecretStore> makeFileStore() {
    return std::make_shared<FileSecretStore>(AppPaths::shared().configuration() + QStringLiteral("/secrets.json"));
}

} // namespace

SecretStore& SecretStore::shared() {
    return ServiceRegistry::instance().resolve<SecretStore>([]() -> std::shared_ptr<SecretStore> {
        const Environment& env = Environment::shared();
        const bool hasSessionBus = !env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString()).isEmpty();
        if (env.isCI() || !hasSessionBus) {
            // Said once, when the store is first needed at start: the keyring is not used.
            auto store = makeFileStore();
            AppLogger::shared().log(
                AppLogger::Level::warn, AppLogger::Event::secretStoreFallback,
                {{QStringLiteral("file"), QFileInfo(store->filePath()).fileName()},
                 {QStringLiteral("reason"), env.isCI() ? QStringLiteral("ci") : QStringLiteral("no_session_bus")},
                 {QStringLiteral("protection"), QStringLiteral("file mode 0600, base64 only")}});
            return store;
        }
        return std::make_shared<KeychainSecretStore>(Bundle::main().bundleIdentifier(), makeFileStore());
    });
}

void SecretStore::install(std::shared_ptr<SecretStore> store) {
    ServiceRegistry::instance().install<SecretStore>(std::move(store));
}

// ---- FileSecretStore -----------------------------------------------------------------------------

FileSecretStore::FileSecretStore(QString filePath) : path_(std::move(filePath)) {}

bool FileSecretStore::loadLocked() {
    if (loaded_) return !unreadable_;
    loaded_ = true;
    StateFileLink::Resolution found;
    const RegularFileReader::Result read = StateFileLink::read(path_, RegularFileReader::kDefaultMaxBytes, &found);
    if (read.missing()) return true;
    if (found.kind == StateFileLink::Resolution::Kind::refused) {
        // Not the user's own file: it goes aside, told, and the store starts empty; nothing it
        // leads to is read or written.
        if (StateFileLink::setAside(path_, found, Clock::shared())) return true;
        unreadable_ = true;
        return false;
    }
    QString reason;
    if (!read.ok()) {
        reason = read.error;
    } else {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            reason = QStringLiteral("not a JSON object");
        } else {
            // One bad entry costs only that entry: the others load, and it is kept as it was.
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                auto bytes = it->isString() ? decodeBase64Strict(it->toString()) : std::nullopt;
                if (bytes) {
                    values_.insert(it.key(), *bytes);
                    continue;
                }
                unreadableEntries_.insert(it.key(), it.value());
                qWarning("secret store: the entry \"%s\" in %s is not base64 text; it is kept and skipped",
                         qPrintable(it.key()), qPrintable(path_));
            }
        }
    }
    if (reason.isEmpty()) return true;
    // Keep the bad file for inspection; never write over it.
    if (statefile::setAside(path_, Clock::shared())) {
        qWarning("secret store: unreadable file set aside (%s)", qPrintable(reason));
        return true;
    }
    qWarning("secret store: unreadable file could not be set aside (%s); leaving it untouched", qPrintable(reason));
    unreadable_ = true;
    return false;
}

bool FileSecretStore::saveLocked(const QHash<QString, QByteArray>& values) {
    const QString dir = QFileInfo(path_).absolutePath();
    if (!AppPaths::ensureDirectory(dir, 0700)) return false;
    QJsonObject object = unreadableEntries_;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (const auto error = StateFileLink::write(path_, bytes, 0600)) {
        qWarning("secret store: %s", qPrintable(*error));
        return false;
    }
    return true;
}

std::optional<QByteArray> FileSecretStore::readNow(const QString& key) {
    std::lock_guard lock(mutex_);
    if (!loadLocked()) return std::nullopt;
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

bool FileSecretStore::writeNow(const QString& key, const QByteArray& value) {
    std::lock_guard lock(mutex_);
    if (!loadLocked()) return false;
    QHash<QString, QByteArray> next = values_;
    next.insert(key, value);
    const QJsonObject kept = unreadableEntries_;
    unreadableEntries_.remove(key);
    if (!saveLocked(next)) {
        unreadableEntries_ = kept;
        return false;
    }
    values_ = std::move(next);
    return true;
}

bool FileSecretStore::removeNow(const QString& key) {
    std::lock_guard lock(mutex_);
    if (!loadLocked()) return false;
    if (!values_.contains(key) && !unreadableEntries_.contains(key)) return true;
    QHash<QString, QByteArray> next = values_;
    next.remove(key);
    const QJsonObject kept = unreadableEntries_;
    unreadableEntries_.remove(key);
    if (!saveLocked(next)) {
        unreadableEntries_ = kept;
        return false;
    }
    values_ = std::move(next);
    return true;
}

QCoro::Task<std::optional<QByteArray>> FileSecretStore::read(QString key) { co_return readNow(key); }
QCoro::Task<bool> FileSecretStore::write(QString key, QByteArray value) { co_return writeNow(key, value); }
QCoro::Task<bool> FileSecretStore::remove(QString key) { co_return removeNow(key); }

// ---- KeychainSecretStore -------------------------------------------------------------------------

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const {
        if (job) job->deleteLater();
    }
};

// Runs the job and waits for it; the connection is made before start() so a job that finishes at
// once is not missed.
QCoro::Task<void> run(QKeychain::Job& job) {
    AsyncChannel<int> done;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [done](QKeychain::Job*) { done.send(0); });
    job.start();
    co_await done.next();
}

// No secret service answers (libsecret reports a missing service as OtherError): the file takes
// over. A refusal by the user is not that.
bool isUnavailable(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName, std::shared_ptr<FileSecretStore> fallback)
    : service_(std::move(serviceName)), fallback_(std::move(fallback)) {}

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::read(QString key) {
    std::unique_ptr<QKeychain::ReadPasswordJob, JobDeleter> job(new QKeychain::ReadPasswordJob(service_));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await run(*job);
    if (job->error() == QKeychain::NoError) co_return job->binaryData();
    co_return fallback_->readNow(key);
}

QCoro::Task<bool> KeychainSecretStore::write(QString key, QByteArray value) {
    std::unique_ptr<QKeychain::WritePasswordJob, JobDeleter> job(new QKeychain::WritePasswordJob(service_));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(value);
    co_await run(*job);
    if (job->error() == QKeychain::NoError) {
        fallback_->removeNow(key);
        co_return true;
    }
    if (isUnavailable(job->error())) {
        static std::once_flag said;
        std::call_once(said, [&] {
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::secretStoreFallback,
                                    {{QStringLiteral("file"), QFileInfo(fallback_->filePath()).fileName()},
                                     {QStringLiteral("reason"), QStringLiteral("secret_service_unavailable")},
                                     {QStringLiteral("protection"), QStringLiteral("file mode 0600, base64 only")}});
        });
        co_return fallback_->writeNow(key, value);
    }
    co_return false;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString key) {
    std::unique_ptr<QKeychain::DeletePasswordJob, JobDeleter> job(new QKeychain::DeletePasswordJob(service_));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await run(*job);
    const bool removedFromService =
        job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound || isUnavailable(job->error());
    const bool removedFromFile = fallback_->removeNow(key);
    co_return removedFromService&& removedFromFile;
}

} // namespace ostrel
