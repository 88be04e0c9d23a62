#pragma once
// The support bundle a user sends when reporting a problem: the recent application logs
// (newest first, within 3 days and 8 MiB), machine facts, application state, a manifest
// and per-application counts from those logs, zipped into the diagnostics folder.
//
// build() is synchronous and waits for the zip tool: run it off the GUI thread. Each build
// stages its files in a fresh private folder (0700) that is removed afterwards, whatever
// happens; the zip stays in the diagnostics folder.

#include "runtime/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class AppLogger;
class Bundle;
class UserDefaults;

struct DiagnosticAttachableFile {
    QString filename;
    QByteArray data;
    QString contentType;
};

struct DiagnosticBundle {
    QString id;     // eight lower-case hex characters
    QString zipURL; // path of the zip
    qint64 sizeBytes = 0;
    QList<DiagnosticAttachableFile> attachableFiles;
};

class DiagnosticBundleError : public Error {
public:
    enum class Kind { stagingFailed, zipFailed, logsNotReadable };
    DiagnosticBundleError(Kind kind, QString message);
    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }

private:
    Kind kind_;
    QString message_;
};

struct DiagnosticBundleBuilder {
    static constexpr qint64 kLogWindowSeconds = 259200;
    static constexpr int kLogWindowDays = 3;
    static constexpr qint64 kLogByteBudget = 8388608;
    static inline const QString kZipTool = QStringLiteral("/usr/bin/zip");
    static constexpr std::chrono::minutes kZipTimeout{10};

    // Where a build reads and writes; standard() fills it from the application's own services.
    struct Setup {
        QString logsDirectory;        // the application log folder
        QString temporaryDirectory;   // parent of the staging folder
        QString diagnosticsDirectory; // where zips are kept
        QString zipTool = kZipTool;
        std::function<QDateTime()> now;
        UserDefaults* defaults = nullptr;
        const Bundle* bundle = nullptr;
        AppLogger* logger = nullptr;
        // The four "permissions" states; the platform's answers on Linux by default.
        std::function<QJsonObject()> permissions;
        static Setup standard();
    };

    struct Candidate {
        QString url;
        QDateTime date;
        qint64 size = 0;
    };

    struct LogCollection {
        qint64 bytesIncluded = 0;
        int filesIncluded = 0;
        int filesSkipped = 0;
        bool truncated = false;
    };

    // Throws DiagnosticBundleError, or a file or JSON error unchanged.
    static DiagnosticBundle build(const std::optional<QString>& userHashPrefix, bool isAuthenticated);
    static DiagnosticBundle build(const std::optional<QString>& userHashPrefix, bool isAuthenticated,
                                  const Setup& setup);

    // Application Support/Ostrel/diagnostics, created when missing (a failure is ignored).
    static QString diagnosticsDirectory();

    // Build steps.
    static LogCollection collectRecentLogs(const QString& logsSource, const QString& destination, const QDateTime& now);
    static std::optional<Candidate> logCandidate(const QFileInfo& entry, const QDateTime& cutoff);
    static void sortNewestFirst(QList<Candidate>& candidates);
    static std::optional<QByteArray> readTail(const QString& path, qint64 maxBytes);
    static QJsonObject systemInfo(const Setup& setup);
    static QString hardwareModel();
    static QJsonObject appState(const std::optional<QString>& userHashPrefix, bool isAuthenticated, const Setup& setup);
    static QJsonObject manifest(const QString& id, const Setup& setup);
    static QJsonObject adaptationSummary(const QString& logsDirectory, const LogCollection& collection,
                                         const QDateTime& now);
    static void incrementCount(QJsonObject& perApp, const QString& app, const QString& dimension, const QString& value);
    static QList<DiagnosticAttachableFile> attachableFiles(const QString& stagingDirectory, const QString& id);
    static QString contentType(const QString& extension);
    static void runZip(const QString& stagingDirectory, const QString& zipURL, const QString& zipTool = kZipTool);

    // The permission words Linux can give: it gates none of these for a desktop session.
    static QJsonObject defaultPermissionStates();
    // ISO 8601 UTC, whole seconds, trailing "Z".
    static QString isoTimestamp(const QDateTime& time);
};

} // namespace ostrel
