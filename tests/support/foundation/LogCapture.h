#pragma once
// A logger on a temporary folder whose records can be read back, installed as the shared one.

#include "foundation/AppLogger.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <memory>

namespace ostrel::test {

// An AppLogger writing under a temporary folder, installed as the shared one.
class LogCapture {
public:
    explicit LogCapture(Clock* clock = nullptr) : logger_(std::make_shared<AppLogger>(dir_.filePath("logs"), clock)) {
        ServiceRegistry::instance().install<AppLogger>(logger_);
    }

    AppLogger& logger() { return *logger_; }
    QString logsDir() const { return dir_.filePath("logs"); }

    // Every record written so far, in file order, optionally of one "phase".
    QList<QJsonObject> records(const QString& phase = {}) {
        logger_->flush();
        QList<QJsonObject> out;
        QDir dir(logsDir());
        for (const QString& name : dir.entryList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.isEmpty()) continue;
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                if (phase.isEmpty() || record.value("phase").toString() == phase) out.append(record);
            }
        }
        return out;
    }

    // The records of one "event", in file order.
    QList<QJsonObject> eventRecords(const QString& event) {
        QList<QJsonObject> out;
        for (const QJsonObject& record : records())
            if (record.value("event").toString() == event) out.append(record);
        return out;
    }

private:
    QTemporaryDir dir_;
    std::shared_ptr<AppLogger> logger_;
};

} // namespace ostrel::test
