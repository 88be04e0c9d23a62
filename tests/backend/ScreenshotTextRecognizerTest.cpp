#include "backend/ScreenshotTextRecognizer.h"
#include "backend/RemoveItemQuietly.h"

#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Black text in a large font on `background`, one line per entry.
QImage renderLines(QSize size, const QStringList& lines, int pixelSize = 64, QColor background = Qt::white,
                   QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(background);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = pixelSize * 2;
    for (const QString& line : lines) {
        painter.drawText(pixelSize, y, line);
        y += pixelSize * 2;
    }
    return image;
}

QString saved(const QTemporaryDir& dir, const QImage& image, const QString& name) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

// The lines of a terminal window at `pixelSize` in a monospace font, as terminals space them.
QImage renderTerminal(QSize size, const QStringList& rows, int pixelSize) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    for (qsizetype r = 0; r < rows.size(); ++r)
        painter.drawText(2, 2 + metrics.ascent() + metrics.lineSpacing() * int(r), rows[r]);
    return image;
}

// The share of `expected`'s words read in their place, whatever their case (the engine reads a
// small "l" as "L" now and then).
double wordsRight(const QString& read, const QString& expected) {
    const QStringList got = read.split(u' ', Qt::SkipEmptyParts);
    const QStringList want = expected.split(u' ', Qt::SkipEmptyParts);
    qsizetype right = 0;
    for (qsizetype i = 0; i < want.size() && i < got.size(); ++i)
        right += got[i].compare(want[i], Qt::CaseInsensitive) == 0;
    return want.isEmpty() ? 1.0 : double(right) / double(want.size());
}

// The leading reading of the whole image, with a cache of its own.
QString readLeading(ScreenshotTextRecognizer& recognizer, const QImage& image) {
    return recognizer.recognizeLeadingImageBlocking(image, -1, {}, std::make_shared<RecognizedBandCache>());
}

// Lines of `family` at `pixelSize`, `step` apart, Han characters in the fallback font.
QImage renderIn(QSize size, const QStringList& lines, const char* family, int pixelSize, int step) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(pixelSize / 2, pixelSize * 2 + int(i) * step, lines[i]);
    return image;
}

// A terminal's rows of Simplified Chinese in a CJK font, each Han character in two cells of 10
// pixels, as an xterm draws a 10 point WenQuanYi Micro Hei Mono.
QImage renderChineseTerminal(QSize size, const QStringList& rows) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("WenQuanYi Micro Hei Mono"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        int x = 2;
        for (const QChar c : rows[r]) {
            painter.drawText(x, 15 + 18 * int(r), QString(c));
            x += c.unicode() < 0x80 ? 10 : 20;
        }
    }
    return image;
}

// Ends the idle engines of every kind. Each kind's end after its last use as long ago as
// kEngineIdleKeep on the clock it was used on, the test's: each kind reads once on it first (a
// page of Traditional Chinese is read by Simplified engines, then Traditional ones).
void endIdleEngines(ScreenshotTextRecognizer& recognizer, ManualClock& clock) {
    const QStringList traditional = {
        QStringLiteral("設計評審還沒有結束，明天繼續討論，我們需要在下週之前完成所有的測試工作。"),
        QStringLiteral("請在合併之前更新文件並補充單元測試，這個問題只在網路很慢的時候才會出現。"),
        QStringLiteral("由於交通擁堵，會議推遲了半個小時，大家在等待的時候討論了明年的計劃。"),
        QStringLiteral("他在電話裡告訴我，航班因為天氣原因取消了，只能改簽到明天早上。"),
        QStringLiteral("學校圖書館每天早上八點開門，晚上十點關門，週末也正常開放。"),
        QStringLiteral("醫生建議他多喝水，早點休息，如果三天後還發燒就再來複查。"),
    };
    QImage page(1200, 280, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < traditional.size(); ++i) painter.drawText(20, 30 + int(i) * 40, traditional[i]);
    painter.drawText(20, 270, QStringLiteral("Release notes for Thursday"));
    painter.end();
    readLeading(recognizer, page);
    recognizer.recognizeImage(page);
    readLeading(recognizer, renderLines({800, 200}, {QStringLiteral("Agenda")}));
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    clock.advance(ScreenshotTextRecognizer::kEngineIdleKeep);
    ASSERT_TRUE(test::waitUntil([] { return ScreenshotTextRecognizer::idleEngineCount() == 0; }));
}

// Rows of words that fill `columns`, each row's words its own.
QStringList terminalRows(int count, int columns) {
    const QStringList words = QStringLiteral("the quarterly planning notes list owners dates open questions budget "
                                             "review meeting moved Thursday release schedule design feedback build "
                                             "passed tests failed commit branch merge")
                                  .split(u' ');
    QStringList rows;
    for (int r = 0; r < count; ++r) {
        QString row;
        for (int w = 0; row.size() + 12 < columns; ++w) row += words[(r * 7 + w * 3) % words.size()] + u' ';
        rows.append(row.trimmed());
    }
    return rows;
}

} // namespace

TEST(ScreenshotTextRecognizer, ScalesOnlyImagesLargerThanTheLimit) {
    struct Case {
        QSize in, out;
    };
    const Case cases[] = {
        {{3200, 1000}, {1600, 500}},
        {{1000, 3201}, {499, 1600}}, // rounded down, longer side exact
        {{1600, 900}, {1600, 900}},
        {{800, 600}, {800, 600}}, // never enlarged
        {{4000, 2}, {1600, 1}},   // at least one pixel
        {{0, 0}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenshotTextRecognizer::scaledSize(c.in, 1600), c.out) << c.in.width() << "x" << c.in.height();
}

TEST(ScreenshotTextRecognizer, JoinsCjkCharactersTheEngineSpacedApart) {
    const std::pair<const char*, const char*> cases[] = {
        {"你 好 世界", "你好世界"},
        {"設定  完成。", "設定完成。"},
        {"打开 Safari 浏览器", "打开 Safari 浏览器"},
        {"hello world", "hello world"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ScreenshotTextRecognizer::joinCjkRuns(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ScreenshotTextRecognizer, ReadsLinesInOrderOffTheMainThread) {
    QTemporaryDir dir;
    const QString path = saved(dir,
                               renderLines({1600, 1000}, {QStringLiteral("Quarterly budget review"),
                                                          QStringLiteral("Meeting moved to Thursday")}),
                               QStringLiteral("screen.png"));
    ScreenshotTextRecognizer recognizer;

    // A main-loop turn that comes while the recognition is still running shows it is not on
    // the main thread.
    bool finished = false;
    bool mainTurnWhileRunning = false;
    QTimer::singleShot(0, [&] { mainTurnWhileRunning = !finished; });
    const QString text = test::await(
        [](ScreenshotTextRecognizer& r, QString p, bool& done) -> QCoro::Task<QString> {
            QString t = co_await r.recognizeText(p);
            done = true;
            co_return t;
        }(recognizer, path, finished),
        std::chrono::seconds(60));

    EXPECT_EQ(text, QStringLiteral("Quarterly budget review\nMeeting moved to Thursday"));
    EXPECT_TRUE(mainTurnWhileRunning);
}

TEST(ScreenshotTextRecognizer, ReadsScaledDownAndTransparentImages) {
    ScreenshotTextRecognizer recognizer;
    // 3200 x 1000 with 128 px text is read at 1600 x 500 with 64 px text.
    EXPECT_EQ(recognizer.recognizeImage(renderLines({3200, 1000}, {QStringLiteral("Invoice number 4711")}, 128)),
              QStringLiteral("Invoice number 4711"));
    // Transparent background: must not read as black on black.
    EXPECT_EQ(recognizer.recognizeImage(renderLines({1200, 300}, {QStringLiteral("Release notes")}, 64, Qt::transparent,
                                                    QImage::Format_ARGB32)),
              QStringLiteral("Release notes"));
}

// An engine holds tens of MB: it is kept while recognitions follow each other, and ends once
// none has run for kEngineIdleKeep, well within the half minute after a turn. A recognition in
// the meantime keeps it for another such time.
TEST(ScreenshotTextRecognizer, AnIdleEngineEndsSoonAfterItsLastUse) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::shared());
    ASSERT_TRUE(clock);
    constexpr auto keep =
        std::chrono::duration_cast<std::chrono::milliseconds>(ScreenshotTextRecognizer::kEngineIdleKeep);
    static_assert(keep <= std::chrono::seconds(15));
    ScreenshotTextRecognizer recognizer;
    const QImage image = renderLines({800, 200}, {QStringLiteral("Agenda")}, 64);
    EXPECT_EQ(recognizer.recognizeImage(image), QStringLiteral("Agenda"));
    EXPECT_EQ(ScreenshotTextRecognizer::idleEngineCount(), 1u);

    clock->advance(keep * 2 / 3);
    EXPECT_EQ(recognizer.recognizeImage(image), QStringLiteral("Agenda"));
    clock->advance(keep * 2 / 3); // the first use's time is up, the second's is not
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_EQ(ScreenshotTextRecognizer::idleEngineCount(), 1u);

    clock->advance(keep - keep * 2 / 3);
    EXPECT_TRUE(test::waitUntil([] { return ScreenshotTextRecognizer::idleEngineCount() == 0; }));
    EXPECT_EQ(recognizer.recognizeImage(image), QStringLiteral("Agenda")); // a new engine starts
}

// Read band by band, the text is the whole reading's, line for line; asked for its start, it
// holds that start and stops soon after it.
TEST(ScreenshotTextRecognizer, TheStartOfTheTextIsTheWholeReadingsStart) {
    const QStringList lines = {
        QStringLiteral("Quarterly budget review"),          QStringLiteral("Meeting moved to Thursday"),
        QStringLiteral("Release schedule and owners"),      QStringLiteral("Design feedback is open"),
        QStringLiteral("Questions for the planning notes"), QStringLiteral("Build passed on the main branch"),
        QStringLiteral("Budget owners meet on Monday"),     QStringLiteral("Send the report to the team"),
        QStringLiteral("Open questions about the design"),  QStringLiteral("Dates for the next release"),
        QStringLiteral("Review the meeting notes"),         QStringLiteral("Planning moved to Friday"),
    };
    const QImage image = renderLines({1400, 900}, lines, 32);
    ScreenshotTextRecognizer recognizer;
    auto cache = std::make_shared<RecognizedBandCache>();
    const QString whole = recognizer.recognizeImage(image);
    ASSERT_EQ(whole, lines.join(u'\n'));
    EXPECT_EQ(recognizer.recognizeLeadingImageBlocking(image, -1, {}, cache), whole);

    for (const qsizetype characters : {qsizetype(1), qsizetype(30), qsizetype(60)}) {
        auto fresh = std::make_shared<RecognizedBandCache>();
        const QString start = recognizer.recognizeLeadingImageBlocking(image, characters, {}, fresh);
        ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60))); // bands read past the start
        EXPECT_EQ(graphemePrefix(start, characters), graphemePrefix(whole, characters)) << characters;
        EXPECT_TRUE(whole.startsWith(start + u'\n')) << characters << ": " << start.toStdString();
        // Past the lines needed, at most two bands for each engine reading at once were read.
        const qsizetype needed = start.count(u'\n') + 1;
        EXPECT_LE(fresh->count(), needed + 2 * ScreenshotTextRecognizer::leadingTextWorkers() - 1) << characters;
        EXPECT_LT(fresh->count(), lines.size()) << characters;
    }
}

// A window whose text grew or scrolled since its last frame has only its new line read.
TEST(ScreenshotTextRecognizer, AWindowThatGrewOrScrolledHasOnlyItsNewLineRead) {
    const QStringList lines = {QStringLiteral("ls -l /srv/build"), QStringLiteral("total 48 files"),
                               QStringLiteral("release notes for Thursday"),
                               QStringLiteral("please send the quarterly report"),
                               QStringLiteral("the meeting moved to Friday")};
    const QSize window(1400, 420); // four lines of 40 px text
    ScreenshotTextRecognizer recognizer;
    auto cache = std::make_shared<RecognizedBandCache>();
    const QImage three = renderLines(window, lines.mid(0, 3), 40);
    EXPECT_EQ(recognizer.recognizeLeadingImageBlocking(three, -1, {}, cache), recognizer.recognizeImage(three));
    EXPECT_EQ(cache->count(), 3);
    const QImage grew = renderLines(window, lines.mid(0, 4), 40);
    EXPECT_EQ(recognizer.recognizeLeadingImageBlocking(grew, -1, {}, cache), recognizer.recognizeImage(grew));
    EXPECT_EQ(cache->count(), 4);
    const QImage scrolled = renderLines(window, lines.mid(1, 4), 40);
    EXPECT_EQ(recognizer.recognizeLeadingImageBlocking(scrolled, -1, {}, cache), recognizer.recognizeImage(scrolled));
    EXPECT_EQ(cache->count(), 5);

    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(recognizer.recognizeLeadingImageBlocking(scrolled, -1, cancelled, cache), QString());
}

// A picture larger than the engine reads is read band by band, each scaled as the whole would be.
TEST(ScreenshotTextRecognizer, ReadsTheStartOfScaledDownAndTransparentImages) {
    ScreenshotTextRecognizer recognizer;
    auto cache = std::make_shared<RecognizedBandCache>();
    EXPECT_EQ(
        recognizer.recognizeLeadingImageBlocking(
            renderLines({3200, 1200}, {QStringLiteral("Invoice number 4711"), QStringLiteral("Due on Friday")}, 128),
            -1, {}, cache),
        QStringLiteral("Invoice number 4711\nDue on Friday"));
    EXPECT_EQ(recognizer.recognizeLeadingImageBlocking(renderLines({1200, 300}, {QStringLiteral("Release notes")}, 64,
                                                                   Qt::transparent, QImage::Format_ARGB32),
                                                       -1, {}, cache),
              QStringLiteral("Release notes"));
}

// A large screen is read at the scale its text stays legible at, not at the one that brings it
// to maxLongSide; a picture within maxLongSide is read as it is, and none is enlarged.
TEST(ScreenshotTextRecognizer, ReadsALargeScreensTextAtALegibleScale) {
    struct Case {
        QSize size;
        int lineHeight;
        double scale;
    };
    const Case cases[] = {
        {{1600, 900}, 5, 1.0},               // within the limit: as it is
        {{1920, 1080}, 10, 1.0},             // an 11 px terminal's lines
        {{3840, 2160}, 10, 1.0},             // the same on a 4K screen
        {{3840, 2160}, 20, 0.6},             // a 4K screen's doubled fonts: lines of 12 px
        {{3840, 2160}, 64, 1600.0 / 3840.0}, // large text: as far as the limit, no further
        {{3840, 2160}, 0, 1600.0 / 3840.0},  // no lines found
        {{2160, 3840}, 24, 0.5},             // upright
        {{0, 0}, 10, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ScreenshotTextRecognizer::readingScale(c.size, c.lineHeight, 1600), c.scale)
            << c.size.width() << "x" << c.size.height() << " lines of " << c.lineHeight;

    // A full 4K terminal in an 11 px font carries its first rows, as a 1920 x 1080 one does (at
    // the old limit's scale its letters were 4.6 px high, and nothing was read).
    ScreenshotTextRecognizer recognizer;
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QStringList rows = terminalRows(160, size.width() / 7);
        auto cache = std::make_shared<RecognizedBandCache>();
        // The text is final once the reading returns; the bands it read past the start end on
        // the pool beside the next reading, and the test's end waits for them.
        const QString start = recognizer.recognizeLeadingImageBlocking(renderTerminal(size, rows, 11), 600, {}, cache);
        const QStringList read = start.split(u'\n');
        ASSERT_GE(read.size(), 2) << size.width() << ": " << start.toStdString();
        for (int r = 0; r < 2; ++r)
            EXPECT_GE(wordsRight(read[r], rows[r]), 0.9) << size.width() << ": " << read[r].toStdString();
    }
}

// A page of Chinese text is read by Chinese engines, and a page of English text starts no such
// engine, which holds several times the memory of an English one.
TEST(ScreenshotTextRecognizer, ChineseBandsAreReadByChineseEngines) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::shared());
    ASSERT_TRUE(clock);
    ScreenshotTextRecognizer recognizer;
    const QStringList english = {QStringLiteral("Quarterly budget review"), QStringLiteral("Meeting moved to Thursday"),
                                 QStringLiteral("Release schedule and owners")};
    const QImage englishPage = renderLines({1400, 500}, english, 32);
    const auto readEnglish = [&] { return readLeading(recognizer, englishPage); };
    // Engines of both kinds given back on this test's clock end with it: none is left over.
    EXPECT_EQ(recognizer.recognizeImage(englishPage), english.join(u'\n'));
    EXPECT_EQ(readEnglish(), english.join(u'\n'));
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    clock->advance(ScreenshotTextRecognizer::kEngineIdleKeep);
    ASSERT_TRUE(test::waitUntil([] { return ScreenshotTextRecognizer::idleEngineCount() == 0; }));

    EXPECT_EQ(readEnglish(), english.join(u'\n'));
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_GT(ScreenshotTextRecognizer::idleEngineCount(), 0u);
    EXPECT_EQ(ScreenshotTextRecognizer::idleChineseEngineCount(), 0u);

    // Chinese lines, one with English words in it, and an English line between them.
    const QStringList chinese = {
        QStringLiteral("季度预算审查会议改到星期四下午"),   QStringLiteral("请把发布计划和负责人名单发给团队"),
        QStringLiteral("Release notes for Thursday"),       QStringLiteral("打开 Safari 浏览器查看最新的文档"),
        QStringLiteral("设计反馈还没有处理完明天继续讨论"),
    };
    QImage page(1400, 700, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < chinese.size(); ++i) painter.drawText(40, 60 + int(i) * 60, chinese[i]);
    painter.end();
    EXPECT_EQ(readLeading(recognizer, page), chinese.join(u'\n'));
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_GT(ScreenshotTextRecognizer::idleChineseEngineCount(), 0u);
}

// A Han word or name in a long English line is read with its Han characters, and the English
// around it as the English engine reads it; English lines of the symbols, accents and code that
// read least surely in English still start no Chinese engine.
TEST(ScreenshotTextRecognizer, AHanWordInAnEnglishLineIsReadInChinese) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::shared());
    ASSERT_TRUE(clock);
    ScreenshotTextRecognizer recognizer;
    const auto read = [&](const QImage& image) { return readLeading(recognizer, image); };
    endIdleEngines(recognizer, *clock);

    const QStringList english = {
        QStringLiteral("maintainers <ops@example.com> @@ -1,5 +1,6 @@ 100% & done"),
        QStringLiteral("for (int i = 0; i < count; ++i) { total += values[i] * weights[i]; }"),
        QStringLiteral("drwxr-xr-x  2 root root 4096 Jan  5 08:30 bin -> usr/bin"),
        QStringLiteral("From: José Müller <jose@example.org> Re: the café menu (v2) - 80% & owners"),
        QStringLiteral("$ git status   On branch main. Your branch is up to date with 'origin/main'."),
    };
    for (const auto& [family, pixelSize] : {std::pair("DejaVu Sans Mono", 13), std::pair("DejaVu Sans", 16)})
        for (const QString& line : english) {
            const QString text = read(renderIn({1600, pixelSize * 3}, {line}, family, pixelSize, 0));
            EXPECT_GE(sameShare(text, line), 0.9) << family << ": " << text.toStdString();
        }
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_EQ(ScreenshotTextRecognizer::idleChineseEngineCount(), 0u);

    struct Case {
        QString line;
        QString han;
        const char* family;
        int pixelSize;
        int width;
    };
    const QString meeting =
        QStringLiteral("Meeting moved to Thursday afternoon with 王明 and the design team to review the release notes");
    const QString done =
        QStringLiteral("Please send the quarterly budget review to the whole team before the end of the month 完成");
    const QString quarter =
        QStringLiteral("季度 planning notes list owners, dates and open questions for the next release of the app");
    const Case cases[] = {
        // As a browser shows them on a 1920 pixel screen, and as a terminal does.
        {meeting, QStringLiteral("王明"), "DejaVu Sans", 24, 1900},
        {done, QStringLiteral("完成"), "DejaVu Sans", 24, 1900},
        {quarter, QStringLiteral("季度"), "DejaVu Sans", 24, 1900},
        {meeting, QStringLiteral("王明"), "DejaVu Sans Mono", 13, 1600},
        {done, QStringLiteral("完成"), "DejaVu Sans Mono", 13, 1600},
        // A Chinese line's English words, read again in English.
        {QStringLiteral("打开 Safari 浏览器查看最新的文档，然后运行 git pull 更新代码"), QStringLiteral("git pull"),
         "DejaVu Sans Mono", 13, 1600},
    };
    for (const Case& c : cases) {
        const QString text = read(renderIn({c.width, c.pixelSize * 3}, {c.line}, c.family, c.pixelSize, 0));
        EXPECT_TRUE(text.contains(c.han)) << c.family << " " << c.pixelSize << ": " << text.toStdString();
        EXPECT_GE(sameShare(text, c.line), 0.95) << c.family << " " << c.pixelSize << ": " << text.toStdString();
    }
}

// A screen of Simplified Chinese, a terminal's long rows among them, is read by Simplified
// engines alone, which hold less than half the memory of one of both scripts; a screen of
// Traditional Chinese turns to Traditional engines once its bands often read unsurely.
TEST(ScreenshotTextRecognizer, AChineseScreenIsReadByTheEnginesOfItsScript) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::shared());
    ASSERT_TRUE(clock);
    ScreenshotTextRecognizer recognizer;
    const auto read = [&](const QImage& image) { return readLeading(recognizer, image); };
    endIdleEngines(recognizer, *clock);

    const QStringList phrases = {
        QStringLiteral("季度预算审查会议改到星期四下午三点，"),
        QStringLiteral("请把发布计划和负责人名单发给团队。"),
        QStringLiteral("设计评审还没有结束，明天继续讨论。"),
        QStringLiteral("服务器的日志显示昨天晚上出现了两次超时，"),
        QStringLiteral("数据库迁移已经完成，请检查索引是否正确。"),
    };
    QStringList rows;
    for (int r = 0; r < 8; ++r) {
        QString row = QStringLiteral("%1 ").arg(r);
        for (int p = r; row.size() < 92; ++p) row += phrases[p % phrases.size()];
        rows.append(row.left(92));
    }
    const QStringList terminal = read(renderChineseTerminal({1920, 8 * 18 + 10}, rows)).split(u'\n');
    ASSERT_EQ(terminal.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r)
        EXPECT_GE(sameShare(terminal[r], rows[r]), 0.9) << terminal[r].toStdString();
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_GT(ScreenshotTextRecognizer::idleChineseEngineCount(), 0u);
    EXPECT_EQ(ScreenshotTextRecognizer::idleTraditionalEngineCount(), 0u);
    endIdleEngines(recognizer, *clock);

    const QStringList traditional = {
        QStringLiteral("季度預算審查會議改到星期四下午三點，請把發佈計劃和負責人名單發給團隊。"),
        QStringLiteral("設計評審還沒有結束，明天繼續討論，我們需要在下週之前完成所有的測試工作。"),
        QStringLiteral("客戶希望在月底之前看到新版本的演示，前端頁面的載入速度比上個月提高了很多。"),
        QStringLiteral("請在合併之前更新文件並補充單元測試，這個問題只在網路很慢的時候才會出現。"),
        QStringLiteral("今天的天氣很好，我們決定去公園散步，順便買一些水果和麵包回家。"),
        QStringLiteral("由於交通擁堵，會議推遲了半個小時，大家在等待的時候討論了明年的計劃。"),
        QStringLiteral("學校圖書館每天早上八點開門，晚上十點關門，週末也正常開放。"),
        QStringLiteral("他在電話裡告訴我，航班因為天氣原因取消了，只能改簽到明天早上。"),
        QStringLiteral("請大家注意，下午的講座改在三樓的報告廳舉行，請提前十分鐘入場。"),
        QStringLiteral("我們的應用程式已經支援中文和英文兩種語言，下一步計劃增加日語。"),
        QStringLiteral("醫生建議他多喝水，早點休息，如果三天後還發燒就再來複查。"),
        QStringLiteral("產品經理建議把搜尋功能放到首頁頂部，維運團隊會在週末升級所有的生產環境。"),
    };
    const QStringList page = read(renderIn({1600, 34 * 13}, traditional, "WenQuanYi Micro Hei", 14, 34)).split(u'\n');
    ASSERT_GE(page.size(), traditional.size());
    // The last lines, begun once the first ones told the script (four are read at once).
    for (qsizetype i = traditional.size() - 3; i < traditional.size(); ++i)
        EXPECT_GE(sameShare(page[page.size() - traditional.size() + i], traditional[i]), 0.9)
            << page[page.size() - traditional.size() + i].toStdString();
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_GT(ScreenshotTextRecognizer::idleTraditionalEngineCount(), 0u);
}

// A user whose locale writes Traditional Chinese has a screen of it read in Traditional from its
// first line, large text too, which a Simplified engine reads surely as the Simplified characters
// nearest it.
TEST(ScreenshotTextRecognizer, ATraditionalLocalesScreenIsReadInTraditionalFromItsFirstLine) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::shared());
    ASSERT_TRUE(clock);
    ScreenshotTextRecognizer recognizer;
    endIdleEngines(recognizer, *clock);
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    const QStringList traditional = {
        QStringLiteral("季度預算審查會議改到星期四下午三點"),
        QStringLiteral("請把發佈計劃和負責人名單發給團隊"),
        QStringLiteral("設計評審還沒有結束明天繼續討論"),
    };
    const QStringList page =
        readLeading(recognizer, renderIn({1200, 40 * 4}, traditional, "WenQuanYi Micro Hei", 24, 40)).split(u'\n');
    ASSERT_EQ(page.size(), traditional.size());
    for (qsizetype i = 0; i < traditional.size(); ++i)
        EXPECT_GE(sameShare(page[i], traditional[i]), 0.9) << page[i].toStdString();
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(60)));
    EXPECT_GT(ScreenshotTextRecognizer::idleTraditionalEngineCount(), 0u);
    endIdleEngines(recognizer, *clock);
}

// Each band is read as one block of text: left to find blocks in it, the engine took the glyphs
// of a long editor's line around "三点，" for a block of their own, and the row came apart.
TEST(ScreenshotTextRecognizer, AnEditorsLongLinesAreReadWhole) {
    const QStringList rows = {
        QStringLiteral("0.0 季度预算审查会议改到星期四下午三点，请把发布计划和负责人名单发给团队。设计评审还没有结束，"
                       "明天继续讨论。我们需要在下周之前完成所有的测试工作，并且"),
        QStringLiteral(
            "0.1 我们需要在下周之前完成所有的测试工作，并且准备好发布说明以及用户手册的更新。服务器的日志显示昨"
            "天晚上出现了两次超时，数据库迁移已经完成，请检查索引"),
        QStringLiteral(
            "0.2 数据库迁移已经完成，请检查索引是否正确。客户希望在月底之前看到新版本的演示，前端页面的加载速度"
            "比上个月提高了很多。请在合并之前更新文档并补充单元测"),
    };
    ScreenshotTextRecognizer recognizer;
    const QStringList read = readLeading(recognizer, renderIn({1900, 100}, rows, "DejaVu Sans", 16, 20)).split(u'\n');
    ASSERT_EQ(read.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) EXPECT_GE(sameShare(read[r], rows[r]), 0.95) << read[r].toStdString();
}

TEST(ScreenshotTextRecognizer, UnreadableOrEmptyImagesGiveEmptyText) {
    QTemporaryDir dir;
    QFile notImage(dir.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
    notImage.write("this is not an image\n");
    notImage.close();
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString blankPath = saved(dir, blank, QStringLiteral("blank.png"));

    ScreenshotTextRecognizer recognizer;
    const QStringList paths{notImage.fileName(), dir.filePath(QStringLiteral("missing.png")), blankPath};
    for (const QString& path : paths) {
        EXPECT_EQ(test::await(recognizer.recognizeText(path), std::chrono::seconds(60)), QString())
            << path.toStdString();
    }
    EXPECT_EQ(recognizer.recognizeImage(QImage()), QString());
}

TEST(RemoveItemQuietly, RemovesFilesAndFoldersAndIgnoresMissingOnes) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("staging"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    QFile file(folder + QStringLiteral("/inner/a.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString single = dir.filePath(QStringLiteral("shot.png"));
    QFile(single).open(QIODevice::WriteOnly);

    removeItemQuietly(single);
    removeItemQuietly(folder);
    removeItemQuietly(dir.filePath(QStringLiteral("never-there")));

    EXPECT_FALSE(QFileInfo::exists(single));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(dir.path()));
}
