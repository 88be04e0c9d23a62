#pragma once
// Shared pieces of the account tests: a temporary root for every path, an in-memory secret
// store, a recording telemetry sink, and the log read back as JSON objects.

#include "foundation/AppLogger.h"
#include "foundation/LaunchTelemetryCoordinator.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "support/account/MemorySecretStore.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel::test {

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class RecordingTelemetrySink : public TelemetrySink {
public:
    bool isEnabled() const override { return enabled; }
    void setUser(const QString& id) override { user = id; }
    void clearUser() override { user.reset(); }
    void capture(const QString& event, const QList<std::pair<QString, QString>>&) override { events.append(event); }

    bool enabled = true;
    std::optional<QString> user;
    QStringList events;
};

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        secrets = std::make_shared<MemorySecretStore>();
        SecretStore::install(secrets);
        sink = std::make_shared<RecordingTelemetrySink>();
        telemetry = std::make_shared<LaunchTelemetryCoordinator>(sink);
        logger = std::make_shared<AppLogger>(dir.path() + QStringLiteral("/logs"));
    }
    void TearDown() override {
        drainMain();
        logger.reset();
        ServiceRegistry::instance().reset();
    }

    // Every record written so far.
    QList<QJsonObject> logRecords() {
        logger->flush();
        QList<QJsonObject> out;
        const QDir logs(dir.path() + QStringLiteral("/logs"));
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile f(logs.filePath(name));
            if (!f.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
        }
        return out;
    }
    QList<QJsonObject> logRecords(const QString& event) {
        QList<QJsonObject> out;
        for (const QJsonObject& r : logRecords())
            if (r.value(QStringLiteral("event")).toString() == event) out.append(r);
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<RecordingTelemetrySink> sink;
    std::shared_ptr<LaunchTelemetryCoordinator> telemetry;
    std::shared_ptr<AppLogger> logger;
};

} // namespace ostrel::test
