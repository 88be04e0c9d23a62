#include "quickanswer/QuickAnswerAttentionController.h"

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/MainActor.h"

#include "foundation/Sha256.h"
#include "foundation/UserDefaultsFlag.h"
#include "gaze/GazeSampleStore.h"
#include "quickanswer/QAContextCollector.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <limits>

namespace ostrel {

QuickAnswerAttentionController::QuickAnswerAttentionController(QObject* parent) : QAConversationIDReading(parent) {}

QuickAnswerAttentionController& QuickAnswerAttentionController::shared() {
    assertMainThread();
    return ServiceRegistry::instance().resolve<QuickAnswerAttentionController>();
}

void QuickAnswerAttentionController::setQAConversationID(QString conversationID) {
    assertMainThread();
    if (conversationID == qaConversationID_) return;
    qaConversationID_ = std::move(conversationID);
    emit changed();
}

void QuickAnswerAttentionController::endSession() {
    assertMainThread();
    sessionMaterials.clear();
    sessionFrames.clear();
    history.clear();
    // A dictation capture owning the controller keeps its turn; only the conversation goes.
    if (!dictalineCaptureTurnID_) {
        stopTurnCapture();
        quickAnswerCaptureActive_ = false;
        captureOwner = AttentionCaptureOwner::none();
        turnState = AttentionTurnState::idle;
        ++captureGeneration;
        turnId.clear();
        turnStartedAt.reset();
        turnStartedAtUptime.reset();
        currentTurnFrameIds.clear();
        turnGazeSamples.clear();
        reopenGazeAdmission();
        clearWindowTracking();
        stopWindowChangeMonitorAsync(true);
    }
    conversationGroupId.clear();
    setQAConversationID(QString());
}

void QuickAnswerAttentionController::reopenGazeAdmission() {
    gazeAdmissionFromUptime = quint64(Clock::shared().uptime().count());
    gazeAdmissionThroughUptime.reset();
}

void QuickAnswerAttentionController::beginDictalineCapture(const QString& turnID) {
    assertMainThread();
    dictalineCaptureTurnID_ = turnID;
    captureOwner = AttentionCaptureOwner::dictaline(turnID);
    turnState = AttentionTurnState::recording;
    ++captureGeneration;
    turnId = turnID;
    turnStartedAt = Clock::shared().now();
    turnStartedAtUptime = quint64(Clock::shared().uptime().count());
    currentTurnFrameIds.clear();
    pendingDictalineSeal.reset();
    // Frames already cached are not this capture's to remove when it ends.
    dictalineFrameBaselineIDs.clear();
    for (const QuickAnswerFrame& frame : frameCache().allFrames()) dictalineFrameBaselineIDs.insert(frame.frameId);
    dictalineOwnedFrameIDs.clear();
    // Pointing grounds its mentions in full-resolution frames unless the user turned it off.
    frameCache().setNativeRetentionEnabled(userDefaultsFlag(QStringLiteral("dictaline.deixisGrounding")));
    reopenGazeAdmission();
    clearWindowTracking();
    stopWindowChangeMonitorAsync(true);
}

void QuickAnswerAttentionController::endDictalineCapture(const QString& turnID) {
    assertMainThread();
    if (dictalineCaptureTurnID_ != turnID) return;
    dictalineCaptureTurnID_.reset();
    captureOwner = AttentionCaptureOwner::none();
    turnState = AttentionTurnState::idle;
    ++captureGeneration;
    pendingDictalineSeal.reset();
    frameCache().removeFrames(dictalineOwnedFrameIDs);
    dictalineOwnedFrameIDs.clear();
    dictalineFrameBaselineIDs.clear();
    currentTurnFrameIds.clear();
    if (frameCache().nativeRetentionEnabled()) frameCache().setNativeRetentionEnabled(false);
    reopenGazeAdmission();
    clearWindowTracking();
    stopWindowChangeMonitorAsync(true);
}

QCoro::Task<void> QuickAnswerAttentionController::awaitDictalineSeal(QString) { co_return; }

QCoro::Task<QAContext> QuickAnswerAttentionController::collectQuickAnswerContext(QStringList screenshotPaths) {
    return QAContextCollector::collect(std::nullopt, std::move(screenshotPaths));
}

void QuickAnswerAttentionController::recordStaleEvidenceExcluded(int count, const QString& reason) {
    if (count < 1) return;
    staleEvidenceExcludedCount += count;
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::gazeEpochStaleEvidenceExcluded,
                            // The turn id hashed, as in every other attention record.
                            {{QStringLiteral("excluded"), qint64(count)},
                             {QStringLiteral("reason"), reason},
                             {QStringLiteral("turn_id"), sha256Hex(turnId)}});
}

std::optional<DictalinePinnedEvidence> QuickAnswerAttentionController::captureDictalinePin(const QString& turnID,
                                                                                           double atTurnTimeSec) {
    assertMainThread();
    if (captureOwner != AttentionCaptureOwner::dictaline(turnID) || turnState == AttentionTurnState::idle)
        return std::nullopt;
    GazeSampleFilter filter;
    if (gazeAdmissionThroughUptime) {
        filter.fromUptime = gazeAdmissionFromUptime;
        filter.throughUptime = gazeAdmissionThroughUptime;
        filter.captureGeneration = captureGeneration;
    } else {
        // Nothing admitted yet: a window no sample lies in.
        filter.fromUptime = 1;
        filter.throughUptime = 0;
    }
    constexpr double tolerance = 1.0;
    const auto nearest = GazeSampleStore::shared().nearestSample(atTurnTimeSec, tolerance, filter);
    recordStaleEvidenceExcluded(nearest.rejected, QStringLiteral("dictaline_pin"));
    const std::optional<StoredGazeSample>& sample = nearest.value;
    if (!sample || std::abs(sample->turnTimeSec - atTurnTimeSec) > tolerance ||
        sample->status != QLatin1String("tracking") || !sample->windowKey || !sample->windowNorm)
        return std::nullopt;

    // The gazed window's frames that this turn captured.
    const AttentionFrameCache& cache = frameCache();
    QList<QuickAnswerFrame> candidates;
    for (const QuickAnswerFrame& frame : cache.frames(*sample->windowKey))
        if (currentTurnFrameIds.contains(frame.frameId)) candidates.append(frame);
    if (candidates.isEmpty()) return std::nullopt;
    const auto closer = [&](const QuickAnswerFrame& a, const QuickAnswerFrame& b) {
        const double da = std::abs(a.capturedAtSec - atTurnTimeSec);
        const double db = std::abs(b.capturedAtSec - atTurnTimeSec);
        if (da != db) return da < db;
        if (a.capturedAtSec != b.capturedAtSec) return a.capturedAtSec < b.capturedAtSec;
        return a.frameId < b.frameId;
    };
    const QuickAnswerFrame* chosen = &*std::min_element(candidates.cbegin(), candidates.cend(), closer);
    if (!cache.hasNativeEncodingSource(chosen->frameId)) {
        // A frame with a full-resolution encoding within 0.5 s is worth more than a closer one.
        const QuickAnswerFrame* native = nullptr;
        for (const QuickAnswerFrame& f : std::as_const(candidates))
            if (cache.hasNativeEncodingSource(f.frameId) && std::abs(f.capturedAtSec - atTurnTimeSec) <= 0.5 &&
                (!native || closer(f, *native)))
                native = &f;
        if (native) chosen = native;
    }

    const auto decoded =
        QByteArray::fromBase64Encoding(chosen->imageBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QImage image = QImage::fromData(*decoded);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;

    DictalinePinnedEvidence evidence;
    evidence.frameID = chosen->frameId;
    evidence.capturedAtSec = chosen->capturedAtSec;
    evidence.windowContext = chosen->context;
    evidence.gazePointInFrame = QAPointCodable{sample->windowNorm->x, sample->windowNorm->y};
    evidence.locatorImageJPEG = *decoded;
    evidence.locatorWidth = image.width();
    evidence.locatorHeight = image.height();
    evidence.nativeSource = cache.nativeSource(chosen->frameId).value_or(DictalineNativeFrameSource::unavailable());
    evidence.mappingIsIdentity = true;
    return evidence;
}

bool QuickAnswerAttentionController::prepareDeixisCapture(const QString&, const QDateTime&) {
    return deixisCaptureAvailable_;
}

namespace {
double secondsSince(const std::optional<QDateTime>& start, const QDateTime& at) {
    if (!start) return 0;
    return double(start->msecsTo(at)) / 1000.0;
}
} // namespace

QSet<QString> QuickAnswerAttentionController::exportTurnMaterials(
    const QAContext& context, const QList<QuickAnswerSelectedTextEntry>& selectedTexts,
    const QList<QuickAnswerTurnScreenshotEntry>& screenshots, QList<QString>& materialIDs) {
    assertMainThread();
    QSet<QString> covered;
    VisualFrameContext source;
    source.windowTitle = context.windowTitle;
    source.processName = context.processName;
    source.bundleId = context.bundleID;
    source.browserUrl = context.browserURL;
    source.captureMethod = QStringLiteral("dictaline_material");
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

void QuickAnswerAttentionController::appendFrameMaterialIDs(const QList<QString>& frameIDs,
                                                            QList<QString>& materialIDs) {
    for (const QString& frameID : frameIDs) {
        const auto frame = sessionFrames.constFind(frameID);
        if (frame == sessionFrames.cend()) continue;
        QuickAnswerAttentionMaterial material;
        material.id = QStringLiteral("mat_") + frameID;
        material.kind = QuickAnswerAttentionMaterialKind::activeWindowFrame;
        material.label = frame->context.windowTitle.value_or(QStringLiteral("Active window"));
        material.frameId = frameID;
        material.context = frame->context;
        material.capturedAtSec = frame->capturedAtSec;
        sessionMaterials.insert(material.id, material);
        materialIDs.append(material.id);
    }
}

QList<QuickAnswerGazeSample> QuickAnswerAttentionController::exportTurnRecord(qsizetype limit) {
    // The samples admitted to this capture, from the store; none before the first admission.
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
    QList<QuickAnswerGazeSample> samples = turnGazeSamples;
    for (const StoredGazeSample& s : stored.value) {
        QuickAnswerGazeSample sample;
        sample.t = s.turnTimeSec;
        sample.screenNorm = QAPointCodable{s.screenNorm.x, s.screenNorm.y};
        if (s.windowNorm) sample.windowNorm = QAPointCodable{s.windowNorm->x, s.windowNorm->y};
        sample.windowKey = s.windowKey;
        sample.status = s.status;
        samples.append(sample);
    }
    return QuickAnswerAttentionCapturePayload::thinnedGazeSamples(samples, limit);
}

void QuickAnswerAttentionController::appendGazeMaterialID(const QList<QuickAnswerGazeSample>& gazeSamples,
                                                          const QList<QString>& frameIDs, QList<QString>& materialIDs) {
    if (gazeSamples.isEmpty() || frameIDs.isEmpty() || !sessionFrames.contains(frameIDs.last())) return;
    const QuickAnswerGazeSample& last = gazeSamples.last();
    QuickAnswerAttentionMaterial material;
    material.id = QStringLiteral("gaze_") + frameIDs.last();
    material.kind = QuickAnswerAttentionMaterialKind::gazeFrame;
    material.label = QStringLiteral("Gaze");
    material.frameId = frameIDs.last();
    GazeHint hint;
    hint.centerNorm = last.windowNorm.value_or(last.screenNorm);
    hint.centerScreenNorm = last.screenNorm;
    hint.coordinateSpace = last.windowNorm ? QACoordinateSpace::window : QACoordinateSpace::screen;
    hint.sampleTimeSec = last.t;
    material.gazeHint = hint;
    material.capturedAtSec = last.t;
    sessionMaterials.insert(material.id, material);
    materialIDs.append(material.id);
}

QMap<QString, QuickAnswerFrame>
QuickAnswerAttentionController::bundleFrames(const QList<QuickAnswerAttentionMaterial>& materials) const {
    QMap<QString, QuickAnswerFrame> frames;
    for (const QuickAnswerAttentionMaterial& material : materials)
        if (material.frameId)
            if (const auto frame = sessionFrames.constFind(*material.frameId); frame != sessionFrames.cend())
                frames.insert(*material.frameId, *frame);
    return frames;
}

std::pair<bool, bool> QuickAnswerAttentionController::currentFrameFlags() const {
    return {currentTurnFrameIds.isEmpty(), false};
}

void QuickAnswerAttentionController::adoptTurnFrame(const QuickAnswerFrame& frame) {
    sessionFrames.insert(frame.frameId, frame);
    if (!currentTurnFrameIds.contains(frame.frameId)) currentTurnFrameIds.append(frame.frameId);
}

std::optional<QuickAnswerFrame> QuickAnswerAttentionController::captureFrontmostWindow(double turnTimeSec) {
    return frameCache().captureFrame(false, std::nullopt, false, turnTimeSec);
}

AppLogger::Fields QuickAnswerAttentionController::logFields(const QString& action,
                                                            const AppLogger::Fields& extra) const {
    AppLogger::Fields fields{{QStringLiteral("action"), action},
                             {QStringLiteral("session_hash"), sha256Hex(qaConversationID_)},
                             {QStringLiteral("turn_hash"), sha256Hex(turnId)}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) fields.insert(it.key(), it.value());
    return fields;
}

void QuickAnswerAttentionController::appendHistoryExchange(const QString& question, const QString& answer) {
    history.append(QAAttentionHistoryMessage{QStringLiteral("user"), question});
    history.append(QAAttentionHistoryMessage{QStringLiteral("assistant"), answer});
    // Follow-up turns carry only the newest messages.
    if (history.size() > maxHistoryMessages) history.remove(0, history.size() - maxHistoryMessages);
}

QuickAnswerConversationViewModel*
QuickAnswerAttentionController::conversationViewModel(const QString& conversationID) const {
    return conversations_.value(conversationID).data();
}

void QuickAnswerAttentionController::registerConversationViewModel(QuickAnswerConversationViewModel* viewModel) {
    if (viewModel) conversations_.insert(viewModel->sessionId.get(), viewModel);
}

std::optional<QList<QString>> excludingIDs(const std::optional<QList<QString>>& ids, const QSet<QString>& excluded) {
    if (!ids || excluded.isEmpty()) return ids;
    QList<QString> kept;
    for (const QString& id : *ids)
        if (!excluded.contains(id)) kept.append(id);
    return kept;
}

QList<QString> orderedUniqueIDs(const QList<QString>& ids) {
    QList<QString> unique;
    QSet<QString> seen;
    for (const QString& id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    return unique;
}

} // namespace ostrel
