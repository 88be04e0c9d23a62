#include "../UiTestSupport.h"

#include "ui/prompt/ChipAttachment.h"

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

PromptMaterial material(const QString& name, const QString& sourceType = QStringLiteral("file"),
                        std::optional<QList<QString>> selected = std::nullopt, const QString& emoji = u"📄"_qs) {
    PromptMaterial m;
    m.name = name;
    m.emoji = emoji;
    m.sourceType = sourceType;
    m.selectedTextFull = std::move(selected);
    if (sourceType == u"file") m.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/") + name);
    return m;
}

// The document's chips, in order.
QList<ChipAttachment> chips(const QTextDocument& document) {
    QList<ChipAttachment> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const auto chip = chipOf(it.fragment().charFormat()))
                for (QChar c : it.fragment().text())
                    if (c == QChar::ObjectReplacementCharacter) out << *chip;
    return out;
}

TEST(PromptTokenFormTest, ReadingAndWritingRoundTripTokensThatNameMaterials) {
    const QList<PromptMaterial> materials{material(u"notes.pdf"_qs), material(u"a]b.txt"_qs),
                                          material(u"sel"_qs, u"selection"_qs, QList<QString>{u"one\ntwo"_qs})};
    struct Case {
        const char* text;
        int chipCount;
    };
    for (const Case& c : {
             Case{"Summarise [notes.pdf] please", 1},
             {"[notes.pdf][notes.pdf]", 2},            // equal chips side by side stay two tokens
             {"[missing.doc] stays text", 0},          // names nothing
             {"[a]b.txt] is cut at the first ]", 0},   // a name holding "]" does not survive
             {"two\nlines [sel: \"one two\"] end", 1}, // an excerpt, and a line break
             {"[] and [ notes.pdf] and [notes.pdf", 0},
         }) {
        QTextDocument document;
        const QString text = QString::fromUtf8(c.text);
        makePromptAttributedString(document, text, materials);
        EXPECT_EQ(chips(document).size(), c.chipCount) << c.text;
        EXPECT_EQ(plainPromptText(document), text) << c.text;
    }
}

TEST(PromptTokenFormTest, ChipsCarryTheFirstMaterialOfTheirNameAndTheExcerptAsWritten) {
    PromptMaterial first = material(u"dup"_qs, u"window"_qs, std::nullopt, u"🪟"_qs);
    PromptMaterial second = material(u"dup"_qs, u"url"_qs, std::nullopt, u"🌐"_qs);
    QTextDocument document;
    makePromptAttributedString(document, u"[dup] [dup: \"say \"hi\" now\"] [dup: \"open]"_qs, {first, second});
    const QList<ChipAttachment> found = chips(document);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].chipEmoji, u"🪟"_qs);
    EXPECT_EQ(found[0].sourceType, u"window"_qs);
    EXPECT_EQ(found[0].previewSnippet, QString());
    // Only the last quotation mark closes the excerpt.
    EXPECT_EQ(found[1].previewSnippet, u"say \"hi\" now"_qs);
    // No closing mark: no excerpt, and the token is written back without one.
    EXPECT_EQ(found[2].previewSnippet, QString());
    EXPECT_EQ(plainPromptText(document), u"[dup] [dup: \"say \"hi\" now\"] [dup]"_qs);
}

TEST(PromptTokenFormTest, PlainRunsTakeThePromptFormatAndChipsOnlyTheirOwn) {
    QTextDocument document;
    makePromptAttributedString(document, u"see [n]"_qs, {material(u"n"_qs)});
    QTextCursor cursor(&document);
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0x1E, 0x29, 0x3B));
    EXPECT_EQ(cursor.charFormat().font().pointSizeF(), promptTypingFormat().font().pointSizeF());
    EXPECT_EQ(cursor.blockFormat().lineHeight(), 6);
    cursor.setPosition(5);
    EXPECT_TRUE(chipOf(cursor.charFormat()));
    EXPECT_FALSE(cursor.charFormat().hasProperty(QTextFormat::ForegroundBrush));
}

TEST(PromptTokenFormTest, ReadingCountsTheLinesOfTheSelectedTextTheExcerptCameFrom) {
    struct Case {
        const char* name;
        QString excerpt;
        std::optional<QList<QString>> selected;
        int lines;
    };
    for (const Case& c : {
             Case{"no selected text", u"abcd"_qs, std::nullopt, 0},
             {"second entry matches", u"beta line"_qs, QList<QString>{u"alpha"_qs, u"beta line\nmore\n"_qs}, 3},
             {"crlf counts as one break", u"first"_qs, QList<QString>{u"first\r\nsecond"_qs}, 2},
             {"cut excerpt still matches", u"first line of a much longer text that goes on..."_qs,
              QList<QString>{u"zzz"_qs, u"first line of a much longer text that goes on and on\nend"_qs}, 2},
             {"only entry falls back", u"nothing alike"_qs, QList<QString>{u"a\nb\nc"_qs}, 3},
             {"fallback needs 4 characters", u"abc"_qs, QList<QString>{u"a\nb"_qs}, 0},
             {"no fallback with two entries", u"nothing alike"_qs, QList<QString>{u"x\ny"_qs, u"z"_qs}, 0},
         }) {
        const PromptMaterial m = material(u"s"_qs, u"selection"_qs, c.selected);
        EXPECT_EQ(readingLineCount(c.excerpt, m), c.lines) << c.name;
    }
    // Typing uses a 20-character head that the excerpt must start with.
    const PromptMaterial typed = material(u"s"_qs, u"selection"_qs, QList<QString>{u"zz"_qs, u"hello\nworld"_qs});
    EXPECT_EQ(typingLineCount(u"hello world and more"_qs, typed), 2);
    EXPECT_EQ(typingLineCount(u"other"_qs, typed), 0);
    EXPECT_EQ(typingLineCount(QString(), typed), 0);
}

TEST(PromptTokenFormTest, TypedTokensBecomeChipsLastToFirstAndTheCaretFollows) {
    const QList<PromptMaterial> materials{material(u"a.txt"_qs), material(u"b.txt"_qs)};
    QTextDocument document;
    makePromptAttributedString(document, u"x [a.txt] y [b.txt] z [none]"_qs, {});
    ASSERT_TRUE(chips(document).isEmpty());
    // The caret after "y " (index 12): the first token (7 characters) shrinks to one before it.
    const int caret = convertTypedTokens(document, materials, 12);
    EXPECT_EQ(caret, 6);
    EXPECT_EQ(chips(document).size(), 2);
    EXPECT_EQ(editorString(document), u"x \uFFFC y \uFFFC z [none]"_qs);
    EXPECT_EQ(plainPromptText(document), u"x [a.txt] y [b.txt] z [none]"_qs);

    // A caret inside a token lands on the chip's start; a token enclosing a chip stays text.
    QTextDocument inner;
    makePromptAttributedString(inner, u"[a.txt]"_qs, {});
    EXPECT_EQ(convertTypedTokens(inner, materials, 3), 0);
    QTextDocument enclosing;
    ChipTextObject::registerOn(enclosing);
    QTextCursor build(&enclosing);
    build.insertText(u"[a.txt "_qs, promptTypingFormat());
    build.insertText(QString(QChar::ObjectReplacementCharacter), chipFormat(chipFor(materials[1], {}, 0)));
    build.insertText(u"]"_qs, promptTypingFormat());
    const QString before = editorString(enclosing);
    convertTypedTokens(enclosing, {material(u"a.txt \uFFFC"_qs)}, 0);
    EXPECT_EQ(editorString(enclosing), before);
}

TEST(PromptTokenFormTest, ChipPicturesStayWithinTheirWidthAndUnknownSymbolsDrawACircle) {
    ChipAttachment longChip{u"📄"_qs, QString(200, u'n'), std::nullopt, u"file"_qs, u"a long excerpt of text"_qs, 3};
    EXPECT_LE(longChip.size().width(), 320);
    EXPECT_FALSE(longChip.image().isNull());
    EXPECT_EQ(longChip.token(), u"["_qs + QString(200, u'n') + u": \"a long excerpt of text\"]"_qs);

    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        drawChipSymbol(p, u"no.such.symbol"_qs, QRectF(0, 0, 20, 20), Qt::red);
    }
    EXPECT_EQ(canvas.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(1, 10).alpha(), 0); // 2 points inside the rectangle
}

} // namespace
} // namespace ostrel
