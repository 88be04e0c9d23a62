#include "platform/linux/QtPasteboard.h"

#include "support/runtime/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

class QtPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        test::drainMain();
    }
    QClipboard* clipboard() { return QGuiApplication::clipboard(); }
};

} // namespace

TEST_F(QtPasteboardTest, CountsOtherProgramsChangesAndItsOwnClearsButNotItsWritesAfterAClear) {
    QtPasteboard pb;
    const qint64 start = pb.changeCount();

    const qint64 cleared = pb.clearContents();
    EXPECT_EQ(cleared, start + 1);
    PasteboardItem item;
    item.setString("from us");
    ASSERT_TRUE(pb.writeItems({item}));
    test::drainMain();
    EXPECT_EQ(pb.changeCount(), cleared);
    EXPECT_EQ(pb.lastOwnChangeCount(), cleared);
    EXPECT_EQ(clipboard()->text(), "from us");
    EXPECT_EQ(pb.string(), "from us");

    clipboard()->setText("from someone else");
    ASSERT_TRUE(test::waitUntil([&] { return pb.changeCount() == cleared + 1; }));
    EXPECT_EQ(pb.lastOwnChangeCount(), cleared);
    EXPECT_EQ(pb.types(), QStringList{PasteboardType::string});
    EXPECT_EQ(pb.string(), "from someone else");

    // Clearing empties what others see.
    pb.clearContents();
    EXPECT_TRUE(clipboard()->text().isEmpty());
    EXPECT_EQ(pb.itemTypes()->size(), 0);
}

TEST_F(QtPasteboardTest, MapsTypesMarksConcealedItemsAndHandsPromisedDataOverOnlyWhenRead) {
    QtPasteboard pb;
    int requests = 0;
    PasteboardItem item;
    item.setString("secret-ish");
    item.setData(PasteboardType::concealed, {});
    item.setDataProvider({PasteboardType::png}, [&](const QString&) -> std::optional<QByteArray> {
        ++requests;
        return QByteArray("png");
    });
    pb.clearContents();
    ASSERT_TRUE(pb.writeItems({item}));

    const QMimeData* mime = clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->formats().contains("text/plain"));
    EXPECT_TRUE(mime->formats().contains("image/png"));
    EXPECT_EQ(mime->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(mime->data("image/png"), QByteArray("png"));
    EXPECT_EQ(mime->data("image/png"), QByteArray("png"));
    EXPECT_EQ(requests, 1);

    for (const auto& [type, mimeType] :
         {std::pair{PasteboardType::string, "text/plain"}, std::pair{PasteboardType::fileURL, "text/uri-list"},
          std::pair{PasteboardType::concealed, "x-kde-passwordManagerHint"},
          std::pair{QStringLiteral("com.example.custom"), "com.example.custom"}}) {
        EXPECT_EQ(QtPasteboard::mimeType(type), mimeType);
        EXPECT_EQ(QtPasteboard::pasteboardType(mimeType), type);
    }
    EXPECT_EQ(QtPasteboard::pasteboardType("text/plain;charset=utf-8"), PasteboardType::string);
}

TEST_F(QtPasteboardTest, FileURLsOfSeveralItemsShareTheClipboardAndComeBackAsItems) {
    QtPasteboard pb;
    pb.clearContents();
    PasteboardItem a, b;
    a.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/a.png").toEncoded());
    b.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/b c.txt").toEncoded());
    ASSERT_TRUE(pb.writeItems({a, b}));
    EXPECT_EQ(clipboard()->mimeData()->urls(),
              (QList<QUrl>{QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b c.txt")}));

    // The same from another program: one item per file.
    auto* mime = new QMimeData;
    mime->setUrls(
        {QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b c.txt"), QUrl("https://example.com/")});
    clipboard()->setMimeData(mime);
    test::drainMain();
    EXPECT_EQ(pb.itemTypes()->size(), 3);
    EXPECT_EQ(pb.fileURLs(), (QList<QUrl>{QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b c.txt")}));
}
