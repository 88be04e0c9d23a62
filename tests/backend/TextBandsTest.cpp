#include "backend/TextBands.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;

namespace {

struct Drawn {
    QImage image;                 // 8-bit RGB, as the recogniser reads it
    QList<QPair<int, int>> lines; // each line's drawn rows [first, last]
};

// Lines of text `step` pixels apart, each line's drawn rows found in the picture itself.
Drawn drawLines(QSize size, const QStringList& lines, int pixelSize, int step, QColor background = Qt::white,
                QColor ink = Qt::black) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(background);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(ink);
    QList<int> baselines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        baselines.append(pixelSize + int(i) * step);
        painter.drawText(pixelSize / 2, baselines.back(), lines[i]);
    }
    painter.end();
    Drawn drawn{image, {}};
    const QRgb bg = background.rgb();
    const QFontMetrics metrics(font);
    for (const int baseline : baselines) {
        int first = -1, last = -1;
        const int from = std::max(0, baseline - metrics.ascent());
        for (int y = from; y < std::min(size.height(), baseline + metrics.descent() + 1); ++y) {
            for (int x = 0; x < size.width(); ++x)
                if (image.pixel(x, y) != bg) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
        }
        drawn.lines.append({first, last});
    }
    return drawn;
}

QImage throughJpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 75);
    return QImage::fromData(bytes).convertToFormat(QImage::Format_RGB888);
}

const QStringList kLines = {
    QStringLiteral("Quarterly budget review"),  QStringLiteral("Meeting moved to Thursday"),
    QStringLiteral("jumpy quips (gaps) [yes]"), QStringLiteral("Release schedule: 4.2"),
    QStringLiteral("Owners, dates, questions"),
};

} // namespace

// Whatever the picture, a band never splits the rows of one line of glyphs, and the bands hold
// every line in order, apart; a band's padding copies only blank rows.
TEST(TextBands, BandsHoldWholeLinesInOrder) {
    struct Case {
        const char* name;
        Drawn drawn;
        qsizetype bands; // -1: not fixed
    };
    std::vector<Case> cases;
    cases.push_back({"lines on white", drawLines({700, 300}, kLines, 22, 48), 5});
    cases.push_back(
        {"light lines on dark", drawLines({700, 300}, kLines, 22, 48, QColor(0x20, 0x20, 0x28), Qt::white), 5});
    {
        Drawn jpeg = drawLines({700, 300}, kLines, 22, 48);
        jpeg.image = throughJpeg(jpeg.image);
        cases.push_back({"lines through JPEG", jpeg, 5});
    }
    {
        // Lines a terminal's step apart: a row or two between them.
        cases.push_back({"lines a terminal's step apart", drawLines({700, 140}, kLines, 20, 24), -1});
    }
    {
        // Dots over stems, the bars of "=", a line of dots: pieces of lines with blank rows
        // between them, read with their line.
        const QStringList pieces = {QStringLiteral("ii ij ii"), QStringLiteral("= == ==="),
                                    QStringLiteral("Quarterly review"), QStringLiteral(". . . . ."),
                                    QStringLiteral("Meeting Thursday")};
        cases.push_back({"dots, bars and accents", drawLines({700, 300}, pieces, 22, 48), -1});
    }
    {
        // A window's border and a divider run down the whole picture.
        Drawn framed = drawLines({700, 300}, kLines, 22, 48);
        QPainter painter(&framed.image);
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawRect(0, 0, 699, 299);
        painter.drawLine(350, 0, 350, 299);
        painter.end();
        cases.push_back({"a border and a divider", framed, 5});
    }

    for (const Case& c : cases) {
        const QList<TextBands::Band> bands = TextBands::find(c.drawn.image);
        if (c.bands >= 0) {
            EXPECT_EQ(bands.size(), c.bands) << c.name;
        }
        ASSERT_FALSE(bands.isEmpty()) << c.name;
        qsizetype band = 0;
        for (const auto& [first, last] : c.drawn.lines) {
            while (band < bands.size() && bands[band].bottom <= last) ++band;
            ASSERT_LT(band, bands.size()) << c.name << ": no band for the line at " << first;
            EXPECT_LE(bands[band].top, first) << c.name << ": a band cut the line at " << first;
        }
        for (qsizetype i = 1; i < bands.size(); ++i) EXPECT_LE(bands[i - 1].bottom, bands[i].top) << c.name;
        const auto inALine = [&](int y) {
            for (const auto& [first, last] : c.drawn.lines)
                if (y >= first && y <= last) return true;
            return false;
        };
        for (const TextBands::Band& b : bands) {
            const QImage read = TextBands::image(c.drawn.image, b);
            ASSERT_EQ(read.height(), b.padTop + (b.bottom - b.top) + b.padBottom) << c.name;
            EXPECT_EQ(read.copy(0, b.padTop, read.width(), b.bottom - b.top),
                      c.drawn.image.copy(0, b.top, c.drawn.image.width(), b.bottom - b.top))
                << c.name;
            // Padding copies the rows beside the band, which must hold no glyph.
            if (b.padTop > 0) {
                EXPECT_FALSE(inALine(b.top - 1)) << c.name << " band at " << b.top;
                EXPECT_EQ(read.copy(0, 0, read.width(), 1), c.drawn.image.copy(0, b.top - 1, read.width(), 1));
            }
            if (b.padBottom > 0) {
                EXPECT_FALSE(inALine(b.bottom)) << c.name << " band at " << b.top;
                EXPECT_EQ(read.copy(0, read.height() - 1, read.width(), 1),
                          c.drawn.image.copy(0, b.bottom, read.width(), 1));
            }
        }
    }
}

// Without a blank row between its lines, or with nothing drawn, the picture is one band, read
// as it is.
TEST(TextBands, APictureWithoutBlankRowsIsOneBand) {
    Drawn touching = drawLines({500, 120}, kLines, 24, 18);
    QImage blank(400, 200, QImage::Format_RGB888);
    blank.fill(Qt::white);
    QImage noise(300, 100, QImage::Format_RGB888);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 97 + y * 31) % 256, (x * y) % 256, 0));
    for (const QImage& image : {touching.image, blank, noise}) {
        const QList<TextBands::Band> bands = TextBands::find(image);
        ASSERT_EQ(bands.size(), 1);
        EXPECT_EQ(bands[0], (TextBands::Band{0, image.height(), 0, 0}));
        EXPECT_EQ(TextBands::image(image, bands[0]), image);
    }
    EXPECT_TRUE(TextBands::find(QImage()).isEmpty());
}

// A band of Han text is told from Latin lines, whatever the font's size or the theme's colours;
// a Latin line of the symbols that cross a column most often ("@", "%", "&") is not taken for one.
TEST(TextBands, BandsOfHanTextAreToldFromLatinOnes) {
    struct Case {
        const char* text;
        const char* family;
        int pixelSize;
        bool dark;
        bool han;
    };
    const Case cases[] = {
        {"季度预算审查会议改到星期四下午三点", "WenQuanYi Micro Hei", 12, false, true},
        {"請把發佈計劃和負責人名單發給團隊", "WenQuanYi Micro Hei", 16, false, true},
        {"打开 Safari 浏览器查看最新的文档", "WenQuanYi Micro Hei", 22, true, true},
        {"maintainers <ops@example.com> @@ -1,5 +1,6 @@ 100% & done", "DejaVu Sans Mono", 11, false, false},
        {"Quarterly budget review: owners, dates & open questions (80%)", "DejaVu Sans", 16, false, false},
        {"drwxr-xr-x  2 root root 4096 Jan  5 08:30 bin -> usr/bin", "DejaVu Sans Mono", 22, true, false},
    };
    for (const Case& c : cases) {
        QImage image(1200, c.pixelSize * 2, QImage::Format_RGB888);
        image.fill(c.dark ? QColor(30, 30, 30) : QColor(Qt::white));
        QPainter painter(&image);
        QFont font(QString::fromLatin1(c.family));
        font.setPixelSize(c.pixelSize);
        painter.setFont(font);
        painter.setPen(c.dark ? QColor(220, 220, 220) : QColor(Qt::black));
        painter.drawText(4, c.pixelSize * 3 / 2, QString::fromUtf8(c.text));
        painter.end();
        EXPECT_EQ(TextBands::mayHoldHan(image), c.han) << c.text << " at " << c.pixelSize;
    }
    EXPECT_FALSE(TextBands::mayHoldHan(QImage()));
}

namespace {

// One line drawn in `family` at `pixelSize` (Han characters in the system's fallback font, as a
// terminal or a browser draws them), and the columns [left, right) each of `words` takes in it.
struct DrawnLine {
    QImage image;
    QList<QPair<int, int>> columns;
};
DrawnLine drawWords(int width, const QStringList& words, const char* family, int pixelSize, bool dark = false) {
    QImage image(width, pixelSize * 3, QImage::Format_RGB888);
    image.fill(dark ? QColor(30, 30, 30) : QColor(Qt::white));
    QPainter painter(&image);
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(dark ? QColor(220, 220, 220) : QColor(Qt::black));
    const QFontMetrics metrics(font);
    DrawnLine drawn{image, {}};
    int x = pixelSize / 2;
    for (const QString& word : words) {
        painter.drawText(x, pixelSize * 2, word);
        const int advance = metrics.horizontalAdvance(word);
        drawn.columns.append({x, x + advance});
        x += advance + metrics.horizontalAdvance(u' ');
    }
    painter.end();
    drawn.image = image;
    return drawn;
}

} // namespace

// The columns of a Han word in an English line hold a glyph of a Han character's shape, whatever
// the font and the size, beside brackets and accents that reach higher; those of words of small
// letters do not, in fonts whose letters stand apart (a serif font's may join into one glyph).
TEST(TextBands, HanWordsInAnEnglishLineHoldSquareGlyphs) {
    const QStringList line = {
        QStringLiteral("{values[i]}"), QStringLiteral("王明"),     QStringLiteral("meeting"), QStringLiteral("完成"),
        QStringLiteral("Ångström"),    QStringLiteral("planning"), QStringLiteral("季度"),    QStringLiteral("notes"),
        QStringLiteral("jumpy"),       QStringLiteral("owners,"),
    };
    const auto isHan = [](const QString& word) { return word.front().unicode() >= 0x4E00; };
    const auto isSmallLetters = [](const QString& word) {
        return std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLower() || c == u','; });
    };
    struct Case {
        const char* family;
        int pixelSize;
        bool dark;
    };
    const Case cases[] = {
        {"DejaVu Sans", 24, false},  {"DejaVu Sans", 16, true},      {"DejaVu Sans Mono", 13, false},
        {"DejaVu Serif", 16, false}, {"DejaVu Sans Mono", 24, true}, {"WenQuanYi Micro Hei", 13, false},
    };
    for (const Case& c : cases) {
        const DrawnLine drawn = drawWords(1600, line, c.family, c.pixelSize, c.dark);
        const bool lettersJoin = QByteArray(c.family).contains("Serif") || QByteArray(c.family).contains("WenQuanYi");
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (!isHan(line[i]) && (lettersJoin || !isSmallLetters(line[i]))) continue;
            EXPECT_EQ(TextBands::holdsSquareGlyph(drawn.image, drawn.columns[i].first, drawn.columns[i].second),
                      isHan(line[i]))
                << line[i].toStdString() << " in " << c.family << " at " << c.pixelSize;
        }
    }
    EXPECT_FALSE(TextBands::holdsSquareGlyph(QImage(), 0, 10));
}

// A long line is cut in a gap between two words, or two characters of a terminal's grid, near
// its middle; a window's border beside the text is no part of it, and a line with no gap in its
// middle third is not cut.
TEST(TextBands, ALongLineIsCutBetweenWordsNearItsMiddle) {
    const QStringList english = QStringLiteral("the quarterly planning notes list owners dates and open questions for "
                                               "the next release of the application")
                                    .split(u' ');
    struct Case {
        const char* name;
        DrawnLine drawn;
    };
    std::vector<Case> cases = {
        {"English", drawWords(1600, english, "DejaVu Sans", 16)},
        {"English in a terminal", drawWords(1600, english, "DejaVu Sans Mono", 13, true)},
    };
    {
        // A terminal draws each Han character in two cells of its grid, 20 pixels for a 13 pixel
        // font: one character a word.
        const QString grid =
            QStringLiteral("季度预算审查会议改到星期四下午三点请把发布计划和负责人名单发给团队设计评审还没有结束");
        Case terminal{"Han characters in a terminal's grid", drawWords(1600, {}, "WenQuanYi Micro Hei Mono", 13)};
        QPainter painter(&terminal.drawn.image);
        QFont font(QStringLiteral("WenQuanYi Micro Hei Mono"));
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (qsizetype i = 0; i < grid.size(); ++i) {
            const int x = 4 + 20 * int(i);
            painter.drawText(x, 26, grid.mid(i, 1));
            terminal.drawn.columns.append({x, x + 14});
        }
        painter.end();
        cases.push_back(terminal);
    }
    {
        // A border at the right edge, as a terminal's window has.
        Case framed{"English beside a border", drawWords(1600, english, "DejaVu Sans", 16)};
        QPainter painter(&framed.drawn.image);
        painter.fillRect(1596, 0, 4, framed.drawn.image.height(), Qt::darkGray);
        painter.end();
        cases.push_back(framed);
    }
    for (const Case& c : cases) {
        const QImage& image = c.drawn.image;
        const int left = c.drawn.columns.first().first;
        const int right = c.drawn.columns.last().second;
        const auto text = TextBands::textColumns(image);
        ASSERT_TRUE(text) << c.name;
        EXPECT_NEAR(text->first, left, 3) << c.name;
        EXPECT_NEAR(text->second, right, 3) << c.name;
        // The text's rows, not the border's.
        EXPECT_GT(TextBands::textHeight(image), image.height() / 4) << c.name;
        EXPECT_LT(TextBands::textHeight(image), image.height() * 2 / 3) << c.name;
        const std::optional<int> cut = TextBands::middleCut(image);
        ASSERT_TRUE(cut) << c.name;
        EXPECT_GT(*cut, left + (right - left) / 3) << c.name;
        EXPECT_LT(*cut, right - (right - left) / 3) << c.name;
        // Nothing drawn in the column of the cut.
        const QRgb background = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y) EXPECT_EQ(image.pixel(*cut, y), background) << c.name << " row " << y;
        // Not in a word: between two of them.
        if (c.drawn.columns.size() > 1) {
            for (const auto& [from, to] : c.drawn.columns) EXPECT_FALSE(*cut > from && *cut < to) << c.name;
        }
    }
    // A bar drawn across the middle third has no gap to cut at.
    QImage bar(1600, 48, QImage::Format_RGB888);
    bar.fill(Qt::white);
    QPainter painter(&bar);
    painter.fillRect(10, 16, 1580, 16, Qt::black);
    painter.end();
    EXPECT_FALSE(TextBands::middleCut(bar));
    QImage blank(1600, 48, QImage::Format_RGB888);
    blank.fill(Qt::white);
    EXPECT_FALSE(TextBands::middleCut(blank));
    EXPECT_FALSE(TextBands::textColumns(blank));
    EXPECT_EQ(TextBands::textHeight(blank), 0);
}
