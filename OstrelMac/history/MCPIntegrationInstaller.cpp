#include "history/MCPIntegrationInstaller.h"

#include "runtime/GlobalQueues.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringDecoder>

namespace ostrel {

namespace {

using Installer = MCPIntegrationInstaller;

std::optional<QString> decodeUTF8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The node at `path` with its printed version, when it prints one that reads.
std::optional<Installer::NodeInfo> nodeAt(const QString& path, const Installer::NodeSearch& search) {
    const std::optional<QString> output = Installer::runForOutput(path, {QStringLiteral("--version")}, search);
    if (!output) return std::nullopt;
    const auto version = Installer::NodeVersion::parse(*output);
    if (!version) return std::nullopt;
    return Installer::NodeInfo{path, *version, trimmedWhitespaceAndNewlines(*output)};
}

// The node the search path names, through env.
std::optional<Installer::NodeInfo> nodeOnSearchPath(const Installer::NodeSearch& search) {
    const std::optional<QString> output =
        Installer::runForOutput(search.envProgram, {QStringLiteral("node"), QStringLiteral("--version")}, search);
    if (!output) return std::nullopt;
    const auto version = Installer::NodeVersion::parse(*output);
    if (!version) return std::nullopt;
    const std::optional<QString> path = Installer::runForOutput(
        search.envProgram, {QStringLiteral("node"), QStringLiteral("-p"), QStringLiteral("process.execPath")}, search);
    if (!path) return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(*path);
    if (!trimmed.startsWith(QLatin1Char('/'))) return std::nullopt;
    return Installer::NodeInfo{trimmed, *version, trimmedWhitespaceAndNewlines(*output)};
}

} // namespace

QString Installer::NodeVersion::description() const {
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.') +
           QString::number(patch);
}

std::optional<Installer::NodeVersion> Installer::NodeVersion::parse(const QString& text) {
    QList<int> numbers;
    QString run;
    const auto flush = [&] {
        bool ok = false;
        const int n = run.toInt(&ok);
        if (!run.isEmpty() && ok) numbers << n;
        run.clear();
    };
    for (const QChar c : trimmedWhitespaceAndNewlines(text)) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            run += c;
        else
            flush();
    }
    flush();
    if (numbers.size() < 2) return std::nullopt;
    return NodeVersion{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
}

Installer::Status Installer::Snapshot::status() const {
    if (!node) return Status::nodeMissing;
    for (const ConfigDetection& d : configDetections)
        if (d.containsServer) return Status::configured;
    return Status::notConfigured;
}

QList<QString> Installer::Snapshot::detectedConfigNames() const {
    QList<QString> names;
    for (const ConfigDetection& d : configDetections)
        if (d.containsServer) names << d.configFile.name;
    return names;
}

QList<Installer::ConfigFile> Installer::supportedConfigFiles(const QString& home) {
    const QString desktop = home + QStringLiteral("/Library/Application Support/Claude/claude_desktop_config.json");
    const QString linuxDesktop = home + QStringLiteral("/.config/Claude/claude_desktop_config.json");
    return {
        {QStringLiteral("Claude Code"), home + QStringLiteral("/.claude.json")},
        {QStringLiteral("Codex"), home + QStringLiteral("/.codex/config.toml")},
        {QStringLiteral("Claude Desktop"),
         !QFileInfo::exists(desktop) && QFileInfo::exists(linuxDesktop) ? linuxDesktop : desktop},
    };
}

Installer::Snapshot Installer::initialSnapshot(const QString& home) {
    Snapshot snapshot;
    for (const ConfigFile& file : supportedConfigFiles(home)) snapshot.configDetections << ConfigDetection{file};
    return snapshot;
}

Installer::ConfigDetection Installer::detect(const ConfigFile& file) {
    ConfigDetection d{file};
    d.exists = QFileInfo::exists(file.path);
    if (!d.exists) return d;
    QFile f(file.path);
    if (!f.open(QIODevice::ReadOnly)) return d;
    const std::optional<QString> text = decodeUTF8(f.readAll());
    d.containsServer = text && text->contains(serverName);
    return d;
}

std::optional<QString> Installer::runForOutput(const QString& executablePath, const QStringList& arguments,
                                               const NodeSearch& search) {
    std::optional<QProcessEnvironment> environment;
    if (search.searchPath) {
        environment = QProcessEnvironment::systemEnvironment();
        environment->insert(QStringLiteral("PATH"), *search.searchPath);
    }
    const ProcessLauncher::RunResult result =
        ProcessLauncher::runToCompletion(executablePath, arguments, search.timeout, {}, environment);
    if (result.launchError || result.timedOut || result.exitCode != 0) return std::nullopt;
    return decodeUTF8(result.standardOutput);
}

Installer::NodeProbe Installer::probeNode(const NodeSearch& search) {
    std::optional<NodeInfo> tooOld;
    for (const QString& path : search.fixedPaths) {
        if (!isExecutableFile(path)) continue;
        const std::optional<NodeInfo> found = nodeAt(path, search);
        if (!found) continue;
        if (found->version >= minimumNodeVersion) return {found, {}};
        if (!tooOld || found->version > tooOld->version) tooOld = found;
    }
    const std::optional<NodeInfo> onPath = nodeOnSearchPath(search);
    if (onPath && onPath->version >= minimumNodeVersion) return {onPath, {}};
    if (onPath && (!tooOld || onPath->version > tooOld->version)) tooOld = onPath;
    if (tooOld) return {std::nullopt, {NodeFailure::Kind::versionTooOld, tooOld}};
    return {std::nullopt, {NodeFailure::Kind::notFound, std::nullopt}};
}

Installer::Snapshot Installer::refresh(const QString& home, const NodeSearch& search) {
    const NodeProbe probe = probeNode(search);
    Snapshot snapshot{probe.node, probe.failure, {}};
    for (const ConfigFile& file : supportedConfigFiles(home)) snapshot.configDetections << detect(file);
    return snapshot;
}

QCoro::Task<Installer::Snapshot> Installer::refreshInBackground(QString home, NodeSearch search) {
    auto job = GlobalQueues::utility().run([home, search] { return refresh(home, search); });
    co_return co_await std::move(job);
}

} // namespace ostrel
