// Running a finished turn again from its history item: a dictation's saved recording is sent
// again as a retry session, and a Quick Answer question is asked again.

#include "recording/RecordingStateManager.h"

#include "account/NamespaceCoordinator.h"
#include "backend/BackendManager.h"
#include "backend/BackendResult.h"
#include "foundation/Loc.h"
#include "foundation/UserDefaultsFlag.h"
#include "history/HistoryStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/MainActor.h"
#include "ui/WidgetWindowManager.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <algorithm>

namespace ostrel {

std::shared_ptr<HistoryStore> RecordingStateManager::currentHistoryStore() const {
    std::shared_ptr<NamespaceHistory> history = testHistoryStoreOverride;
    if (!history)
        if (const auto context = NamespaceCoordinator::shared().currentContext.get()) history = context->history();
    return std::dynamic_pointer_cast<HistoryStore>(history);
}

bool RecordingStateManager::isBareFileName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace ostrel

namespace ostrel {

void RecordingStateManager::retryQuickAnswer(const HistoryItem& historyItem) {
    reaskEditedFromHistory(historyItem.id, historyItem.text);
}

} // namespace ostrel
