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

void QuickAnswerAttentionController::reopenGazeAdmission() {
    gazeAdmissionFromUptime = quint64(Clock::shared().uptime().count());
    gazeAdmissionThroughUptime.reset();
}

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

AppLogger::Fields QuickAnswerAttentionController::logFields(const QString& action,
                                                            const AppLogger::Fields& extra) const {
    AppLogger::Fields fields{{QStringLiteral("action"), action},
                             {QStringLiteral("session_hash"), sha256Hex(qaConversationID_)},
                             {QStringLiteral("turn_hash"), sha256Hex(turnId)}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) fields.insert(it.key(), it.value());
    return fields;
}

double QuickAnswerAttentionController::turnAge() const {
    return turnStartedAt ? double(turnStartedAt->msecsTo(Clock::shared().now())) / 1000.0 : 0.0;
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
