// The result windows: a finished, streaming and failed single answer, the prompt item and the
// transcript widget with and without materials (the conversation window has its own scenes).

#include "Gallery.h"

#include "quickanswer/QAStreamViewModel.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace ostrel::gallery {
namespace {

const QUuid kItem(QStringLiteral("{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"));

const QString kQuestion = QStringLiteral("What does this stack trace say went wrong?");
const QString kAnswer = QStringLiteral(
    "The crash comes from a null pointer in ImageCache::load: the cache is read before setUp() filled it. "
    "Call setUp() in the constructor, or check the pointer before reading from it.");
const QString kDictated = QStringLiteral(
    "Hi Sam, thanks for the draft. I moved the launch to Thursday so the release notes can go out with it; "
    "could you check the figures in the second table before then?");

// A stand-in screenshot: a window with a title bar and lines of text.
QImage screenshot(const QColor& accent) {
    QImage image(480, 300, QImage::Format_RGB32);
    image.fill(QColor(0xF8, 0xFA, 0xFC));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 480, 36), QColor(0xE2, 0xE8, 0xF0));
    for (int i = 0; i < 3; ++i) painter.fillRect(QRect(14 + i * 20, 12, 12, 12), accent.lighter(100 + 30 * i));
    for (int line = 0; line < 8; ++line)
        painter.fillRect(QRect(24, 60 + line * 28, 420 - (line * 37) % 160, 12), QColor(0x94, 0xA3, 0xB8));
    return image;
}

Shot window(Stage& stage, WidgetPanel* panel) {
    stage.advance(0.3);
    return Shot{panel};
}

std::shared_ptr<QAStreamViewModel> stream(const QString& text, bool streaming) {
    auto model = std::make_shared<QAStreamViewModel>();
    model->appendChunk(text);
    if (!streaming) model->endStreaming();
    return model;
}

Shot transcript(Stage& stage, TranscriptWidgetView::Content content) {
    showTranscriptWidgetWindow(stage.widgets(), QStringLiteral("transcript:gallery"), std::move(content), std::nullopt,
                               WidgetPanel::statusLevel);
    return window(stage, stage.widgets().resultWindow(QStringLiteral("transcript:gallery")));
}

const GalleryScenes resultWindowScenes{
    {"result.qa-answer", "A finished answer, with retry",
     [](Stage& stage) {
         return window(
             stage, stage.widgets().showQAResultWidget(kQuestion, kAnswer, std::nullopt, kItem, [](const QString&) {}));
     }},
    {"result.qa-answer-screenshot", "A finished answer asked about a screenshot: save image, download audio",
     [](Stage& stage) {
         QByteArray png;
         QBuffer buffer(&png);
         buffer.open(QIODevice::WriteOnly);
         screenshot(QColor(0x2D, 0x5B, 0xFF)).save(&buffer, "PNG");
         return window(stage,
                       stage.widgets().showQAResultWidget(kQuestion, kAnswer, QString::fromLatin1(png.toBase64()),
                                                          kItem, [](const QString&) {}));
     }},
    {"result.qa-waiting", "A live answer before its first words",
     [](Stage& stage) {
         return window(stage, stage.widgets().showQAStreamWidget(kQuestion, std::make_shared<QAStreamViewModel>(),
                                                                 std::nullopt, kItem));
     }},
    {"result.qa-streaming", "An answer streaming in",
     [](Stage& stage) {
         return window(
             stage, stage.widgets().showQAStreamWidget(kQuestion, stream(kAnswer.left(70), true), std::nullopt, kItem));
     }},
    {"result.qa-failed", "An answer that failed",
     [](Stage& stage) {
         auto model = std::make_shared<QAStreamViewModel>();
         model->fail(QStringLiteral("The answer could not be completed: the connection was lost."));
         return window(
             stage, stage.widgets().showQAStreamWidget(kQuestion, model, std::nullopt, kItem, [](const QString&) {}));
     }},
    {"result.prompt", "A built prompt",
     [](Stage& stage) {
         const QString prompt = QStringLiteral(
             "You are reviewing a pull request.\n\nGoal: make the image cache safe to read before set-up.\n"
             "Context: ImageCache.cpp, lines 40-88.\nConstraints: keep the public interface; add a test.");
         return window(stage, stage.widgets().showPromptWidget(prompt, {}, kItem));
     }},
    {"result.transcript", "Dictated text that found no input: copy and close",
     [](Stage& stage) {
         TranscriptWidgetView::Content content;
         content.original = kDictated;
         return transcript(stage, std::move(content));
     }},
    {"result.transcript-translated", "Dictated text with its translation, the full draft and retry",
     [](Stage& stage) {
         TranscriptWidgetView::Content content;
         content.original = kDictated;
         content.translated =
             QStringLiteral("Hallo Sam, danke für den Entwurf. Ich habe den Start auf Donnerstag verschoben, damit die "
                            "Versionshinweise mitgehen können.");
         content.fullDraftText = kDictated + QStringLiteral(" Best, Alex");
         content.itemId = kItem;
         content.onRetry = [] {};
         return transcript(stage, std::move(content));
     }},
    {"result.transcript-materials", "Dictated text with two captured screenshots",
     [](Stage& stage) {
         TranscriptWidgetView::Content content;
         content.original = kDictated;
         for (int i = 0; i < 2; ++i) {
             SerializedDLMaterial material;
             material.materialID = QStringLiteral("8D2F4C1A-0000-4000-8000-00000000000%1").arg(i + 1);
             material.kind = SerializedDLMaterial::Kind::screenshot;
             material.capturedAt = 1.5 + i;
             material.filePath = QStringLiteral("/tmp/gallery/screenshot-%1.png").arg(i + 1);
             content.materials << material;
             const QImage image = screenshot(i == 0 ? QColor(0x2D, 0x5B, 0xFF) : QColor(0xF5, 0x9E, 0x0B));
             content.materialImages << image;
             content.materialImageAttachments << TranscriptImageAttachment{
                 *material.materialID, image, material.filePath, QStringLiteral("screenshot-%1.png").arg(i + 1)};
         }
         return transcript(stage, std::move(content));
     }},
};

} // namespace
} // namespace ostrel::gallery
