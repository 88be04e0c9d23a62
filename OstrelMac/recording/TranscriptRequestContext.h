#pragma once
// Everything one transcription request needs, frozen at release, and the copies that replace one
// field. Every copy recomputes the active material list: a request never leaves with an empty one
// while it carries materials that could be active. Also the fixed orders materials and history
// items are sorted in.

#include "backend/DLMaterial.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEvent.h"
#include "delivery/FocusSnapshot.h"
#include "dictation/DictalineFrame.h"
#include "foundation/RecordingMode.h"
#include "history/DictalineContextEnvelope.h"
#include "recording/ResultAttribution.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

struct HistoryItem;

struct TranscriptRequestContext {
    QString sessionID;
    RecordingMode mode = RecordingMode::transcript;
    std::optional<FocusSnapshot> focusSnapshot;
    std::optional<DictalineContext> dictalineContext;
    QList<DLMaterial> materials;
    QList<DictalineMaterialEventRequest> materialEvents;
    QList<QString> activeMaterialIDs;
    std::optional<QList<DictalineRecentSpeechContext>> recentSpeechContext;
    QList<DictalineFrame> dictalineFrames;
    std::optional<QByteArray> audioWAV;
    std::optional<QDateTime> startedAt;
    std::optional<ResultAttribution> resultAttribution;
    std::optional<bool> frozenUsesMaterialAwareDictaline;
    std::optional<QUuid> historyItemID;
    std::optional<quint64> turnGeneration;

    TranscriptRequestContext withTurnGeneration(std::optional<quint64> generation) const;
    TranscriptRequestContext withRecentSpeechContext(std::optional<QList<DictalineRecentSpeechContext>> context) const;
    TranscriptRequestContext withFocusSnapshot(std::optional<FocusSnapshot> snapshot) const;
    // Materials become these followed by `added`; `activeMaterialIDs` is the candidate list.
    TranscriptRequestContext withAppendedMaterials(const QList<DLMaterial>& added,
                                                   QList<QString> activeMaterialIDs) const;
    TranscriptRequestContext withHistoryItemID(std::optional<QUuid> id) const;

    // What the turn's context envelope is made from; `materialAware` is the frozen value, else
    // the setting.
    DictalineEnvelopeRequest envelopeRequest(bool materialAware) const {
        return {sessionID, startedAt,           dictalineContext, activeMaterialIDs,
                materials, recentSpeechContext, materialAware};
    }

    // A non-empty candidate list as it is; an empty one becomes the ids (upper-case UUID text)
    // of every material that is not OCR text, in order.
    static QList<QString> defaultActiveMaterialIDs(const QList<QString>& candidates,
                                                   const QList<DLMaterial>& materials);
};

// By capture offset, then by the id's text, so equal offsets sort the same on every run.
void sortMaterialsByCaptureOrder(QList<DLMaterial>& materials);
// Oldest first.
void sortHistoryItemsByTimestamp(QList<HistoryItem>& items);
// By UUID text.
void sortUuidsByText(QList<QUuid>& ids);

} // namespace ostrel
