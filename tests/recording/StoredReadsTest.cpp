// The files the history keeps, read back against what may stand in their place. A link in place
// of a folder of the history, or of a materials folder, to another user's folder or to one of the
// user's own, leads nothing in: nothing behind it becomes this user's history, nor is sent,
// exported, set aside or loaded. A FIFO or a file over its bound in place of a stored file is
// refused at once, and said in the log, while the GUI thread goes on. So is a link, FIFO or
// oversize file in place of a screenshot, wherever the screenshot is read.

#include "TranscriptTurnTestSupport.h"

#include "backend/ScreenshotTextRecognizer.h"
#include "dictation/DictalineCaptureGeometry.h"
#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "promptbuilder/T4Preprocessor.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetPanel.h"

#include <QBuffer>
#include <QDirIterator>
#include <QJsonArray>
#include <QPainter>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const QUuid kDictation = QUuid::fromString(QStringLiteral("0A0B0C0D-1111-4222-8333-444455556666"));
const QUuid kAnswer = QUuid::fromString(QStringLiteral("0A0B0C0D-1111-4222-8333-777788889999"));
const QByteArray kAudio = QByteArray("RIFF") + QByteArray(4000, 'a');

void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every item below `folder` with its bytes, to tell that nothing there was touched.
QStringList listing(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const bool regular = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly);
        out << path + u':' + (regular ? QString::fromLatin1(file.readAll().toBase64()) : QStringLiteral("-"));
    }
    out.sort();
    return out;
}

void chownTree(const QString& folder) {
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
}

HistoryItem dictation() {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("said"),
                                         QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    item.id = kDictation;
    item.audioFilePath = QStringLiteral("audio.wav");
    item.transcriptStatus = TranscriptHistoryStatus::failed;
    return item;
}

HistoryItem answer() {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("what is this?"),
                                         QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC));
    item.id = kAnswer;
    item.answer = QStringLiteral("old answer");
    item.audioFilePath = QStringLiteral("audio.wav");
    item.roiImagePath = QStringLiteral("roi.jpg");
    QuickAnswerContextEnvelope envelope;
    QuickAnswerEvidenceItem shot{QStringLiteral("e1"), QStringLiteral("manual_screenshot")};
    shot.imageFilename = QStringLiteral("shot.png");
    envelope.evidenceItems = QList<QuickAnswerEvidenceItem>{shot};
    item.quickAnswerContextEnvelope = envelope;
    return item;
}

void writeIndex(const QString& historyFolder) {
    put(historyFolder + QStringLiteral("/index.json"),
        QJsonDocument(QJsonArray{answer().toJson(), dictation().toJson()}).toJson());
}

// What an item's folder keeps: its recording, prompt materials, refine context and screenshots.
void fillItemFolder(const QString& folder) {
    put(folder + QStringLiteral("/audio.wav"), kAudio);
    put(folder + QStringLiteral("/materials.json"),
        R"([{"id": "m1", "emoji": "", "name": "notes.txt", "strategy": "Full File", "strategies": []}])");
    put(folder + QStringLiteral("/refine_context.json"),
        R"({"sessionId": "s-1", "timeline": [], "availableResources": []})");
    put(folder + QStringLiteral("/roi.jpg"), "ROI");
    put(folder + QStringLiteral("/shot.png"), "SHOT");
}

// Writes into a FIFO 2 s after it is made, once a reader has it open: a read that waits on the FIFO
// is held until then, and reads what it wrote. Never comes when the test is over first.
class LateWriter {
public:
    explicit LateWriter(const QString& fifo) {
        thread_ = std::thread([this, name = QFile::encodeName(fifo)] {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, 2s, [this] { return stop_; })) return;
            came_ = true;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                struct stat st {};
                if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) { // set aside meanwhile
                    ::close(fd);
                    return;
                }
                if (fd >= 0) {
                    const ssize_t written = ::write(fd, kAudio.constData(), size_t(kAudio.size()));
                    (void)written;
                    ::close(fd);
                    return;
                }
                stopped_.wait_for(lock, 1ms);
            }
        });
    }
    ~LateWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    bool came() const { return came_; }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> came_{false};
    std::thread thread_;
};

class StoredReadsTest : public TranscriptBackendFixture {
public:
    void SetUp() override {
        TranscriptBackendFixture::SetUp();
        manager->testSaveLocationChooser = [this](const QString&) -> std::optional<QString> {
            ++exportsAsked;
            return dir.filePath(QStringLiteral("exported.wav"));
        };
        // A re-answer goes on with what it could read.
        backend.setHandler([this](const FakeBackend::Request&) -> std::optional<FakeBackend::Reply> {
            return FakeBackend::Reply::eventStream({{"event: done\ndata: {}\n\n", 0ms}});
        });
    }
    void TearDown() override {
        manager->testHistoryStoreOverride = store;
        history.reset();
        TranscriptBackendFixture::TearDown();
    }

    // A fresh set of the program's folders; the signed-out install's history is in them.
    void freshRoot() {
        root = dir.filePath(QStringLiteral("root-%1").arg(++roots));
        AppPaths::setTestRoot(root);
    }
    QString namespaceFolder() const { return root + QStringLiteral("/data/Ostrel/namespaces/pre-login-install"); }
    QString historyFolder() const { return namespaceFolder() + QStringLiteral("/history"); }
    QString itemFolder(const QUuid& id) const { return historyFolder() + u'/' + uuidUpper(id); }
    void openHistory() {
        history =
            std::make_shared<HistoryStore>(Namespace::preLoginInstall(), nullptr, nullptr, clock.get(), defaults.get());
        manager->testHistoryStoreOverride = history;
    }
    int refusals(const QString& file = {}) {
        int n = 0;
        for (const QJsonObject& record : logs->records())
            if (record.value("event").toString() == "stored_file_refused" &&
                (file.isEmpty() || record.value("file").toString().endsWith(file)))
                ++n;
        return n;
    }
    QString shownHint() {
        const std::optional<QString> hint = widgets.hintText();
        advance(3.1); // gone before the next
        return hint.value_or(QString());
    }

    QString root;
    int roots = 0;
    int exportsAsked = 0;
    std::shared_ptr<HistoryStore> history;
    static QString recordingGone() { return Loc::shared().t(QStringLiteral("history.recordingGone")); }
    static QString exportFailed() { return Loc::shared().t(QStringLiteral("hint.exportFailed")); }
};

TEST_F(StoredReadsTest, NothingBehindALinkInPlaceOfAHistoryFolderIsLoadedSentOrExported) {
    const struct Case {
        const char* folder;
        QString (*linked)(const StoredReadsTest&);
        // Where what the link leads to keeps the index, and each item's folder.
        const char* index;
        const char* items;
    } cases[] = {
        {"the namespace folder", [](const StoredReadsTest& t) { return t.namespaceFolder(); }, "/history", "/history/"},
        {"history", [](const StoredReadsTest& t) { return t.historyFolder(); }, "", "/"},
        {"the item folders", [](const StoredReadsTest& t) { return t.itemFolder(kDictation); }, nullptr, ""},
    };
    const bool asRoot = ::geteuid() == 0;
    for (const Case& c : cases) {
        for (const bool ofAnother : {false, true}) {
            if (ofAnother && !asRoot) continue;
            SCOPED_TRACE(std::string(c.folder) + (ofAnother ? " to another user's folder" : " to the user's own"));
            freshRoot();
            const QString linked = c.linked(*this);
            const QString elsewhere = root + QStringLiteral("/elsewhere");
            // Behind the link: a history of its own, its items' files and all.
            QStringList links{linked};
            if (c.index) {
                writeIndex(elsewhere + QLatin1String(c.index));
                for (const QUuid& id : {kDictation, kAnswer})
                    fillItemFolder(elsewhere + QLatin1String(c.items) + uuidUpper(id));
            } else {
                writeIndex(historyFolder());
                links = {itemFolder(kDictation), itemFolder(kAnswer)};
                for (const QUuid& id : {kDictation, kAnswer}) fillItemFolder(elsewhere + u'/' + uuidUpper(id));
            }
            ASSERT_TRUE(QDir().mkpath(QFileInfo(linked).path()));
            if (ofAnother) chownTree(elsewhere);
            for (const QString& link : links)
                ASSERT_TRUE(QFile::link(c.index ? elsewhere : elsewhere + u'/' + QFileInfo(link).fileName(), link));
            const QStringList before = listing(elsewhere);
            const int refusedBefore = refusals();

            // The other folder's items do not become this user's history.
            openHistory();
            EXPECT_EQ(history->items.get().size(), c.index ? 0 : 2);
            // Items this run knows all the same: their files are still not read through the link.
            history->items.set({answer(), dictation()});
            EXPECT_TRUE(readDone(manager->retryTranscriptItem(kDictation)));
            EXPECT_EQ(shownHint(), recordingGone());
            EXPECT_TRUE(readDone(manager->exportRecording(dictation(), history.get())));
            EXPECT_EQ(shownHint(), exportFailed());
            EXPECT_EQ(exportsAsked, 0);
            EXPECT_TRUE(await(history->loadPromptMaterials(kDictation)).isEmpty());
            EXPECT_FALSE(await(history->loadRefineContext(kDictation)));
            EXPECT_FALSE(RecordingStateManager::quickAnswerChips(answer(), history.get()).first().imageBase64);
            // A re-answer asks with the question alone: no screenshot behind the link goes with it.
            const qsizetype asked = backend.requests().size();
            EXPECT_TRUE(readDone(manager->reanswerQuickAnswerItem(kAnswer, std::nullopt)));
            ASSERT_TRUE(runUntil([&] { return backend.requests().size() == asked + 1; }));
            EXPECT_EQ(backend.requests().last().json().value("images").toArray(), QJsonArray());
            for (const FakeBackend::Request& request : backend.requests())
                EXPECT_FALSE(request.body.contains(kAudio.toBase64())) << "a recording behind a link was sent";

            history.reset(); // after its writes
            manager->testHistoryStoreOverride = store;
            drainMain();
            EXPECT_EQ(listing(elsewhere), before) << "something behind the link was changed";
            for (const QString& link : links) EXPECT_TRUE(QFileInfo(link).isSymLink());
            EXPECT_GT(refusals(), refusedBefore) << "no read said it was refused";
        }
    }
    if (!asRoot) GTEST_SKIP() << "only root can give a folder to another user; the user's own links were checked";
}

TEST_F(StoredReadsTest, NothingBehindALinkInPlaceOfAMaterialsFolderIsSentOrRead) {
    const bool asRoot = ::geteuid() == 0;
    for (const bool ofAnother : {false, true}) {
        if (ofAnother && !asRoot) continue;
        SCOPED_TRACE(ofAnother ? "to another user's folder" : "to the user's own");
        freshRoot();
        const AppPaths& paths = AppPaths::shared();
        const QString live = paths.caches() + QStringLiteral("/dictaline-materials");
        const QString prompt = paths.caches() + QStringLiteral("/materials");
        const QString elsewhere = root + QStringLiteral("/elsewhere");
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/live")));
        ASSERT_TRUE(image.save(elsewhere + QStringLiteral("/live/live_image.png"), "PNG"));
        put(elsewhere + QStringLiteral("/prompt/notes.txt"), "their notes");
        if (ofAnother) chownTree(elsewhere);
        ASSERT_TRUE(QDir().mkpath(paths.caches()));
        ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/live"), live));
        ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/prompt"), prompt));

        // A screenshot of the turn named in the live materials folder is not sent with the question.
        const DLMaterial shot{QUuid::createUuid(), 1.0, std::nullopt,
                              DLMaterialType::screenshot(live + QStringLiteral("/live_image.png"))};
        manager->materialSession.dictalineSessionCoordinator.beginSession(QStringLiteral("s"));
        manager->materialSession.dictalineSessionCoordinator.commitMaterial(shot, QStringLiteral("s"));
        manager->qaTurn.qaTurnDictalineMaterialStartIndex = 0;
        EXPECT_TRUE(manager->collectQuickAnswerTurnMaterials(QAContext()).screenshots.isEmpty());
        // A prompt material named in the prompt builder's copies is not read into the prompt.
        const T4PreprocessResult read = T4Preprocessor::preprocess(
            QUrl::fromLocalFile(prompt + QStringLiteral("/notes.txt")), T4Strategy::fullFile, T4SourceType::file);
        EXPECT_FALSE(read.textContent);
        manager->materialSession.dictalineSessionCoordinator.endSession(QStringLiteral("s"));
    }
    if (!asRoot) GTEST_SKIP() << "only root can give a folder to another user; the user's own links were checked";
}

// In place of each stored file: a FIFO nobody writes to for 2 s, then a file just over its
// bound. Each read is refused at once: the call returns and its outcome comes in through the
// event loop before the FIFO's writer does, within a second.
TEST_F(StoredReadsTest, AFifoOrAFileOverItsBoundInAStoredFilesPlaceIsRefusedAtOnce) {
    const struct File {
        const char* name;
        qint64 bound;
        bool inItemFolder;
    } files[] = {
        {"index.json", HistoryStore::kMaxIndexBytes, false},
        {"materials.json", HistoryStore::kMaxItemRecordBytes, true},
        {"refine_context.json", HistoryStore::kMaxItemRecordBytes, true},
        {"audio.wav", HistoryStore::kMaxRecordingBytes, true},
    };
    for (const File& f : files) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (fifo ? ": a FIFO" : ": over its bound"));
            freshRoot();
            writeIndex(historyFolder());
            fillItemFolder(itemFolder(kDictation));
            const QString name = QString::fromLatin1(f.name);
            const QString path = (f.inItemFolder ? itemFolder(kDictation) : historyFolder()) + u'/' + name;
            ASSERT_TRUE(QFile::remove(path));
            std::optional<LateWriter> writer;
            if (fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                writer.emplace(path);
            } else {
                QFile big(path); // sparse: no disk is taken
                ASSERT_TRUE(big.open(QIODevice::WriteOnly));
                ASSERT_TRUE(big.resize(f.bound + 1));
            }
            const bool late = fifo;
            const auto beforeTheWriter = [&] { return !late || !writer->came(); };

            openHistory();
            EXPECT_TRUE(beforeTheWriter());
            if (!f.inItemFolder) {
                EXPECT_TRUE(history->items.get().isEmpty());
                // What stood there is kept aside before the first save writes a new index.
                history->addItem(dictation());
                EXPECT_TRUE(history->saveIndex());
                if (!fifo) {
                    const QStringList aside =
                        QDir(historyFolder()).entryList({name + QStringLiteral(".corrupt-*")}, QDir::Files);
                    ASSERT_EQ(aside.size(), 1);
                    EXPECT_EQ(QFileInfo(historyFolder() + u'/' + aside.first()).size(), f.bound + 1);
                }
            } else if (name == QLatin1String("audio.wav")) {
                const std::optional<TaskHandle<void>> retry = manager->retryTranscriptItem(kDictation);
                ASSERT_TRUE(retry);
                EXPECT_TRUE(waitUntil([&] { return retry->isFinished(); }, 1000ms));
                EXPECT_TRUE(beforeTheWriter());
                EXPECT_EQ(shownHint(), recordingGone());
                const TaskHandle<void> exported = manager->exportRecording(dictation(), history.get());
                EXPECT_TRUE(waitUntil([&] { return exported.isFinished(); }, 1000ms));
                EXPECT_TRUE(beforeTheWriter());
                EXPECT_EQ(shownHint(), exportFailed());
                EXPECT_EQ(exportsAsked, 0);
                EXPECT_TRUE(backend.requests().isEmpty());
            } else if (name == QLatin1String("materials.json")) {
                EXPECT_TRUE(await(history->loadPromptMaterials(kDictation), 1000ms).isEmpty());
                EXPECT_TRUE(beforeTheWriter());
            } else {
                EXPECT_FALSE(await(history->loadRefineContext(kDictation), 1000ms));
                EXPECT_TRUE(beforeTheWriter());
            }
            // A FIFO in the index's place is set aside unread, as before; every other is refused.
            if (f.inItemFolder || !fifo) {
                EXPECT_GE(refusals(name), 1);
            }
            history.reset();
            manager->testHistoryStoreOverride = store;
        }
    }
}

// A screenshot the program keeps is read through no link and within bounds wherever it is read:
// for the transcript card's pictures, its pixel size and its text. What stands in its place or
// its folder's (a link to a picture elsewhere, a FIFO with no writer, a file over the bound) is
// refused at once, and said in the log, and nothing behind a link is read; the file itself is.
TEST_F(StoredReadsTest, EveryReadOfAStoredScreenshotRefusesWhatStandsInItsPlace) {
    QImage picture(640, 160, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        QFont font;
        font.setPixelSize(64);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Invoice 42"));
    }
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    }
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(AtomicFileWriter::tryWrite(elsewhere + QStringLiteral("/shot.png"), png) == std::nullopt);

    const struct {
        const char* name;
        std::function<bool(const QString& folder, const QString& file)> make;
        bool read;
    } places[] = {
        {"the file", [&](const QString&, const QString& file) { return !AtomicFileWriter::tryWrite(file, png); }, true},
        {"a link in its place",
         [&](const QString&, const QString& file) {
             return QFile::link(elsewhere + QStringLiteral("/shot.png"), file);
         },
         false},
        {"a link in its folder's place",
         [&](const QString& folder, const QString&) {
             return QDir(folder).removeRecursively() && QFile::link(elsewhere, folder);
         },
         false},
        {"a FIFO", [](const QString&, const QString& file) { return ::mkfifo(QFile::encodeName(file), 0600) == 0; },
         false},
        {"a file over the bound",
         [&](const QString&, const QString& file) {
             QFile big(file);
             return big.open(QIODevice::WriteOnly) && big.write(png) == png.size() &&
                    big.resize(kMaxStoredImageBytes + 1);
         },
         false},
    };
    int turn = 0;
    const struct {
        const char* name;
        std::function<bool(const QString& file)> reads;
    } reads[] = {
        {"the transcript card's pictures",
         [&](const QString& file) {
             DictalinePreparedTurnResult result;
             result.displayText = QStringLiteral("card %1").arg(++turn);
             result.materials = {DLMaterial{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(file)}};
             result.serializedMaterials = SerializedDLMaterial::make(result.materials);
             manager->showTranscriptFallbackWidget(result);
             WidgetPanel* panel = widgets.resultWindow(QStringLiteral("transcript:") + result.displayText);
             const auto* view = panel ? panel->findChild<TranscriptWidgetView*>() : nullptr;
             EXPECT_TRUE(view);
             EXPECT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(20)));
             test::drainMain();
             return view && view->content().materialImageAttachments.size() == 1 &&
                    view->content().materialImages.size() == 1;
         }},
        {"its pixel size", [](const QString& file) { return screenshotPixelSize(file) == QSizeF(640, 160); }},
        {"its text",
         [](const QString& file) {
             return ScreenshotTextRecognizer().recognizeTextBlocking(file).contains(QStringLiteral("Invoice"));
         }},
    };
    for (const auto& place : places) {
        for (const auto& read : reads) {
            SCOPED_TRACE(std::string(place.name) + ", " + read.name);
            // Inside the program's own folders, where no link is followed, as the screenshots are.
            freshRoot();
            const QString folder = AppPaths::shared().caches() + QStringLiteral("/shots");
            ASSERT_TRUE(QDir().mkpath(folder));
            const int refusedBefore = refusals(QStringLiteral("shot.png"));
            const QString file = folder + QStringLiteral("/shot.png");
            ASSERT_TRUE(place.make(folder, file));
            // A reader that waits on the FIFO is let go after a generous while, and fails. Only a
            // FIFO can hold a read up: any other read takes what it takes (the text of a picture,
            // recognised under a sanitizer on a busy machine, can take longer than that while).
            struct stat placed {};
            const bool fifo = ::lstat(QFile::encodeName(file).constData(), &placed) == 0 && S_ISFIFO(placed.st_mode);
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false, released = false;
            std::thread release([&] {
                if (!fifo) return;
                std::unique_lock lock(mutex);
                if (finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
                released = true;
                // Each open the reader tries again gets an end of file.
                do {
                    const int fd = ::open(QFile::encodeName(file), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) ::close(fd);
                } while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }));
            });
            const bool got = read.reads(file);
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            finished.notify_all();
            release.join();
            EXPECT_FALSE(released) << "the read waited on what stands in the file's place";
            EXPECT_EQ(got, place.read);
            EXPECT_EQ(refusals(QStringLiteral("shot.png")) > refusedBefore, !place.read);
            widgets.closeAllResultWindows();
        }
    }
}

} // namespace
} // namespace ostrel::test
