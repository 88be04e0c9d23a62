// Materials turned into build-request text: addresses, text files with their cut, CSV previews.

#include "promptbuilder/T4Preprocessor.h"
#include "runtime/Text.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBoundaryFinder>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace ostrel;

namespace {

using enum T4Strategy;

class T4PreprocessorTest : public ::testing::Test {
protected:
    QUrl write(const QString& name, const QByteArray& bytes) {
        const QString path = test::testRoot() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    }
    T4PreprocessResult run(const QUrl& url, T4Strategy strategy, T4SourceType type = T4SourceType::file) {
        return T4Preprocessor::preprocess(url, strategy, type, clock);
    }
    ManualClock clock;
};

TEST_F(T4PreprocessorTest, SourcesWithoutAFileAreDescribedOrSentAsTheyAre) {
    const QUrl local = write("page.txt", "local text");
    const struct {
        const char* name;
        T4SourceType type;
        T4Strategy strategy;
        std::optional<QString> text;
        bool sendOriginal;
    } cases[] = {
        {"an address is never opened", T4SourceType::url, fullPage,
         "Read and analyze the following URL: " + local.toString(), false},
        {"the visible area of a page", T4SourceType::url, visibleArea, std::nullopt, true},
        {"the selected text of a page", T4SourceType::url, selectedText, std::nullopt, false},
        {"a window", T4SourceType::window, windowCapture, std::nullopt, true},
        {"a region", T4SourceType::screenRegion, regionCapture, std::nullopt, true},
        {"a selection as selected", T4SourceType::selection, selectedText, std::nullopt, false},
        {"a selection otherwise", T4SourceType::selection, fullFile, std::nullopt, true},
        {"a missing file", T4SourceType::file, fullFile, std::nullopt, false},
        {"a missing mixed file", T4SourceType::mixed, mixed, std::nullopt, false},
        {"an image", T4SourceType::file, fullImage, std::nullopt, true},
    };
    write("shot.PNG", "png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QUrl url = local;
        if (c.type == T4SourceType::file || c.type == T4SourceType::mixed)
            url = QUrl::fromLocalFile(test::testRoot() + (c.strategy == fullImage ? "/shot.PNG" : "/gone.txt"));
        const T4PreprocessResult r = run(url, c.strategy, c.type);
        EXPECT_EQ(r.textContent, c.text);
        EXPECT_EQ(r.sendOriginalFile, c.sendOriginal);
        EXPECT_EQ(r.processingTimeMs, 0);
    }
}

TEST_F(T4PreprocessorTest, TextFilesAreCutAt50KBWithoutSplittingACharacter) {
    const QByteArray exact(T4Preprocessor::kTextCutBytes, 'a');
    const QByteArray over = exact + 'b';
    // "中" is three bytes: the limit falls inside the 17,067th character.
    QByteArray cjk;
    while (cjk.size() <= T4Preprocessor::kTextCutBytes) cjk += "中";
    const QString marker = QStringLiteral("\n\n... [truncated at 50KB, full file attached]");

    T4PreprocessResult r = run(write("exact.py", exact), fullFile);
    EXPECT_EQ(r.textContent, QString::fromLatin1(exact));
    EXPECT_FALSE(r.sendOriginalFile);

    r = run(write("over.md", over), summaryOnly);
    EXPECT_EQ(r.textContent, QString::fromLatin1(exact) + marker);
    EXPECT_TRUE(r.sendOriginalFile);

    r = run(write("cjk.txt", cjk), describeBlocks);
    ASSERT_TRUE(r.textContent);
    EXPECT_TRUE(r.textContent->endsWith(marker));
    EXPECT_EQ(r.textContent->size() - marker.size(), T4Preprocessor::kTextCutBytes / 3);
    EXPECT_TRUE(r.sendOriginalFile);

    // Every other strategy keeps the same part (a huge file is never read whole), or reads
    // nothing at all.
    r = run(write("long.txt", over + over), fullDocument);
    EXPECT_EQ(r.textContent, QString::fromLatin1(exact) + marker);
    EXPECT_TRUE(r.sendOriginalFile);
    r = run(write("short.txt", "short"), fullDocument);
    EXPECT_EQ(r.textContent, QStringLiteral("short"));
    EXPECT_FALSE(r.sendOriginalFile);
    for (const T4Strategy s : {selectedSection, selectedFunction, diffOnly}) {
        r = run(write("part.swift", "let x = 1"), s);
        EXPECT_FALSE(r.textContent);
        EXPECT_TRUE(r.sendOriginalFile);
    }

    // What cannot be read as text gives no text and asks for the file.
    const QString folder = test::testRoot() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QUrl& url : {write("binary", QByteArray("\xff\xfe\x00\x01", 4)), QUrl::fromLocalFile(folder)})
        for (const T4Strategy s : {fullFile, fullDocument}) {
            SCOPED_TRACE(url.toLocalFile().toStdString());
            r = run(url, s);
            EXPECT_FALSE(r.textContent);
            EXPECT_TRUE(r.sendOriginalFile);
        }
}

QByteArray csvRows(int rows) {
    QByteArray csv = "id,price,ok,name\n";
    for (int i = 1; i <= rows; ++i)
        csv += QByteArray::number(i) + ',' + QByteArray::number(i) + ".5," + (i % 2 ? "TRUE" : "false") + ",n" +
               QByteArray::number(i) + '\n';
    return csv;
}

TEST_F(T4PreprocessorTest, TablesShowTheirRowsWithInferredColumnTypes) {
    T4PreprocessResult r = run(write("hundred.csv", csvRows(100)), fullData);
    ASSERT_TRUE(r.textContent);
    QStringList lines = r.textContent->split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 102);
    EXPECT_EQ(lines[0], QStringLiteral("id | price | ok | name"));
    EXPECT_EQ(lines[1], QString(22, QLatin1Char('-')));
    EXPECT_EQ(lines[2], QStringLiteral("1 | 1.5 | true | n1"));
    EXPECT_EQ(lines[101], QStringLiteral("100 | 100.5 | false | n100"));
    EXPECT_FALSE(r.sendOriginalFile);

    r = run(write("more.csv", csvRows(101)), fullData);
    EXPECT_TRUE(r.textContent->endsWith(QStringLiteral("100 | 100.5 | false | n100\n\n"
                                                       "... [showing first 100 of 101 rows, full file attached]")));
    EXPECT_TRUE(r.sendOriginalFile);

    r = run(write("first.csv", csvRows(101)), first100Rows);
    EXPECT_TRUE(r.textContent->startsWith(QStringLiteral("=== First 100 of 101 rows ===\nid | price")));
    EXPECT_TRUE(r.sendOriginalFile);

    // Missing cells stay empty and do not change a column's type; quotes hold commas and breaks.
    r = run(write("mixed.csv", "id,price,ok,when,note\n1,2,1,2024-01-05,\"a, \"\"b\"\"\"\n\n"
                               "NA,3.25,0,2024-02-01,\"two\nlines\"\n7,,null,,x\n"),
            schemaOnly);
    EXPECT_EQ(r.textContent,
              QStringLiteral("=== Schema Preview (first 3 of 3 rows) ===\n"
                             "Columns: id (Int), price (Double), ok (Int), when (Date), note (String)\n\n"
                             "id | price | ok | when | note\n"
                             "-----------------------------\n"
                             "1 | 2.0 | 1 | 2024-01-05 00:00:00 +0000 | a, \"b\"\n"
                             " | 3.25 | 0 | 2024-02-01 00:00:00 +0000 | two\nlines\n"
                             "7 |  |  |  | x"));
    EXPECT_TRUE(r.sendOriginalFile);

    // A column is of a type only when all its values are.
    r = run(write("odd.csv", "when,n\n5,1\n2024-01-05,1.5\n"), schemaOnly);
    EXPECT_TRUE(r.textContent->contains(QStringLiteral("Columns: when (String), n (Double)\n")))
        << r.textContent->toStdString();

    QByteArray wide;
    for (int i = 0; i < 30; ++i) wide += "column" + QByteArray::number(i) + ',';
    wide.chop(1);
    r = run(write("wide.csv", wide + '\n'), fullData);
    EXPECT_EQ(r.textContent->split(QLatin1Char('\n')).value(1), QString(120, QLatin1Char('-')));
}

// `head`, then `unit` repeated until the file holds at least `size` bytes.
QByteArray repeated(const QByteArray& head, const QByteArray& unit, qsizetype size) {
    QByteArray bytes = head;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size) bytes += unit;
    return bytes;
}

// `result` holds the start of the text `start` begins with, cut at 50 KB of UTF-8: at the last
// character's edge that fits, or, inside a character longer than that on its own, at the last
// code point's; and a note that says so.
void expectCutText(const T4PreprocessResult& result, const QString& start) {
    const QString note = QStringLiteral("\n\n... [truncated, full file attached]");
    ASSERT_TRUE(result.textContent);
    EXPECT_LE(result.textContent->toUtf8().size(), T4Preprocessor::kTextCutBytes + 512);
    ASSERT_TRUE(result.textContent->endsWith(note)) << result.textContent->right(100).toStdString();
    const QString kept = result.textContent->chopped(note.size());
    const qsizetype bytes = kept.toUtf8().size();
    EXPECT_LE(bytes, T4Preprocessor::kTextCutBytes);
    ASSERT_TRUE(start.startsWith(kept));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, start);
    finder.setPosition(kept.size());
    if (finder.isAtBoundary()) {
        const qsizetype next = finder.toNextBoundary();
        EXPECT_GT(start.left(next).toUtf8().size(), T4Preprocessor::kTextCutBytes);
        // The character left out would have been cut inside had it been longer than the bound.
        EXPECT_LE(start.sliced(kept.size(), next - kept.size()).toUtf8().size(), T4Preprocessor::kTextCutBytes);
    } else {
        const qsizetype from = finder.toPreviousBoundary();
        finder.setPosition(kept.size());
        const qsizetype to = finder.toNextBoundary();
        EXPECT_GT(start.sliced(from, to - from).toUtf8().size(), T4Preprocessor::kTextCutBytes);
        EXPECT_FALSE(kept.back().isHighSurrogate());
        EXPECT_GT(bytes, T4Preprocessor::kTextCutBytes - 4);
    }
}

// A table that does not parse stands in as its text, cut like a text file's at 50 KB of UTF-8
// and at a character's edge, however its characters are made; the rest of the file is not read.
TEST_F(T4PreprocessorTest, AnUnreadableTableFallsBackToItsTextCutAt50KB) {
    T4PreprocessResult r = run(write("ragged.csv", "a,b\n1,2,3\n"), fullData);
    EXPECT_EQ(r.textContent, QStringLiteral("a,b\n1,2,3\n"));
    EXPECT_FALSE(r.sendOriginalFile);
    r = run(write("ragged.csv", "a,b\n\xff,2,3\n"), fullData);
    EXPECT_FALSE(r.textContent);
    EXPECT_TRUE(r.sendOriginalFile);

    const QByteArray family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
                              "\xe2\x80\x8d\xf0\x9f\x91\xa6"; // one character of 25 bytes
    const QByteArray acute = "\xcc\x81";                      // U+0301, a combining mark
    const QByteArray cjk = repeated("a,b\n", "\xe4\xb8\xad,\xe6\x96\x87\n\xe5\xad\x97\n", 4 << 20);
    QByteArray badMiddle = cjk, badLast = cjk;
    badMiddle.insert(2 << 20, '\xff');
    badLast.back() = '\xe4';
    const struct {
        const char* name;
        QByteArray bytes;
        bool text = true; // false: the kept part is not UTF-8, so the file goes alone
    } cases[] = {
        {"ragged rows of CJK", cjk},
        {"ragged rows of one family emoji", repeated("a,b\n", family + "\n" + family + "," + family + ",x\n", 1 << 20)},
        {"a quote never closed before CJK", repeated("\"", "\xe4\xb8\xad", 60001)},
        {"one character of 2 MB in a quote never closed", repeated("a,b\n1,\"x", acute, 2 << 20)},
        {"one character of 8 MB in a quote never closed", repeated("a,b\n1,\"x", acute, 8 << 20)},
        {"combining marks with no base", repeated("a,b\n", acute, 1 << 20)},
        {"invalid UTF-8 at the start", "\xff" + cjk, false},
        {"invalid UTF-8 in the middle", badMiddle},
        {"invalid UTF-8 as the last byte", badLast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = write("unreadable.csv", c.bytes);
        // The file's start as text, past the cut (its own end may split a character).
        const QString start = QString::fromUtf8(c.bytes.left(2 * T4Preprocessor::kTextCutBytes + 1000));
        for (const T4Strategy s : {fullData, schemaOnly, first100Rows}) {
            SCOPED_TRACE(toString(s).toStdString());
            r = run(url, s);
            EXPECT_TRUE(r.sendOriginalFile);
            if (!c.text) {
                EXPECT_FALSE(r.textContent);
                continue;
            }
            expectCutText(r, start);
        }
    }
}

// The text of a table is bounded whatever the file holds: rows are left out, lines and values
// cut, and a note says so.
TEST_F(T4PreprocessorTest, ATableOfAnySizeGivesAtMostTheBoundedText) {
    const QByteArray longNote(3000, 'y');
    QByteArray manyColumns, tallRows = "id,note\n";
    for (int i = 0; i < 2000; ++i) manyColumns += "c" + QByteArray::number(i) + ',';
    manyColumns += "end\n" + QByteArray(2000, '1').replace("1", "1,") + "1\n";
    for (int i = 0; i < 100; ++i) tallRows += QByteArray::number(i) + ',' + QByteArray(1000, 'z') + '\n';
    const struct {
        const char* name;
        QByteArray bytes;
        QString fullDataNote;
        bool fiveRowsFit = false;
    } cases[] = {
        {"one endless line", QByteArray(2 << 20, 'x'), "showing 0 of 0 rows"},
        {"a file of commas", QByteArray(2 << 20, ','), "showing 0 of 0 rows and 1024 of 2097153 columns"},
        {"a long value", "id,note\n1,a\n2," + longNote + "\n3,c\n", "showing 3 of 3 rows"},
        {"many columns", manyColumns, "showing 1 of 1 rows and 1024 of 2001 columns"},
        {"rows past 50KB", tallRows, "showing 50 of 100 rows", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = write("big.csv", c.bytes);
        for (const T4Strategy s : {fullData, schemaOnly, first100Rows}) {
            SCOPED_TRACE(toString(s).toStdString());
            if (s == schemaOnly && c.fiveRowsFit) continue;
            const T4PreprocessResult r = run(url, s);
            ASSERT_TRUE(r.textContent);
            const qsizetype note = r.textContent->lastIndexOf(QStringLiteral("\n\n... [table cut: showing "));
            ASSERT_GT(note, 0) << r.textContent->right(200).toStdString();
            EXPECT_LE(r.textContent->left(note).toUtf8().size(), T4Preprocessor::kTextCutBytes);
            EXPECT_TRUE(r.textContent->endsWith(QStringLiteral(", full file attached]")));
            EXPECT_TRUE(r.sendOriginalFile);
            if (s == fullData) {
                EXPECT_EQ(r.textContent->mid(note), QStringLiteral("\n\n... [table cut: ") + c.fullDataNote +
                                                        QStringLiteral(", full file attached]"));
            }
        }
    }

    // A cut value shows its start, and only text is that long.
    const T4PreprocessResult r = run(write("long.csv", "id,note\n1,a\n2," + longNote + "\n3,c\n"), schemaOnly);
    ASSERT_TRUE(r.textContent);
    EXPECT_TRUE(r.textContent->contains(QStringLiteral("Columns: id (Int), note (String)\n")));
    EXPECT_TRUE(r.textContent->contains(QStringLiteral("\n2 | ") +
                                        QString(T4Preprocessor::kCsvFieldChars, QLatin1Char('y')) + QChar(0x2026) +
                                        QStringLiteral("\n3 | c\n\n")));
    // A cut inside a pair of UTF-16 code units keeps no half of it.
    QByteArray emoji = "note\na";
    for (int i = 0; i < 600; ++i) emoji += "😀";
    const T4PreprocessResult e = run(write("emoji.csv", emoji + '\n'), fullData);
    ASSERT_TRUE(e.textContent);
    EXPECT_TRUE(e.textContent->contains(QStringLiteral("\na") + QString::fromUtf8(emoji.mid(6, 511 * 4)) +
                                        QChar(0x2026) + QStringLiteral("\n\n")));
}

// A table another program keeps appending to is read as it was when the read began.
TEST_F(T4PreprocessorTest, ATableIsReadOnlyAsFarAsItReachedWhenTheReadBegan) {
    const QUrl url = write("growing.csv", csvRows(200000));
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.constData(), IN_ACCESS), 0);
    std::atomic<bool> done{false};
    std::atomic<qint64> appended{0};
    // Appends once the preprocessing has begun reading, until it is done (or 64 MB later).
    std::thread appender([&] {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return;
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        QByteArray rows;
        while (rows.size() < (1 << 20)) rows += "9,9.5,TRUE,late\n";
        while (!done && appended < (qint64(64) << 20) && ::write(fd, rows.constData(), rows.size()) > 0)
            appended += rows.size();
        ::close(fd);
    });
    const T4PreprocessResult r = run(url, fullData);
    done = true;
    appender.join();
    ::close(watch);
    EXPECT_GT(appended.load(), 0);
    ASSERT_TRUE(r.textContent);
    EXPECT_TRUE(r.textContent->endsWith(QStringLiteral("... [showing first 100 of 200000 rows, full file attached]")))
        << r.textContent->right(80).toStdString();
}

// Tables are read in pieces: whatever a piece's edge splits (a character, a doubled quote, a
// CR LF) reads as if the file were read whole.
TEST_F(T4PreprocessorTest, LargeTablesReadAcrossThePiecesTheyAreReadIn) {
    constexpr qsizetype piece = 256 * 1024;
    // `head`, empty lines (which a table skips), `lead` and `tail`, so that `tail` begins one byte
    // before a piece's edge.
    auto straddling = [](const QByteArray& head, const QByteArray& lead, const QByteArray& tail,
                         const QByteArray& rest) {
        QByteArray bytes = head + QByteArray(piece - 1 - head.size() - lead.size(), '\n') + lead + tail + rest;
        for (int i = 0; i < 150; ++i) bytes += "r" + QByteArray::number(i) + ",1\r\n";
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        QString firstRowEnd;
        QString secondRow;
    } cases[] = {
        {"a character", straddling("a,b\n", "x", "中", ",1\n"), QStringLiteral("x中 | 1"), QStringLiteral("r0 | 1")},
        {"a doubled quote", straddling("a,b\n", "\"x", "\"\"", "q\",1\n"), QStringLiteral("x\"q | 1"),
         QStringLiteral("r0 | 1")},
        {"a line end", straddling("a,b\n", "1,xx", "\r\n", "y,1\n"), QStringLiteral("xx"), QStringLiteral("y | 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const T4PreprocessResult r = run(write("pieces.csv", c.bytes), fullData);
        ASSERT_TRUE(r.textContent);
        const QStringList lines = r.textContent->split(QLatin1Char('\n'));
        ASSERT_GT(lines.size(), 3);
        EXPECT_TRUE(lines[2].endsWith(c.firstRowEnd)) << lines[2].right(20).toStdString();
        EXPECT_EQ(lines[3], c.secondRow);
        EXPECT_TRUE(r.textContent->endsWith(QStringLiteral("rows, full file attached]")));
        EXPECT_TRUE(r.sendOriginalFile);
    }

    // A file that ends inside a character is no table; its start stands in, as a text file's
    // would (the end is past what the text keeps).
    const T4PreprocessResult r = run(write("cut.csv", straddling("a,b\n", "", "", "") + "y,\xe4\xb8"), fullData);
    ASSERT_TRUE(r.textContent);
    EXPECT_TRUE(r.textContent->startsWith(QStringLiteral("a,b\n\n\n")));
    EXPECT_TRUE(r.textContent->endsWith(QStringLiteral("\n\n... [truncated, full file attached]")));
    EXPECT_TRUE(r.sendOriginalFile);
}

// A PDF of `pages` pages; page n (from 1) says "Page text n" unless `blankUntil` covers it.
QUrl writePdf(const QString& name, int pages, int blankUntil = 0) {
    const QString path = test::testRoot() + QLatin1Char('/') + name;
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1) writer.newPage();
        if (page > blankUntil)
            painter.drawText(QPointF(200, 400), QStringLiteral("Page text ") + QString::number(page));
    }
    painter.end();
    return QUrl::fromLocalFile(path);
}

TEST_F(T4PreprocessorTest, PDFsGiveTheTextOfTheirFirstTenPages) {
    T4PreprocessResult r = run(writePdf("REPORT.PDF", 12), summaryOnly);
    ASSERT_TRUE(r.textContent);
    const QString& text = *r.textContent;
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Provide a summary of this document]\n\n--- Page 1 ---\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Page text 10")));
    EXPECT_FALSE(text.contains(QStringLiteral("Page text 11")));
    EXPECT_FALSE(text.contains(QStringLiteral("--- Page 11 ---")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n... [extracted first 10 of 12 pages]")));
    EXPECT_TRUE(r.sendOriginalFile);

    r = run(writePdf("two.pdf", 2), extractSection);
    EXPECT_TRUE(r.textContent->startsWith(QStringLiteral("[Extract relevant section from this document]\n")));
    EXPECT_FALSE(r.textContent->contains(QStringLiteral("extracted first")));
    r = run(writePdf("plain.pdf", 1), fullDocument);
    EXPECT_TRUE(r.textContent->startsWith(QStringLiteral("\n--- Page 1 ---\nPage text 1")));

    // Blank first pages count as a scan whatever comes later; so does what is no PDF at all.
    for (const QUrl& url : {writePdf("scan.pdf", 11, 10), write("broken.pdf", "not a pdf")}) {
        SCOPED_TRACE(url.toLocalFile().toStdString());
        r = run(url, fullDocument);
        EXPECT_FALSE(r.textContent);
        EXPECT_TRUE(r.sendOriginalFile);
    }
}

} // namespace

TEST_F(T4PreprocessorTest, OnlyRegularFilesAreReadAndNeverMoreThanTheResultHolds) {
    // A FIFO with no writer would block its reader for good: each kind of reader refuses it.
    for (const char* name : {"pipe.txt", "pipe.csv", "pipe.pdf", "pipe.bin"}) {
        SCOPED_TRACE(name);
        const QString path = test::testRoot() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        auto result = std::async(std::launch::async, [&] { return run(QUrl::fromLocalFile(path), fullFile); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked reader go, so the test fails instead of hanging.
            ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
            FAIL() << "the preprocessing waits on a FIFO";
        }
        const T4PreprocessResult r = result.get();
        EXPECT_FALSE(r.textContent);
    }

    // A device and a sparse 3 GiB file under the mixed strategy: no text, or the cut part only.
    EXPECT_FALSE(run(QUrl::fromLocalFile(QStringLiteral("/dev/zero")), mixed, T4SourceType::mixed).textContent);
    const QString huge = test::testRoot() + QStringLiteral("/huge.log");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write("start "));
        ASSERT_TRUE(file.resize(qint64(3) << 30));
    }
    const T4PreprocessResult r = run(QUrl::fromLocalFile(huge), mixed, T4SourceType::mixed);
    ASSERT_TRUE(r.textContent);
    EXPECT_TRUE(r.textContent->startsWith(QStringLiteral("start ")));
    const QString marker = QStringLiteral("\n\n... [truncated at 50KB, full file attached]");
    EXPECT_TRUE(r.textContent->endsWith(marker));
    EXPECT_EQ(r.textContent->size(), T4Preprocessor::kTextCutBytes + marker.size());
    EXPECT_TRUE(r.sendOriginalFile);
}

TEST_F(T4PreprocessorTest, ACancelledBuildStopsEveryRead) {
    CancellationToken token;
    token.cancel();
    QByteArray csv = "id,name\n";
    for (int i = 0; i < 1000; ++i) csv += QByteArray::number(i) + ",n\n";
    for (const auto& [name, bytes, strategy] :
         {std::tuple{"table.csv", csv, fullData}, std::tuple{"table.csv", csv, schemaOnly},
          std::tuple{"notes.txt", QByteArray("notes"), fullFile},
          std::tuple{"notes.txt", QByteArray("notes"), mixed}}) {
        SCOPED_TRACE(name);
        const T4PreprocessResult r =
            T4Preprocessor::preprocess(write(name, bytes), strategy, T4SourceType::file, clock, token);
        EXPECT_FALSE(r.textContent);
    }
}
