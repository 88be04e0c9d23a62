// What a Quick Answer's answer was based on, kept with its history item: one evidence item per
// material of the turn, the window and gaze point of the question, and the images it names
// (window frame, screenshots, gaze crops, reference previews) written into the item's folder.

#include "recording/RecordingStateManager.h"

#include "gaze/GazeCenteredCrop.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"

#include <QDir>
#include <QRegularExpression>

namespace ostrel {

namespace {

using Kind = QuickAnswerAttentionMaterialKind;

std::optional<QByteArray> strictBase64(const QString& text) {
    if (std::optional<QByteArray> padded = decodeBase64Strict(text)) return padded;
    // A backend's picture may come without its padding.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// The images of one assembly, each under a name of its own inside the item's folder: names made
// from ids are safe components, and two ids that come out the same get different names. They are
// written together on the history's write queue, which names none of them in the index before it
// is on disk.
class ItemFolderWriter {
public:
    explicit ItemFolderWriter(QString folder) : folder_(std::move(folder)) {}

    // A fresh name made of `prefix`, the stem and ".jpg"; the same key always gets the same name.
    QString nameFor(const QString& key, const QString& prefix, const QString& stem) {
        if (const auto it = names_.constFind(key); it != names_.cend()) return *it;
        QString name = prefix + stem + QStringLiteral(".jpg");
        for (int n = 2; taken_.contains(name); ++n)
            name = prefix + stem + u'-' + QString::number(n) + QStringLiteral(".jpg");
        taken_.insert(name);
        names_.insert(key, name);
        return name;
    }

    // Queues the file; false for a name that would leave the folder.
    bool write(const QString& name, const QByteArray& bytes) {
        if (!AppPaths::joinBare(folder_, name)) return false;
        files_.append({name, bytes, std::nullopt});
        return true;
    }
    // Hands what was queued to the store's write queue, before anything names it.
    void submit(HistoryStore& store, const QUuid& itemID) { store.writeItemFiles(itemID, std::move(files_)); }

private:
    QString folder_;
    QHash<QString, QString> names_;
    QSet<QString> taken_;
    QList<HistoryStore::ItemFile> files_;
};

std::optional<QuickAnswerFrame> frameOf(const std::optional<QString>& frameID,
                                        const QMap<QString, QuickAnswerFrame>& frames) {
    if (!frameID || frames.isEmpty()) return std::nullopt;
    const auto it = frames.constFind(*frameID);
    if (it == frames.cend()) return std::nullopt;
    return *it;
}

} // namespace

QuickAnswerContextEnvelope RecordingStateManager::assembleQuickAnswerCapture(
    const QString& sessionId, const QString& turnId, const QList<QuickAnswerAttentionMaterial>& materials,
    const QMap<QString, QuickAnswerFrame>& frames, const QList<QuickAnswerGazeSample>& gazeSamples,
    const std::optional<QuickAnswerAttentionMeta>& meta, const QList<QuickAnswerReferencePreview>& referencePreviews,
    const QString& rawQuestion, const std::optional<QString>& selectedText, const std::optional<QAContext>& qaContext,
    const std::optional<QString>& questionLanguage, HistoryStore& historyStore, const QUuid& itemID,
    const std::optional<QuickAnswerAnswerAttribution>& attribution) {
    ItemFolderWriter folder(historyStore.itemFolder(itemID));
    const QSet<QString> used =
        meta ? QSet<QString>(meta->usedMaterialIds.cbegin(), meta->usedMaterialIds.cend()) : QSet<QString>();

    const std::optional<QuickAnswerAttentionMaterial> activeWindow = activeWindowFrameMaterial(materials, used);
    const std::optional<QString> activeFrameID = activeWindow ? activeWindow->frameId : std::nullopt;

    // Where the user looked when asking: the gaze hint on the active window's frame, else the
    // latest window gaze sample.
    std::optional<QAPointCodable> gazeAtQuestion;
    const auto onActiveFrame = std::find_if(materials.cbegin(), materials.cend(), [&](const auto& m) {
        return m.kind == Kind::gazeFrame && m.frameId == activeFrameID;
    });
    if (onActiveFrame != materials.cend() && onActiveFrame->gazeHint)
        gazeAtQuestion = onActiveFrame->gazeHint->centerNorm;
    else
        gazeAtQuestion = latestWindowGazePoint(gazeSamples);

    std::optional<QString> activeWindowPath;
    if (const auto frame = activeWindow ? frameOf(activeFrameID, frames) : std::nullopt;
        frame && MemoryLink::isEnabled())
        if (const auto bytes = strictBase64(frame->imageBase64)) {
            const QString name = QStringLiteral("qa_active_window.jpg");
            if (folder.write(name, *bytes)) activeWindowPath = name;
        }
    const QString activeProvenance =
        activeWindowPath ? QStringLiteral("window_frame") : QStringLiteral("frame_not_persisted");

    QList<QuickAnswerEvidenceItem> evidence;
    for (const QuickAnswerAttentionMaterial& material : materials) {
        const std::optional<QuickAnswerFrame> frame = frameOf(material.frameId, frames);
        const std::optional<VisualFrameContext> context = material.context ? material.context
                                                          : frame          ? std::optional(frame->context)
                                                                           : std::nullopt;
        QuickAnswerEvidenceItem item;
        item.id = material.id;
        item.kind = toString(material.kind);
        item.label = material.label;
        item.frameId = material.frameId;
        // Material ids come from the capture and the backend: only a safe component of one names a file.
        const auto evidenceName = [&] {
            return folder.nameFor(QStringLiteral("evi:") + material.id, QStringLiteral("qa_evi_"),
                                  AppPaths::safeComponent(material.id));
        };
        switch (material.kind) {
        case Kind::selectedText:
            item.provenance = QStringLiteral("selected_text");
            break;
        case Kind::manualScreenshot:
            if (const auto bytes = frame ? strictBase64(frame->imageBase64) : std::nullopt) {
                item.provenance = QStringLiteral("manual_screenshot");
                if (const QString name = evidenceName(); folder.write(name, *bytes)) item.imageFilename = name;
            }
            break;
        case Kind::gazeFrame:
            if (frame && material.gazeHint) {
                const CGPoint center{material.gazeHint->centerNorm.x, material.gazeHint->centerNorm.y};
                if (const auto crop = makeGazeCenteredCropJPEG(*frame, center, {0.62, 0.58}, {520, 420})) {
                    item.provenance = QStringLiteral("gaze_crop");
                    item.gazePoint = QAPointCodable{crop->gazeInCrop.x, crop->gazeInCrop.y};
                    if (const QString name = evidenceName(); folder.write(name, crop->jpeg)) item.imageFilename = name;
                }
            }
            break;
        case Kind::activeWindowFrame:
            if (activeWindow && material.id == activeWindow->id) {
                item.imageFilename = activeWindowPath;
                item.gazePoint = gazeAtQuestion;
                item.provenance = activeProvenance;
            } else {
                item.provenance = QStringLiteral("frame_not_persisted");
            }
            break;
        }
        item.textPreview = QuickAnswerEvidenceItem::textPreviewOf(material.text, item.kind);
        item.isUsed = meta ? used.contains(material.id) : material.kind == Kind::gazeFrame;
        if (context) {
            item.sourceTitle = context->windowTitle;
            item.sourceURL = context->browserUrl;
            item.sourceProcessName = context->processName;
        }
        evidence.append(item);
    }

    // Reference ids are the backend's: reduced to a plain file-name alphabet, and kept apart when
    // two of them reduce to the same name.
    static const QRegularExpression outsideAlphabet(QStringLiteral("[^A-Za-z0-9_.-]"));
    QMap<QString, QString> previewNames;
    for (const QuickAnswerReferencePreview& preview : referencePreviews) {
        if (!preview.referenceId || preview.referenceId->isEmpty()) continue;
        const auto bytes = strictBase64(preview.imageBase64);
        if (!bytes) continue;
        QString stem = *preview.referenceId;
        stem.replace(outsideAlphabet, QStringLiteral("_"));
        const QString name =
            folder.nameFor(QStringLiteral("ref:") + *preview.referenceId, QStringLiteral("qa_ref_"), stem);
        if (folder.write(name, *bytes)) previewNames.insert(*preview.referenceId, name);
    }

    folder.submit(historyStore, itemID);

    QuickAnswerContextEnvelope envelope;
    envelope.schemaVersion = 1;
    envelope.sessionId = sessionId;
    const QString group = QuickAnswerAttentionController::shared().conversationGroupId;
    envelope.conversationGroupId = group;
    envelope.turnId = turnId;
    if (!rawQuestion.isEmpty()) envelope.rawQuestion = rawQuestion;
    if (meta) {
        envelope.refinedQuestion = meta->refinedQuestion;
        envelope.usedMaterialIds = meta->usedMaterialIds;
        envelope.rendering = meta->rendering;
        envelope.references = meta->references;
    }
    if (attribution) envelope.answerModel = attribution->selection.scopedKey();
    if (!evidence.isEmpty()) envelope.evidenceItems = evidence;
    if (!previewNames.isEmpty()) envelope.referencePreviewFilenames = previewNames;
    envelope.activeWindowFramePath = activeWindowPath;
    envelope.gazePointAtQuestion = gazeAtQuestion;
    envelope.selectedText = selectedText;
    if (qaContext) {
        envelope.sourceProcessName = qaContext->processName;
        envelope.sourceWindowTitle = qaContext->windowTitle;
        envelope.sourceBrowserURL = qaContext->browserURL;
        envelope.sourceDocumentURL = qaContext->documentURL;
    }
    envelope.questionLanguage = questionLanguage;
    return envelope;
}

} // namespace ostrel
