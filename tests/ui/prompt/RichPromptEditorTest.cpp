#include "../UiTestSupport.h"

#include "platform/Pasteboard.h"
#include "runtime/AppPaths.h"
#include "support/runtime/TestSupport.h"
#include "ui/prompt/ChipAttachment.h"
#include "ui/prompt/PromptTextView.h"
#include "ui/prompt/RichPromptEditor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

PromptMaterial material(const QString& name, std::optional<QString> meta = std::nullopt) {
    PromptMaterial m;
    m.name = name;
    m.emoji = u"📄"_qs;
    m.fileMeta = std::move(meta);
    return m;
}

class RichPromptEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        editor = new RichPromptEditor;
        editor->setMaterials(
            {material(u"Notes.pdf"_qs, u"2 KB · PDF"_qs), material(u"notebook.md"_qs), material(u"plan.txt"_qs)});
        editor->onFileDrop = [this](const QList<QUrl>& files) { dropped << files; };
        editor->onURLPaste = [this](const QUrl& url) { pastedURLs << url; };
        editor->onPasteToast = [this](const QString& text) { toasts << text; };
        QObject::connect(editor, &RichPromptEditor::textEdited, [this](const QString& t) { edits << t; });
        host = std::make_unique<test::HostedView>(editor, QSize(420, 220));
        view()->setFocus();
    }
    void TearDown() override { host.reset(); }

    PromptTextView* view() { return editor->textView(); }
    void type(const QString& text) { QTest::keyClicks(view(), text); }
    void key(Qt::Key k) { QTest::keyClick(view(), k); }
    QString shown() { return editorString(*view()->document()); }
    int caret() { return view()->textCursor().position(); }

    RichPromptEditor* editor = nullptr;
    std::unique_ptr<test::HostedView> host;
    QList<QUrl> dropped;
    QList<QUrl> pastedURLs;
    QStringList toasts;
    QStringList edits;
};

TEST_F(RichPromptEditorTest, ABracketOffersTheMaterialsThatContainTheQuery) {
    type(u"Ask ["_qs);
    ASSERT_TRUE(editor->autocompleteWindow());
    EXPECT_EQ(editor->autocompleteMatches().size(), 3);
    EXPECT_EQ(editor->autocompleteWindow()->height(), 3 * 28 + 8);
    EXPECT_EQ(editor->autocompleteSelectedRow(), 0);
    type(u"NOTE"_qs); // lower-cased on both sides
    ASSERT_EQ(editor->autocompleteMatches().size(), 2);
    EXPECT_EQ(editor->autocompleteMatches()[1].name, u"notebook.md"_qs);
    type(u"x"_qs);
    EXPECT_FALSE(editor->autocompleteWindow());
    key(Qt::Key_Backspace);
    EXPECT_TRUE(editor->autocompleteWindow());
    type(u"]"_qs); // a closed bracket ends the query
    EXPECT_FALSE(editor->autocompleteWindow());
}

TEST_F(RichPromptEditorTest, ManyMatchesShowSixRows) {
    QList<PromptMaterial> many;
    for (int i = 0; i < 9; ++i) many << material(u"file"_qs + QString::number(i));
    editor->setMaterials(many);
    type(u"["_qs);
    ASSERT_TRUE(editor->autocompleteWindow());
    EXPECT_EQ(editor->autocompleteWindow()->height(), 6 * 28 + 8);
    EXPECT_EQ(editor->autocompleteMatches().size(), 9);
}

TEST_F(RichPromptEditorTest, ArrowsStopAtTheEndsAndReturnOrTabInsertTheChip) {
    for (Qt::Key accept : {Qt::Key_Return, Qt::Key_Tab}) {
        editor->setText(QString());
        edits.clear();
        type(u"See [no"_qs);
        ASSERT_EQ(editor->autocompleteMatches().size(), 2);
        key(Qt::Key_Up);
        EXPECT_EQ(editor->autocompleteSelectedRow(), 0);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        EXPECT_EQ(editor->autocompleteSelectedRow(), 1);
        key(accept);
        EXPECT_FALSE(editor->autocompleteWindow());
        EXPECT_EQ(shown(), u"See \uFFFC "_qs) << int(accept);
        EXPECT_EQ(caret(), 6);
        EXPECT_EQ(editor->text(), u"See [notebook.md] "_qs);
        ASSERT_FALSE(edits.isEmpty());
        EXPECT_EQ(edits.last(), u"See [notebook.md] "_qs);
        // Typing goes on in the prompt's own format.
        type(u"ok"_qs);
        EXPECT_EQ(editor->text(), u"See [notebook.md] ok"_qs);
        EXPECT_FALSE(chipOf(view()->textCursor().charFormat()));
    }
}

TEST_F(RichPromptEditorTest, EscapeClosesThePopupAndTheSecondGoesToTheTextView) {
    type(u"["_qs);
    ASSERT_TRUE(editor->autocompleteWindow());
    key(Qt::Key_Escape);
    EXPECT_FALSE(editor->autocompleteWindow());
    EXPECT_EQ(editor->text(), u"["_qs);
    key(Qt::Key_Escape);
    key(Qt::Key_Return); // no popup: a plain line break
    EXPECT_EQ(editor->text(), u"[\n"_qs);
}

TEST_F(RichPromptEditorTest, ACaretMovedAwayClosesThePopupAndNothingIsReplaced) {
    type(u"one [pl"_qs);
    ASSERT_TRUE(editor->autocompleteWindow());
    key(Qt::Key_Left);
    EXPECT_FALSE(editor->autocompleteWindow());

    // Even with the popup still up, an acceptance whose "[" is gone from before the caret
    // inserts nothing.
    editor->setText(QString());
    type(u"[pl"_qs);
    ASSERT_TRUE(editor->autocompleteWindow());
    QSignalBlocker quiet(view());
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(0);
    view()->setTextCursor(cursor);
    key(Qt::Key_Return);
    EXPECT_FALSE(editor->autocompleteWindow());
    EXPECT_EQ(shown(), u"[pl"_qs);
}

TEST_F(RichPromptEditorTest, TypedTokensBecomeChipsAndOutsideTextRebuildsThem) {
    type(u"Read [plan.txt]"_qs);
    EXPECT_EQ(shown(), u"Read \uFFFC"_qs);
    EXPECT_EQ(editor->text(), u"Read [plan.txt]"_qs);

    type(u" now"_qs);
    EXPECT_EQ(editor->text(), u"Read [plan.txt] now"_qs);
    const int edited = int(edits.size());

    // A text from outside rebuilds; the caret keeps its place, or goes to the end.
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(3);
    view()->setTextCursor(cursor);
    editor->setText(u"[Notes.pdf] and [plan.txt]"_qs);
    EXPECT_EQ(shown(), u"\uFFFC and \uFFFC"_qs);
    EXPECT_EQ(caret(), 3);
    editor->setText(u"[x]"_qs);
    EXPECT_EQ(caret(), 3);
    EXPECT_EQ(edits.size(), edited); // nothing written back for the panel's own text

    // The same plain form again is no rebuild.
    editor->setText(u"see [plan.txt]"_qs);
    const QTextDocument* document = view()->document();
    const int revision = document->revision();
    editor->setText(u"see [plan.txt]"_qs);
    EXPECT_EQ(document->revision(), revision);
}

TEST_F(RichPromptEditorTest, AnOutsideRebuildOrTheEditorGoingAwayClosesThePopup) {
    type(u"["_qs);
    ASSERT_TRUE(editor->autocompleteWindow());
    editor->setText(u"fresh"_qs);
    EXPECT_FALSE(editor->autocompleteWindow());
    type(u" ["_qs);
    QPointer<QWidget> popup = editor->autocompleteWindow();
    ASSERT_TRUE(popup);
    host.reset();
    test::drainMain();
    EXPECT_TRUE(!popup || !popup->isVisible());
}

PasteboardItem pngItem() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    PasteboardItem item;
    item.setData(PasteboardType::png, bytes);
    return item;
}

PasteboardItem fileItem(const QString& path) {
    PasteboardItem item;
    item.setData(PasteboardType::fileURL, QUrl::fromLocalFile(path).toEncoded());
    return item;
}

PasteboardItem textItem(const QString& text) {
    PasteboardItem item;
    item.setString(text);
    return item;
}

TEST_F(RichPromptEditorTest, PastedImagesFilesAndAddressesBecomeMaterials) {
    type(u"keep"_qs);
    test::simDesktop().userCopies({pngItem()});
    view()->pasteFromPasteboard();
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_TRUE(QFile::exists(dropped[0].toLocalFile()));
    EXPECT_EQ(toasts.value(0), u"Image added to materials"_qs);

    dropped.clear();
    test::simDesktop().userCopies(
        {fileItem(u"/data/a report.pdf"_qs), fileItem(u"/data/b.txt"_qs), fileItem(u"/data/c.png"_qs)});
    QTest::keySequence(view(), QKeySequence::Paste);
    EXPECT_EQ(dropped.size(), 3);
    EXPECT_EQ(toasts.value(1), u"a report.pdf added to materials"_qs);

    test::simDesktop().userCopies({textItem(u"https://example.org/page?q=1"_qs)});
    view()->pasteFromPasteboard();
    ASSERT_EQ(pastedURLs.size(), 1);
    EXPECT_EQ(pastedURLs[0].toString(), u"https://example.org/page?q=1"_qs);
    EXPECT_EQ(toasts.value(2), u"URL added to materials"_qs);
    EXPECT_EQ(editor->text(), u"keep"_qs);

    // Without a toast callback the material still arrives.
    editor->onPasteToast = nullptr;
    test::simDesktop().userCopies({fileItem(u"/data/d.md"_qs)});
    view()->pasteFromPasteboard();
    EXPECT_EQ(dropped.size(), 4);
    EXPECT_EQ(toasts.size(), 3);
}

TEST_F(RichPromptEditorTest, PastedTextGoesInPlainAndItsTokensBecomeChips) {
    // The newest callbacks are used, not the ones the editor started with.
    QList<QUrl> later;
    editor->onURLPaste = [&](const QUrl& url) { later << url; };
    test::simDesktop().userCopies({textItem(u"  look at [plan.txt]"_qs)});
    view()->pasteFromPasteboard();
    EXPECT_EQ(shown(), u"  look at \uFFFC"_qs);
    EXPECT_EQ(editor->text(), u"  look at [plan.txt]"_qs);
    EXPECT_TRUE(toasts.isEmpty());
    test::simDesktop().userCopies({textItem(u"http://x.test/"_qs)});
    view()->pasteFromPasteboard();
    EXPECT_EQ(later.size(), 1);
    EXPECT_TRUE(pastedURLs.isEmpty());
}

TEST_F(RichPromptEditorTest, DroppedFilesAreHandedOverAndTheDropStateAlwaysEnds) {
    // Drag events reach the text view through its viewport, as the window delivers them.
    const auto deliver = [this](QEvent* event) { QCoreApplication::sendEvent(view()->viewport(), event); };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(u"/data/one.pdf"_qs), QUrl(u"https://example.org"_qs),
                   QUrl::fromLocalFile(u"/data/two.csv"_qs)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    deliver(&enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_FALSE(editor->isDropTargeted()); // set after the event returns
    test::drainMain();
    EXPECT_TRUE(editor->isDropTargeted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    deliver(&drop);
    test::drainMain();
    EXPECT_FALSE(editor->isDropTargeted());
    ASSERT_EQ(dropped.size(), 2);
    EXPECT_EQ(dropped[1].fileName(), u"two.csv"_qs);
    EXPECT_TRUE(editor->text().isEmpty());

    // A text drag is the text view's own, and rich text goes in as its text only; leaving
    // still reports the end.
    QMimeData text;
    text.setHtml(u"<b>words</b>"_qs);
    text.setText(u"words"_qs);
    QDragEnterEvent textEnter(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    deliver(&textEnter);
    test::drainMain();
    EXPECT_FALSE(editor->isDropTargeted());
    QDropEvent textDrop(QPointF(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    deliver(&textDrop);
    EXPECT_EQ(editor->text(), u"words"_qs);
    QTextCursor at(view()->document());
    at.setPosition(2);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);
    int ends = 0;
    QObject::connect(editor, &RichPromptEditor::dropTargetedChanged, [&](bool on) { ends += on ? 0 : 1; });
    deliver(&enter);
    test::drainMain();
    QDragLeaveEvent leave;
    deliver(&leave);
    test::drainMain();
    EXPECT_EQ(ends, 1);
}

} // namespace
} // namespace ostrel
