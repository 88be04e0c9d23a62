// The earlier evidence composition of Quick Answer provider turns: evidence lines and images that
// go out under the untrusted-evidence preamble, with images named "material-NN".

#include "quickanswer/ProviderAgentStreamAdapter.h"

#include "gaze/GazeCenteredCrop.h"
#include "providers/QuickAnswerContextComposer.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"

#include <QSet>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<QString> cutText(const std::optional<QString>& text) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return graphemePrefix(trimmed, 4000);
}

} // namespace

ProviderAgentStreamAdapter::Evidence
ProviderAgentStreamAdapter::gazeFocusedImages(const QuickAnswerAttentionBundle& bundle) {
    const QSet<QString> active(bundle.activeMaterialIds.cbegin(), bundle.activeMaterialIds.cend());
    QList<QuickAnswerAttentionMaterial> materials = bundle.materials;
    std::stable_sort(materials.begin(), materials.end(), QuickAnswerContextComposer::gazeFramesFirst);

    Evidence out;
    QSet<QString> usedFrames;
    for (const QuickAnswerAttentionMaterial& material : materials) {
        if (!active.isEmpty() && !active.contains(material.id)) continue;
        if (const std::optional<QString> text = cutText(material.text))
            out.lines.append(evidenceEntry(QStringLiteral("- "), material.label, *text));
        if (!material.frameId || usedFrames.contains(*material.frameId) || !bundle.frames.contains(*material.frameId))
            continue;
        const QuickAnswerFrame& frame = bundle.frames[*material.frameId];
        if (material.kind == QuickAnswerAttentionMaterialKind::gazeFrame && material.gazeHint) {
            const CGPoint center{material.gazeHint->centerNorm.x, material.gazeHint->centerNorm.y};
            if (const std::optional<GazeCenteredCrop> crop = makeGazeCenteredCropJPEG(frame, center)) {
                out.images.append(crop->jpeg);
                usedFrames.insert(*material.frameId);
                out.lines.append(
                    QStringLiteral("- Image ") + QString::number(out.images.size()) +
                    QStringLiteral(" is focused visual evidence centered on what the user was looking at."));
                continue;
            }
        }
        if (const std::optional<QByteArray> image = decodeBase64Strict(frame.imageBase64)) {
            out.images.append(*image);
            usedFrames.insert(*material.frameId);
        }
    }
    return out;
}

ProviderAgentStreamAdapter::Evidence
ProviderAgentStreamAdapter::storedEvidence(const QuickAnswerContextEnvelope& envelope, const ImageLoader& loadImage) {
    Evidence out;
    QSet<QString> seenFiles;
    const auto load = [&](const QString& name) {
        if (seenFiles.contains(name)) return;
        seenFiles.insert(name);
        // A stored name is read from the item's folder only when it names a file in it.
        if (!AppPaths::isBareName(name) || !loadImage) return;
        if (const std::optional<QByteArray> image = loadImage(name)) out.images.append(*image);
    };
    for (const QuickAnswerEvidenceItem& item : envelope.evidenceItems.value_or(QList<QuickAnswerEvidenceItem>())) {
        if (const std::optional<QString> text = cutText(item.textPreview)) {
            const QString name = item.label ? *item.label : item.kind ? *item.kind : QStringLiteral("evidence");
            out.lines.append(evidenceEntry(QStringLiteral("- "), name, *text));
        }
        if (item.imageFilename) load(*item.imageFilename);
    }
    QStringList previews = envelope.referencePreviewFilenames.value_or(QMap<QString, QString>()).values();
    std::sort(previews.begin(), previews.end());
    for (const QString& name : previews) load(name);
    return out;
}

} // namespace ostrel
