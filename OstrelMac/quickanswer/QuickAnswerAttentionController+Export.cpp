// A Quick Answer turn as the bundle the backend answers from: the question's words and the
// conversation's history, the admitted gaze samples, the turn's materials (selections,
// screenshots, window frames, gaze evidence) with their frames, and how fresh the current window
// frame is. Under minimal context sharing no window image leaves the machine.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "gaze/AttentionRecordFunctions.h"
#include "gaze/ContextSharingMode.h"
#include "gaze/QuickAnswerGazeVisualEvidence.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {
bool windowImagesShared() { return currentContextSharingMode() != ContextSharingMode::minimal; }

VisualFrameContext baseContext(const std::optional<QAContext>& context, const QString& captureMethod) {
    VisualFrameContext base;
    if (context) {
        base.windowTitle = context->windowTitle;
        base.processName = context->processName;
        base.bundleId = context->bundleID;
        base.browserUrl = context->browserURL;
    }
    base.captureMethod = captureMethod;
    return base;
}

double secondsSince(const std::optional<QDateTime>& start, const QDateTime& at) {
    if (!start) return 0;
    return double(start->msecsTo(at)) / 1000.0;
}
} // namespace

QuickAnswerAttentionBundle QuickAnswerAttentionController::exportTurn(
    const TranscriptionData& transcription, const std::optional<QAContext>& context,
    std::optional<QList<QString>> currentTurnDictalineMaterialIds,
    std::optional<QList<QString>> activeDictalineMaterialIds, const QList<DLSelectionSnapshot>& selections,
    const QList<DLScreenshotSnapshot>& screenshots) {
    assertMainThread();
    QList<QAAttentionWord> words;
    for (const WordTimestamp& w : transcription.words.value_or(QList<WordTimestamp>{}))
        words.append(QAAttentionWord{w.word, w.start, w.end});

    QList<QString> gathered;
    const QSet<QString> dropped = exportTurnMaterials(context, selections, screenshots, gathered);
    currentTurnDictalineMaterialIds = filteringIDs(currentTurnDictalineMaterialIds, dropped);
    activeDictalineMaterialIds = filteringIDs(activeDictalineMaterialIds, dropped);

    if (currentTurnFrameIds.isEmpty() && windowImagesShared())
        if (const std::optional<QuickAnswerFrame> frame =
                frameCache().captureFrame(true, std::nullopt, true, turnAge()))
            registerFrame(*frame);
    exportFrameMaterials(currentTurnFrameIds, gathered);
    const QList<QuickAnswerGazeSample> gazeSamples = exportGazeSamples(exportedGazeSampleLimit);
    exportGazeEvidenceMaterial(gazeSamples, currentTurnFrameIds, gathered);

    QuickAnswerAttentionBundle bundle;
    bundle.sessionId = qaConversationID();
    bundle.turnId = turnId;
    bundle.transcript = transcription.rawText.value_or(transcription.text);
    bundle.words = words;
    bundle.gazeSamples = gazeSamples;
    bundle.activeMaterialIds = uniquedPreservingOrder(gathered);
    for (const QString& id : std::as_const(bundle.activeMaterialIds))
        if (const auto material = sessionMaterials.constFind(id); material != sessionMaterials.cend())
            bundle.materials.append(*material);
    bundle.frames = collectBundleFrames(bundle.materials);
    bundle.timeline = QuickAnswerTimelineEvent::build(bundle.materials, gazeSamples);
    const CurrentFrameStatus status = currentFrameStatus(words);
    bundle.missingCurrentFrame = status.missing;
    bundle.staleCurrentFrame = status.stale;
    bundle.currentTurnDictalineMaterialIds = currentTurnDictalineMaterialIds;
    bundle.activeDictalineMaterialIds = activeDictalineMaterialIds;

    // The freshness report looks at the bundle's frames, materials and gaze only.
    QuickAnswerAttentionBundle measured;
    measured.sessionId = bundle.sessionId;
    measured.turnId = bundle.turnId;
    measured.words = words;
    measured.gazeSamples = gazeSamples;
    measured.activeMaterialIds = bundle.activeMaterialIds;
    measured.frames = bundle.frames;
    measured.materials = bundle.materials;
    measured.missingCurrentFrame = status.missing;
    measured.staleCurrentFrame = status.stale;
    const AttentionFreshnessReport report = AttentionFreshnessReport::make(measured);
    AppLogger::Fields fields = report.bundleRecordFields();
    fields.insert(QStringLiteral("materials"), qint64(bundle.materials.size()));
    fields.insert(QStringLiteral("bundle_frames"), qint64(bundle.frames.size()));
    fields.insert(QStringLiteral("gaze_samples"), qint64(gazeSamples.size()));
    fields.insert(QStringLiteral("words"), qint64(words.size()));
    fields.insert(QStringLiteral("current_turn_frames"), qint64(currentTurnFrameIds.size()));
    fields.insert(QStringLiteral("dl_current_turn"),
                  qint64(currentTurnDictalineMaterialIds ? currentTurnDictalineMaterialIds->size() : 0));
    fields.insert(QStringLiteral("dl_active"),
                  qint64(activeDictalineMaterialIds ? activeDictalineMaterialIds->size() : 0));
    fields.insert(QStringLiteral("missing_current_frame"), status.missing);
    fields.insert(QStringLiteral("stale_current_frame"), status.stale);
    fields.insert(QStringLiteral("current_frame_age_sec"), status.age.value_or(-1.0));
    fields.insert(QStringLiteral("stale_windows"), report.staleWindowCount);
    fields.insert(QStringLiteral("stale_threshold_sec"), AttentionFreshnessWindowSummary::staleThresholdSec);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionBundle,
                            logFields(QStringLiteral("bundle_ready"), fields));
    report.logStaleWindows(
        [this](const QString& action, const AppLogger::Fields& extra) { return logFields(action, extra); });

    bundle.history = history;
    return bundle;
}

QSet<QString> QuickAnswerAttentionController::exportTurnMaterials(const std::optional<QAContext>& context,
                                                                  const QList<DLSelectionSnapshot>& selections,
                                                                  const QList<DLScreenshotSnapshot>& screenshots,
                                                                  QList<QString>& materialIDs) {
    assertMainThread();
    const double age = turnAge();
    QSet<QString> dropped;
    const std::optional<QString> selected = context ? context->selectedText : std::nullopt;
    if (qaMultiSelectionMaterialsEnabled()) {
        const SelectedTextEvidence evidence =
            selectedTextEvidence(selected, baseContext(context, QStringLiteral("selected_text")), selections, age);
        for (const QuickAnswerAttentionMaterial& material : evidence.materials) {
            sessionMaterials.insert(material.id, material);
            materialIDs.append(material.id);
        }
        dropped = evidence.droppedSelectionIDs;
    } else if (const QString text = selected.value_or(QString()).trimmed(); !text.isEmpty()) {
        QuickAnswerAttentionMaterial material;
        material.id = QStringLiteral("mat_") + newUuidUpper();
        material.kind = QuickAnswerAttentionMaterialKind::selectedText;
        material.label = QStringLiteral("Selected text");
        material.text = text;
        material.context = baseContext(context, QStringLiteral("selected_text"));
        material.capturedAtSec = age;
        sessionMaterials.insert(material.id, material);
        materialIDs.append(material.id);
    }

    // Each image goes once: a dictation screenshot repeating an earlier image is left out.
    QSet<QString> seen;
    const QList<QString> regions = context ? context->roiImages : QList<QString>{};
    for (qsizetype n = 0; n < regions.size(); ++n) {
        QuickAnswerFrame frame;
        frame.frameId = QStringLiteral("frm_") + newUuidUpper();
        frame.imageBase64 = regions[n];
        frame.context = baseContext(context, QStringLiteral("manual_roi"));
        frame.capturedAtSec = age;
        sessionFrames.insert(frame.frameId, frame);
        QuickAnswerAttentionMaterial material;
        material.id = QStringLiteral("mat_") + newUuidUpper();
        material.kind = QuickAnswerAttentionMaterialKind::manualScreenshot;
        material.label = QStringLiteral("Screenshot %1").arg(n + 1);
        material.frameId = frame.frameId;
        material.context = frame.context;
        material.capturedAtSec = age;
        sessionMaterials.insert(material.id, material);
        materialIDs.append(material.id);
        seen.insert(regions[n]);
    }
    QList<DLScreenshotSnapshot> sorted = screenshots;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DLScreenshotSnapshot& a, const DLScreenshotSnapshot& b) {
        return a.capturedAtSec < b.capturedAtSec;
    });
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const DLScreenshotSnapshot& shot = sorted[i];
        if (seen.contains(shot.imageBase64)) continue;
        seen.insert(shot.imageBase64);
        QuickAnswerFrame frame;
        frame.frameId = QStringLiteral("frm_") + shot.id;
        frame.imageBase64 = shot.imageBase64;
        frame.context = baseContext(context, QStringLiteral("dictaline_screenshot"));
        frame.capturedAtSec = shot.capturedAtSec;
        sessionFrames.insert(frame.frameId, frame);
        QuickAnswerAttentionMaterial material;
        material.id = shot.id;
        material.kind = QuickAnswerAttentionMaterialKind::manualScreenshot;
        material.label = QStringLiteral("Screenshot %1").arg(regions.size() + i + 1);
        material.frameId = frame.frameId;
        material.context = frame.context;
        material.capturedAtSec = shot.capturedAtSec;
        sessionMaterials.insert(material.id, material);
        materialIDs.append(material.id);
    }
    return dropped;
}

QSet<QString> QuickAnswerAttentionController::exportTurnMaterials(
    const QAContext& context, const QList<QuickAnswerSelectedTextEntry>& selectedTexts,
    const QList<QuickAnswerTurnScreenshotEntry>& screenshots, QList<QString>& materialIDs) {
    assertMainThread();
    QSet<QString> covered;
    VisualFrameContext source = baseContext(context, QStringLiteral("dictaline_material"));
    for (const QuickAnswerSelectedTextEntry& entry : selectedTexts) {
        QuickAnswerAttentionMaterial material;
        material.id = QStringLiteral("dl_") + entry.materialID;
        material.kind = QuickAnswerAttentionMaterialKind::selectedText;
        material.label = entry.source.value_or(QStringLiteral("Selected text"));
        material.text = entry.text;
        material.context = source;
        material.capturedAtSec = secondsSince(turnStartedAt, entry.capturedAt);
        sessionMaterials.insert(material.id, material);
        materialIDs.append(material.id);
        covered.insert(entry.materialID);
    }
    for (const QuickAnswerTurnScreenshotEntry& entry : screenshots) {
        QuickAnswerFrame frame;
        frame.frameId = QStringLiteral("frm_") + newUuidUpper();
        frame.imageBase64 = entry.imageBase64;
        frame.context = source;
        frame.capturedAtSec = secondsSince(turnStartedAt, entry.capturedAt);
        sessionFrames.insert(frame.frameId, frame);
        QuickAnswerAttentionMaterial material;
        material.id = QStringLiteral("dl_") + entry.materialID;
        material.kind = QuickAnswerAttentionMaterialKind::manualScreenshot;
        material.label = entry.fileName;
        material.frameId = frame.frameId;
        material.context = source;
        material.capturedAtSec = frame.capturedAtSec;
        sessionMaterials.insert(material.id, material);
        materialIDs.append(material.id);
        covered.insert(entry.materialID);
    }
    return covered;
}

void QuickAnswerAttentionController::exportFrameMaterials(const QList<QString>& frameIDs, QList<QString>& materialIDs) {
    if (!windowImagesShared()) return;
    QList<QuickAnswerFrame> frames;
    for (const QString& id : frameIDs)
        if (const auto frame = sessionFrames.constFind(id); frame != sessionFrames.cend()) frames.append(*frame);
    std::stable_sort(frames.begin(), frames.end(), [](const QuickAnswerFrame& a, const QuickAnswerFrame& b) {
        if (a.capturedAtSec != b.capturedAtSec) return a.capturedAtSec < b.capturedAtSec;
        return a.frameId < b.frameId;
    });
    for (const QuickAnswerFrame& frame : std::as_const(frames)) {
        const QString id = QStringLiteral("mat_") + frame.frameId;
        if (!sessionMaterials.contains(id)) {
            QuickAnswerAttentionMaterial material;
            material.id = id;
            material.kind = QuickAnswerAttentionMaterialKind::activeWindowFrame;
            material.label = frameWindowLabel(frame);
            material.frameId = frame.frameId;
            material.context = frame.context;
            material.capturedAtSec = frame.capturedAtSec;
            sessionMaterials.insert(id, material);
        }
        materialIDs.append(id);
    }
}

QList<QuickAnswerGazeSample> QuickAnswerAttentionController::exportGazeSamples(qsizetype maxCount) {
    // The samples admitted to this capture; none before the first admission.
    GazeSampleFilter filter;
    if (gazeAdmissionThroughUptime) {
        filter.fromUptime = gazeAdmissionFromUptime;
        filter.throughUptime = gazeAdmissionThroughUptime;
        filter.captureGeneration = captureGeneration;
    } else {
        filter.fromUptime = 1;
        filter.throughUptime = 0;
    }
    const auto stored = GazeSampleStore::shared().samples(std::numeric_limits<double>::lowest(),
                                                          std::numeric_limits<double>::max(), filter);
    recordStaleEvidenceExcluded(stored.rejected, QStringLiteral("qa_export"));
    QList<QuickAnswerGazeSample> samples;
    for (const StoredGazeSample& s : stored.value) {
        QuickAnswerGazeSample sample;
        sample.t = s.turnTimeSec;
        sample.screenNorm = QAPointCodable{s.screenNorm.x, s.screenNorm.y};
        if (s.windowNorm) sample.windowNorm = QAPointCodable{s.windowNorm->x, s.windowNorm->y};
        sample.windowKey = s.windowKey;
        sample.status = s.status;
        samples.append(sample);
    }
    return QuickAnswerAttentionCapturePayload::thinnedGazeSamples(samples, maxCount);
}

void QuickAnswerAttentionController::exportGazeEvidenceMaterial(const QList<QuickAnswerGazeSample>& gazeSamples,
                                                                const QList<QString>& frameIDs,
                                                                QList<QString>& materialIDs) {
    if (!windowImagesShared()) return;
    QHash<QString, QuickAnswerFrame> frames;
    for (const QString& id : frameIDs)
        if (const auto frame = sessionFrames.constFind(id); frame != sessionFrames.cend()) frames.insert(id, *frame);
    const std::optional<QuickAnswerGazeVisualEvidence> evidence =
        QuickAnswerGazeVisualEvidence::make(gazeSamples, frames);
    if (!evidence) return;
    sessionMaterials.insert(evidence->material.id, evidence->material);
    materialIDs.append(evidence->material.id);
}

bool QuickAnswerAttentionController::hasGazeVisualEvidence() {
    assertMainThread();
    if (!windowImagesShared()) return false;
    QHash<QString, QuickAnswerFrame> frames;
    for (const QString& id : std::as_const(currentTurnFrameIds))
        if (const auto frame = sessionFrames.constFind(id); frame != sessionFrames.cend()) frames.insert(id, *frame);
    return QuickAnswerGazeVisualEvidence::make(exportGazeSamples(exportedGazeSampleLimit), frames).has_value();
}

QMap<QString, QuickAnswerFrame>
QuickAnswerAttentionController::collectBundleFrames(const QList<QuickAnswerAttentionMaterial>& materials) const {
    QMap<QString, QuickAnswerFrame> frames;
    for (const QuickAnswerAttentionMaterial& material : materials)
        if (material.frameId)
            if (const auto frame = sessionFrames.constFind(*material.frameId); frame != sessionFrames.cend())
                frames.insert(*material.frameId, *frame);
    return frames;
}

QuickAnswerAttentionController::CurrentFrameStatus
QuickAnswerAttentionController::currentFrameStatus(const QList<QAAttentionWord>& words) const {
    if (!lastNonOstrelSnapshot) return {};
    const QList<QuickAnswerFrame> frames = frameCache().frames(lastNonOstrelSnapshot->windowKey);
    if (frames.isEmpty()) return {true, false, std::nullopt};
    double reference = turnAge();
    if (!words.isEmpty()) {
        reference = words.first().end;
        for (const QAAttentionWord& word : words) reference = std::max(reference, word.end);
    }
    const double age = std::max(0.0, reference - frames.last().capturedAtSec);
    return {false, age > AttentionFreshnessWindowSummary::staleThresholdSec, age};
}

void QuickAnswerAttentionController::logTurnSummary(const WindowChangeMonitorMetrics& metrics) const {
    QMap<QString, int> reasons;
    for (auto it = metrics.completeDroppedReasons.cbegin(); it != metrics.completeDroppedReasons.cend(); ++it)
        reasons.insert(it.key(), int(it.value()));
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionSck,
                            logFields(QStringLiteral("turn_summary"),
                                      {{QStringLiteral("frames"), qint64(currentTurnFrameIds.size())},
                                       {QStringLiteral("total_jpeg_bytes"), metrics.totalJPEGBytes},
                                       {QStringLiteral("max_frame_bytes"), metrics.maxJPEGBytes},
                                       {QStringLiteral("sck_complete"), metrics.completeCount},
                                       {QStringLiteral("sck_idle"), metrics.idleCount},
                                       {QStringLiteral("settled_captures"), metrics.settledCaptures},
                                       {QStringLiteral("flushed_captures"), metrics.flushedCaptures},
                                       {QStringLiteral("debounced_candidates"), metrics.debouncedCandidates},
                                       {QStringLiteral("startup_duplicates_dropped"), metrics.startupDuplicatesDropped},
                                       {QStringLiteral("stream_errors"), metrics.streamErrors},
                                       {QStringLiteral("encode_failures"), metrics.encodeFailures},
                                       {QStringLiteral("encoded_frame_count"), metrics.encodedFrameCount},
                                       {QStringLiteral("ptt_final_captured"), pttFinalCaptured},
                                       {QStringLiteral("late_gaze_after_stop"), lateGazeAfterStopCount},
                                       {QStringLiteral("complete_dropped_reasons"), compactCountsText(reasons)}}));
}

std::optional<QuickAnswerFrame> QuickAnswerAttentionController::captureFrontmostWindow(double turnTimeSec) {
    return frameCache().captureFrame(false, std::nullopt, false, turnTimeSec);
}

} // namespace ostrel
