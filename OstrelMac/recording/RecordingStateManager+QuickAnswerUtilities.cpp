// Small Quick Answer steps of the manager: which dictation material ids travel with a question,
// and the transcription context of its window.

#include "recording/RecordingStateManager.h"

#include "dictation/TranscriptContextCollector.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"

#include <QSet>

namespace ostrel {

namespace {
const QString kActiveIDsKey = QStringLiteral("settings.beta.qaActiveDLIds");
constexpr qsizetype kMaxQuestionVocabulary = 15;
} // namespace

std::pair<QList<QString>, QList<QString>> RecordingStateManager::quickAnswerMaterialIDs() const {
    assertMainThread();
    const QList<QString> current = qaTurn.currentTurnDictalineMaterialIds;
    if (deps_.defaults->object(kActiveIDsKey) && !deps_.defaults->boolForKey(kActiveIDsKey)) return {current, current};
    return {current, orderedUniqueIDs(qaTurn.activeQADictalineMaterialIds + current)};
}

std::optional<DictalineContext> RecordingStateManager::transcriptionContext(const std::optional<QAContext>& context) {
    if (!context) return std::nullopt;
    QList<QString> vocabulary;
    QSet<QString> seen;
    for (const std::optional<QString>& source : {context->windowTitle, context->browserURL, context->processName})
        for (const QString& term : TranscriptContextCollector::vocabularyTerms(source)) {
            if (vocabulary.size() >= kMaxQuestionVocabulary) break;
            if (seen.contains(term.toCaseFolded())) continue;
            seen.insert(term.toCaseFolded());
            vocabulary.append(term);
        }
    if (!context->processName && !context->bundleID && !context->windowTitle && !context->browserURL &&
        vocabulary.isEmpty())
        return std::nullopt;
    DictalineContext result;
    result.appName = context->processName;
    result.bundleID = context->bundleID;
    result.windowTitle = context->windowTitle;
    result.url = context->browserURL;
    if (!vocabulary.isEmpty()) result.vocabulary = vocabulary;
    return result;
}

} // namespace ostrel
