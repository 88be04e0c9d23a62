#pragma once
// Whether outside AI clients can reach the local memory through the "ostrel-memory" MCP server:
// which clients' configuration files mention it, and whether a Node.js of at least 22.5 is there
// to run it. Only checks and reports; writes nothing.
//
// The Node.js probe starts at most five short child processes, each drained and ended after a
// time-out (a hung node counts as none); run refresh() off the GUI thread (refreshInBackground).

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <compare>
#include <optional>

namespace ostrel {

// Where and how Node.js is looked for.
struct MCPNodeSearch {
    QStringList fixedPaths{QStringLiteral("/opt/homebrew/bin/node"), QStringLiteral("/usr/local/bin/node"),
                           QStringLiteral("/usr/bin/node")};
    QString envProgram = QStringLiteral("/usr/bin/env");
    std::optional<QString> searchPath{}; // PATH for the env lookup; the process's own when absent
    std::chrono::milliseconds timeout{5000};
};

struct MCPIntegrationInstaller {
    static inline const QString serverName = QStringLiteral("ostrel-memory");

    struct ConfigFile {
        QString name;
        QString path;
        friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
    };
    struct ConfigDetection {
        ConfigFile configFile;
        bool exists = false;
        bool containsServer = false;
        friend bool operator==(const ConfigDetection&, const ConfigDetection&) = default;
    };

    struct NodeVersion {
        int major = 0;
        int minor = 0;
        int patch = 0;
        // "22.5.0"
        QString description() const;
        // The first two or three runs of digits; "v22.5.0\n" and "22.5" both read.
        static std::optional<NodeVersion> parse(const QString& text);
        friend auto operator<=>(const NodeVersion&, const NodeVersion&) = default;
    };
    static constexpr NodeVersion minimumNodeVersion{22, 5, 0};

    struct NodeInfo {
        QString executablePath;
        NodeVersion version;
        QString rawVersion; // as printed, trimmed
        friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
    };
    struct NodeFailure {
        enum class Kind { versionTooOld, notChecked, notFound };
        Kind kind = Kind::notChecked;
        std::optional<NodeInfo> tooOld; // the newest one found, for versionTooOld
        friend bool operator==(const NodeFailure&, const NodeFailure&) = default;
    };
    struct NodeProbe {
        std::optional<NodeInfo> node;
        NodeFailure failure;
        friend bool operator==(const NodeProbe&, const NodeProbe&) = default;
    };

    enum class Status { nodeMissing, configured, notConfigured };
    struct Snapshot {
        std::optional<NodeInfo> node;
        NodeFailure nodeFailure;
        QList<ConfigDetection> configDetections;
        Status status() const;
        QList<QString> detectedConfigNames() const;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    using NodeSearch = MCPNodeSearch;

    // Claude Code, Codex and Claude Desktop. Claude Desktop's file is the Linux one
    // (~/.config/Claude) when only that one exists.
    static QList<ConfigFile> supportedConfigFiles(const QString& home);
    static Snapshot initialSnapshot(const QString& home);
    static ConfigDetection detect(const ConfigFile& file);
    static NodeProbe probeNode(const NodeSearch& search = {});
    // The child's standard output when it started, exited with 0 within the time-out and printed
    // valid UTF-8.
    static std::optional<QString> runForOutput(const QString& executablePath, const QStringList& arguments,
                                               const NodeSearch& search = {});
    static Snapshot refresh(const QString& home, const NodeSearch& search = {});
    static QCoro::Task<Snapshot> refreshInBackground(QString home, NodeSearch search = {});
};

} // namespace ostrel
