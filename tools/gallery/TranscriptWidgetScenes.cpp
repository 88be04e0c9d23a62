// The transcript widget with every kind of material, its selected texts collapsed and shown in
// full, a copy confirmed; and the previews it and the Quick Answer chips open: the selected
// text, the text evidence (with its copy confirmed) and the image evidence, fitted and zoomed.

#include "Gallery.h"

#include "ui/answers/QAImagePreview.h"
#include "ui/answers/QATextEvidencePreview.h"
#include "ui/answers/QAWidgetActionButton.h"
#include "ui/widgets/TranscriptTextPreview.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

namespace ostrel::gallery {
namespace {

const QString kDictated = QStringLiteral(
    "Can you compare the numbers in this table with the plan, and tell Sam the launch moves to Thursday?");
const QString kQuote = QStringLiteral(
    "Revenue grew 12 % over the quarter, driven by the new subscription tier; churn stayed flat at 2.1 %.\n"
    "The marketing budget was 8 % under plan.");

QImage chart(const QColor& accent, QSize size = {640, 400}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xF8, 0xFA, 0xFC));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width(), 40), QColor(0xE2, 0xE8, 0xF0));
    for (int i = 0; i < 6; ++i) {
        const int h = 60 + (i * 47) % 220;
        painter.fillRect(QRect(60 + i * 90, size.height() - 40 - h, 56, h), accent.lighter(100 + 12 * i));
    }
    painter.fillRect(QRect(40, size.height() - 40, size.width() - 80, 2), QColor(0x94, 0xA3, 0xB8));
    return image;
}

SerializedDLMaterial material(SerializedDLMaterial::Kind kind, int n) {
    SerializedDLMaterial m;
    m.materialID = QStringLiteral("8D2F4C1A-0000-4000-8000-00000000001%1").arg(n);
    m.kind = kind;
    m.capturedAt = 1.0 + n;
    return m;
}

TranscriptWidgetView::Content richContent() {
    TranscriptWidgetView::Content content;
    content.original = kDictated + QStringLiteral("\n\n[Captured 2 images]");
    for (int i = 0; i < 2; ++i) {
        SerializedDLMaterial shot = material(SerializedDLMaterial::Kind::screenshot, i);
        shot.filePath = QStringLiteral("/tmp/gallery/screenshot-%1.png").arg(i + 1);
        content.materials << shot;
        const QImage image = chart(i == 0 ? QColor(0x2D, 0x5B, 0xFF) : QColor(0x10, 0xB9, 0x81));
        content.materialImages << image;
        content.materialImageAttachments << TranscriptImageAttachment{*shot.materialID, image, std::nullopt,
                                                                      QStringLiteral("screenshot-%1.png").arg(i + 1)};
    }
    SerializedDLMaterial file = material(SerializedDLMaterial::Kind::fileReference, 3);
    file.filePath = QStringLiteral("/home/alex/Documents/Quarterly planning/2026 Q3 revenue and budget review.xlsx");
    content.materials << file;
    const QStringList sources = {QStringLiteral("Numbers"), QStringLiteral("Mail"), QString()};
    const QStringList texts = {kQuote, QStringLiteral("Launch on Thursday, 10:00, with the release notes."),
                               QStringLiteral("Budget owner: Sam")};
    for (int i = 0; i < 3; ++i) {
        SerializedDLMaterial text = material(SerializedDLMaterial::Kind::selectedText, 4 + i);
        text.text = texts.at(i);
        if (!sources.at(i).isEmpty()) text.source = sources.at(i);
        content.materials << text;
    }
    content.fullDraftText = kDictated + QStringLiteral("\n\n") + kQuote;
    content.onRetry = [] {};
    return content;
}

// Waits for the thumbnails, which are scaled off the main thread.
void awaitThumbnails(QWidget* root) {
    for (int turns = 0; turns < 400; ++turns) {
        bool all = true;
        for (auto* tile : root->findChildren<TranscriptAttachmentThumbnailButton*>()) all = all && tile->hasThumbnail();
        if (all) return;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

Shot transcript(Stage& stage, TranscriptWidgetView::Content content,
                const std::function<void(TranscriptWidgetView*)>& act = {}) {
    showTranscriptWidgetWindow(stage.widgets(), QStringLiteral("transcript:gallery"), std::move(content), std::nullopt,
                               WidgetPanel::statusLevel);
    WidgetPanel* panel = stage.widgets().resultWindow(QStringLiteral("transcript:gallery"));
    auto* view = panel ? panel->findChild<TranscriptWidgetView*>() : nullptr;
    if (view) {
        awaitThumbnails(view);
        if (act) act(view);
    }
    stage.advance(0.3);
    return Shot{panel};
}

Shot preview(Stage& stage, QWidget* panel) {
    if (panel) stage.own(panel);
    stage.advance(0.3);
    return Shot{panel};
}

const GalleryScenes transcriptWidgetScenes{
    {"transcript.materials", "Screenshots, a file and three selected texts, two of them shown",
     [](Stage& stage) { return transcript(stage, richContent()); }},
    {"transcript.materials-expanded", "Every selected text shown, with Show less",
     [](Stage& stage) {
         return transcript(stage, richContent(),
                           [](TranscriptWidgetView* view) { view->toggleShowsAllSelectedTexts(); });
     }},
    {"transcript.copied", "Copy Draft confirmed",
     [](Stage& stage) {
         return transcript(stage, richContent(), [](TranscriptWidgetView* view) { view->copyDraft(); });
     }},
    {"preview.transcript-text", "A selected text of a dictation in its preview",
     [](Stage& stage) {
         TranscriptTextPreview::show(QStringLiteral("Numbers"), kQuote + QStringLiteral("\n\n") + kQuote);
         return preview(stage, TranscriptTextPreview::panel());
     }},
    {"preview.text-evidence", "A Quick Answer text material in its preview",
     [](Stage& stage) {
         QATextEvidencePreview::show(QStringLiteral("Selected text evidence"), kQuote);
         return preview(stage, QATextEvidencePreview::panel());
     }},
    {"preview.text-evidence-copied", "The text material copied",
     [](Stage& stage) {
         QATextEvidencePreview::show(QStringLiteral("Selected text evidence"), kQuote);
         if (PreviewPanel* panel = QATextEvidencePreview::panel())
             if (auto* view = panel->findChild<QATextEvidencePreviewView*>()) view->copyText();
         return preview(stage, QATextEvidencePreview::panel());
     }},
    {"preview.image", "A screenshot fitted in the image preview",
     [](Stage& stage) {
         QAImagePreview::show(chart(QColor(0x2D, 0x5B, 0xFF), {1600, 1000}), QStringLiteral("Screenshot evidence"));
         return preview(stage, QAImagePreview::panel());
     }},
    {"preview.image-zoomed", "The screenshot zoomed in twice",
     [](Stage& stage) {
         QAImagePreview::show(chart(QColor(0xF5, 0x9E, 0x0B), {1600, 1000}), QStringLiteral("Screenshot evidence"));
         stage.advance(0.1);
         if (PreviewPanel* panel = QAImagePreview::panel())
             if (auto* view = panel->findChild<QAImagePreviewView*>()) {
                 view->send(QAImageZoomKind::zoomIn);
                 view->send(QAImageZoomKind::zoomIn);
             }
         return preview(stage, QAImagePreview::panel());
     }},
};

} // namespace
} // namespace ostrel::gallery
