// The prompt builder's editor: plain text, chips of every kind with and without excerpts, the
// popup offering materials after a typed bracket, the divider grip and the material icons.

#include "Gallery.h"

#include "ui/prompt/DividerHandle.h"
#include "ui/prompt/PromptTextView.h"
#include "ui/prompt/RichPromptEditor.h"
#include "ui/prompt/SystemFileIcon.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

PromptMaterial material(const QString& name, const QString& sourceType, const QString& emoji,
                        std::optional<QString> meta = std::nullopt) {
    PromptMaterial m;
    m.name = name;
    m.sourceType = sourceType;
    m.emoji = emoji;
    m.fileMeta = std::move(meta);
    if (sourceType == u"file") m.fileURL = QUrl::fromLocalFile(QStringLiteral("/home/u/") + name);
    return m;
}

QList<PromptMaterial> materials() {
    return {material(QStringLiteral("quarterly-report.pdf"), QStringLiteral("file"), QStringLiteral("📄"),
                     QStringLiteral("2 KB · PDF")),
            material(QStringLiteral("example.org"), QStringLiteral("url"), QStringLiteral("🌐")),
            material(QStringLiteral("Terminal"), QStringLiteral("window"), QStringLiteral("🪟")),
            material(QStringLiteral("Region"), QStringLiteral("screen_region"), QStringLiteral("✂️")),
            material(QStringLiteral("Selection 1"), QStringLiteral("selection"), QStringLiteral("✏️"))};
}

QWidget* whiteHost(Stage& stage) {
    auto* host = stage.own(new QWidget);
    host->setAutoFillBackground(true);
    QPalette white = host->palette();
    white.setColor(QPalette::Window, Qt::white);
    host->setPalette(white);
    return host;
}

RichPromptEditor* editorIn(QWidget* host, const QString& text) {
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(12, 12, 12, 12);
    auto* editor = new RichPromptEditor(host);
    editor->setMaterials(materials());
    editor->setText(text);
    column->addWidget(editor);
    host->resize(520, 200);
    return editor;
}

Shot editorShot(Stage& stage, const QString& text) {
    QWidget* host = whiteHost(stage);
    editorIn(host, text);
    host->show();
    stage.advance(0.2);
    return Shot{host};
}

const GalleryScenes promptEditorScenes{
    {"prompt-editor.text", "Plain prompt text, with a token that names no material",
     [](Stage& stage) {
         return editorShot(stage, QStringLiteral("Summarise the findings in [notes.md] for the weekly update.\n"
                                                 "Keep it under 200 words."));
     }},
    {"prompt-editor.chips", "Chips of a file, a web page, a window, a region and a selection with an excerpt",
     [](Stage& stage) {
         return editorShot(stage, QStringLiteral("Compare [quarterly-report.pdf] with [example.org] and what "
                                                 "[Terminal] shows in [Region].\nExplain "
                                                 "[Selection 1: \"Revenue grew 12 % over the quarter...\"]"));
     }},
    {"prompt-editor.autocomplete", "The popup after a typed bracket, first row selected",
     [](Stage& stage) {
         QWidget* host = whiteHost(stage);
         RichPromptEditor* editor = editorIn(host, QString());
         host->show();
         stage.advance(0.1);
         editor->textView()->setFocus();
         editor->textView()->insertPlainText(QStringLiteral("Look at ["));
         stage.advance(0.2);
         return Shot{host, editor->autocompleteWindow()};
     }},
    {"prompt-editor.parts", "The divider grip and the material icons: symbols, a file icon and an emoji",
     [](Stage& stage) {
         QWidget* host = whiteHost(stage);
         QPalette grey = host->palette();
         grey.setColor(QPalette::Window, QColor(0x33, 0x41, 0x55));
         host->setPalette(grey);
         auto* column = new QVBoxLayout(host);
         column->setContentsMargins(16, 16, 16, 16);
         auto* icons = new QHBoxLayout;
         for (const PromptMaterial& m : materials())
             icons->addWidget(new SystemFileIcon(m.fileURL, m.emoji, 28, m.sourceType, host));
         icons->addWidget(new SystemFileIcon(std::nullopt, QStringLiteral("📦"), 28, QStringLiteral("file"), host));
         icons->addStretch();
         column->addLayout(icons);
         column->addWidget(new DividerHandle(host));
         host->resize(320, 90);
         host->show();
         stage.advance(0.2);
         return Shot{host};
     }},
};

} // namespace
} // namespace ostrel::gallery
