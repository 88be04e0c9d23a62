// The floating previews: the transcript's text preview, the text and image evidence previews.
// Their sizes on a screen, one panel per kind, Escape, copying and saving.

#include "UiTestSupport.h"

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "support/runtime/TestSupport.h"
#include "support/ui/FakeSavePanel.h"
#include "ui/answers/QAImagePreview.h"
#include "ui/answers/QATextEvidencePreview.h"
#include "ui/answers/QAWidgetActionButton.h"
#include "ui/widgets/TranscriptTextPreview.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using test::simDesktop;

Screen screenOf(double width, double height) {
    return Screen{1, CGRect(0, 0, width, height + 25), CGRect(0, 25, width, height), 1, u"main"_s};
}

void pressEscape(QWidget* target) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &key);
}

class PreviewPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        savePanel = std::make_shared<test::FakeSavePanel>();
        ServiceRegistry::instance().install<SavePanel>(savePanel);
    }
    void TearDown() override {
        TranscriptTextPreview::dismiss();
        QATextEvidencePreview::close();
        QAImagePreview::close();
        test::drainMain();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::shared_ptr<test::FakeSavePanel> savePanel;
};

TEST_F(PreviewPanelsTest, EachPreviewIsSizedToTheMainScreensVisibleFrameAndCentredOnIt) {
    const struct {
        const char* name;
        QSizeF visible;
        std::function<QWidget*()> open;
        QSize expected;
    } cases[] = {
        {"text preview, capped",
         {1440, 875},
         [] {
             TranscriptTextPreview::show(u"t"_s, u"x"_s);
             return TranscriptTextPreview::panel();
         },
         {680, 520}},
        {"text preview",
         {1000, 700},
         [] {
             TranscriptTextPreview::show(u"t"_s, u"x"_s);
             return TranscriptTextPreview::panel();
         },
         {550, 420}},
        {"text evidence, capped",
         {1440, 900},
         [] {
             QATextEvidencePreview::show(u"t"_s, u"x"_s);
             return QATextEvidencePreview::panel();
         },
         {640, 460}},
        {"text evidence",
         {1000, 700},
         [] {
             QATextEvidencePreview::show(u"t"_s, u"x"_s);
             return QATextEvidencePreview::panel();
         },
         {560, 392}},
        {"large image",
         {1440, 900},
         [] {
             QAImagePreview::show(QImage(4000, 3000, QImage::Format_RGB32), u"s"_s);
             return QAImagePreview::panel();
         },
         {888, 710}},
        {"small image",
         {1440, 900},
         [] {
             QAImagePreview::show(QImage(100, 50, QImage::Format_RGB32), u"s"_s);
             return QAImagePreview::panel();
         },
         {400, 300}},
        {"image without a size",
         {1440, 900},
         [] {
             QAImagePreview::show(QImage(), u"s"_s);
             return QAImagePreview::panel();
         },
         {448, 380}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simDesktop().setScreens({screenOf(c.visible.width(), c.visible.height())});
        QWidget* panel = c.open();
        ASSERT_TRUE(panel);
        // A content that needs more room than the rule gives (a toolbar in a wide font) gets it.
        EXPECT_EQ(panel->size(), c.expected.expandedTo(panel->minimumSize()));
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        const QRectF frame(panel->geometry());
        EXPECT_NEAR(frame.x() + frame.width() / 2, c.visible.width() / 2, 1);
        EXPECT_NEAR(frame.y() + frame.height() / 2, 25 + c.visible.height() / 2, 1);
    }
}

TEST_F(PreviewPanelsTest, TheImagePreviewNeverEnlargesTheImageAndKeepsItsMinimums) {
    EXPECT_EQ(QAImagePreview::panelSize({1440, 900}, {4000, 3000}), QSize(888, 710));
    EXPECT_EQ(QAImagePreview::panelSize({1440, 900}, {100, 50}), QSize(400, 300));
    EXPECT_EQ(QAImagePreview::panelSize({1440, 900}, {400, 300}), QSize(448, 380));
    EXPECT_EQ(QAImagePreview::panelSize({1440, 900}, {1000, 2000}), QSize(400, 710));
}

TEST_F(PreviewPanelsTest, EachKindKeepsOnePanelAndEscapeOrCancelClosesIt) {
    simDesktop().setScreens({screenOf(1440, 875)});
    TranscriptTextPreview::show(u"first"_s, u"one"_s);
    QPointer<QWidget> first = TranscriptTextPreview::panel();
    TranscriptTextPreview::show(std::nullopt, u"two"_s);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    ASSERT_TRUE(TranscriptTextPreview::panel());
    auto* view = TranscriptTextPreview::panel()->findChild<TranscriptTextPreviewView*>();
    EXPECT_EQ(view->textArea()->text(), u"two"_s);
    // The image and text evidence previews keep their own panels beside it.
    QAImagePreview::show(QImage(10, 10, QImage::Format_RGB32), u"s"_s);
    QATextEvidencePreview::show(u"t"_s, u"x"_s);
    EXPECT_TRUE(TranscriptTextPreview::panel());

    // Escape reaches the panel from the text area inside it.
    pressEscape(view->textArea()->textView()->viewport());
    EXPECT_FALSE(TranscriptTextPreview::panel());
    EXPECT_TRUE(QAImagePreview::panel());
    pressEscape(QAImagePreview::panel());
    EXPECT_FALSE(QAImagePreview::panel());
    QATextEvidencePreview::panel()->cancelOperation();
    EXPECT_FALSE(QATextEvidencePreview::panel());
}

TEST_F(PreviewPanelsTest, TheTextPreviewFallsBackToAttachmentAndCopiesTheWholeText) {
    simDesktop().setScreens({screenOf(1440, 875)});
    for (const std::optional<QString>& title : {std::optional<QString>(), std::optional<QString>(QString())}) {
        TranscriptTextPreview::show(title, u"x"_s);
        EXPECT_EQ(TranscriptTextPreview::panel()->findChild<TranscriptTextPreviewView*>()->shownTitle(),
                  u"Attachment"_s);
    }
    Loc::shared().language = Loc::kChinese;
    TranscriptTextPreview::show(u""_s, u"x"_s);
    EXPECT_EQ(TranscriptTextPreview::panel()->findChild<TranscriptTextPreviewView*>()->shownTitle(), u"附件"_s);
    Loc::shared().language = Loc::kEnglish;

    TranscriptTextPreview::show(u"Notes"_s, u"the whole\ntext"_s);
    auto* view = TranscriptTextPreview::panel()->findChild<TranscriptTextPreviewView*>();
    QTextEdit* area = view->textArea()->textView();
    EXPECT_TRUE(area->isReadOnly());
    QTextCursor cursor = area->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    area->setTextCursor(cursor);
    view->findChild<QAbstractButton*>(u"copyText"_s)->click();
    EXPECT_EQ(Platform::shared().pasteboard().string(), u"the whole\ntext"_s);
    // Refreshing with the same text keeps the selection; another text replaces it.
    view->textArea()->setText(u"the whole\ntext"_s);
    EXPECT_EQ(area->textCursor().selectedText(), u"the"_s);
    view->textArea()->setText(u"other"_s);
    EXPECT_EQ(area->toPlainText(), u"other"_s);
}

TEST_F(PreviewPanelsTest, TextEvidenceCopyShowsCopiedForTwoSecondsPerPress) {
    simDesktop().setScreens({screenOf(1440, 900)});
    QATextEvidencePreview::show(u"Selected text evidence"_s, u"captured words"_s);
    auto* view = QATextEvidencePreview::panel()->findChild<QATextEvidencePreviewView*>();
    ASSERT_TRUE(view);
    view->copyButton()->click();
    EXPECT_EQ(Platform::shared().pasteboard().string(), u"captured words"_s);
    EXPECT_EQ(view->copyButton()->text(), u"Copied!"_s);
    EXPECT_EQ(view->copyButton()->symbol(), u"checkmark"_s);
    test::advanceSeconds(1.5);
    view->copyButton()->click();
    test::advanceSeconds(0.5); // the first press's reset ends the second's feedback too
    EXPECT_FALSE(view->copied());
    EXPECT_EQ(view->copyButton()->text(), u"Copy Text"_s);
    EXPECT_EQ(view->copyButton()->symbol(), u"doc.on.doc"_s);
}

TEST_F(PreviewPanelsTest, SavingAnImageWritesPngOrJpegByTheChosenNameAsASheetOfThePreview) {
    QTemporaryDir dir;
    simDesktop().setScreens({screenOf(1440, 900)});
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 200));
    QAImagePreview::show(image, u"s"_s);
    auto* view = QAImagePreview::panel()->findChild<QAImagePreviewView*>();
    ASSERT_TRUE(view);

    savePanel->answer = dir.filePath(u"shot.PNG"_s);
    view->findChild<QAbstractButton*>(u"save"_s)->click();
    EXPECT_TRUE(savePanel->requests.isEmpty()); // after the click has returned
    test::drainMain();
    ASSERT_EQ(savePanel->requests.size(), 1);
    EXPECT_TRUE(savePanel->requests[0].hadSheetParent);
    EXPECT_EQ(savePanel->requests[0].sheetParent, QAImagePreview::panel());
    EXPECT_TRUE(savePanel->requests[0].suggestedName.startsWith(u"ostrel_screenshot_"_s));
    EXPECT_TRUE(savePanel->requests[0].suggestedName.endsWith(u".jpg"_s));
    EXPECT_EQ(QImageReader(dir.filePath(u"shot.PNG"_s)).format(), QByteArray("png"));

    savePanel->answer = dir.filePath(u"shot.jpg"_s);
    QAImagePreview::close();
    QAImagePreview::save(image);
    EXPECT_FALSE(savePanel->requests.last().hadSheetParent);
    EXPECT_EQ(QImageReader(dir.filePath(u"shot.jpg"_s)).format(), QByteArray("jpeg"));

    // Cancelled: nothing written.
    savePanel->answer = std::nullopt;
    QAImagePreview::save(image);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

} // namespace
} // namespace ostrel
