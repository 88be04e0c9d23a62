// The single-answer widget and its action bar: streaming placeholder and cursor, the bar's
// buttons and copy feedback, the question editor's text on re-ask, and the exports.

#include "UiTestSupport.h"

#include "account/NamespaceCoordinator.h"
#include "history/HistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/render/MarkdownText.h"
#include "quickanswer/render/MarkdownTextView.h"
#include "runtime/AppPaths.h"
#include "support/runtime/TestSupport.h"
#include "support/ui/FakeSavePanel.h"
#include "ui/answers/QAWidgetActionBar.h"
#include "ui/widgets/ResultWidgetViews.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Role = QAWidgetActionButton::Role;

QStringList labels(const QAWidgetActionBar* bar) {
    QStringList out;
    for (QAWidgetActionButton* b : bar->buttons()) out << b->text();
    return out;
}

QString pngBase64() {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

class HistoryContext final : public ActiveContext {
public:
    explicit HistoryContext(std::shared_ptr<HistoryStore> store) : ActiveContext(store->ns(), 3, u"history"_s) {
        history_ = std::move(store);
    }
};

class QAWidgetViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        Loc::shared().language = Loc::kEnglish;
        savePanel = std::make_shared<test::FakeSavePanel>();
        ServiceRegistry::instance().install<SavePanel>(savePanel);
    }
    void TearDown() override {
        hosted.clear();
        test::drainMain();
    }

    QAWidgetView* show(std::shared_ptr<QAStreamViewModel> model, std::optional<QString> roi = std::nullopt,
                       std::optional<QUuid> item = std::nullopt, std::function<void(const QString&)> onRetry = {}) {
        auto* view =
            new QAWidgetView(u"What is this?"_s, std::move(model), std::move(roi), item, std::move(onRetry), [] {});
        hosted.push_back(std::make_unique<test::HostedView>(view, QSize(580, 420)));
        return view;
    }
    static std::shared_ptr<QAStreamViewModel> finished(const QString& answer) {
        auto model = std::make_shared<QAStreamViewModel>();
        model->appendChunk(answer);
        model->endStreaming();
        return model;
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeSavePanel> savePanel;
    std::vector<std::unique_ptr<test::HostedView>> hosted;
};

TEST_F(QAWidgetViewTest, TheBarCopiesWithATwoSecondCopiedLookAndOrdersItsButtons) {
    bool copied = false;
    int copies = 0;
    QObject owner;
    QAWidgetActionBar::Options options;
    options.leadingActions = {{QUuid::createUuid(), u"photo"_s, u"Lead"_s, Role::normal, std::nullopt, [] {}}};
    options.trailingActions = {{QUuid::createUuid(), u"terminal"_s, u"Trail"_s, Role::primary, std::nullopt, [] {}}};
    options.canCopy = true;
    options.copied = {&owner, [&] { return copied; }, [&](bool c) { copied = c; }};
    options.onCopy = [&] { ++copies; };
    options.onReask = [] {};
    options.reaskLabel = u"Answer again with current model"_s;
    options.reaskRole = Role::primary;
    QAWidgetActionBar bar(options);
    EXPECT_EQ(labels(&bar),
              (QStringList{u"Lead"_s, u"Copy Answer"_s, u"Answer again with current model"_s, u"Trail"_s}));
    EXPECT_EQ(bar.reaskButton()->symbol(), u"arrow.clockwise"_s);
    EXPECT_EQ(bar.reaskButton()->look().foreground, QColor(45, 91, 255));
    EXPECT_EQ(bar.copyButton()->look().foreground, QColor(51, 65, 85));
    EXPECT_EQ(bar.copyButton()->look().border, QColor(226, 232, 240));

    bar.copyButton()->click();
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(copied);
    EXPECT_EQ(bar.copyButton()->text(), u"Copied!"_s);
    test::advanceSeconds(1.5);
    bar.copyButton()->click(); // its own reset comes later; the first one still ends the look
    test::advanceSeconds(0.5);
    EXPECT_FALSE(copied);

    QAWidgetActionBar::Options none;
    QAWidgetActionBar empty(none);
    EXPECT_TRUE(empty.buttons().isEmpty()); // no disabled copy button either
}

TEST_F(QAWidgetViewTest, ABarTooNarrowForItsButtonsTakesMoreRowsAndCutsNoLabel) {
    QAWidgetActionBar::Options options;
    options.leadingActions = {
        {QUuid::createUuid(), u"photo"_s, u"Download Audio"_s, Role::normal, std::nullopt, [] {}}};
    options.trailingActions = {
        {QUuid::createUuid(), u"terminal"_s, u"Continue in Codex"_s, Role::primary, std::nullopt, [] {}}};
    options.canCopy = true;
    options.onReask = [] {};
    options.reaskLabel = u"Answer again with current model"_s;
    for (const int width : {1000, 600, 330}) {
        QAWidgetActionBar bar(options);
        bar.resize(width, bar.heightForWidth(width));
        bar.show();
        QApplication::processEvents();
        for (const QAWidgetActionButton* button : bar.buttons()) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << width << " " << button->text().toStdString();
            EXPECT_TRUE(bar.rect().contains(button->geometry())) << width << " " << button->text().toStdString();
        }
        const auto buttons = bar.buttons();
        if (width == 1000) {
            EXPECT_EQ(buttons.first()->y(), buttons.last()->y()) << "one row where they fit";
            EXPECT_EQ(buttons.last()->geometry().right(), width - 18 - 1) << "the trailing ones at the right";
        } else {
            EXPECT_GT(bar.height(), buttons.first()->height() + 24);
        }
    }
}

TEST_F(QAWidgetViewTest, ALiveAnswerShowsThePlaceholderThenTheTextWithItsCursorAndTheBarOnlyOnceFinished) {
    auto model = std::make_shared<QAStreamViewModel>();
    QStringList asked;
    QAWidgetView* view = show(model, std::nullopt, std::nullopt, [&](const QString& q) { asked << q; });
    EXPECT_TRUE(test::shown(view->answeringPlaceholder(), view));
    EXPECT_FALSE(test::shown(view->streamCursor(), view));
    EXPECT_FALSE(view->actionBar());

    model->appendChunk(u"First"_s);
    EXPECT_FALSE(test::shown(view->answeringPlaceholder(), view));
    EXPECT_TRUE(test::shown(view->streamCursor(), view));
    EXPECT_EQ(view->streamCursor()->size(), QSize(2, 14));
    EXPECT_FALSE(view->actionBar());
    // Long text follows the cursor to the bottom.
    for (int i = 0; i < 40; ++i) model->appendChunk(u"\n\nanother paragraph of the answer"_s);
    QApplication::processEvents();
    test::drainMain();
    QScrollBar* bar = view->answerScroll()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    model->endStreaming();
    EXPECT_FALSE(test::shown(view->streamCursor(), view));
    ASSERT_TRUE(view->actionBar());
    EXPECT_EQ(labels(view->actionBar()), (QStringList{u"Copy Answer"_s, u"Re-ask"_s}));
    EXPECT_EQ(view->actionBar()->reaskButton()->role(), Role::primary);

    // The editor's text goes to the re-ask as it stands, untrimmed or empty.
    EXPECT_EQ(view->editableQuestion(), u"What is this?"_s);
    view->setEditableQuestion(u"What is that? "_s);
    view->actionBar()->reaskButton()->click();
    view->setEditableQuestion(QString());
    view->retry();
    EXPECT_EQ(asked, (QStringList{u"What is that? "_s, QString()}));

    view->actionBar()->copyButton()->click();
    EXPECT_EQ(Platform::shared().pasteboard().string(), model->answer.get());
    EXPECT_TRUE(view->copied());
    test::advanceSeconds(2.0);
    EXPECT_FALSE(view->copied());
    EXPECT_EQ(view->actionBar()->copyButton()->text(), u"Copy Answer"_s);
}

// While it streams the answer is as wide as its column, and a piece lays out only the text from
// the paragraph it grows on: the scroll area asks for no other width, which would lay out the
// whole answer again. The scroll bar shows while the answer is taller than the view.
TEST_F(QAWidgetViewTest, AStreamingAnswerFillsItsColumnAndAPieceLaysOutOnlyTheEnd) {
    auto model = std::make_shared<QAStreamViewModel>();
    QAWidgetView* view = show(model);
    QString answer;
    for (int i = 0; i < 60; ++i) answer += u"## Part %1\nA paragraph with *emphasis* and `code`.\n"_s.arg(i);
    model->appendChunk(answer);
    // Laid out, then again narrower once the bar shows.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    MarkdownText* text = view->answerView();
    EXPECT_GT(text->width(), 400);
    QScrollBar* bar = view->answerScroll()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), bar->maximum());

    auto* lines = qobject_cast<MarkdownTextView*>(text->blockViews().value(0).value(0));
    ASSERT_NE(lines, nullptr);
    // The top of the paragraph before the one that grows.
    const QTextBlock before = lines->document()->lastBlock().previous();
    const double beforeTop = lines->document()->documentLayout()->blockBoundingRect(before).top();
    QList<QRectF> laidOut;
    QObject::connect(lines->document()->documentLayout(), &QAbstractTextDocumentLayout::update,
                     [&](const QRectF& rect) { laidOut << rect; });
    for (int i = 0; i < 5; ++i) {
        model->appendChunk(u" and one more sentence"_s);
        QApplication::processEvents();
    }
    ASSERT_FALSE(laidOut.isEmpty());
    for (const QRectF& rect : laidOut) EXPECT_GT(rect.top(), beforeTop);
    EXPECT_EQ(lines->width(), text->width());

    // A short answer again: no bar.
    model->restartAnswer();
    model->appendChunk(u"Short."_s);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
}

// The text that ends a partly streamed answer (a failure's message, or the final text) is drawn
// as it is drawn alone, not in the look of the list it replaces.
TEST_F(QAWidgetViewTest, TheTextThatEndsAPartialAnswerIsDrawnAsItIsAlone) {
    struct Case {
        const char* name;
        std::function<void(QAStreamViewModel&)> end;
        QString shown;
    };
    const QList<Case> cases = {
        {"a failure", [](QAStreamViewModel& m) { m.fail(u"The request failed."_s); }, u"The request failed."_s},
        {"a final text", [](QAStreamViewModel& m) { m.complete(u"Here it is.\n- a"_s); }, u"Here it is.\n- a"_s},
    };
    for (const Case& c : cases) {
        auto model = std::make_shared<QAStreamViewModel>();
        QAWidgetView* view = show(model);
        model->appendChunk(u"Sure, here:"_s);
        QApplication::processEvents();
        model->appendChunk(u"\n- a\n- b"_s);
        QApplication::processEvents();
        c.end(*model);
        QApplication::processEvents();
        EXPECT_EQ(model->answer.get(), c.shown) << c.name;

        MarkdownText* text = view->answerView();
        auto* lines = qobject_cast<MarkdownTextView*>(text->blockViews().value(0).value(0));
        ASSERT_NE(lines, nullptr) << c.name;
        MarkdownText alone(c.shown);
        auto* expected = qobject_cast<MarkdownTextView*>(alone.blockViews().value(0).value(0));
        ASSERT_NE(expected, nullptr) << c.name;
        ASSERT_EQ(lines->document()->blockCount(), expected->document()->blockCount()) << c.name;
        for (QTextBlock a = lines->document()->firstBlock(), b = expected->document()->firstBlock(); a.isValid();
             a = a.next(), b = b.next()) {
            EXPECT_EQ(a.text(), b.text()) << c.name;
            EXPECT_EQ(a.blockFormat(), b.blockFormat()) << c.name << " " << a.text().toStdString();
            EXPECT_EQ(a.charFormat(), b.charFormat()) << c.name << " " << a.text().toStdString();
        }
        // The first line: no indent, and its 5 points between wrapped lines.
        const QTextBlockFormat first = lines->document()->firstBlock().blockFormat();
        EXPECT_EQ(first.leftMargin(), 0) << c.name;
        EXPECT_EQ(first.textIndent(), 0) << c.name;
        EXPECT_EQ(first.lineHeight(), 5) << c.name;
        const int width = lines->width();
        EXPECT_EQ(lines->heightForWidth(width), expected->heightForWidth(width)) << c.name;
        EXPECT_EQ(lines->sizeHint(), expected->sizeHint()) << c.name;
    }
}

// An answer whose text arrives in one update, in views made for it then, is as tall as that text
// at the width it is shown at: no blank space under it to scroll to, and no scroll bar while it
// fits. Views are made narrower than the answer's column, where the text takes far more height.
TEST_F(QAWidgetViewTest, AnAnswerSetInOneUpdateIsAsTallAsItsTextAtTheWidthItIsShownAt) {
    const QString table = u"| Target | Time |\n|---|---|\n| core | 41 s |\n| ui | 1 min 12 s |\n"
                          "| quickanswer | 33 s |\n| tests | 2 min 5 s |\n"_s;
    const QString paragraph = u"The build takes about four minutes on this machine: the core library and the "
                              "interface are built side by side, the tests after them, and linking the "
                              "application takes the last half minute of it."_s;
    QString tall;
    for (int i = 0; i < 30; ++i) tall += u"| row %1 | cell |\n"_s.arg(i);
    tall = u"| a | b |\n|---|---|\n"_s + tall;
    struct Case {
        const char* name;
        // Before the view is shown, and after.
        std::function<void(QAStreamViewModel&)> before;
        std::function<void(QAStreamViewModel&)> after;
        QString shown;
        // Whether what came before scrolled.
        bool scrolledBefore = false;
    };
    const QList<Case> cases = {
        {"a table in one piece", {}, [&](QAStreamViewModel& m) { m.appendChunk(table); }, table},
        {"a paragraph in one piece", {}, [&](QAStreamViewModel& m) { m.appendChunk(paragraph); }, paragraph},
        {"a table after an intro", [](QAStreamViewModel& m) { m.appendChunk(u"Here:\n\n"_s); },
         [&](QAStreamViewModel& m) { m.appendChunk(table); }, u"Here:\n\n"_s + table},
        {"the final text over a partial one", [](QAStreamViewModel& m) { m.appendChunk(u"Let me"_s); },
         [&](QAStreamViewModel& m) { m.complete(table); }, table},
        {"a failure over a tall partial table", [&](QAStreamViewModel& m) { m.appendChunk(tall); },
         [](QAStreamViewModel& m) { m.fail(u"The answer could not be completed: the connection was lost."_s); },
         u"The answer could not be completed: the connection was lost."_s, true},
        {"a failure before the view is shown",
         [](QAStreamViewModel& m) { m.fail(u"The answer could not be completed: the connection was lost."_s); },
         {},
         u"The answer could not be completed: the connection was lost."_s},
    };
    for (const Case& c : cases) {
        auto model = std::make_shared<QAStreamViewModel>();
        if (c.before) c.before(*model);
        QAWidgetView* view = show(model);
        QApplication::processEvents();
        EXPECT_EQ(view->answerScroll()->verticalScrollBar()->isVisible(), c.scrolledBefore) << c.name;
        if (c.after) c.after(*model);
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        ASSERT_EQ(model->answer.get(), c.shown) << c.name;

        MarkdownText* text = view->answerView();
        QScrollArea* scroll = view->answerScroll();
        QWidget* viewport = scroll->viewport();
        EXPECT_GT(text->width(), 400) << c.name;
        MarkdownText alone(c.shown);
        EXPECT_EQ(text->height(), alone.heightForWidth(text->width())) << c.name;
        EXPECT_EQ(scroll->widget()->height(), viewport->height()) << c.name;
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << c.name;
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << c.name;
        for (const QList<QWidget*>& block : text->blockViews())
            for (QWidget* shown : block) {
                EXPECT_EQ(shown->height(), shown->heightForWidth(shown->width())) << c.name;
                const QRect inViewport(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
                EXPECT_TRUE(viewport->rect().contains(inViewport)) << c.name;
            }
    }
}

TEST_F(QAWidgetViewTest, LeadingActionsFollowTheScreenshotAndTheItemAndABlankAnswerCannotBeCopied) {
    const QUuid item = QUuid::createUuid();
    QAWidgetView* full = show(finished(u"**Bold** | cell |"_s), pngBase64(), item, [](const QString&) {});
    EXPECT_EQ(labels(full->actionBar()),
              (QStringList{u"Save Image"_s, u"Download Audio"_s, u"Copy Answer"_s, u"Re-ask"_s}));
    EXPECT_TRUE(full->findChild<QWidget*>(u"screenshotThumbnail"_s));

    // Base64 with a line break is not decoded: no thumbnail, no Save Image.
    QString broken = pngBase64();
    broken.insert(8, u'\n');
    QAWidgetView* bare = show(finished(u" \n "_s), broken);
    EXPECT_FALSE(bare->screenshotImage());
    EXPECT_FALSE(bare->findChild<QWidget*>(u"screenshotThumbnail"_s));
    EXPECT_TRUE(labels(bare->actionBar()).isEmpty());
}

TEST_F(QAWidgetViewTest, ExportsAskWhereToSaveAsASheetAndContainTheRecordingsName) {
    auto store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()));
    NamespaceCoordinator::Dependencies d;
    auto coordinator = std::make_shared<NamespaceCoordinator>(d);
    ServiceRegistry::instance().install<NamespaceCoordinator>(coordinator);
    test::drainMain();
    coordinator->currentContext.set(std::make_shared<HistoryContext>(store));
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, u"q"_s, Clock::shared().now());
    item.audioFilePath = u"question.wav"_s;
    QDir().mkpath(store->itemFolder(item.id));
    {
        QFile wav(store->itemFolder(item.id) + u"/question.wav"_s);
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write("RIFFwave");
    }
    store->items.set({item});

    // Not yet in a window: nothing.
    QAWidgetView loose(u"q"_s, finished(u"a"_s), pngBase64(), item.id, {}, [] {});
    loose.saveImage();
    loose.downloadAudio();
    EXPECT_TRUE(savePanel->requests.isEmpty());

    QAWidgetView* view = show(finished(u"a"_s), pngBase64(), item.id);
    savePanel->answer = dir.filePath(u"answer.png"_s);
    view->saveImage();
    ASSERT_EQ(savePanel->requests.size(), 1);
    EXPECT_EQ(savePanel->requests[0].sheetParent, view->window());
    EXPECT_TRUE(savePanel->requests[0].suggestedName.startsWith(u"ostrel_screenshot_"_s));
    EXPECT_EQ(QImageReader(dir.filePath(u"answer.png"_s)).format(), QByteArray("png"));

    // The recording is read off the GUI thread before the panel asks.
    savePanel->answer = dir.filePath(u"question.wav"_s);
    view->downloadAudio();
    ASSERT_TRUE(test::waitUntil([&] { return savePanel->requests.size() == 2; }));
    EXPECT_TRUE(savePanel->requests[1].suggestedName.startsWith(u"ostrel_recording_"_s));
    QFile saved(dir.filePath(u"question.wav"_s));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("RIFFwave"));

    // A stored name that leaves the item's folder is not followed.
    item.audioFilePath = u"../../question.wav"_s;
    store->items.set({item});
    view->downloadAudio();
    test::drainMain();
    store->flushIndex(); // past the read
    test::drainMain();
    EXPECT_EQ(savePanel->requests.size(), 2);
    coordinator->currentContext.set(nullptr);
}

} // namespace
} // namespace ostrel
