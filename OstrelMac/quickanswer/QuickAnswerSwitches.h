#pragma once
// The switches of Quick Answer features. Each is read afresh at every call: an environment
// variable first (for those that have one), then the user default when the key holds a value,
// then the fixed default. Any thread.

#include <QString>

namespace ostrel {

// The text's Boolean reading as the platform reads a string: after leading white space, an
// optional sign and leading zeros, true when it starts with Y, y, T, t or a digit 1 to 9.
bool platformBoolValue(const QString& text);

bool isQAConversationEngineEnabled();         // "settings.beta.qaConversationEngine", OSTREL_QA_CONVERSATION_ENGINE
bool isQACloseCancelsStreamEnabled();         // "settings.beta.qaCloseCancelsStream", OSTREL_QA_CLOSE_CANCELS_STREAM
bool qaSessionGuardEnabled();                 // "settings.beta.qaSessionGuard"
bool qaZoteroLaneEnabled();                   // "settings.qa.zoteroLane.enabled", OSTREL_QA_ZOTERO_LANE
bool qaAttentionBackendTurnPipelineEnabled(); // off unless set; OSTREL_QA_ATTENTION_TURN_PIPELINE
bool qaContextMessageV2Enabled();             // "quickAnswer.providers.contextMessage.v2"
bool qaActiveDLIdsEnabled();                  // "settings.beta.qaActiveDLIds"
bool qaMultiSelectionMaterialsEnabled();      // "settings.beta.qaMultiSelectionMaterials"
bool qaCaptureBadgeSwitchEnabled();           // "settings.beta.qaCaptureBadge"
bool qaQuestionPolishEnabled();               // "settings.beta.qaQuestionPolish"
bool dlSessionIdByRecordingModeEnabled();     // "settings.beta.dlSessionIdByRecordingMode" (defined by the backend)
bool selectionIntentTrackerEnabled();         // "ContextCaptureSelectionIntentTrackerEnabled"

} // namespace ostrel
