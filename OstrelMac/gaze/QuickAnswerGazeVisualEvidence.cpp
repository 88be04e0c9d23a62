#include "gaze/QuickAnswerGazeVisualEvidence.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

namespace {

bool inUnit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

bool decodes(const QuickAnswerFrame& frame) {
    if (frame.imageBase64.isEmpty()) return false;
    const std::optional<QByteArray> bytes = decodeBase64Strict(frame.imageBase64);
    return bytes && !QImage::fromData(*bytes).isNull();
}

} // namespace

std::optional<QuickAnswerGazeVisualEvidence>
QuickAnswerGazeVisualEvidence::make(const QList<QuickAnswerGazeSample>& samples,
                                    const QHash<QString, QuickAnswerFrame>& framesByID) {
    QList<QuickAnswerFrame> frames = framesByID.values();
    std::sort(frames.begin(), frames.end(),
              [](const QuickAnswerFrame& a, const QuickAnswerFrame& b) { return a.frameId < b.frameId; });
    // Decoding a frame costs milliseconds: only frames a sample could point at are tried, once.
    std::vector<std::optional<bool>> decoded(std::size_t(frames.size()));
    const auto usable = [&](qsizetype i) {
        std::optional<bool>& known = decoded[std::size_t(i)];
        if (!known) known = decodes(frames[i]);
        return *known;
    };
    // Newest first; samples of one time keep their order. (Indices are sorted: GCC 12 warns
    // falsely when records holding optional texts are moved by std::stable_sort.)
    std::vector<qsizetype> newestFirst(std::size_t(samples.size()));
    for (qsizetype i = 0; i < samples.size(); ++i) newestFirst[std::size_t(i)] = i;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [&samples](qsizetype a, qsizetype b) { return samples[a].t > samples[b].t; });
    for (const qsizetype index : newestFirst) {
        const QuickAnswerGazeSample& sample = samples[index];
        if (sample.status != QLatin1String("tracking") || !sample.windowKey || sample.windowKey->isEmpty()) continue;
        if (!sample.windowNorm || !inUnit(sample.windowNorm->x) || !inUnit(sample.windowNorm->y)) continue;
        const QuickAnswerFrame* best = nullptr;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QuickAnswerFrame& frame = frames[i];
            if (frame.context.windowKey != *sample.windowKey) continue;
            if (best && std::abs(frame.capturedAtSec - sample.t) >= std::abs(best->capturedAtSec - sample.t)) continue;
            if (usable(i)) best = &frame;
        }
        if (!best) continue;
        QuickAnswerAttentionMaterial material;
        material.id = QStringLiteral("gaze_") + best->frameId;
        material.kind = QuickAnswerAttentionMaterialKind::gazeFrame;
        material.label = Loc::shared().t(QStringLiteral("widget.gazeEvidence"));
        material.frameId = best->frameId;
        material.context = best->context;
        GazeHint hint;
        hint.centerNorm = *sample.windowNorm;
        hint.centerScreenNorm = sample.screenNorm;
        hint.coordinateSpace = QACoordinateSpace::window;
        hint.anchorPhrase = QStringLiteral("current visual focus");
        hint.sampleTimeSec = sample.t;
        material.gazeHint = hint;
        material.capturedAtSec = best->capturedAtSec;
        return QuickAnswerGazeVisualEvidence{sample, *best, material};
    }
    return std::nullopt;
}

} // namespace ostrel
