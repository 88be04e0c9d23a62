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

void RecordingStateManager::reanswerQuickAnswer(const QUuid& historyItem, const QString& question,
                                                const std::optional<QString>& roiBase64,
                                                const std::optional<QString>& windowTitle,
                                                const std::optional<QString>& processName,
                                                const std::optional<QString>& bundleID,
                                                const std::optional<QString>& selectedText,
                                                const std::optional<QString>& browserURL) {
    RecordingStateManager& manager = shared();
    assertMainThread();
    const std::shared_ptr<HistoryStore> store = manager.currentHistoryStore();
    if (!store) return;
    QAContext context;
    context.windowTitle = windowTitle;
    context.processName = processName;
    context.bundleID = bundleID;
    context.selectedText = selectedText;
    context.browserURL = browserURL;
    if (roiBase64) context.roiImages = {*roiBase64};
    store->updateText(historyItem, question, std::nullopt);
    WidgetWindowManager* widgets = manager.deps_.widgets;
    widgets->showProcessingWidget(RecordingMode::qa, std::nullopt, widgets->preferredWidgetScreen());
    auto model = std::make_shared<QAStreamViewModel>();
    // The answer streams into its own window, which opens once.
    widgets->hideTransientWidget();
    widgets->showQAStreamWidget(question, model, roiBase64, historyItem, [=](const QString& again) {
        reanswerQuickAnswer(historyItem, again, roiBase64, windowTitle, processName, bundleID, selectedText,
                            browserURL);
    });
    QPointer<WidgetWindowManager> shownOn(widgets);
    spawn([store, historyItem, question, context, model, shownOn]() -> QCoro::Task<void> {
        std::optional<MappedUserFacingError> failure;
        bool failed = false;
        try {
            auto stream = BackendManager::shared().streamQuickAnswer(question, context, model.get());
            co_await std::move(stream);
        } catch (...) {
            failed = true;
            failure = MappedUserFacingError::fromError(std::current_exception());
        }
        co_await mainActor();
        if (failed) {
            if (shownOn && failure)
                shownOn->showErrorHint(
                    ErrorPresentation{*failure, ErrorSurface::qa, std::nullopt, std::nullopt, std::nullopt});
            co_return;
        }
        store->updateAnswer(historyItem, model->answer.get());
    });
}

} // namespace ostrel

namespace ostrel {

void RecordingStateManager::retryQuickAnswer(const HistoryItem& historyItem) {
    reaskEditedFromHistory(historyItem.id, historyItem.text);
}

} // namespace ostrel
