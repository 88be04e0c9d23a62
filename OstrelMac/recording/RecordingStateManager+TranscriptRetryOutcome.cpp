// The outcome of a retry started from the history: the turn it belongs to is long over, so the
// answer is not delivered but stored on the item and shown in the transcript widget, and a
// failure marks the item failed and says that its recording was kept.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineDeliveryPlan.h"
#include "dictation/DictalineMaterialBlock.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

namespace {

// The stored materials that give a live one, restricted to `active` when it names any, in
// capture order.
QList<DLMaterial> restoredMaterials(const QList<SerializedDLMaterial>& stored, const QList<QString>& active) {
    QList<DLMaterial> materials;
    for (const SerializedDLMaterial& record : stored)
        if (auto material = record.restoredMaterial())
            if (active.isEmpty() || active.contains(uuidUpper(material->id))) materials.append(*material);
    sortMaterialsByCaptureOrder(materials);
    return materials;
}

} // namespace

QString RecordingStateManager::retryDeliveryText(const QString& transcript, const QList<SerializedDLMaterial>& stored,
                                                 const QList<QString>& active) const {
    const QList<DLMaterial> materials = restoredMaterials(stored, active);
    const DictalineDeliveryPlan plan = DictalineDeliveryPlan::make(std::nullopt, materials);
    QSet<QString> seen;
    return joinTranscriptAndBlocks(transcript, materialSummaries(materials, seen, plan));
}

QString RecordingStateManager::historyItemDisplayText(const HistoryItem& item) const {
    return retryDeliveryText(item.text, item.serializedMaterials.value_or(QList<SerializedDLMaterial>()), {});
}

bool RecordingStateManager::endHistoryRetryElsewhere(const HistoryTranscriptRetry& retry) {
    if (retry.contextGeneration == currentContextGeneration()) return false;
    // The account changed while the retry ran: its item was updated in its own history, and
    // nothing of it is shown to the account now signed in.
    if (activeTranscriptSessionID == retry.sessionID) {
        isProcessing.set(false);
        recordingMode.set(std::nullopt);
        if (deps_.widgets->processingWindowOwnerSessionID() == retry.sessionID) deps_.widgets->hideTransientWidget();
        endActiveTranscriptSession();
        deps_.activity->apply(DictalineActivitySession::Reset{retry.sessionID});
    }
    return true;
}

void RecordingStateManager::presentTranscriptRetryResult(const HistoryTranscriptRetry& retry,
                                                         const QString& transcript) {
    assertMainThread();
    const QList<SerializedDLMaterial> stored = retry.item.serializedMaterials.value_or(QList<SerializedDLMaterial>());
    const QString deliveryText =
        retryDeliveryText(transcript, stored, retry.item.dictalineActiveMaterialIDs.value_or(QList<QString>()));
    retry.store->completeTranscript(retry.item.id, transcript, deliveryText);
    if (endHistoryRetryElsewhere(retry)) return;

    HistoryItem updated = retry.item;
    updated.text = transcript;
    updated.deliveryText = deliveryText;
    const QString widgetText = historyItemDisplayText(updated);
    isProcessing.set(false);
    recordingMode.set(std::nullopt);
    deps_.activity->apply(DictalineActivitySession::ResultReady{retry.sessionID});

    QPointer<RecordingStateManager> self(this);
    auto block = [self, retry, widgetText, stored] {
        if (self)
            self->showTranscriptRetryWidget(retry.sessionID, widgetText, retry.item.id, retry.images, retry.attachments,
                                            stored, retry.exportDraft);
    };
    if (testPresentationScheduler)
        testPresentationScheduler(TranscriptTurnDeliveryState::transcriptPresentationHoldBeforeWidgetSeconds,
                                  std::move(block));
    else
        clock().after(Clock::fromSeconds(TranscriptTurnDeliveryState::transcriptPresentationHoldBeforeWidgetSeconds),
                      this, std::move(block));
}

void RecordingStateManager::showTranscriptRetryWidget(const QString& sessionID, const QString& text,
                                                      const std::optional<QUuid>& itemID, const QList<QImage>& images,
                                                      const QList<TranscriptImageAttachment>& attachments,
                                                      const QList<SerializedDLMaterial>& materials,
                                                      const std::optional<QString>& exportDraft) {
    assertMainThread();
    WidgetWindowManager* widgets = deps_.widgets;
    if (widgets->processingWindowOwnerSessionID() == sessionID) widgets->hideTransientWidget();
    // A turn started meanwhile keeps its own session.
    if (activeTranscriptSessionID == sessionID) endActiveTranscriptSession();
    deps_.activity->apply(DictalineActivitySession::Reset{sessionID});

    const QString key =
        itemID ? QStringLiteral("transcript-history:") + uuidUpper(*itemID) : QStringLiteral("transcript:") + text;
    TranscriptWidgetView::Content content;
    content.original = text;
    content.itemId = itemID;
    content.materials = materials;
    content.materialImages = images;
    content.materialImageAttachments = attachments;
    if (attachments.isEmpty())
        for (qsizetype i = 0; i < images.size(); ++i)
            content.materialImageAttachments.append({QStringLiteral("legacy-%1").arg(i), images.at(i), std::nullopt,
                                                     Loc::shared().t(QStringLiteral("widget.attachment"))});
    content.fullDraftText = exportDraft;
    if (itemID) {
        QPointer<RecordingStateManager> self(this);
        const QUuid item = *itemID;
        content.onRetry = [self, item] {
            if (self) self->retryTranscriptItem(item);
        };
    }
    showTranscriptWidgetWindow(*widgets, key, std::move(content), std::nullopt, WidgetPanel::normalLevel);
}

void RecordingStateManager::presentTranscriptRetryFailure(const HistoryTranscriptRetry& retry,
                                                          const MappedUserFacingError& mapped) {
    assertMainThread();
    retry.store->markTranscriptFailed(retry.item.id,
                                      TranscriptFailureRecord::make(mapped, clock().now(), Loc::shared()));
    if (endHistoryRetryElsewhere(retry)) return;

    isProcessing.set(false);
    recordingMode.set(std::nullopt);
    WidgetWindowManager* widgets = deps_.widgets;
    if (widgets->processingWindowOwnerSessionID() == retry.sessionID) widgets->hideTransientWidget();
    if (activeTranscriptSessionID == retry.sessionID) endActiveTranscriptSession();
    deps_.activity->apply(DictalineActivitySession::Reset{retry.sessionID});

    QPointer<RecordingStateManager> self(this);
    const QUuid item = retry.item.id;
    const std::optional<ErrorButton> primary = errorButton(failedTurnActionKind(mapped), [self, item] {
        if (self) self->retryTranscriptItem(item);
    });
    widgets->showErrorHint(ErrorPresentation{mapped, ErrorSurface::transcriptRetry, primary, std::nullopt,
                                             Loc::shared().t(QStringLiteral("error.recordingPreserved"))});
    reportUserFacingError(mapped, ErrorSurface::transcriptRetry);
}

} // namespace ostrel
