// A Quick Answer already in the history answered again without recording: its question,
// evidence texts and images go to the re-answer stream, the answer streams into a fresh stream
// window and replaces the item's answer; a failure keeps the partial answer and offers a retry
// where one can help.

#include "recording/RecordingStateManager.h"

#include "backend/BackendManager.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "recording/RateLimitRetry.h"
#include "runtime/MainActor.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<QString> fileBase64(const QHash<QString, QByteArray>& files, const QString& name) {
    const auto it = files.constFind(name);
    if (it == files.constEnd()) return std::nullopt;
    return QString::fromLatin1(it->toBase64());
}

} // namespace

QList<QString> RecordingStateManager::quickAnswerReanswerFiles(const HistoryItem& item) {
    QList<QString> names;
    if (item.quickAnswerContextEnvelope)
        for (const QuickAnswerEvidenceItem& evidence :
             item.quickAnswerContextEnvelope->evidenceItems.value_or(QList<QuickAnswerEvidenceItem>()))
            if (evidence.kind == QStringLiteral("manual_screenshot") && evidence.imageFilename)
                names.append(*evidence.imageFilename);
    if (item.roiImagePath) names.append(*item.roiImagePath);
    return names;
}

std::optional<RecordingStateManager::QuickAnswerReanswer>
RecordingStateManager::makeQuickAnswerReanswer(const HistoryItem& item, const std::optional<QString>& editedQuestion,
                                               const QHash<QString, QByteArray>& files) {
    if (item.type != HistoryItem::ItemType::qa) return std::nullopt;
    QuickAnswerReanswer reanswer;
    reanswer.itemID = item.id;
    reanswer.question = editedQuestion.value_or(item.text);
    QuickAnswerReanswerRequest& request = reanswer.request;
    request.question = reanswer.question;
    const std::optional<QuickAnswerContextEnvelope>& envelope = item.quickAnswerContextEnvelope;
    if (envelope) {
        request.sessionId = envelope->sessionId;
        request.turnId = envelope->turnId;
        // A refinement of the stored question says nothing about an edited one.
        if (!editedQuestion || *editedQuestion == item.text) request.refinedQuestion = envelope->refinedQuestion;
        for (const QuickAnswerEvidenceItem& evidence :
             envelope->evidenceItems.value_or(QList<QuickAnswerEvidenceItem>())) {
            if (evidence.textPreview && !evidence.textPreview->isEmpty())
                request.textEvidence.append(
                    {evidence.label, evidence.textPreview, evidence.sourceTitle, evidence.sourceURL});
            if (evidence.kind == QStringLiteral("manual_screenshot") && evidence.imageFilename)
                if (auto image = fileBase64(files, *evidence.imageFilename)) request.images.append(*image);
        }
    }
    if (request.textEvidence.isEmpty() && item.selectedText && !item.selectedText->isEmpty())
        request.textEvidence.append({std::nullopt, item.selectedText, item.windowTitle, item.url});
    if (item.roiImagePath)
        if (auto roi = fileBase64(files, *item.roiImagePath)) {
            reanswer.roiBase64 = roi;
            if (request.images.isEmpty()) request.images.append(*roi);
        }
    return reanswer;
}

std::optional<RecordingStateManager::QuickAnswerReanswer>
RecordingStateManager::currentQuickAnswerReanswer(const QUuid& itemID, const std::optional<QString>& editedQuestion,
                                                  const QHash<QString, QByteArray>& files) const {
    const std::optional<CurrentHistoryItem> found = currentHistoryItem(itemID);
    if (!found) return std::nullopt;
    std::optional<QuickAnswerReanswer> reanswer = makeQuickAnswerReanswer(found->item, editedQuestion, files);
    if (!reanswer) return std::nullopt;
    reanswer->store = found->store;
    reanswer->contextGeneration = found->contextGeneration;
    reanswer->item = found->item;
    return reanswer;
}

std::optional<TaskHandle<void>>
RecordingStateManager::readQuickAnswerReanswer(const QUuid& itemID, const std::optional<QString>& editedQuestion,
                                               void (RecordingStateManager::*start)(QuickAnswerReanswer)) {
    assertMainThread();
    const std::optional<CurrentHistoryItem> found = currentHistoryItem(itemID);
    if (!found || found->item.type != HistoryItem::ItemType::qa) return std::nullopt;
    QPointer<RecordingStateManager> self(this);
    return spawn([self, store = found->store, item = found->item, editedQuestion, start]() -> QCoro::Task<void> {
        // Off the GUI thread and through no link: what stands behind one is never sent.
        QHash<QString, QByteArray> files;
        for (const QString& name : quickAnswerReanswerFiles(item)) {
            auto read = store->readItemFile(item.id, name, HistoryStore::kMaxImageBytes);
            RegularFileReader::Result file = co_await std::move(read);
            if (file.ok()) files.insert(name, std::move(file.bytes));
        }
        if (!self) co_return;
        std::optional<QuickAnswerReanswer> reanswer = self->currentQuickAnswerReanswer(item.id, editedQuestion, files);
        // Another account's history by now: nothing of this one is asked.
        if (!reanswer || reanswer->store != store) co_return;
        (self.data()->*start)(std::move(*reanswer));
    });
}

void RecordingStateManager::reanswerQuickAnswer(const QUuid& historyItem, const std::optional<QString>& question) {
    shared().reanswerQuickAnswerItem(historyItem, question);
}

std::optional<TaskHandle<void>>
RecordingStateManager::reanswerQuickAnswerItem(const QUuid& historyItemID,
                                               const std::optional<QString>& editedQuestion) {
    return readQuickAnswerReanswer(historyItemID, editedQuestion, &RecordingStateManager::startQuickAnswerReanswer);
}

void RecordingStateManager::startQuickAnswerReanswer(QuickAnswerReanswer reanswer) {
    assertMainThread();
    const QUuid historyItemID = reanswer.itemID;
    const std::shared_ptr<HistoryStore> store = reanswer.store;

    WidgetWindowManager* widgets = deps_.widgets;
    auto model = std::make_shared<QAStreamViewModel>();
    store->updateText(historyItemID, reanswer.question, std::nullopt);
    widgets->showProcessingWidget(RecordingMode::qa, std::nullopt, widgets->preferredWidgetScreen());
    auto shown = std::make_shared<bool>(false);
    QPointer<RecordingStateManager> self(this);
    const QUuid itemID = historyItemID;
    const QString question = reanswer.question;
    const std::optional<QString> roi = reanswer.roiBase64;
    // The model holds this as its first-chunk callback, so it holds the model weakly.
    const std::function<void()> showStream = [self, shown, weakModel = std::weak_ptr(model), question, roi, itemID] {
        const std::shared_ptr<QAStreamViewModel> streamModel = weakModel.lock();
        if (self && streamModel) self->showQuickAnswerStream(*shown, streamModel, question, roi, itemID);
    };
    model->onFirstChunk = showStream;
    showStream();
    spawn([self, reanswer, model, showStream](CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto body = self->runQuickAnswerReanswer(reanswer, model, showStream, token);
        co_await std::move(body);
    });
}

std::function<void(const QString&)>
RecordingStateManager::reanswerFromResultWidget(QPointer<RecordingStateManager> manager, QUuid itemID) {
    return [manager, itemID](const QString& question) {
        if (manager) manager->reanswerQuickAnswerItem(itemID, question);
    };
}

void RecordingStateManager::showQuickAnswerStream(bool& shown, std::shared_ptr<QAStreamViewModel> model,
                                                  const QString& question, const std::optional<QString>& roiBase64,
                                                  const QUuid& itemID) {
    assertMainThread();
    if (shown) return;
    shown = true;
    WidgetWindowManager* widgets = deps_.widgets;
    widgets->hideTransientWidget();
    QPointer<RecordingStateManager> self(this);
    widgets->showQAStreamWidget(question, std::move(model), roiBase64, itemID, reanswerFromResultWidget(self, itemID));
}

QCoro::Task<void> RecordingStateManager::runQuickAnswerReanswer(QuickAnswerReanswer reanswer,
                                                                std::shared_ptr<QAStreamViewModel> model,
                                                                std::function<void()> showStream,
                                                                CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    std::optional<MappedUserFacingError> failure;
    try {
        auto stream = withRateLimitRetries<bool>(
            clock(), token, [request = reanswer.request, model, token](int attempt) -> QCoro::Task<bool> {
                co_await mainActor();
                if (attempt > 0) model->restartAnswer(); // a retry answers from the start
                auto answer = BackendManager::shared().streamQuickAnswerReanswer(request, model.get(), token);
                co_await std::move(answer);
                co_return true;
            });
        co_await std::move(stream);
        co_await mainActor();
        if (!self) co_return;
        showStream();
        reanswer.store->updateAnswer(reanswer.itemID, model->answer.get());
        co_return;
    } catch (...) {
        // A cancellation maps to nothing and shows nothing.
        const std::exception_ptr error = std::current_exception();
        if (!isCancellationError(error)) failure = MappedUserFacingError::fromError(error);
        if (!failure) co_return;
    }
    co_await mainActor();
    if (self) self->presentQuickAnswerReanswerFailure(reanswer, model, *failure);
}

void RecordingStateManager::presentQuickAnswerReanswerFailure(const QuickAnswerReanswer& reanswer,
                                                              const std::shared_ptr<QAStreamViewModel>& model,
                                                              const MappedUserFacingError& mapped) {
    assertMainThread();
    if (const std::optional<QuickAnswerProgress>& run = model->providerProgress.get())
        model->finishProviderProgress(run->runID, QuickAnswerProgress::Outcome::failed, clock().now());
    model->endStreaming();
    // The part of the answer that arrived replaces the stored one; with nothing, the old one stays.
    if (!model->answer.get().isEmpty()) reanswer.store->updateAnswer(reanswer.itemID, model->answer.get());
    // After an account change the item stays in its own history, and nothing is shown.
    if (reanswer.contextGeneration != currentContextGeneration()) return;
    WidgetWindowManager* widgets = deps_.widgets;
    widgets->hideTransientWidget();
    QPointer<RecordingStateManager> self(this);
    const QUuid itemID = reanswer.itemID;
    const QString question = reanswer.question;
    const std::optional<ErrorButton> primary = errorButton(failedTurnActionKind(mapped), [self, itemID, question] {
        if (self) self->reanswerQuickAnswerItem(itemID, question);
    });
    widgets->showErrorHint(ErrorPresentation{mapped, ErrorSurface::qaRetry, primary, std::nullopt, std::nullopt});
    reportUserFacingError(mapped, ErrorSurface::qaRetry);
}

} // namespace ostrel
