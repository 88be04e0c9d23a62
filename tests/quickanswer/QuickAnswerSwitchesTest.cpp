// The Quick Answer switches: the environment first, then the user default, then the default.

#include "quickanswer/QuickAnswerSwitches.h"

#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

void useEnvironment(QHash<QString, QString> variables) {
    ServiceRegistry::instance().install<Environment>(std::make_shared<Environment>(std::move(variables)));
}

TEST(QuickAnswerSwitchesTest, EachSwitchReadsItsVariableThenItsKeyThenItsDefault) {
    const struct {
        const char* name;
        std::function<bool()> read;
        QString key;
        QString variable;
        bool whenUnset;
    } switches[] = {
        {"conversation engine", isQAConversationEngineEnabled, "settings.beta.qaConversationEngine",
         "OSTREL_QA_CONVERSATION_ENGINE", true},
        {"close cancels stream", isQACloseCancelsStreamEnabled, "settings.beta.qaCloseCancelsStream",
         "OSTREL_QA_CLOSE_CANCELS_STREAM", true},
        {"session guard", qaSessionGuardEnabled, "settings.beta.qaSessionGuard", {}, true},
        {"zotero lane", qaZoteroLaneEnabled, "settings.qa.zoteroLane.enabled", "OSTREL_QA_ZOTERO_LANE", true},
        {"attention pipeline", qaAttentionBackendTurnPipelineEnabled, "settings.beta.qaAttentionBackendTurnPipeline",
         "OSTREL_QA_ATTENTION_TURN_PIPELINE", false},
        {"context message v2", qaContextMessageV2Enabled, "quickAnswer.providers.contextMessage.v2", {}, true},
        {"active ids", qaActiveDLIdsEnabled, "settings.beta.qaActiveDLIds", {}, true},
        {"multi selection", qaMultiSelectionMaterialsEnabled, "settings.beta.qaMultiSelectionMaterials", {}, true},
        {"capture badge", qaCaptureBadgeSwitchEnabled, "settings.beta.qaCaptureBadge", {}, true},
        {"question polish", qaQuestionPolishEnabled, "settings.beta.qaQuestionPolish", {}, true},
        {"session id by mode", dlSessionIdByRecordingModeEnabled, "settings.beta.dlSessionIdByRecordingMode", {}, true},
        {"selection intent", selectionIntentTrackerEnabled, "ContextCaptureSelectionIntentTrackerEnabled", {}, true},
    };
    UserDefaults& defaults = UserDefaults::standard();
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name);
        useEnvironment({});
        defaults.removeObject(s.key);
        EXPECT_EQ(s.read(), s.whenUnset);
        defaults.setBool(s.key, !s.whenUnset);
        EXPECT_EQ(s.read(), !s.whenUnset); // read again at the next call
        defaults.setString(s.key, QStringLiteral("YES"));
        EXPECT_TRUE(s.read());
        if (s.variable.isEmpty()) continue;
        // The variable wins over the stored value either way; an empty one is off.
        defaults.setBool(s.key, true);
        for (const char* off : {"0", "", "no", "false"}) {
            useEnvironment({{s.variable, QString::fromLatin1(off)}});
            EXPECT_FALSE(s.read()) << off;
        }
        defaults.setBool(s.key, false);
        for (const char* on : {"yes", "1", "true"}) {
            useEnvironment({{s.variable, QString::fromLatin1(on)}});
            EXPECT_TRUE(s.read()) << on;
        }
    }
}

TEST(QuickAnswerSwitchesTest, TextIsReadAsThePlatformReadsABoolean) {
    for (const char* on : {"y", "Yes", "t", "TRUE", "1", "9", "  7", "+1", "-1", "007", " \t\nyes", "12abc"})
        EXPECT_TRUE(platformBoolValue(QString::fromLatin1(on))) << on;
    for (const char* off : {"", " ", "0", "000", "no", "false", "n", "on", "+", "-0", "x1", "0.5"})
        EXPECT_FALSE(platformBoolValue(QString::fromLatin1(off))) << off;
}

} // namespace
} // namespace ostrel
