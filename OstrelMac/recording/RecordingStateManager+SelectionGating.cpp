// When a selection may become a material: ordinary selections wait while a spatial annotation is
// pending, a debounced selection fires only if it is still the pending one, recency is judged per
// application, and each gesture's material, intent and anchor point are kept in step. Also text
// selected in the Quick Answer window.

#include "recording/RecordingStateManager.h"

#include "dictation/SelectionBaselineTracker.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerPendingSelectionStore.h"
#include "runtime/Bundle.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QCoreApplication>

namespace ostrel {

namespace {
QString baselineKey(const QString& windowKey) { return normalizeSelectionText(windowKey).value_or(windowKey); }
} // namespace

const QSet<QString>& RecordingStateManager::terminalSelectionBundleIDs() {
    static const QSet<QString> ids{QStringLiteral("com.apple.Terminal"), QStringLiteral("com.googlecode.iterm2")};
    return ids;
}

bool RecordingStateManager::shouldSuppressOrdinarySelection(const SelectionSnapshot& snapshot) const {
    const DictalineSpatialAnnotationState& a = spatialAnnotations;
    if (!a.dictalineSpatialAnnotationsEnabledForTurn || recordingMode.get() != RecordingMode::transcript ||
        snapshot.selectionGestureToken)
        return false;
    const auto& pending = selectionTracking.pendingTranscriptSelectionSnapshot;
    return a.pendingDictalineSelectionGestureToken || (pending && pending->selectionGestureToken) ||
           !a.pendingDictalineScreenshotAnnotations.isEmpty();
}

bool RecordingStateManager::selectionBelongsToAnnotation(const SelectionSnapshot& snapshot) const {
    return shouldSuppressOrdinarySelection(snapshot);
}

void RecordingStateManager::firePendingTranscriptSelection(const SelectionSnapshot& snapshot) {
    assertMainThread();
    TranscriptSelectionTrackingState& t = selectionTracking;
    if (!t.pendingTranscriptSelectionSnapshot) return;
    const SelectionSnapshot pending = *t.pendingTranscriptSelectionSnapshot;
    // A snapshot replaced since this work item was made is not this item's to capture.
    if (normalizeSelectionText(pending.windowKey) != normalizeSelectionText(snapshot.windowKey) ||
        pending.text != snapshot.text || pending.timestamp != snapshot.timestamp)
        return;
    t.draggingGateStartTime.reset();
    captureSelectionMaterial(pending);
    t.pendingTranscriptSelectionSnapshot.reset();
    t.pendingTranscriptSelectionWorkItem.reset();
}

bool RecordingStateManager::isSelectionSnapshotFresh(const QDateTime& since, const SelectionSnapshot& snapshot) const {
    const double limit = snapshot.bundleID && terminalSelectionBundleIDs().contains(*snapshot.bundleID)
                             ? TranscriptSelectionTrackingState::terminalSelectionFreshSeconds
                             : TranscriptSelectionTrackingState::selectionFreshSeconds;
    return double(since.msecsTo(clock().now())) / 1000.0 <= limit;
}

void RecordingStateManager::adoptSelectionBaseline(const QString& text, const std::optional<QString>& windowKey) {
    assertMainThread();
    if (!windowKey) return;
    TranscriptSelectionTrackingState& t = selectionTracking;
    const QString key = baselineKey(*windowKey);
    t.transcriptSelectionBaselines.insert(key, text);
    t.transcriptSelectionBaselineTimestamps.insert(key, clock().now());
    if (t.transcriptSelectionBaselineTracker) t.transcriptSelectionBaselineTracker->rebaseline(*windowKey, text);
    const auto& pending = t.pendingTranscriptSelectionSnapshot;
    if (pending && normalizeSelectionText(pending->windowKey) == normalizeSelectionText(*windowKey) &&
        pending->text == text) {
        cancelPendingTranscriptSelection();
        t.draggingGateStartTime.reset();
    }
}

void RecordingStateManager::releaseSelectionIntentWindowKey(const SelectionGestureToken& token) {
    assertMainThread();
    const auto it = spatialAnnotations.dictalineSelectionIntentWindowKeys.find(token);
    if (it == spatialAnnotations.dictalineSelectionIntentWindowKeys.end()) return;
    const QString windowKey = *it;
    spatialAnnotations.dictalineSelectionIntentWindowKeys.erase(it);
    if (selectionTracking.transcriptSelectionBaselineTracker)
        selectionTracking.transcriptSelectionBaselineTracker->consumeIntent(baselineKey(windowKey));
}

void RecordingStateManager::noteSelectionGestureMaterialCommitted(const std::optional<SelectionGestureToken>& token,
                                                                  const QUuid& materialID) {
    assertMainThread();
    if (!token) return;
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    const auto& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    if (turn && turn->projection().contains(materialID)) {
        a.dictalineSelectionTerminalBoundaryTokens.insert(*token);
    } else if (!a.dictalineSelectionTerminalBoundaryTokens.contains(*token)) {
        const QUuid raw = token->rawValue;
        if (scheduleDictalineSelectionBoundary(*token, [raw, materialID](DictalineAudioPoint) {
                return DictalineAnnotationBoundaryAction::materialCommitted(raw, materialID);
            }))
            a.dictalineSelectionTerminalBoundaryTokens.insert(*token);
    }
    // A gesture that already ended is retired by its material.
    if (a.pendingDictalineSelectionGestureToken == *token && a.endedDictalineSelectionGestureTokens.contains(*token)) {
        releaseSelectionIntentWindowKey(*token);
        a.pendingDictalineSelectionGestureToken.reset();
        a.endedDictalineSelectionGestureTokens.remove(*token);
    }
}

void RecordingStateManager::transferSelectionAnchorPoint(const QUuid& materialID,
                                                         const std::optional<SelectionGestureToken>& token) {
    if (!token) return;
    const auto& points = spatialAnnotations.dictalineSelectionAnchorPointsByGestureToken;
    if (const auto it = points.constFind(*token); it != points.constEnd())
        spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.insert(materialID, *it);
}

void RecordingStateManager::handleQuickAnswerWindowSelection(const QString& text, const QString& conversationID) {
    assertMainThread();
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty() || conversationID.isEmpty()) return;
    if (conversationID != deps_.attention->qaConversationID()) return;
    if (isRecording.get() && recordingMode.get() == RecordingMode::qa) {
        commitQuickAnswerWindowSelection(trimmed);
        return;
    }
    // The next Quick Answer recording of this conversation takes it.
    QuickAnswerPendingSelectionStore::shared().store(trimmed, conversationID);
}

void RecordingStateManager::commitQuickAnswerWindowSelection(const QString& text) {
    assertMainThread();
    const QString source = quickAnswerWindowSelectionSource();
    if (const auto existing = materialSession.dictalineSessionCoordinator.latestSelectedTextMaterial(source);
        existing && existing->text == text)
        return;
    const QDateTime now = clock().now();
    const double capturedAt = materialOffset(now, recordingStartTime);
    const double availableAt = materialOffset(clock().now(), recordingStartTime);
    const DLMaterial material{QUuid::createUuid(), capturedAt, availableAt, DLMaterialType::selectedText(text, source)};
    commitDictalineMaterial(material);
    SelectionSnapshot snapshot;
    snapshot.text = text;
    snapshot.pid = QCoreApplication::applicationPid();
    if (const QString bundleID = Bundle::main().bundleIdentifier(); !bundleID.isEmpty()) snapshot.bundleID = bundleID;
    snapshot.windowKey = source;
    snapshot.timestamp = now;
    snapshot.source = SelectionSource::ax;
    publishSelectedTextMaterialEvent(material, snapshot);
}

void RecordingStateManager::adoptPendingQuickAnswerSelection() {
    assertMainThread();
    const QString conversationID = deps_.attention->qaConversationID();
    if (conversationID.isEmpty()) return;
    if (const auto text = QuickAnswerPendingSelectionStore::shared().take(conversationID))
        commitQuickAnswerWindowSelection(*text);
}

} // namespace ostrel
