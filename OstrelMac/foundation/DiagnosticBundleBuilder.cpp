#include "foundation/DiagnosticBundleBuilder.h"

#include "foundation/AppLogger.h"
#include "foundation/BundleInfo.h"
#include "foundation/StoreFolder.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/FileUtilities.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QScreen>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A fresh private folder: fails when anything already sits at the path, so a build never
// reuses (or follows a link to) a folder it did not make itself.
void makePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // mkdir is subject to the umask; chmod makes the mode exactly owner-only.
    if (::mkdir(native.constData(), 0700) != 0)
        throw DiagnosticBundleError(DiagnosticBundleError::Kind::stagingFailed,
                                    QStringLiteral("%1: %2").arg(path, errnoText()));
    if (::chmod(native.constData(), 0700) != 0) {
        const QString reason = errnoText();
        ::rmdir(native.constData());
        throw DiagnosticBundleError(DiagnosticBundleError::Kind::stagingFailed,
                                    QStringLiteral("%1: %2").arg(path, reason));
    }
}

bool writeAtomically(const QString& path, const QByteArray& data, QString* error) {
    try {
        AtomicFileWriter::write(path, data);
        return true;
    } catch (const AtomicFileWriteError& failure) {
        if (error) *error = failure.reason();
        return false;
    }
}

void writeJson(const QString& path, const QJsonObject& object) {
    // QJsonObject keeps its keys sorted, so the indented form is also key-sorted.
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QString error;
    if (!writeAtomically(path, data, &error))
        throw Error(QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), error));
}

std::optional<QString> stringMember(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

QString versionOrUnknown(const Bundle* bundle, const QString& key) {
    if (!bundle) return QStringLiteral("unknown");
    return bundleInfoString(*bundle, key).value_or(QStringLiteral("unknown"));
}

int screenCount() {
    // Reading the list off the GUI thread races only with a screen being plugged in.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return int(QGuiApplication::screens().size());
    return 0;
}

} // namespace

DiagnosticBundleError::DiagnosticBundleError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {
    switch (kind_) {
    case Kind::stagingFailed:
        setDescription(QStringLiteral("Failed to prepare diagnostic staging: ") + message_);
        break;
    case Kind::zipFailed:
        setDescription(QStringLiteral("Failed to create diagnostic zip: ") + message_);
        break;
    case Kind::logsNotReadable:
        setDescription(QStringLiteral("Failed to read logs: ") + message_);
        break;
    }
}

DiagnosticBundleBuilder::Setup DiagnosticBundleBuilder::Setup::standard() {
    Setup setup;
    setup.logsDirectory = AppLogger::shared().logsDir();
    setup.temporaryDirectory = AppPaths::shared().temporary();
    setup.diagnosticsDirectory = DiagnosticBundleBuilder::diagnosticsDirectory();
    setup.now = [] { return Clock::shared().now(); };
    setup.defaults = &UserDefaults::standard();
    setup.bundle = &Bundle::main();
    setup.logger = &AppLogger::shared();
    setup.permissions = &DiagnosticBundleBuilder::defaultPermissionStates;
    return setup;
}

QString DiagnosticBundleBuilder::diagnosticsDirectory() {
    const QString dir = AppPaths::shared().applicationSupport() + QStringLiteral("/diagnostics");
    AppPaths::ensureDirectory(dir, 0700);
    return dir;
}

QString DiagnosticBundleBuilder::isoTimestamp(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

DiagnosticBundle DiagnosticBundleBuilder::build(const std::optional<QString>& userHashPrefix, bool isAuthenticated) {
    return build(userHashPrefix, isAuthenticated, Setup::standard());
}

DiagnosticBundle DiagnosticBundleBuilder::build(const std::optional<QString>& userHashPrefix, bool isAuthenticated,
                                                const Setup& setup) {
    DiagnosticBundle bundle;
    bundle.id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    const QString stagingName = QStringLiteral("ostrel-diagnostic-") + bundle.id;
    const QString staging = QDir(setup.temporaryDirectory).filePath(stagingName);
    const auto now = [&] { return setup.now ? setup.now() : Clock::shared().now(); };

    makePrivateFolder(staging);
    try {
        const QString logs = staging + QStringLiteral("/logs");
        makePrivateFolder(logs);

        const LogCollection collection = collectRecentLogs(setup.logsDirectory, logs, now());

        writeJson(staging + QStringLiteral("/system_info.json"), systemInfo(setup));
        writeJson(staging + QStringLiteral("/app_state.json"), appState(userHashPrefix, isAuthenticated, setup));
        writeJson(staging + QStringLiteral("/manifest.json"), manifest(bundle.id, setup));
        writeJson(staging + QStringLiteral("/adaptation_summary.json"), adaptationSummary(logs, collection, now()));

        bundle.attachableFiles = attachableFiles(staging, bundle.id);

        if (!setup.diagnosticsDirectory.isEmpty()) AppPaths::ensureDirectory(setup.diagnosticsDirectory, 0700);
        bundle.zipURL = QDir(setup.diagnosticsDirectory).filePath(stagingName + QStringLiteral(".zip"));
        runZip(staging, bundle.zipURL, setup.zipTool);

        const QFileInfo zipInfo(bundle.zipURL);
        bundle.sizeBytes = zipInfo.exists() ? zipInfo.size() : 0;

        if (setup.logger) {
            setup.logger->log(AppLogger::Level::info, AppLogger::Event::diagnosticBundleBuilt,
                              {{QStringLiteral("diagnostic_id"), bundle.id},
                               {QStringLiteral("zip_size_bytes"), bundle.sizeBytes},
                               {QStringLiteral("attachable_file_count"), qint64(bundle.attachableFiles.size())}});
        }
    } catch (...) {
        removeItemQuietly(staging);
        throw;
    }
    removeItemQuietly(staging);
    return bundle;
}

// ---- logs ------------------------------------------------------------------------------------

std::optional<DiagnosticBundleBuilder::Candidate> DiagnosticBundleBuilder::logCandidate(const QFileInfo& entry,
                                                                                        const QDateTime& cutoff) {
    // suffix() is the text after the last dot, so "ostrel-x.1.log" has the extension "log".
    if (entry.suffix() != QLatin1String("log")) return std::nullopt;
    if (!entry.fileName().startsWith(QLatin1String("ostrel-"))) return std::nullopt;
    if (!entry.exists()) return std::nullopt;
    const QDateTime modified = entry.lastModified();
    if (!modified.isValid() || modified < cutoff) return std::nullopt;
    return Candidate{entry.absoluteFilePath(), modified, entry.size()};
}

void DiagnosticBundleBuilder::sortNewestFirst(QList<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.date > b.date; });
}

std::optional<QByteArray> DiagnosticBundleBuilder::readTail(const QString& path, qint64 maxBytes) {
    if (maxBytes < 1) return std::nullopt;
    // A log of the program's own: through no link, never waiting on a FIFO in its place.
    QFile file;
    if (!RegularFileReader::open(path, file, RegularFileReader::Links::none).ok()) return std::nullopt;
    const qint64 length = file.size();
    if (length < 0) return std::nullopt;
    if (length <= maxBytes) {
        QByteArray all = file.readAll();
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        return all;
    }
    file.seek(length - maxBytes);
    const QByteArray tail = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // Start after the first line feed so the cut log begins with a whole record.
    const qsizetype newline = tail.indexOf('\n');
    if (newline < 0) return std::nullopt;
    return tail.mid(newline + 1);
}

DiagnosticBundleBuilder::LogCollection DiagnosticBundleBuilder::collectRecentLogs(const QString& logsSource,
                                                                                  const QString& destination,
                                                                                  const QDateTime& now) {
    LogCollection result;
    QDir source(logsSource);
    if (logsSource.isEmpty() || !source.exists()) return result;
    const QDateTime cutoff = now.addSecs(-kLogWindowSeconds);

    const QFileInfoList entries = source.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QList<Candidate> candidates;
    for (const QFileInfo& entry : entries)
        if (auto candidate = logCandidate(entry, cutoff)) candidates.append(*candidate);
    sortNewestFirst(candidates);

    for (const Candidate& candidate : candidates) {
        const qint64 remaining = kLogByteBudget - result.bytesIncluded;
        if (remaining <= 0) {
            ++result.filesSkipped;
            continue;
        }
        const QString target = QDir(destination).filePath(QFileInfo(candidate.url).fileName());
        if (remaining >= candidate.size) {
            const RegularFileReader::Result read = readStoredFile(candidate.url, QStringLiteral("logs"), remaining);
            // One that grew past the budget since it was listed gets its tail below.
            if (read.status != RegularFileReader::Result::Status::tooLarge) {
                if (read.ok() && writeAtomically(target, read.bytes, nullptr)) {
                    result.bytesIncluded += read.bytes.size();
                    ++result.filesIncluded;
                } else {
                    ++result.filesSkipped;
                }
                continue;
            }
        }
        const auto tail = readTail(candidate.url, remaining);
        if (!tail || !writeAtomically(target, *tail, nullptr)) {
            ++result.filesSkipped;
            continue;
        }
        result.bytesIncluded += tail->size();
        ++result.filesIncluded;
        result.truncated = true;
    }
    return result;
}

// ---- the four JSON files ---------------------------------------------------------------------

QString DiagnosticBundleBuilder::hardwareModel() {
    // Linux keeps the machine's model in the firmware tables (PCs) or the device tree (boards).
    for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        QByteArray raw = file.read(4096);
        if (raw.isEmpty()) continue;
        const qsizetype zero = raw.indexOf('\0');
        if (zero >= 0) raw.truncate(zero);
        const QString model = QString::fromUtf8(raw).trimmed();
        if (!model.isEmpty()) return model;
    }
    return QStringLiteral("unknown");
}

QJsonObject DiagnosticBundleBuilder::defaultPermissionStates() {
    return QJsonObject{{QStringLiteral("microphone"), QStringLiteral("granted")},
                       {QStringLiteral("screen_recording"), QStringLiteral("granted")},
                       {QStringLiteral("accessibility"), QStringLiteral("granted")},
                       {QStringLiteral("input_monitoring"), QStringLiteral("granted")}};
}

QJsonObject DiagnosticBundleBuilder::systemInfo(const Setup& setup) {
    const QString arch = QSysInfo::buildCpuArchitecture();
    return QJsonObject{
        {QStringLiteral("os_version"), QSysInfo::prettyProductName()},
        {QStringLiteral("hw_model"), hardwareModel()},
        {QStringLiteral("architecture"), arch == QLatin1String("aarch64") ? QStringLiteral("arm64") : arch},
        {QStringLiteral("locale"), QLocale::system().name()},
        {QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("screen_count"), screenCount()},
        {QStringLiteral("permissions"), setup.permissions ? setup.permissions() : defaultPermissionStates()},
    };
}

QJsonObject DiagnosticBundleBuilder::appState(const std::optional<QString>& userHashPrefix, bool isAuthenticated,
                                              const Setup& setup) {
    const UserDefaults* defaults = setup.defaults;
    QJsonObject settings{
        {QStringLiteral("language"),
         defaults ? defaults->stringForKey(QStringLiteral("settings.language")).value_or(QStringLiteral("system"))
                  : QStringLiteral("system")},
        {QStringLiteral("context_sharing"), defaults ? defaults->boolForKey(QStringLiteral("context_sharing")) : false},
    };
    QJsonObject state{
        {QStringLiteral("app_version"), versionOrUnknown(setup.bundle, QStringLiteral("CFBundleShortVersionString"))},
        {QStringLiteral("build_number"), versionOrUnknown(setup.bundle, QStringLiteral("CFBundleVersion"))},
        {QStringLiteral("is_authenticated"), isAuthenticated},
        {QStringLiteral("onboarding_completed"),
         defaults ? defaults->boolForKey(QStringLiteral("onboarding.completed")) : false},
        {QStringLiteral("settings"), settings},
    };
    if (userHashPrefix) state.insert(QStringLiteral("user_hash_prefix"), *userHashPrefix);
    return state;
}

QJsonObject DiagnosticBundleBuilder::manifest(const QString& id, const Setup& setup) {
    const QDateTime now = setup.now ? setup.now() : Clock::shared().now();
    return QJsonObject{
        {QStringLiteral("diagnostic_id"), id},
        {QStringLiteral("created_at"), isoTimestamp(now)},
        {QStringLiteral("app_version"), versionOrUnknown(setup.bundle, QStringLiteral("CFBundleShortVersionString"))},
        {QStringLiteral("build_number"), versionOrUnknown(setup.bundle, QStringLiteral("CFBundleVersion"))},
        {QStringLiteral("upload_target"), QStringLiteral("sentry")},
        {QStringLiteral("bundle_log_window_days"), kLogWindowDays},
        {QStringLiteral("bundle_log_byte_budget"), kLogByteBudget},
    };
}

void DiagnosticBundleBuilder::incrementCount(QJsonObject& perApp, const QString& app, const QString& dimension,
                                             const QString& value) {
    QJsonObject appCounts = perApp.value(app).toObject();
    QJsonObject counts = appCounts.value(dimension).toObject();
    counts.insert(value, counts.value(value).toInteger() + 1);
    appCounts.insert(dimension, counts);
    perApp.insert(app, appCounts);
}

QJsonObject DiagnosticBundleBuilder::adaptationSummary(const QString& logsDirectory, const LogCollection& collection,
                                                       const QDateTime& now) {
    QJsonObject totals;
    QJsonObject perApp;
    std::optional<QString> earliest;
    std::optional<QString> latest;
    int sourceLogFiles = 0;

    QDir dir(logsDirectory);
    if (dir.exists()) {
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.suffix() != QLatin1String("log")) continue;
            ++sourceLogFiles;
            const RegularFileReader::Result read =
                readStoredFile(entry.absoluteFilePath(), QStringLiteral("diagnostics"), kLogByteBudget);
            if (!read.ok()) continue;
            const QByteArray& content = read.bytes;
            // A file that is not UTF-8 text is passed over whole.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            (void)utf8.decode(content);
            if (utf8.hasError()) continue;
            const QList<QByteArray> lines = content.split('\n');
            for (const QByteArray& line : lines) {
                if (line.isEmpty()) continue;
                const QJsonDocument doc = QJsonDocument::fromJson(line);
                if (!doc.isObject()) continue;
                const QJsonObject record = doc.object();
                const auto event = stringMember(record, QStringLiteral("event"));
                if (!event) continue;
                totals.insert(*event, totals.value(*event).toInteger() + 1);

                if (const auto ts = stringMember(record, QStringLiteral("ts"))) {
                    if (!earliest || *ts < *earliest) earliest = ts;
                    if (!latest || *ts > *latest) latest = ts;
                }

                const auto app = stringMember(record, QStringLiteral("target_app"));
                if (!app) continue;
                if (*event == QLatin1String("selected_text_captured")) {
                    incrementCount(perApp, *app, QStringLiteral("selection_by_method"),
                                   stringMember(record, QStringLiteral("method")).value_or(QStringLiteral("unknown")));
                } else if (*event == QLatin1String("selected_text_missed")) {
                    incrementCount(perApp, *app, QStringLiteral("selection_by_method"), QStringLiteral("missed"));
                } else if (*event == QLatin1String("injection_outcome")) {
                    if (const auto outcome = stringMember(record, QStringLiteral("outcome")))
                        incrementCount(perApp, *app, QStringLiteral("injection_by_outcome"), *outcome);
                    if (const auto hit = stringMember(record, QStringLiteral("detection_hit")))
                        incrementCount(perApp, *app, QStringLiteral("injection_by_detection"), *hit);
                }
            }
        }
    }

    return QJsonObject{
        {QStringLiteral("generated_at"), isoTimestamp(now)},
        {QStringLiteral("summary_type"), QStringLiteral("per_app_adaptation_aggregate")},
        {QStringLiteral("note"), QStringLiteral("Aggregated counts across log window, NOT end-to-end session traces.")},
        {QStringLiteral("provenance"), QJsonObject{{QStringLiteral("bundle_log_window_days"), kLogWindowDays},
                                                   {QStringLiteral("bundle_log_byte_budget"), kLogByteBudget},
                                                   {QStringLiteral("bytes_included"), collection.bytesIncluded},
                                                   {QStringLiteral("files_included"), collection.filesIncluded},
                                                   {QStringLiteral("files_skipped"), collection.filesSkipped},
                                                   {QStringLiteral("truncated"), collection.truncated}}},
        {QStringLiteral("source_log_files"), sourceLogFiles},
        {QStringLiteral("totals"), totals},
        {QStringLiteral("per_app"), perApp},
        {QStringLiteral("window"),
         QJsonObject{{QStringLiteral("earliest_ts"), earliest ? QJsonValue(*earliest) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("latest_ts"), latest ? QJsonValue(*latest) : QJsonValue(QJsonValue::Null)}}},
    };
}

// ---- attachments and zip ---------------------------------------------------------------------

QString DiagnosticBundleBuilder::contentType(const QString& extension) {
    const QString ext = extension.toLower();
    if (ext == QLatin1String("json")) return QStringLiteral("application/json");
    if (ext == QLatin1String("log") || ext == QLatin1String("txt")) return QStringLiteral("text/plain");
    return QStringLiteral("application/octet-stream");
}

QList<DiagnosticAttachableFile> DiagnosticBundleBuilder::attachableFiles(const QString& stagingDirectory,
                                                                         const QString& id) {
    QList<DiagnosticAttachableFile> files;
    const QString root = QDir::cleanPath(stagingDirectory) + QLatin1Char('/');
    // Without QDir::Hidden the walk skips hidden files and does not enter hidden folders.
    QDirIterator it(stagingDirectory, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || info.isSymLink()) continue;
        const QString path = QDir::cleanPath(info.filePath());
        const QString relative = path.startsWith(root) ? path.mid(root.size()) : info.fileName();
        RegularFileReader::Result read = readStoredFile(path, QStringLiteral("diagnostics"), kLogByteBudget);
        if (!read.ok()) continue;
        files.append({id + QLatin1Char('_') + QString(relative).replace(QLatin1Char('/'), QLatin1Char('_')),
                      std::move(read.bytes), contentType(info.suffix())});
    }
    return files;
}

void DiagnosticBundleBuilder::runZip(const QString& stagingDirectory, const QString& zipURL, const QString& zipTool) {
    QFile::remove(zipURL);
    const QFileInfo staging(stagingDirectory);
    // Standard error is drained while zip runs, so a chatty failure cannot fill the pipe. The
    // time-out only guards against a tool that never ends; a bundle zips in seconds.
    const auto result = ProcessLauncher::runToCompletion(
        zipTool, {QStringLiteral("-r"), QStringLiteral("-q"), zipURL, staging.fileName()}, kZipTimeout, {},
        std::nullopt, staging.absolutePath());
    if (result.launchError) throw DiagnosticBundleError(DiagnosticBundleError::Kind::zipFailed, *result.launchError);
    if (result.timedOut)
        throw DiagnosticBundleError(DiagnosticBundleError::Kind::zipFailed, QStringLiteral("zip did not finish"));
    if (!result.exitCode || *result.exitCode != 0) {
        const QString status = result.exitCode ? QString::number(*result.exitCode)
                                               : QStringLiteral("signal ") + QString::number(result.signal.value_or(0));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(result.standardError);
        if (decoder.hasError()) text = QStringLiteral("(no stderr)");
        throw DiagnosticBundleError(DiagnosticBundleError::Kind::zipFailed,
                                    QStringLiteral("zip exited with ") + status + QStringLiteral(": ") + text);
    }
    if (!QFileInfo::exists(zipURL))
        throw DiagnosticBundleError(DiagnosticBundleError::Kind::zipFailed, QStringLiteral("output zip not created"));
}

} // namespace ostrel
