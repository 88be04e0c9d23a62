// Conversation bindings in the user defaults: defaults when read, the writers' merge rules, and
// an unreadable entry that neither hides nor loses the others.

#include "providers/QuickAnswerConversationBindingStore.h"
#include "runtime/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;
using P = QuickAnswerProviderID;
using Store = QuickAnswerConversationBindingStore;

namespace {

QuickAnswerApprovalMode mode(const char* raw) { return {QString::fromUtf8(raw)}; }

class ConversationBindings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};

    void storeRaw(const QJsonObject& map) {
        defaults.setData(Store::defaultsKey, QJsonDocument(map).toJson(QJsonDocument::Compact));
    }
    QJsonObject raw() const {
        return QJsonDocument::fromJson(defaults.dataForKey(Store::defaultsKey).value_or("")).object();
    }
};

} // namespace

TEST_F(ConversationBindings, StoredEntriesReadWithTheirProvidersDefaults) {
    storeRaw(
        {{"old", QJsonObject{{"threadID", "t1"}}},
         {"legacy", QJsonObject{{"providerID", "claude_code"}, {"approvalMode", "full"}}},
         {"mixed", QJsonObject{{"providerID", "cursor"},
                               {"modelSelection",
                                QJsonObject{{"providerID", "codex"}, {"modelID", "m"}, {"modelDisplayName", "M"}}}}}});
    const QMap<QString, QuickAnswerConversationBinding> all = Store::loadAll(defaults);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all["old"].providerID, P::codex);
    EXPECT_EQ(all["old"].approvalMode, mode("auto"));
    EXPECT_EQ(all["old"].threadID, "t1");
    EXPECT_EQ(all["legacy"].approvalMode, mode("claude_code:bypassPermissions"));
    EXPECT_EQ(all["mixed"].approvalMode, mode("cursor:allowlist"));
    EXPECT_FALSE(all["mixed"].modelSelection) << "a selection of another provider is dropped";

    EXPECT_FALSE(Store::binding(QStringLiteral("   "), defaults));
    EXPECT_EQ(Store::binding(QStringLiteral(" old "), defaults), all["old"]);

    defaults.setData(Store::defaultsKey, "not json");
    EXPECT_TRUE(Store::loadAll(defaults).isEmpty());
}

TEST_F(ConversationBindings, AnUnreadableEntryIsSkippedAndKeptAsItWasWritten) {
    const QJsonObject newer{{"providerID", "gemini"}, {"threadID", "g1"}, {"extra", QJsonArray{1, 2}}};
    const QJsonObject badMode{{"threadID", "t"}, {"modelMode", "sometimes"}};
    storeRaw({{"good", QJsonObject{{"threadID", "t1"}}}, {"newer", newer}, {"badMode", badMode}, {"number", 7}});

    const QMap<QString, QuickAnswerConversationBinding> all = Store::loadAll(defaults);
    EXPECT_EQ(all.keys(), QStringList{"good"});
    EXPECT_FALSE(Store::binding(QStringLiteral("newer"), defaults));

    Store::record(QStringLiteral("t2"), {QStringLiteral("other")}, mode("ask"), P::codex, std::nullopt, std::nullopt,
                  std::nullopt, defaults);
    QJsonObject stored = raw();
    EXPECT_EQ(stored.value("newer").toObject(), newer);
    EXPECT_EQ(stored.value("badMode").toObject(), badMode);
    EXPECT_EQ(stored.value("number"), QJsonValue(7));
    EXPECT_EQ(Store::binding(QStringLiteral("good"), defaults)->threadID, "t1");
    EXPECT_EQ(Store::binding(QStringLiteral("other"), defaults)->threadID, "t2");

    // Saving a whole map keeps them too, unless the map names them.
    QMap<QString, QuickAnswerConversationBinding> edited = Store::loadAll(defaults);
    edited.remove("good");
    edited.insert("newer", all["good"]);
    Store::saveAll(edited, defaults);
    stored = raw();
    EXPECT_EQ(stored.value("badMode").toObject(), badMode);
    EXPECT_EQ(Store::binding(QStringLiteral("newer"), defaults)->threadID, "t1");
    EXPECT_FALSE(stored.contains("good"));
}

TEST_F(ConversationBindings, RecordWritesUnderEveryIdAndKeepsWhatIsNotGiven) {
    const QuickAnswerModelSelection opus{P::claudeCode, "opus", "Opus", std::nullopt};
    Store::record(QStringLiteral(" t1 "), {"a", " a ", "", "b"}, mode("full"), P::claudeCode,
                  QuickAnswerModelMode::manual, opus, QStringLiteral("/work"), defaults);
    EXPECT_EQ(raw().keys(), (QStringList{"a", "b"}));
    const QuickAnswerConversationBinding a = *Store::binding("a", defaults);
    EXPECT_EQ(a, *Store::binding("b", defaults));
    EXPECT_EQ(a.threadID, "t1");
    EXPECT_EQ(a.approvalMode, mode("claude_code:bypassPermissions"));

    Store::record(QStringLiteral("t2"), {"b"}, mode("claude_code:plan"), P::claudeCode, std::nullopt, std::nullopt,
                  std::nullopt, defaults);
    const QuickAnswerConversationBinding b = *Store::binding("b", defaults);
    EXPECT_EQ(b.threadID, "t2");
    EXPECT_EQ(b.approvalMode, mode("claude_code:plan"));
    EXPECT_EQ(b.modelMode, QuickAnswerModelMode::manual);
    EXPECT_EQ(b.modelSelection, opus);
    EXPECT_EQ(b.workspacePath, "/work");

    // A binding of another provider under the id is replaced wholesale.
    Store::record(QStringLiteral("c1"), {"b"}, mode("ask"), P::codex, std::nullopt, opus, std::nullopt, defaults);
    const QuickAnswerConversationBinding codex = *Store::binding("b", defaults);
    EXPECT_EQ(codex.providerID, P::codex);
    EXPECT_FALSE(codex.modelMode);
    EXPECT_FALSE(codex.modelSelection) << "a selection of another provider is not kept";
    EXPECT_FALSE(codex.workspacePath);

    const QByteArray before = defaults.dataForKey(Store::defaultsKey).value_or("");
    Store::record(QStringLiteral("  "), {"a"}, mode("ask"), P::codex, std::nullopt, std::nullopt, std::nullopt,
                  defaults);
    Store::record(QStringLiteral("t"), {" ", ""}, mode("ask"), P::codex, std::nullopt, std::nullopt, std::nullopt,
                  defaults);
    EXPECT_EQ(defaults.dataForKey(Store::defaultsKey).value_or(""), before);
}

TEST_F(ConversationBindings, ModelAndApprovalUpdates) {
    Store::updateApprovalMode(mode("ask"), {"x"}, P::cursor, defaults);
    const QuickAnswerConversationBinding fresh = *Store::binding("x", defaults);
    EXPECT_FALSE(fresh.threadID);
    EXPECT_EQ(fresh.providerID, P::cursor);
    EXPECT_EQ(fresh.approvalMode, mode("cursor:allowlist"));

    Store::updateModel(QuickAnswerModelMode::manual, {"x"}, P::cursor,
                       QuickAnswerModelSelection{P::codex, "m", "M", std::nullopt}, defaults);
    EXPECT_EQ(Store::binding("x", defaults)->modelMode, QuickAnswerModelMode::manual);
    EXPECT_FALSE(Store::binding("x", defaults)->modelSelection) << "another provider's selection changes the mode only";

    const QuickAnswerModelSelection own{P::cursor, "c", "C", QStringLiteral("high")};
    Store::updateModel(QuickAnswerModelMode::followProviderDefault, {"x"}, P::cursor, own, defaults);
    const QuickAnswerConversationBinding updated = *Store::binding("x", defaults);
    EXPECT_EQ(updated.modelMode, QuickAnswerModelMode::followProviderDefault);
    EXPECT_EQ(updated.modelSelection, own);
    EXPECT_EQ(updated.approvalMode, mode("cursor:allowlist"));
    EXPECT_EQ(QuickAnswerConversationBinding::fromJson(updated.toJson()), updated);
}
