#pragma once
// Pieces of the profile, context and coordinator tests: a temporary Application Support root
// with the account layer's collaborators, a writer whose disk is full, and file helpers.

#include "account/IdentityState.h"
#include "account/StateFileWriter.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel::test {

// Refuses every write as a full disk would, leaving the target as it was.
class FullDiskWriter final : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray&) override {
        ++attempts;
        throw FileWriteError::outOfSpace(path);
    }
    int attempts = 0;
};

// Writes through to the disk except files with the given name, which it refuses as a full disk.
class RefusingWriter final : public StateFileWriter {
public:
    explicit RefusingWriter(QString refusedName) : refused(std::move(refusedName)) {}
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        if (QFileInfo(path).fileName() == refused) throw FileWriteError::outOfSpace(path);
        disk.writeAtomically(path, bytes);
    }
    QString refused;
    DiskStateFileWriter disk;
};

inline const QUuid kAccount = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"));
inline const QUuid kOtherAccount = QUuid::fromString(QStringLiteral("0a0b0c0d-1111-4222-8333-444455556666"));

class ProfileRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        root = AppPaths::shared().applicationSupport();
        clock = std::make_shared<ManualClock>();
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/defaults.json"));
        identity = std::make_unique<IdentityStateStore>(root, *defaults, clock.get());
        identity->flush(); // its first state is on disk before the tests write theirs
    }
    void TearDown() override {
        drainMain();
        ServiceRegistry::instance().reset();
    }

    QString namespaceFolder(const QUuid& id = kAccount) const {
        return root + QStringLiteral("/namespaces/user-") + id.toString(QUuid::WithoutBraces).toUpper();
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QJsonObject readJson(const QString& path) { return QJsonDocument::fromJson(readFile(path)).object(); }
    // Names in `folder` that begin with `prefix`.
    static QStringList filesStartingWith(const QString& folder, const QString& prefix) {
        return QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<IdentityStateStore> identity;
};

} // namespace ostrel::test

#include "account/NamespaceHistory.h"

namespace ostrel::test {

// A history store that only counts reloads.
class FakeHistory final : public NamespaceHistory {
public:
    explicit FakeHistory(std::optional<Namespace> ns = std::nullopt) : ns(std::move(ns)) {}
    void loadIndex() override { ++reloads; }
    std::optional<Namespace> ns;
    int reloads = 0;
};

// A task started without waiting for it: whether it has ended, and how.
struct Started {
    bool done = false;
    std::exception_ptr error;
};

inline std::shared_ptr<Started> start(QCoro::Task<void> task) {
    auto out = std::make_shared<Started>();
    [](QCoro::Task<void> t, std::shared_ptr<Started> o) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

} // namespace ostrel::test
