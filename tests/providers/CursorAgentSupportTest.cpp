// The Cursor bridge's footing: approval modes to tiers, error codes, the private folder tree and
// its files, the status output and the agent's model lists.

#include "providers/CursorAgentSupport.h"

#include "../support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ostrel;
using Kind = CursorACPError::Kind;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QJsonObject modelsResult(QJsonArray available, const char* current = "") {
    return {{"models", QJsonObject{{"currentModelId", current}, {"availableModels", available}}}};
}

} // namespace

TEST(CursorPolicyTier, ApprovalModesMapToTiersOrAreRefused) {
    struct Case {
        const char* mode;
        std::optional<CursorPolicyTier> tier;
    } cases[] = {{"cursor:allowlist", CursorPolicyTier::ask},
                 {"cursor:unrestricted", CursorPolicyTier::full},
                 {"ask", CursorPolicyTier::ask},
                 {"full", CursorPolicyTier::full},
                 {"cursor:auto-review", std::nullopt},
                 {"auto", std::nullopt},
                 {"codex:untrusted", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.tier) {
            EXPECT_EQ(cursorPolicyTier({QString::fromUtf8(c.mode)}), *c.tier);
        } else {
            try {
                cursorPolicyTier({QString::fromUtf8(c.mode)});
                ADD_FAILURE() << "no error";
            } catch (const CursorACPError& e) {
                EXPECT_EQ(e.kind(), Kind::approvalModeUnsupported);
            }
        }
    }
}

TEST(CursorACPError, CodesKeysAndConnectionStates) {
    EXPECT_EQ(CursorACPError::processExited(-1).code(), "process_exited_-1");
    EXPECT_EQ(CursorACPError::requestTimedOut("session/new").code(), "timeout_session/new");
    const auto failure = CursorACPError::protocolFailure("boom");
    EXPECT_EQ(failure.code(), "protocol_failure");
    EXPECT_EQ(failure.messageKey(), "cursor.error.protocolFailure");
    EXPECT_FALSE(failure.localizedDescription().contains("boom"));
    EXPECT_EQ(CursorACPError::of(Kind::notInstalled).connectionState()->kind,
              ProviderConnectionState::Kind::notInstalled);
    EXPECT_EQ(CursorACPError::of(Kind::notSignedIn).connectionState()->kind,
              ProviderConnectionState::Kind::notSignedIn);
    EXPECT_FALSE(CursorACPError::of(Kind::launchFailed).connectionState());
}

TEST(CursorWorkspaceLayout, ConversationFoldersAreSafeNames) {
    const CursorWorkspaceLayout layout{"/r"};
    EXPECT_EQ(layout.conversationDirectory("a/b c"), "/r/conversations/a_b_c");
    EXPECT_EQ(layout.conversationDirectory(QString(100, u'x')), "/r/conversations/" + QString(64, u'x'));
    EXPECT_EQ(layout.conversationDirectory(""), "/r/conversations/session");
    EXPECT_EQ(layout.conversationDirectory(".."), "/r/conversations/__");
    EXPECT_EQ(sanitizedPathComponent(QString::fromUtf8("日本-語_1")), QString::fromUtf8("日本-語_1"));
}

TEST(CursorWorkspaceLayout, PreparesBothTiersAndMergesTheConfiguration) {
    const CursorWorkspaceLayout layout{test::testRoot() + "/cursor"};
    writeFile(layout.cliConfigPath(), R"({"model": "x", "approvalMode": "full"})");
    layout.preparePolicyFolders("RULES");
    layout.writeCLIConfig();
    for (const char* tier : {"ask", "full"}) {
        const QString folder = layout.root + "/policy/" + tier + "/.cursor";
        EXPECT_EQ(readAll(folder + "/rules/ostrel-quickanswer.mdc"), "---\nalwaysApply: true\n---\nRULES\n");
        EXPECT_EQ(QJsonDocument::fromJson(readAll(folder + "/cli.json")).object(),
                  QJsonObject({{"permissions", QJsonObject{{"allow", QJsonArray()}, {"deny", QJsonArray()}}}}));
    }
    EXPECT_TRUE(QDir(layout.catalogDirectory()).exists());
    EXPECT_FALSE(QDir(layout.catalogDirectory() + "/.cursor").exists());
    const QJsonObject config = QJsonDocument::fromJson(readAll(layout.cliConfigPath())).object();
    EXPECT_EQ(config, QJsonObject({{"approvalMode", "allowlist"},
                                   {"model", "x"},
                                   {"permissions", QJsonObject{{"allow", QJsonArray()}, {"deny", QJsonArray()}}}}));
}

TEST(CursorWorkspaceLayout, AConfigurationThatIsNotAnObjectIsRefusedAndKept) {
    const CursorWorkspaceLayout layout{test::testRoot() + "/cursor"};
    for (const QByteArray& bad : {QByteArray("[]"), QByteArray("{broken")}) {
        writeFile(layout.cliConfigPath(), bad);
        EXPECT_ANY_THROW(layout.writeCLIConfig());
        EXPECT_EQ(readAll(layout.cliConfigPath()), bad);
    }
}

TEST(CursorAgentExecutable, TiersGetTheirArgumentsAndEnvLooksTheAgentUp) {
    const CursorAgentExecutable direct{"/home/u/.local/bin/cursor-agent", {}};
    EXPECT_EQ(direct.arguments(CursorPolicyTier::ask), QStringList{"acp"});
    EXPECT_EQ(direct.arguments(CursorPolicyTier::full), QStringList({"--force", "acp"}));
    const CursorAgentExecutable viaEnv{"/usr/bin/env", {"cursor-agent"}};
    EXPECT_EQ(viaEnv.arguments(CursorPolicyTier::full), QStringList({"cursor-agent", "--force", "acp"}));
    EXPECT_EQ(viaEnv.statusArguments(), QStringList({"cursor-agent", "status", "--format", "json"}));

    const QString home = test::testRoot() + "/home";
    writeFile(home + "/.local/bin/cursor-agent", "#!/bin/sh\n");
    EXPECT_EQ(CursorAgentExecutable::resolve(home).executablePath, "/usr/bin/env"); // not executable yet
    QFile::setPermissions(home + "/.local/bin/cursor-agent", QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(CursorAgentExecutable::resolve(home), (CursorAgentExecutable{home + "/.local/bin/cursor-agent", {}}));
}

TEST(CursorStatusOutput, IsReadFromTheFirstBrace) {
    struct Case {
        const char* output;
        std::optional<bool> signedIn;
    } cases[] = {
        {"Checking...\n{\"isAuthenticated\": true}", true},
        {R"({"status": "authenticated"})", true},
        {R"({"status": "logged out"})", false},
        {R"({"isAuthenticated": false, "status": "authenticated"})", false},
        {R"({"isAuthenticated": "yes"})", std::nullopt},
        {"", std::nullopt},
        {"{not json", std::nullopt},
        {R"({"other": 1})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(readCursorStatusOutput(c.output), c.signedIn);
    }
}

TEST(CursorModelList, IdsAreTrimmedAndUniqueAndBracketsGiveEffortAndSummary) {
    const auto models = parseCursorModelList(modelsResult(
        {QJsonObject{{"modelId", " gpt-5 "}, {"name", "GPT 5"}}, QJsonObject{{"modelId", "gpt-5"}},
         QJsonObject{{"name", "no id"}}, QJsonObject{{"modelId", "  "}},
         QJsonObject{{"modelId", "a[effort=high, fast=true]"}}, QJsonObject{{"modelId", "b[reasoning=Medium]"}},
         QJsonObject{{"modelId", "c[effort = high]"}}, QJsonObject{{"modelId", "d]x["}}},
        "gpt-5"));
    ASSERT_EQ(models.size(), 5);
    EXPECT_EQ(models[0].id, "gpt-5");
    EXPECT_EQ(models[0].displayName, "GPT 5");
    EXPECT_TRUE(models[0].isDefault);
    EXPECT_EQ(models[0].providerID, QuickAnswerProviderID::cursor);
    EXPECT_EQ(models[0].summary, std::nullopt);

    EXPECT_EQ(models[1].supportedEfforts, QStringList{"high"});
    EXPECT_EQ(models[1].defaultEffort, "high");
    EXPECT_EQ(models[1].summary, QString::fromUtf8("effort=high · fast=true"));
    EXPECT_FALSE(models[1].isDefault);
    EXPECT_EQ(models[2].defaultEffort, "medium");
    EXPECT_EQ(models[3].defaultEffort, std::nullopt);
    EXPECT_EQ(models[3].summary, "effort = high");
    EXPECT_EQ(models[4].summary, std::nullopt);
    EXPECT_EQ(models[4].defaultEffort, std::nullopt);

    EXPECT_TRUE(parseCursorModelList(QJsonObject{{"models", "x"}}).isEmpty());
}
