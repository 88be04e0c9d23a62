// Deep links, the Claude desktop application's version, the terminal script, opening a target,
// and the developer instructions of every agent turn.

#include "platform/sim/SimDesktop.h"
#include "providers/ProviderHandoff.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using P = QuickAnswerProviderID;
using Availability = ClaudeDesktopDeepLink::Availability;

TEST(Handoff, DeepLinksTrimAndCheckTheirIds) {
    EXPECT_EQ(codexThreadDeepLink(QStringLiteral("  th-1 \n"))->toString(), "codex://threads/th-1");
    EXPECT_FALSE(codexThreadDeepLink(QStringLiteral("   ")));
    EXPECT_EQ(ClaudeDesktopDeepLink::resumeURL(QStringLiteral(" 0F8FAD5B-D9CB-469F-A165-70867728950E "))->toString(),
              "claude://resume?session=0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const char* bad : {"not-a-uuid", "{0F8FAD5B-D9CB-469F-A165-70867728950E}", ""})
        EXPECT_FALSE(ClaudeDesktopDeepLink::resumeURL(QString::fromUtf8(bad))) << bad;
}

TEST(Handoff, VersionsCompareByNumericComponents) {
    struct Case {
        const char* version;
        bool atLeast;
    };
    for (const Case& c : QList<Case>{{"1.1.9669", true},
                                     {"1.2", true},
                                     {"1.1.9668.5", false},
                                     {"1.1.9669.0", true},
                                     {"", false},
                                     {"..", false},
                                     {"2", true},
                                     {"1.1b", false},
                                     {"1..1.9670", true}})
        EXPECT_EQ(ClaudeDesktopDeepLink::isVersion(QString::fromUtf8(c.version), ClaudeDesktopDeepLink::minimumVersion),
                  c.atLeast)
            << c.version;
    EXPECT_TRUE(ClaudeDesktopDeepLink::isVersion("1b", "1")) << "a piece with letters counts its digits";
}

TEST(Handoff, TheDesktopApplicationIsReadFromItsInfoFile) {
    QTemporaryDir dir;
    const QString app = dir.filePath("Claude.app");
    const auto writeInfo = [&](const QByteArray& content) {
        QDir().mkpath(app + "/Contents");
        QFile file(app + "/Contents/Info.plist");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    const auto plist = [](const QByteArray& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
               "</dict></plist>";
    };
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app), (Availability{Availability::Kind::notInstalled, {}}));
    writeInfo(plist(
        "<key>CFBundleName</key><string>Claude</string><key>CFBundleShortVersionString</key><string> 1.2.0 </string>"));
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app), (Availability{Availability::Kind::desktop, "1.2.0"}));
    writeInfo(plist("<key>LSItems</key><dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>"
                    "<key>CFBundleShortVersionString</key><string>1.1.1</string>"));
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app), (Availability{Availability::Kind::desktopTooOld, "1.1.1"}));
    writeInfo(plist("<key>CFBundleName</key><string>Claude</string>"));
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app), (Availability{Availability::Kind::desktopTooOld, ""}));
    writeInfo(plist("<key>CFBundleShortVersionString</key><integer>2</integer>"));
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app), (Availability{Availability::Kind::desktopTooOld, ""}));
    writeInfo("<?xml version=\"1.0\"?><plist><array><string>1.2</string></array></plist>");
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app).kind, Availability::Kind::notInstalled);
    writeInfo("bplist00garbage");
    EXPECT_EQ(ClaudeDesktopDeepLink::availability(app).kind, Availability::Kind::notInstalled);
}

TEST(Handoff, TheTerminalScriptQuotesItsPathsAndIsExecutable) {
    QTemporaryDir dir;
    const QString work = dir.filePath("it's here/$(touch pwned)");
    const QString tool = dir.filePath("bin/fake claude");
    QDir().mkpath(dir.filePath("bin"));
    {
        QFile fake(tool);
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\necho \"$PWD|$1|$2\"\n");
    }
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_THROW(writeContinueInClaudeCommand("x; rm -rf ~", tool, work), ContinueInClaudeCommandError);
    EXPECT_FALSE(QDir(work).exists()) << "a bad session id touches nothing";

    const QString script = writeContinueInClaudeCommand(" 0F8FAD5B-D9CB-469F-A165-70867728950E ", tool, work);
    EXPECT_EQ(script, QDir(work).filePath("continue-in-claude.command"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(script).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(content.contains("cd '" + dir.path() + "/it'\\''s here/$(touch pwned)'\n")) << content.toStdString();
    EXPECT_TRUE(content.endsWith(" --resume 0f8fad5b-d9cb-469f-a165-70867728950e\n"));

    QProcess run;
    run.start(script, {});
    ASSERT_TRUE(run.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()).trimmed(),
              QDir::cleanPath(work) + "|--resume|0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_FALSE(QFile::exists(QDir(dir.filePath("it's here")).filePath("pwned")));
    EXPECT_FALSE(QFile::exists(QDir(work).filePath("pwned")));
}

TEST(Handoff, TargetsOpenThroughTheDesktop) {
    SimDesktop desktop;
    Workspace& workspace = desktop.workspace();
    EXPECT_TRUE(openHandoffTarget({QuickAnswerHandoffTarget::Kind::deepLink, QUrl("codex://threads/t")}, workspace));
    EXPECT_TRUE(openHandoffTarget(
        {QuickAnswerHandoffTarget::Kind::terminalCommand, QUrl::fromLocalFile("/tmp/x/continue-in-claude.command")},
        workspace));
    EXPECT_FALSE(
        openHandoffTarget({QuickAnswerHandoffTarget::Kind::terminalCommand, QUrl("https://example.com/x")}, workspace));
    // Nothing but the agents' links and the resume script reaches the desktop.
    for (const QUrl& link : {QUrl("https://example.com/x"), QUrl::fromLocalFile("/bin/sh"), QUrl("ftp://h/x")})
        EXPECT_FALSE(openHandoffTarget({QuickAnswerHandoffTarget::Kind::deepLink, link}, workspace))
            << link.toString().toStdString();
    EXPECT_FALSE(openHandoffTarget(
        {QuickAnswerHandoffTarget::Kind::terminalCommand, QUrl::fromLocalFile("/tmp/x/other.command")}, workspace));
    EXPECT_EQ(desktop.openedURLs(), QList<QUrl>{QUrl("codex://threads/t")});
    EXPECT_EQ(desktop.terminalScripts(), QStringList{"/tmp/x/continue-in-claude.command"});
}

TEST(Handoff, TheAgentsAreToldThisSystemAndNothingOfAnotherOnes) {
    for (const P provider : {P::ostrelBackend, P::codex, P::claudeCode, P::cursor}) {
        const QString text = developerInstructions(provider);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.contains("on Linux"));
        for (const char* other : {"macOS", "Mac", "Finder", "System Settings", "System Preferences", "Library/",
                                  "Accessibility permission", "Screen Recording", "osascript", "AppleScript", "⌘"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(other), Qt::CaseInsensitive)) << other;
    }
}

TEST(Handoff, DeveloperInstructionsEndWithTheProvidersClosingWords) {
    EXPECT_EQ(developerInstructions(P::ostrelBackend), developerInstructions(P::codex));
    const QString claude = developerInstructions(P::claudeCode);
    EXPECT_TRUE(claude.startsWith(
        "You are continuing a conversation started by Ostrel QuickAnswer on Linux.\n\nMessage shape: "));
    EXPECT_TRUE(claude.endsWith("\n- Tools and files are subject to the current Claude Code permission mode."));
    EXPECT_EQ(claude.count(u'\n'), 10);
    EXPECT_TRUE(developerInstructions(P::cursor).endsWith("subject to the current Cursor permission settings."));
    EXPECT_TRUE(
        developerInstructions(P::codex).endsWith("subject to the current Codex approval and sandbox settings."));
}
