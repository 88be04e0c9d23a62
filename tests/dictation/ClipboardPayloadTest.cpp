#include "capture/ClipboardPayload.h"

#include "platform/Pasteboard.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
Pasteboard& pasteboard() { return desktop().pasteboard(); }

QByteArray pngBytes() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QString kPlaceholder = QStringLiteral(
    "/Users/u/Library/Group Containers/group.com.apple.coreservices.useractivityd/shared-pasteboard/items/"
    "A1/Rich.rtf");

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

PasteboardItem typedItem(const QString& type, const QByteArray& data, const QString& text) {
    PasteboardItem item;
    item.setData(type, data);
    item.setString(text);
    return item;
}

QList<QUrl> files(const QStringList& paths) {
    QList<QUrl> out;
    for (const QString& path : paths) out << QUrl::fromLocalFile(path);
    return out;
}

struct ReadCase {
    const char* name;
    QList<PasteboardItem> items;
    bool skipImage;
    ClipboardPayload expected;
};

TEST(ClipboardPayloadTest, ReadsInItsOrderOfChecks) {
    PasteboardItem pngWithFile;
    pngWithFile.setData(PasteboardType::png, pngBytes());
    pngWithFile.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/shot.png").toEncoded());
    PasteboardItem brokenImage = typedItem(PasteboardType::png, "not a png", "caption");

    const QList<ReadCase> cases = {
        {"skipped image gives its file", {pngWithFile}, true, ClipboardPayload::fileURLs(files({"/tmp/shot.png"}))},
        {"undecodable image falls through to text", {brokenImage}, false, ClipboardPayload::plainText("caption")},
        {"placeholder with text gives the text",
         {fileItem(kPlaceholder), textItem("Hello")},
         false,
         ClipboardPayload::plainText("Hello")},
        {"placeholder alone gives none", {fileItem(kPlaceholder)}, false, ClipboardPayload::none()},
        {"placeholder among files with text gives the text",
         {fileItem("/tmp/a.pdf"), fileItem(kPlaceholder), textItem("Hello")},
         false,
         ClipboardPayload::plainText("Hello")},
        {"placeholder among files without text gives the other files",
         {fileItem("/tmp/a.pdf"), fileItem("/x/shared-pasteboard/items/B/Doc.RTFD"), fileItem("/tmp/b.txt")},
         false,
         ClipboardPayload::fileURLs(files({"/tmp/a.pdf", "/tmp/b.txt"}))},
        {"rtf elsewhere stays a file",
         {fileItem("/tmp/Rich.rtf")},
         false,
         ClipboardPayload::fileURLs(files({"/tmp/Rich.rtf"}))},
        {"files win over text",
         {fileItem("/tmp/a.pdf"), textItem("a.pdf")},
         false,
         ClipboardPayload::fileURLs(files({"/tmp/a.pdf"}))},
        {"one web address, trimmed",
         {textItem("  https://example.com/a?b=1\n")},
         false,
         ClipboardPayload::webURL(QUrl("https://example.com/a?b=1"))},
        {"upper-case scheme is text",
         {textItem("HTTPS://example.com")},
         false,
         ClipboardPayload::plainText("HTTPS://example.com")},
        {"two addresses are text",
         {textItem("https://a.com https://b.com")},
         false,
         ClipboardPayload::plainText("https://a.com https://b.com")},
        {"other text, trimmed", {textItem("\t note \n")}, false, ClipboardPayload::plainText("note")},
        {"white space only gives none", {textItem(" \n\t ")}, false, ClipboardPayload::none()},
        {"empty pasteboard gives none", {}, false, ClipboardPayload::none()},
        {"concealed marker gives none",
         {typedItem(PasteboardType::concealed, "", "hunter2")},
         false,
         ClipboardPayload::none()},
        {"transient marker gives none",
         {typedItem(PasteboardType::transient, "", "hunter2")},
         false,
         ClipboardPayload::none()},
        {"password-manager hint gives none",
         {typedItem("x-kde-passwordManagerHint", "secret", "hunter2")},
         false,
         ClipboardPayload::none()},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        desktop().userCopies(c.items);
        EXPECT_EQ(ClipboardPayload::read(pasteboard(), c.skipImage), c.expected);
    }
}

TEST(ClipboardPayloadTest, CopiedImageBecomesANewPngInTheCacheFolder) {
    PasteboardItem item;
    item.setData(PasteboardType::png, pngBytes());
    item.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/shot.png").toEncoded());
    desktop().userCopies({item});
    ASSERT_TRUE(ClipboardPayload::hasImageType(pasteboard()));

    const ClipboardPayload first = ClipboardPayload::read(pasteboard());
    const ClipboardPayload second = ClipboardPayload::read(pasteboard());
    ASSERT_EQ(first.kind, ClipboardPayload::Kind::image);
    ASSERT_EQ(second.kind, ClipboardPayload::Kind::image);
    EXPECT_NE(first.urls, second.urls);
    const QFileInfo file(first.urls.front().toLocalFile());
    EXPECT_EQ(file.absolutePath(), QDir(AppPaths::shared().caches()).absolutePath());
    EXPECT_TRUE(file.fileName().startsWith("paste_"));
    EXPECT_TRUE(file.fileName().endsWith(".png"));
    QImage written(file.filePath());
    EXPECT_EQ(written.size(), QSize(4, 3));
}

TEST(ClipboardPayloadTest, ImageThatCannotBeWrittenFallsThroughToFiles) {
    // A plain file where the cache folder should be: neither folder nor PNG can be made.
    const QString caches = AppPaths::shared().caches();
    QDir(caches).removeRecursively();
    QDir().mkpath(QFileInfo(caches).absolutePath());
    QFile blocker(caches);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    PasteboardItem item;
    item.setData(PasteboardType::png, pngBytes());
    item.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/shot.png").toEncoded());
    desktop().userCopies({item});
    EXPECT_EQ(ClipboardPayload::read(pasteboard()), ClipboardPayload::fileURLs(files({"/tmp/shot.png"})));
}

TEST(ClipboardPayloadTest, UnreadablePasteboardHasNoTypesAndGivesNone) {
    desktop().userCopies({fileItem("/tmp/a.png"), textItem("x")});
    desktop().setPasteboardReadable(false);
    EXPECT_FALSE(ClipboardPayload::hasCapturableType(pasteboard()));
    EXPECT_EQ(ClipboardPayload::read(pasteboard()), ClipboardPayload::none());
}

TEST(ClipboardPayloadTest, CapturableTypesAreImagesFilesAndAddresses) {
    const QList<std::pair<QString, bool>> cases = {
        {PasteboardType::tiff, true}, {"com.compuserve.gif", true},    {PasteboardType::fileURL, true},
        {PasteboardType::url, true},  {PasteboardType::string, false}, {PasteboardType::html, false},
    };
    for (const auto& [type, capturable] : cases) {
        SCOPED_TRACE(type.toStdString());
        PasteboardItem item;
        item.setData(type, "x");
        desktop().userCopies({item});
        EXPECT_EQ(ClipboardPayload::hasCapturableType(pasteboard()), capturable);
    }
}

QUrl writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(test::testRoot()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(path);
}

TEST(ClipboardPayloadTest, SmallTextFiles) {
    const QByteArray twentyThousand = "  " + QByteArray(19998, 'a');
    const QByteArray utf16WithMark = QByteArray("\xFF\xFE", 2) + QByteArray("h\0i\0", 4);
    // Latin-1 "cafés!" is not UTF-8; read as UTF-16 it would be three CJK-looking characters.
    const QByteArray latin1 = "caf\xE9s!";
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"notes.txt", "\n hello \n", QString("hello")},
        {"NOTES.MD", twentyThousand, QString(11998, 'a')},
        {"big.txt", QByteArray(smallTextFileMaxBytes + 1, 'a'), std::nullopt},
        {"limit.txt", QByteArray(smallTextFileMaxBytes, 'a'), QString(smallTextFileMaxCharacters, 'a')},
        {"table.csv", "a,b", std::nullopt},
        {"blank.markdown", " \n ", std::nullopt},
        {"wide.text", utf16WithMark, QString("hi")},
        {"latin.txt", latin1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smallTextFileContents(writeFile(c.name, c.bytes)), c.expected);
    }
    EXPECT_EQ(smallTextFileContents(QUrl::fromLocalFile(QDir(test::testRoot()).filePath("missing.txt"))), std::nullopt);
    EXPECT_FALSE(isSmallFile(QUrl::fromLocalFile(test::testRoot())));
}

// A buffer of the limit's size for a line of text is what a turn's heap keeps afterwards.
TEST(ClipboardPayloadTest, ASmallFileIsReadIntoABufferOfItsOwnSize) {
    for (const qsizetype size : {qsizetype(0), qsizetype(12), qsizetype(40000), qsizetype(smallTextFileMaxBytes)}) {
        SCOPED_TRACE(size);
        const std::optional<QByteArray> bytes = smallFileBytes(writeFile("sized.txt", QByteArray(size, 'a')));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, QByteArray(size, 'a'));
        EXPECT_LE(bytes->capacity(), size + 64);
    }
}

TEST(ClipboardPayloadTest, CutKeepsWholeCharacters) {
    // 11,999 letters, then a flag of two code points: the flag is the 12,000th character.
    const QString text = QString(11999, 'a') + QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA") + "tail";
    EXPECT_EQ(smallTextFileContents(writeFile("flag.txt", text.toUtf8())),
              QString(11999, 'a') + QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"));
}

} // namespace
} // namespace ostrel
