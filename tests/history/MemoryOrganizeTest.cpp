// The organize step of a live turn's memory and the window image sent with it.

#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "history/MemoryOrganizer.h"

#include "account/StateFileWriter.h"
#include "history/MemoryEmbeddingTestSupport.h"
#include "runtime/AppPaths.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/HeldDisk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Item = MemoryPacket::Evidence::Item;

TEST(MemoryOrganizerApps, TerminalsAndEditorsSendNoWindowImage) {
    struct Case {
        std::optional<QString> app;
        bool excluded;
    } cases[] = {
        {QStringLiteral("Visual Studio Code"), true},
        {QStringLiteral("  iTerm2 "), true},
        {QStringLiteral("Terminal   Preview  Edition"), true},
        {QStringLiteral("visual   studio code insiders"), true},
        {QStringLiteral("\u7ec8\u7aef"), true},
        {QStringLiteral("Codex"), false},
        {QStringLiteral("Kittyhawk"), false},
        {QStringLiteral("   "), false},
        {std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryOrganizer::isWindowImageExcludedApp(c.app), c.excluded)
            << c.app.value_or(QStringLiteral("<none>")).toStdString();
}

class MemoryOrganizeTest : public MemoryPipelineTest {
protected:
    void SetUp() override {
        MemoryPipelineTest::SetUp();
        history = std::make_unique<HistoryStore>(ns, nullptr, &writer, &clock());
        item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("hello"), clock().now());
        history->addItem(item);
    }
    void TearDown() override {
        history.reset();
        drainMain();
    }

    void writeImage(const QString& name, qsizetype bytes) {
        QDir().mkpath(history->itemFolder(item.id));
        QFile file(history->itemFolder(item.id) + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'j'));
    }
    MemoryPacket packetWith(QList<std::pair<Item::Provenance, QString>> refs,
                            MemoryPacket::Source::Kind kind = MemoryPacket::Source::Kind::dictaline) const {
        MemoryPacket p = makePacket(QStringLiteral("mem_dl_1"), uuidUpper(item.id));
        p.source.type = kind;
        for (const auto& [provenance, ref] : refs) {
            Item e;
            e.provenance = provenance;
            e.imageRef = ref;
            p.evidence.items << e;
        }
        return p;
    }
    std::optional<QString> image(const MemoryPacket& p) const {
        return await(MemoryOrganizer::windowImageBase64(p, *history));
    }

    // Mirrors the item with organize and lets its task run to the end.
    std::optional<MemoryPacket> organizeAndWait(const std::function<void()>& whileOrganizing = {}) {
        backend->delay = 1s;
        EXPECT_TRUE(history->mirrorDictationToMemory(item, item.text, std::nullopt, std::nullopt, {}, {}, true));
        // The organize step starts once the packet is written.
        EXPECT_TRUE(waitUntil([&] { return history->organizeTasks().size() == 1; }));
        drainMain();
        if (whileOrganizing) whileOrganizing();
        // The database work runs on the pool in real time, which a loaded machine stretches: the
        // clock moves on until the task ends, and only a hang reaches the deadline.
        const QDeadlineTimer deadline(60s);
        while (!deadline.hasExpired()) {
            if (waitUntil([&] { return history->organizeTasks()[0].isFinished(); }, 2ms)) break;
            clock().advance(100ms);
        }
        EXPECT_TRUE(history->organizeTasks()[0].isFinished());
        const QList<MemoryPacket> rows = store.fetchAll(10, 0);
        return rows.isEmpty() ? std::nullopt : std::optional<MemoryPacket>(rows[0]);
    }

    DiskStateFileWriter writer;
    std::unique_ptr<HistoryStore> history;
    HistoryItem item;
};

TEST_F(MemoryOrganizeTest, WindowImageIsTheFirstWindowFrameUpTo3MiB) {
    using P = Item::Provenance;
    writeImage(QStringLiteral("exact.jpg"), MemoryOrganizer::maxWindowImageBytes);
    writeImage(QStringLiteral("over.jpg"), MemoryOrganizer::maxWindowImageBytes + 1);
    writeImage(QStringLiteral("shot.png"), 10);

    const std::optional<QString> exact = image(packetWith({{P::windowFrame, QStringLiteral(" exact.jpg ")}}));
    ASSERT_TRUE(exact);
    EXPECT_EQ(QByteArray::fromBase64(exact->toLatin1()).size(), MemoryOrganizer::maxWindowImageBytes);
    EXPECT_FALSE(image(packetWith({{P::windowFrame, QStringLiteral("over.jpg")}})));
    EXPECT_FALSE(image(packetWith({{P::manualScreenshot, QStringLiteral("shot.png")}})));
    EXPECT_EQ(image(packetWith({{P::windowFrame, QStringLiteral(" ")}, {P::windowFrame, QStringLiteral("shot.png")}})),
              QString::fromLatin1(QByteArray(10, 'j').toBase64()));
    EXPECT_FALSE(image(packetWith({{P::windowFrame, QStringLiteral("missing.jpg")}})));

    MemoryPacket terminal = packetWith({{P::windowFrame, QStringLiteral("shot.png")}});
    terminal.source.app = QStringLiteral("Terminal");
    EXPECT_FALSE(image(terminal));
    terminal.source.type = MemoryPacket::Source::Kind::quickAnswer;
    EXPECT_TRUE(image(terminal)) << "the list holds back dictation only";
    terminal.historyItemID = QStringLiteral("not a uuid");
    EXPECT_FALSE(image(terminal));
}

// A buffer of the limit's size for a small picture is what the heap keeps after the turn.
TEST_F(MemoryOrganizeTest, TheWindowImageIsReadIntoABufferOfItsOwnSize) {
    for (const qsizetype size : {qsizetype(10), qsizetype(6000), qsizetype(300000)}) {
        SCOPED_TRACE(size);
        writeImage(QStringLiteral("frame.jpg"), size);
        const std::optional<QByteArray> bytes = await(MemoryOrganizer::windowImage(
            packetWith({{Item::Provenance::windowFrame, QStringLiteral("frame.jpg")}}), *history));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), size);
        EXPECT_LE(bytes->capacity(), size + 64);
    }
}

// The picture is read off the GUI thread, after the history's writes asked for before it: one
// still held at the disk is read whole once written.
TEST_F(MemoryOrganizeTest, TheWindowImageIsReadOffTheGuiThreadAfterItsWrite) {
    const QByteArray frame(6000, 'f');
    std::optional<QString> read;
    bool done = false;
    {
        HeldDisk disk(history->historyBaseDir());
        history->writeItemFiles(item.id, {{QStringLiteral("held.jpg"), frame, std::nullopt}});
        ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }, 20s));
        [](const HistoryStore* store, MemoryPacket p, std::optional<QString>* out, bool* ended) -> QCoro::Task<void> {
            auto reading = MemoryOrganizer::windowImageBase64(p, *store);
            *out = co_await std::move(reading);
            *ended = true;
        }(history.get(), packetWith({{Item::Provenance::windowFrame, QStringLiteral("held.jpg")}}), &read, &done);
        drainMain();
        EXPECT_FALSE(done) << "read before its write ended";
    }
    ASSERT_TRUE(waitUntil([&] { return done; }, 20s));
    EXPECT_EQ(read, QString::fromLatin1(frame.toBase64()));
}

TEST_F(MemoryOrganizeTest, AStoredReferenceCannotReachOutsideTheItemsFolder) {
    const QString outside = testRoot() + QStringLiteral("/secret.txt");
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret");
    file.close();
    const QString up = QDir(history->itemFolder(item.id)).relativeFilePath(outside);
    ASSERT_TRUE(up.startsWith(QLatin1String("../")));
    for (const QString& ref : {up, QStringLiteral(".."), QStringLiteral("./../") + up})
        EXPECT_FALSE(image(packetWith({{Item::Provenance::windowFrame, ref}}))) << ref.toStdString();
    EXPECT_FALSE(AppPaths::joinInside(QStringLiteral("/a/b"), QStringLiteral("../b2/x")));
    EXPECT_EQ(AppPaths::joinInside(QStringLiteral("/a/b"), QStringLiteral("c/../d.jpg")), QStringLiteral("/a/b/d.jpg"));
}

TEST_F(MemoryOrganizeTest, SuccessStoresTheOutputAndEmbeds) {
    backend->organizerOutput = makeOrganizer();
    const std::optional<MemoryPacket> row = organizeAndWait();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->organizerStatus, MemoryPacket::OrganizerStatus::done);
    EXPECT_EQ(row->organizer, makeOrganizer());
    ASSERT_EQ(backend->organizeCalls.size(), 1);
    EXPECT_FALSE(backend->organizeCalls[0].second);
    EXPECT_EQ(backend->embedCalls.size(), 1);
    EXPECT_TRUE(index.metadata(row->memoryID));
}

TEST_F(MemoryOrganizeTest, AFailureMarksThePacketFailedWithoutEmbedding) {
    backend->organizeError = std::make_exception_ptr(FakeMemoryBackend::serverError(500));
    const std::optional<MemoryPacket> row = organizeAndWait();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->organizerStatus, MemoryPacket::OrganizerStatus::failed);
    EXPECT_FALSE(row->organizer);
    EXPECT_TRUE(backend->embedCalls.isEmpty());
}

TEST_F(MemoryOrganizeTest, WithTheLinkSwitchedOffMeanwhileTheRowStaysButTheMemoryIsEmbedded) {
    const std::optional<MemoryPacket> row =
        organizeAndWait([] { UserDefaults::standard().setBool(MemoryLink::enabledKey, false); });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->organizerStatus, MemoryPacket::OrganizerStatus::pending);
    EXPECT_EQ(backend->embedCalls.size(), 1);
}

TEST_F(MemoryOrganizeTest, AnAccountSwitchMeanwhileStoresAndSendsNothingMore) {
    const std::optional<MemoryPacket> row =
        organizeAndWait([] { CurrentNamespace::shared().set(Namespace::user(kOtherUser)); });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->organizerStatus, MemoryPacket::OrganizerStatus::pending);
    EXPECT_TRUE(backend->embedCalls.isEmpty());
}

} // namespace
} // namespace ostrel::test
