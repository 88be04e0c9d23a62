// The prompt builder panel's compose step: empty, with materials and selections, a chosen
// terminal window and a toast, an optimised build running, a file drag over the editor, the
// selected-text preview, a regeneration and one without its stored context, and the editor's
// chips.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"
#include "ui/prompt/ChipAttachment.h"
#include "ui/prompt/PromptWidgetView.h"
#include "ui/prompt/WindowPicker.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

const QUuid kItem(QStringLiteral("{3F2504E0-4F89-41D3-9A0C-0305E82C3302}"));
const QString kRequest = QStringLiteral(
    "Make the image cache safe to read before set-up, and add a test for the empty cache [ImageCache.cpp] ");

PromptMaterial material(const QString& id, const QString& emoji, const QString& name, const QString& sourceType,
                        QList<T4Strategy> strategies) {
    PromptMaterial m;
    m.id = id;
    m.emoji = emoji;
    m.name = name;
    m.sourceType = sourceType;
    m.strategies = strategies;
    m.strategy = strategies.first();
    return m;
}

QList<PromptMaterial> materials() {
    PromptMaterial code =
        material(QStringLiteral("m1"), QStringLiteral("💻"), QStringLiteral("ImageCache.cpp"), QStringLiteral("file"),
                 {T4Strategy::fullFile, T4Strategy::selectedFunction, T4Strategy::diffOnly});
    code.fileURL = QUrl::fromLocalFile(QStringLiteral("/home/sam/src/ostrel/ImageCache.cpp"));
    code.cardGradient = PromptMaterial::cardGradientForExtension(u"swift");
    code.selectedTextFull = QList<QString>{QStringLiteral("void ImageCache::load(const QString& key) {\n"
                                                          "    return entries_.value(key);\n}"),
                                           QStringLiteral("setUp();")};
    PromptMaterial page = material(QStringLiteral("m2"), QStringLiteral("🔗"), QStringLiteral("doc.qt.io"),
                                   QStringLiteral("url"), {T4Strategy::fullDocument, T4Strategy::summaryOnly});
    page.openURL = QStringLiteral("https://doc.qt.io/qt-6/qcache.html");
    PromptMaterial shot = material(QStringLiteral("m3"), QStringLiteral("🪟"), QStringLiteral("Terminal — tests"),
                                   QStringLiteral("window"), {T4Strategy::windowCapture, T4Strategy::ocrText});
    return {code, page, shot};
}

PromptTarget target(const char* label) {
    for (const PromptTarget& t : PromptTarget::all())
        if (t.label == QLatin1String(label)) return t;
    return PromptTarget::all().first();
}

PromptWidgetView* panel(Stage& stage, const QString& text, const QList<PromptMaterial>& list, WidgetPanel** window) {
    *window = stage.widgets().showPromptWidget(text, list, kItem);
    stage.advance(0.3);
    return qobject_cast<PromptWidgetView*>((*window)->rootView());
}

const GalleryScenes promptPanelScenes{
    {"prompt.compose-empty", "The compose step without materials, copying to the desktop chat",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         panel(stage, QStringLiteral("Summarise this pull request for the release notes"), {}, &window);
         return Shot{window};
     }},
    {"prompt.compose-materials", "Materials with selections, a chosen terminal window and a toast",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials(), &window);
         view->state().selectTarget(target("Claude Code CLI"));
         TargetInstance terminal;
         terminal.id = QStringLiteral("42");
         terminal.displayName = QStringLiteral("zsh — ~/src/ostrel — 120×40");
         view->state().chooseTargetInstance(terminal);
         view->state().showToast(QStringLiteral("URL added to materials"), false);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.compose-building", "An optimised target building its prompt, no window chosen yet",
     [](Stage& stage) {
         UserDefaults::standard().setBool(QStringLiteral("settings.optimize.Codex Terminal"), true);
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials().mid(0, 1), &window);
         view->state().selectTarget(target("Codex Terminal"));
         view->state().setBuildLoading(true);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.compose-drop", "A file dragged over the editor",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, QStringLiteral("Explain the failing test"), {}, &window);
         view->state().setDropTargeted(true);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.preview-sheet", "The selected-text preview over the panel",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials(), &window);
         const PromptMaterial first = view->state().materials().first();
         view->state().showSelectedTextPreview(first.selectedTextFull->first(), first);
         stage.advance(0.3);
         auto* sheet = view->findChild<QWidget*>(QStringLiteral("selectedTextPreview"));
         if (sheet) sheet->move(window->geometry().center() - QPoint(250, 170));
         return Shot{window, sheet};
     }},
    {"prompt.result-built", "The result step of a build, with its plan",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials(), &window);
         view->state().selectTarget(target("Codex Terminal"));
         T4BuildResult result;
         result.taskType = QStringLiteral("code_review");
         result.finalPrompt =
             QStringLiteral("You are reviewing ImageCache.cpp. Make load() safe before setUp() and add a "
                            "test for the empty cache.");
         T4AttachmentPlanItem file;
         file.resourceId = QStringLiteral("m1");
         file.order = 1;
         file.label = QStringLiteral("ImageCache.cpp");
         T4AttachmentPlanItem page;
         page.resourceId = QStringLiteral("m2");
         page.order = 2;
         page.inline_ = true;
         page.label = QStringLiteral("QCache — Qt documentation");
         T4AttachmentPlanItem capture;
         capture.resourceId = QStringLiteral("m3");
         capture.order = 3;
         capture.inline_ = true;
         result.attachmentPlan = {file, page, capture};
         view->state().setBuildResult(result);
         view->state().setStep(2);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.result-copied", "The result step after a fallback: the request text was copied",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials(), &window);
         view->state().setStep(2);
         view->state().setShowFullPrompt(true);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.result-building", "The result step while a new build runs",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, {}, &window);
         view->state().setStep(2);
         view->state().setBuildLoading(true);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.regenerating", "A sent prompt being regenerated from its stored recording",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials().mid(0, 1), &window);
         view->state().setHasGeneratedOnce();
         view->state().setRegenerating(true);
         view->state().showToast(Loc::shared().t(QStringLiteral("widget.regenerating")), false);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.regenerate-no-context", "A regeneration that found no stored refine context",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, materials().mid(0, 1), &window);
         view->state().setHasGeneratedOnce();
         view->state().showToast(Loc::shared().t(QStringLiteral("widget.refineNotFound")), false);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.window-picker", "The window picker listing two terminal windows over a toast",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, {}, &window);
         view->state().selectTarget(target("Claude Code CLI"));
         view->state().showToast(QStringLiteral("Please select a target window first"), false);
         TargetInstance a;
         a.id = QStringLiteral("1");
         a.displayName = QStringLiteral("zsh — ~/src/ostrel — 120×40");
         a.isActive = true;
         QImage shot(640, 400, QImage::Format_RGB32);
         shot.fill(QColor(0x1E, 0x29, 0x3B));
         a.thumbnail = shot;
         TargetInstance b;
         b.id = QStringLiteral("2");
         b.displayName = QStringLiteral("claude — ~/src/notes");
         view->state().presentWindowPicker({a, b});
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.window-picker-tabs", "Browser tabs in the window picker, the pointer over the second",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, {}, &window);
         TargetInstance a;
         a.id = QStringLiteral("tab-1");
         a.displayName = QStringLiteral("Release checklist — Team wiki");
         a.tabID = 11;
         a.isActive = true;
         a.tabURL = QStringLiteral("https://wiki.example.com/spaces/eng/pages/release-checklist");
         TargetInstance b;
         b.id = QStringLiteral("tab-2");
         b.displayName = QStringLiteral("New chat");
         b.tabID = 12;
         b.tabURL = QStringLiteral("https://chat.example.com/");
         TargetInstance c;
         c.id = QStringLiteral("tab-3");
         c.displayName = QStringLiteral("Inbox (3)");
         c.tabID = 13;
         view->state().presentWindowPicker({a, b, c});
         stage.advance(0.3);
         const QList<WindowCard*> cards = view->findChildren<WindowCard*>();
         if (cards.size() > 1) {
             QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
             QCoreApplication::sendEvent(cards.at(1), &enter);
         }
         stage.advance(0.1);
         return Shot{window};
     }},
    {"prompt.window-picker-empty", "The window picker with no Codex window open",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, {}, &window);
         view->state().selectTarget(target("Codex Terminal"));
         view->state().presentWindowPicker({});
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.extension-hint", "The companion hint after a send found no browser bridge",
     [](Stage& stage) {
         WidgetPanel* window = nullptr;
         PromptWidgetView* view = panel(stage, kRequest, {}, &window);
         view->state().setShowExtensionHint(true);
         stage.advance(0.3);
         return Shot{window};
     }},
    {"prompt.chips", "The editor's chips: plain, a quoted selection, a long name, each kind of icon",
     [](Stage& stage) {
         auto* card = stage.own(new QWidget);
         card->setAttribute(Qt::WA_StyledBackground);
         card->setStyleSheet(QStringLiteral("background: white;"));
         auto* column = new QVBoxLayout(card);
         column->setContentsMargins(16, 16, 16, 16);
         column->setSpacing(8);
         const QList<ChipAttachment> chips = {
             ChipAttachment(QStringLiteral("📃"), QStringLiteral("notes.txt"), std::nullopt, QStringLiteral("file"),
                            QString(), 0),
             ChipAttachment(QStringLiteral("💻"), QStringLiteral("ImageCache.cpp"), std::nullopt, QStringLiteral("file"),
                            QStringLiteral("void ImageCache::load(const QString& key)"), 3),
             ChipAttachment(QStringLiteral("📄"),
                            QStringLiteral("a-very-long-file-name-of-a-quarterly-report-final-final-v2.pdf"),
                            std::nullopt, QStringLiteral("file"), QStringLiteral("Revenue grew"), 1),
             ChipAttachment(QStringLiteral("🔗"), QStringLiteral("doc.qt.io"), std::nullopt, QStringLiteral("url"),
                            QString(), 0),
             ChipAttachment(QStringLiteral("🪟"), QStringLiteral("Terminal — tests"), std::nullopt,
                            QStringLiteral("window"), QString(), 0),
             ChipAttachment(QStringLiteral("✂️"), QStringLiteral("Selection"), std::nullopt,
                            QStringLiteral("selection"), QStringLiteral("hello"), 0),
         };
         for (const ChipAttachment& chip : chips) {
             auto* label = new QLabel(card);
             label->setPixmap(QPixmap::fromImage(chip.image(2)));
             column->addWidget(label);
         }
         card->resize(360, 260);
         card->show();
         stage.advance(0.1);
         return Shot{card};
     }},
};

} // namespace
} // namespace ostrel::gallery
