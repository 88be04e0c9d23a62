// The outside-client check: which configuration files name the memory server, and the Node.js
// probe over scripted node programs.

#include "history/MCPIntegrationInstaller.h"

#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Installer = MCPIntegrationInstaller;
using Kind = Installer::NodeFailure::Kind;

void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

class MCPIntegrationTest : public ::testing::Test {
protected:
    QString root = testRoot();
    QString home = root + QStringLiteral("/home");

    // A node program printing `version`; "-p" prints its own path.
    QString node(const QString& name, const QByteArray& version) {
        const QString path = root + QStringLiteral("/bin/") + name;
        writeFile(path,
                  "#!/bin/sh\ncase \"$1\" in\n--version) echo '" + version + "';;\n-p) echo '" + path.toUtf8() +
                      "';;\nesac\n",
                  true);
        return path;
    }
    // Looks in nothing but the given folder; env itself logs that it ran.
    Installer::NodeSearch search(QStringList fixed, const QString& pathFolder = QStringLiteral("/nonexistent")) {
        Installer::NodeSearch s;
        s.fixedPaths = std::move(fixed);
        s.searchPath = pathFolder;
        s.timeout = std::chrono::milliseconds(3000);
        return s;
    }
};

TEST(MCPNodeVersion, ParsesTheFirstNumbers) {
    struct Case {
        const char* text;
        std::optional<Installer::NodeVersion> version;
    } cases[] = {
        {"v22.5.0\n", Installer::NodeVersion{22, 5, 0}},
        {"22.5", Installer::NodeVersion{22, 5, 0}},
        {" v20.11.1-nightly 7 ", Installer::NodeVersion{20, 11, 1}},
        {"22", std::nullopt},
        {"node", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Installer::NodeVersion::parse(QString::fromLatin1(c.text)), c.version) << c.text;
    EXPECT_LT((Installer::NodeVersion{22, 4, 9}), Installer::minimumNodeVersion);
    EXPECT_EQ(Installer::minimumNodeVersion.description(), QStringLiteral("22.5.0"));
}

TEST_F(MCPIntegrationTest, ConfigurationFilesAreSearchedAsPlainText) {
    const Installer::Snapshot initial = Installer::initialSnapshot(home);
    ASSERT_EQ(initial.configDetections.size(), 3);
    EXPECT_EQ(initial.nodeFailure.kind, Kind::notChecked);
    EXPECT_EQ(initial.status(), Installer::Status::nodeMissing);
    for (const auto& d : initial.configDetections) EXPECT_FALSE(d.exists || d.containsServer);

    writeFile(home + QStringLiteral("/.claude.json"), "{\"x\": 1} // try ostrel-memory later");
    writeFile(home + QStringLiteral("/.codex/config.toml"), "[mcp_servers.Ostrel-Memory]");
    writeFile(home + QStringLiteral("/.config/Claude/claude_desktop_config.json"), "\xff\xfe ostrel-memory");
    const QList<Installer::ConfigFile> files = Installer::supportedConfigFiles(home);
    EXPECT_EQ(files[2].path, home + QStringLiteral("/.config/Claude/claude_desktop_config.json"));
    const QList<Installer::ConfigDetection> found{Installer::detect(files[0]), Installer::detect(files[1]),
                                                  Installer::detect(files[2])};
    EXPECT_TRUE(found[0].exists && found[0].containsServer) << "a comment counts";
    EXPECT_TRUE(found[1].exists && !found[1].containsServer) << "capitals do not";
    EXPECT_TRUE(found[2].exists && !found[2].containsServer) << "not UTF-8";

    writeFile(home + QStringLiteral("/.codex/config.toml"), "args = [\"ostrel-memory\"]");
    const Installer::Snapshot snapshot = Installer::refresh(home, search({node(QStringLiteral("node"), "v22.5.0")}));
    EXPECT_EQ(snapshot.status(), Installer::Status::configured);
    EXPECT_EQ(snapshot.detectedConfigNames(), (QList<QString>{QStringLiteral("Claude Code"), QStringLiteral("Codex")}));
}

TEST_F(MCPIntegrationTest, TheFirstUsableFixedNodeWinsWithoutAskingTheSearchPath) {
    const QString marker = root + QStringLiteral("/env-ran");
    Installer::NodeSearch s = search({root + QStringLiteral("/missing/node"), node(QStringLiteral("a"), "v22.5.0"),
                                      node(QStringLiteral("b"), "v24.0.0")});
    s.envProgram = root + QStringLiteral("/env");
    writeFile(s.envProgram, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n", true);
    const Installer::NodeProbe probe = Installer::probeNode(s);
    ASSERT_TRUE(probe.node);
    EXPECT_EQ(probe.node->executablePath, s.fixedPaths[1]);
    EXPECT_EQ(probe.node->rawVersion, QStringLiteral("v22.5.0"));
    EXPECT_EQ(probe.failure.kind, Kind::notChecked);
    EXPECT_FALSE(QFileInfo::exists(marker));

    const Installer::Snapshot none = Installer::refresh(home, s);
    EXPECT_EQ(none.status(), Installer::Status::notConfigured);
    EXPECT_TRUE(none.detectedConfigNames().isEmpty());
}

TEST_F(MCPIntegrationTest, TooOldAndMissingNodes) {
    const QString old = node(QStringLiteral("old"), "v20.11.1");
    Installer::NodeProbe probe = Installer::probeNode(
        search({old, node(QStringLiteral("older"), "v18.0.0"), node(QStringLiteral("single"), "v23")}));
    EXPECT_FALSE(probe.node);
    EXPECT_EQ(probe.failure.kind, Kind::versionTooOld);
    ASSERT_TRUE(probe.failure.tooOld);
    EXPECT_EQ(probe.failure.tooOld->executablePath, old);
    EXPECT_EQ(probe.failure.tooOld->version, (Installer::NodeVersion{20, 11, 1}));

    EXPECT_EQ(Installer::probeNode(search({})).failure.kind, Kind::notFound);
}

TEST_F(MCPIntegrationTest, TheSearchPathIsAskedLast) {
    const QString folder = root + QStringLiteral("/path");
    const QString onPath = folder + QStringLiteral("/node");
    writeFile(onPath,
              "#!/bin/sh\ncase \"$1\" in\n--version) echo v22.9.0;;\n-p) echo '" + onPath.toUtf8() + "';;\nesac\n",
              true);
    const Installer::NodeProbe probe = Installer::probeNode(search({node(QStringLiteral("old"), "v21.0.0")}, folder));
    ASSERT_TRUE(probe.node);
    EXPECT_EQ(probe.node->executablePath, onPath);
    EXPECT_EQ(probe.node->version, (Installer::NodeVersion{22, 9, 0}));
}

TEST_F(MCPIntegrationTest, AHungNodeCountsAsNone) {
    const QString hung = root + QStringLiteral("/bin/hung");
    writeFile(hung, "#!/bin/sh\nexec sleep 30\n", true);
    Installer::NodeSearch s = search({hung});
    s.timeout = std::chrono::milliseconds(300);
    QElapsedTimer timer; // the real child's real time
    timer.start();
    EXPECT_EQ(Installer::probeNode(s).failure.kind, Kind::notFound);
    EXPECT_LT(timer.elapsed(), 10000);
}

} // namespace
} // namespace ostrel::test
