#include "quickanswer/QuickAnswerSwitches.h"

#include "runtime/Environment.h"
#include "runtime/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

bool read(const QString& key, bool fallback, const QString& variable = {}) {
    if (!variable.isEmpty())
        if (const auto value = Environment::shared().value(variable)) return platformBoolValue(*value);
    const UserDefaults& defaults = UserDefaults::standard();
    if (defaults.object(key)) return defaults.boolForKey(key);
    return fallback;
}

} // namespace

bool platformBoolValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    while (i < text.size() && text[i] == u'0') ++i;
    if (i >= text.size()) return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

bool isQAConversationEngineEnabled() {
    return read(u"settings.beta.qaConversationEngine"_s, true, u"OSTREL_QA_CONVERSATION_ENGINE"_s);
}
bool isQACloseCancelsStreamEnabled() {
    return read(u"settings.beta.qaCloseCancelsStream"_s, true, u"OSTREL_QA_CLOSE_CANCELS_STREAM"_s);
}
bool qaSessionGuardEnabled() { return read(u"settings.beta.qaSessionGuard"_s, true); }
bool qaZoteroLaneEnabled() { return read(u"settings.qa.zoteroLane.enabled"_s, true, u"OSTREL_QA_ZOTERO_LANE"_s); }
bool qaAttentionBackendTurnPipelineEnabled() {
    return read(u"settings.beta.qaAttentionBackendTurnPipeline"_s, false, u"OSTREL_QA_ATTENTION_TURN_PIPELINE"_s);
}
bool qaContextMessageV2Enabled() { return read(u"quickAnswer.providers.contextMessage.v2"_s, true); }
bool qaActiveDLIdsEnabled() { return read(u"settings.beta.qaActiveDLIds"_s, true); }
bool qaMultiSelectionMaterialsEnabled() { return read(u"settings.beta.qaMultiSelectionMaterials"_s, true); }
bool qaCaptureBadgeSwitchEnabled() { return read(u"settings.beta.qaCaptureBadge"_s, true); }
bool qaQuestionPolishEnabled() { return read(u"settings.beta.qaQuestionPolish"_s, true); }
bool selectionIntentTrackerEnabled() { return read(u"ContextCaptureSelectionIntentTrackerEnabled"_s, true); }

} // namespace ostrel
