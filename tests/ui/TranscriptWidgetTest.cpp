// The transcript widget: the transcript it shows and copies, its draft, the recording it offers
// to download, the copied look, and its materials section with the previews it opens.

#include "UiTestSupport.h"

#include "account/NamespaceCoordinator.h"
#include "history/HistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/AppPaths.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"
#include "support/ui/FakeSavePanel.h"
#include "ui/answers/QAImagePreview.h"
#include "ui/parts/NativeDragWrapper.h"
#include "ui/parts/PillButton.h"
#include "ui/parts/WrappedText.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/TranscriptTextPreview.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetParts.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Kind = SerializedDLMaterial::Kind;
using CopyTarget = TranscriptWidgetView::CopyTarget;

SerializedDLMaterial material(Kind kind, std::optional<QString> text = std::nullopt,
                              std::optional<QString> source = std::nullopt,
                              std::optional<QString> filePath = std::nullopt) {
    SerializedDLMaterial m;
    m.kind = kind;
    m.text = std::move(text);
    m.source = std::move(source);
    m.filePath = std::move(filePath);
    return m;
}
SerializedDLMaterial selection(const QString& text, std::optional<QString> source = std::nullopt) {
    return material(Kind::selectedText, text, std::move(source));
}
SerializedDLMaterial screenshot() { return material(Kind::screenshot, std::nullopt, std::nullopt, u"/tmp/s.png"_s); }
SerializedDLMaterial fileReference(const QString& path) {
    return material(Kind::fileReference, std::nullopt, std::nullopt, path);
}

// A context whose history is a given store.
class HistoryContext final : public ActiveContext {
public:
    explicit HistoryContext(std::shared_ptr<HistoryStore> store) : ActiveContext(store->ns(), 3, u"history"_s) {
        history_ = std::move(store);
    }
};

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOut(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

// The visible button of that name (a replaced bar waits hidden for its deletion).
PillButton* button(const QWidget* view, const QString& name) {
    for (PillButton* b : view->findChildren<PillButton*>(name))
        if (b->isVisibleTo(view)) return b;
    return nullptr;
}

QString pasteboardText() { return Platform::shared().pasteboard().string().value_or(u"<none>"_s); }

void press(QWidget* w, QPointF from, QPointF to) {
    QMouseEvent down(QEvent::MouseButtonPress, from, w->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

// ---- What the transcript shows ----

TEST(TranscriptWidgetText, DisplayTranscriptDropsTheTurnsMarkersAndEchoedSelections) {
    const QString twoLines = u"first line\nsecond line"_s;
    const struct {
        const char* name;
        QString original;
        QList<SerializedDLMaterial> materials;
        QString expected;
    } cases[] = {
        {"one image marker", u"Send it.\n\n[Captured 1 image]"_s, {screenshot()}, u"Send it."_s},
        {"two images", u"Send it.\n\n[Captured 2 images]"_s, {screenshot(), material(Kind::imageFile)}, u"Send it."_s},
        {"count differs", u"Send it.\n\n[Captured 2 images]"_s, {screenshot()}, u"Send it.\n\n[Captured 2 images]"_s},
        {"single line feed", u"Send it.\n[Captured 1 image]"_s, {screenshot()}, u"Send it.\n[Captured 1 image]"_s},
        {"chinese marker alone", u"[已捕获 1 张图片]"_s, {screenshot()}, QString()},
        {"files only leave the ending",
         u"Send it.\n\n[Captured 1 image]"_s,
         {fileReference(u"/a/b.txt"_s)},
         u"Send it.\n\n[Captured 1 image]"_s},
        {"echo after a line feed", u"Look at this\nquoted words"_s, {selection(u"quoted words"_s)}, u"Look at this"_s},
        {"echo after a blank stays",
         u"Look at this quoted words"_s,
         {selection(u"quoted words"_s)},
         u"Look at this quoted words"_s},
        {"echo after CRLF",
         u"Look at this\r\n\r\nquoted words\r\n"_s,
         {selection(u" quoted words "_s)},
         u"Look at this"_s},
        {"longest selection first",
         u"Compare\n"_s + twoLines,
         {selection(u"second line"_s), selection(twoLines)},
         u"Compare"_s},
        {"two echoes in a row",
         u"Both of these\nalpha\nbeta"_s,
         {selection(u"alpha"_s), selection(u"beta"_s)},
         u"Both of these"_s},
        {"marker then echo", u"Here\nquote\n\n[Captured 1 image]"_s, {screenshot(), selection(u"quote"_s)}, u"Here"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptWidgetView::displayTranscript(c.original, c.materials), c.expected);
    }
}

TEST(TranscriptWidgetText, DraftCleanUpCutsOnlyATrailingBlockOfAbsolutePaths) {
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"Note\n\n[Image]\n/tmp/a.png"_s, u"Note"_s},
        {u"Note\n\n[Images]\n/tmp/a.png\n/tmp/b.png\n"_s, u"Note"_s},
        {u"Note\n\n[Image]\nrelative.png"_s, u"Note\n\n[Image]\nrelative.png"_s},
        {u"Note\n\n[Image]\n"_s, u"Note\n\n[Image]\n"_s},
        {u"[Image]"_s, QString()},
        {u"[Images]"_s, QString()},
        {u"[Image] "_s, u"[Image] "_s},
        // The last marker decides.
        {u"A\n\n[Image]\n/x\n\n[Image]\nnot a path"_s, u"A\n\n[Image]\n/x\n\n[Image]\nnot a path"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptWidgetView::draftCleanup(c.text), c.expected) << c.text.toStdString();
}

TEST(TranscriptWidgetText, DraftTextIsTheFirstCandidateThatAddsSomething) {
    const Loc& loc = Loc::shared();
    const QList<SerializedDLMaterial> none;
    const QList<SerializedDLMaterial> rich = {selection(u" quoted "_s), fileReference(u"  /docs/plan.pdf \n"_s),
                                              fileReference(u"   "_s)};
    const auto draft = [&](const std::optional<QString>& full, const QList<SerializedDLMaterial>& materials) {
        const QString display = TranscriptWidgetView::displayTranscript(u"Said"_s, materials);
        return TranscriptWidgetView::draftText(full, TranscriptWidgetView::composedDraft(display, materials, loc),
                                               display);
    };
    EXPECT_EQ(draft(std::nullopt, none), std::nullopt);
    EXPECT_EQ(draft(u"Said\n\n[Image]\n/tmp/a.png"_s, none), std::nullopt); // equals the transcript once cleaned
    EXPECT_EQ(draft(u"Said\n\n[Image]\n/tmp/a.png"_s, rich), u"Said\n\nquoted\n\nplan.pdf"_s);
    EXPECT_EQ(draft(u"Said, in full"_s, rich), u"Said, in full"_s);
    // Without a transcript the parts stand alone.
    EXPECT_EQ(TranscriptWidgetView::composedDraft(QString(), rich, loc), u"quoted\n\nplan.pdf"_s);
    // A blank path is no file; a folder path is named "File".
    const auto files = TranscriptWidgetView::fileItems({fileReference(u" \n"_s), fileReference(u"/docs/"_s)}, loc);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].name, u"File"_s);
}

TEST(TranscriptWidgetText, TheRecordingIsJoinedOnlyAsABareNameInsideTheItemsFolder) {
    const QString folder = u"/data/history/ITEM"_s;
    EXPECT_EQ(TranscriptWidgetView::containedRecordingPath(folder, u"audio.wav"_s), u"/data/history/ITEM/audio.wav"_s);
    for (const QString& name : {u"../other/audio.wav"_s, u"/etc/passwd"_s, u"sub/audio.wav"_s, u".."_s, QString()})
        EXPECT_EQ(TranscriptWidgetView::containedRecordingPath(folder, name), std::nullopt) << name.toStdString();
    EXPECT_EQ(TranscriptWidgetView::containedRecordingPath(folder, std::nullopt), std::nullopt);
}

// ---- The widget with its history ----

class TranscriptWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        Loc::shared().language = Loc::kEnglish;
        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            return signedOut(generation);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [] { return noSession(); };
        d.hasEverLoggedInProvider = [] { return false; };
        d.currentUserProvider = [] { return std::optional<AuthUser>(); };
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        test::drainMain();
        store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()));
        coordinator->currentContext.set(std::make_shared<HistoryContext>(store));
        savePanel = std::make_shared<test::FakeSavePanel>();
        ServiceRegistry::instance().install<SavePanel>(savePanel);
    }
    void TearDown() override {
        hosted.clear();
        QAImagePreview::close();
        TranscriptTextPreview::dismiss();
        test::drainMain();
        coordinator.reset();
    }

    // A stored item with a recording named `audio` holding `bytes`.
    QUuid storeItem(const QString& audio, const QByteArray& bytes = "RIFF") {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, u"Said"_s, Clock::shared().now());
        item.audioFilePath = audio;
        QDir().mkpath(store->itemFolder(item.id));
        QFile file(store->itemFolder(item.id) + u"/"_s + audio);
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        QList<HistoryItem> items = store->items.get();
        items.prepend(item);
        store->items.set(items);
        return item.id;
    }

    void setAudio(const QUuid& id, std::optional<QString> name) {
        QList<HistoryItem> items = store->items.get();
        for (HistoryItem& item : items)
            if (item.id == id) item.audioFilePath = name;
        store->items.set(items);
    }

    TranscriptWidgetView* show(TranscriptWidgetView::Content content) {
        content.coordinator = coordinator.get();
        auto* view = new TranscriptWidgetView(std::move(content));
        hosted.push_back(std::make_unique<test::HostedView>(view, QSize(560, 520)));
        return view;
    }

    QTemporaryDir dir;
    std::unique_ptr<NamespaceCoordinator> coordinator;
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<test::FakeSavePanel> savePanel;
    std::vector<std::unique_ptr<test::HostedView>> hosted;
};

TEST_F(TranscriptWidgetTest, TheBarOffersDownloadAndRetryOnlyForAReadableContainedRecording) {
    const QUuid kept = storeItem(u"audio.wav"_s);
    const QUuid escaping = storeItem(u"audio.wav"_s);
    // The file exists beside the item's folder, reached through "..".
    QFile::copy(store->itemFolder(escaping) + u"/audio.wav"_s, store->historyBaseDir() + u"/audio.wav"_s);
    setAudio(escaping, u"../audio.wav"_s);
    const QUuid deleted = storeItem(u"gone.wav"_s);
    QFile::remove(store->itemFolder(deleted) + u"/gone.wav"_s);
    const struct {
        const char* name;
        std::optional<QUuid> item;
        bool retry;
        bool download;
        bool retryShown;
    } cases[] = {
        {"kept recording", kept, true, true, true},
        {"no retry action", kept, false, true, false},
        {"no history item", std::nullopt, true, false, false},
        {"name leaving the folder", escaping, true, false, false},
        {"deleted recording", deleted, true, false, false},
        {"unknown item", QUuid::createUuid(), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptWidgetView::Content content;
        content.original = u"Said"_s;
        content.itemId = c.item;
        if (c.retry) content.onRetry = [] {};
        TranscriptWidgetView* view = show(content);
        test::drainMain();   // the look for the file goes onto the store's queue
        store->flushIndex(); // past it
        test::drainMain();
        EXPECT_EQ(view->isRecordingAvailable(), c.download);
        EXPECT_EQ(button(view, u"downloadAudio"_s) != nullptr, c.download);
        EXPECT_EQ(button(view, u"retry"_s) != nullptr, c.retryShown);
        EXPECT_TRUE(button(view, u"copyText"_s));
        EXPECT_FALSE(button(view, u"copyDraft"_s));
    }
}

// A fresh turn's widget opens while the history still writes the recording: the bar offers it
// from the history's record, without looking for the file on the GUI thread.
TEST_F(TranscriptWidgetTest, AFreshTurnsRecordingIsOfferedWhileTheHistoryStillWritesIt) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, u"Said"_s, Clock::shared().now());
    item.audioFilePath = u"audio.wav"_s;
    const QByteArray recording(4096, 'w');
    test::HeldDisk disk(store->historyBaseDir());
    store->addItem(item);
    store->writeItemFiles(item.id, {{u"audio.wav"_s, recording, std::nullopt}});
    ASSERT_TRUE(test::waitUntil([&] { return disk.holding() == 1; }));
    TranscriptWidgetView::Content content;
    content.itemId = item.id;
    content.onRetry = [] {};
    TranscriptWidgetView* view = show(content);
    ASSERT_TRUE(button(view, u"downloadAudio"_s));
    EXPECT_TRUE(button(view, u"retry"_s));

    savePanel->answer = dir.filePath(u"saved.wav"_s);
    button(view, u"downloadAudio"_s)->click();
    disk.release();
    ASSERT_TRUE(test::waitUntil([&] { return savePanel->requests.size() == 1; }));
    EXPECT_TRUE(button(view, u"downloadAudio"_s));
    QFile saved(*savePanel->answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), recording);
}

TEST_F(TranscriptWidgetTest, ANewNamespaceOrAChangedHistoryUpdatesTheBar) {
    const QUuid item = storeItem(u"audio.wav"_s);
    TranscriptWidgetView::Content content;
    content.itemId = item;
    TranscriptWidgetView* view = show(content);
    ASSERT_TRUE(button(view, u"downloadAudio"_s));
    coordinator->currentContext.set(std::make_shared<SignedOutContext>(4));
    EXPECT_FALSE(button(view, u"downloadAudio"_s));
    coordinator->currentContext.set(std::make_shared<HistoryContext>(store));
    ASSERT_TRUE(button(view, u"downloadAudio"_s));
    setAudio(item, std::nullopt);
    EXPECT_FALSE(button(view, u"downloadAudio"_s));
}

TEST_F(TranscriptWidgetTest, DownloadAudioWritesTheRecordingWhereTheUserChoseAndKeepsTheOldFileOnFailure) {
    const QByteArray recording(4096, 'w');
    TranscriptWidgetView::Content content;
    content.itemId = storeItem(u"audio.wav"_s, recording);
    TranscriptWidgetView* view = show(content);
    const QString target = dir.filePath(u"saved.wav"_s);

    // The recording is read off the GUI thread, then the panel asks. Cancelled: nothing is written.
    button(view, u"downloadAudio"_s)->click();
    ASSERT_TRUE(test::waitUntil([&] { return savePanel->requests.size() == 1; }));
    EXPECT_TRUE(QRegularExpression(u"^ostrel_recording_\\w{3}\\d{2}_\\d{6}\\.wav$"_s)
                    .match(savePanel->requests[0].suggestedName)
                    .hasMatch())
        << savePanel->requests[0].suggestedName.toStdString();
    EXPECT_EQ(savePanel->requests[0].allowedExtensions, QStringList{u"wav"_s});
    EXPECT_FALSE(QFile::exists(target));

    // Confirmed over an existing file: replaced.
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    savePanel->answer = target;
    button(view, u"downloadAudio"_s)->click();
    ASSERT_TRUE(test::waitUntil([&] { return savePanel->requests.size() == 2; }));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), recording);
    saved.close();

    // A write that fails part-way (here: the file size limit) leaves the user's file as it was.
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old");
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    button(view, u"downloadAudio"_s)->click();
    const bool asked = test::waitUntil([&] { return savePanel->requests.size() == 3; });
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(asked);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList({u"saved.wav*"_s}, QDir::Files | QDir::Hidden), QStringList{u"saved.wav"_s});

    // The recording deleted after the bar was shown: no dialog.
    QFile::remove(*view->recordingPath());
    button(view, u"downloadAudio"_s)->click();
    test::drainMain();
    store->flushIndex(); // past the read
    test::drainMain();
    EXPECT_EQ(savePanel->requests.size(), 3);
}

TEST_F(TranscriptWidgetTest, ACopiedLookIsClearedTwoSecondsLaterOnlyIfItIsStillItsOwn) {
    TranscriptWidgetView::Content content;
    content.original = u"Hello\n\n[Captured 1 image]"_s;
    content.materials = {screenshot()};
    content.fullDraftText = u"Hello, with the draft"_s;
    TranscriptWidgetView* view = show(content);

    button(view, u"copyText"_s)->click();
    EXPECT_EQ(pasteboardText(), u"Hello"_s);
    EXPECT_EQ(view->copiedTarget(), CopyTarget::transcript);
    EXPECT_EQ(button(view, u"copyText"_s)->text(), u"Copied!"_s);
    EXPECT_EQ(button(view, u"copyText"_s)->symbol(), u"checkmark"_s);

    test::advanceSeconds(1.0);
    button(view, u"copyDraft"_s)->click();
    EXPECT_EQ(pasteboardText(), u"Hello, with the draft"_s);
    EXPECT_EQ(button(view, u"copyText"_s)->text(), u"Copy Text"_s);
    EXPECT_EQ(button(view, u"copyDraft"_s)->text(), u"Copied!"_s);
    test::advanceSeconds(1.5); // the first copy's check finds another target
    EXPECT_EQ(view->copiedTarget(), CopyTarget::draft);
    test::advanceSeconds(0.5);
    EXPECT_EQ(view->copiedTarget(), std::nullopt);
    EXPECT_EQ(button(view, u"copyDraft"_s)->text(), u"Copy Draft"_s);

    // The same button twice: cleared 2.0 s after the first press.
    button(view, u"copyText"_s)->click();
    test::advanceSeconds(1.5);
    button(view, u"copyText"_s)->click();
    test::advanceSeconds(0.5);
    EXPECT_EQ(view->copiedTarget(), std::nullopt);

    // An empty transcript is still copied, and still shows the look.
    TranscriptWidgetView::Content empty;
    TranscriptWidgetView* blank = show(empty);
    button(blank, u"copyText"_s)->click();
    EXPECT_EQ(pasteboardText(), QString());
    EXPECT_EQ(blank->copiedTarget(), CopyTarget::transcript);
}

TEST_F(TranscriptWidgetTest, TheMaterialsListTwoSelectedTextsThenAToggleForTheRest) {
    TranscriptWidgetView::Content content;
    content.original = u"See these"_s;
    content.materials = {selection(u"one"_s, u"Notes"_s), selection(QString(), u""_s), selection(u"three"_s),
                         screenshot(), screenshot()};
    TranscriptWidgetView* view = show(content);
    const auto cards = [&] {
        QList<QAbstractButton*> out;
        for (auto* b : view->findChildren<QAbstractButton*>(u"selectedTextCard"_s))
            if (b->isVisibleTo(view)) out << b;
        return out;
    };
    const auto toggle = [&]() -> QAbstractButton* {
        for (auto* b : view->findChildren<QAbstractButton*>(u"selectedTextsToggle"_s))
            if (b->isVisibleTo(view)) return b;
        return nullptr;
    };
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(cards()[0]->findChildren<QWidget*>(u"sourceBadge"_s).size(), 1);
    EXPECT_EQ(cards()[1]->findChildren<QWidget*>(u"sourceBadge"_s).size(), 0); // empty source: no badge
    ASSERT_TRUE(toggle());
    EXPECT_EQ(toggle()->text(), u"+1 more"_s);
    // The count is of every material, whatever is shown.
    auto* count = view->findChild<CapsuleLabel*>(u"materialCount"_s);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), u"5"_s);

    toggle()->click();
    EXPECT_EQ(cards().size(), 3);
    EXPECT_EQ(toggle()->text(), u"Show less"_s);
    toggle()->click();
    EXPECT_EQ(cards().size(), 2);

    // A card opens its text in the preview, titled by its source.
    cards()[0]->click();
    ASSERT_TRUE(TranscriptTextPreview::panel());
    auto* preview = TranscriptTextPreview::panel()->findChild<TranscriptTextPreviewView*>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->shownTitle(), u"Notes"_s);
    EXPECT_EQ(preview->textArea()->text(), u"one"_s);
}

TEST_F(TranscriptWidgetTest, AThumbnailClickOpensTheImagePreviewButAPressThatMovedDoesNot) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    TranscriptWidgetView::Content content;
    content.materials = {screenshot()};
    content.materialImageAttachments = {{u"legacy-0"_s, image, std::nullopt, u"Attachment"_s}};
    TranscriptWidgetView* view = show(content);
    auto* thumbnail = view->findChild<NativeDragWrapper*>(u"thumbnail"_s);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->cursor().shape(), Qt::PointingHandCursor); // nothing to drag out

    press(thumbnail, {10, 10}, {14, 10});
    EXPECT_FALSE(QAImagePreview::panel());
    press(thumbnail, {10, 10}, {12, 11});
    ASSERT_TRUE(QAImagePreview::panel());
    auto* preview = QAImagePreview::panel()->findChild<QAImagePreviewView*>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->findChild<LineText*>(u"title"_s)->text(), u"Screenshot evidence"_s);
    // The tile's picture is scaled off the main thread and arrives later.
    auto* tile = thumbnail->findChild<TranscriptAttachmentThumbnailButton*>();
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return tile->hasThumbnail();
    }));
}

TEST_F(TranscriptWidgetTest, BadgeAndMaterialsFollowTheMaterialsAndTheLanguage) {
    TranscriptWidgetView::Content plain;
    plain.original = u"Plain"_s;
    plain.materialImageAttachments = {{u"a"_s, QImage(10, 10, QImage::Format_RGB32), std::nullopt, u"a"_s}};
    TranscriptWidgetView* without = show(plain);
    EXPECT_FALSE(without->findChild<QWidget*>(u"modeBadge"_s));
    EXPECT_FALSE(without->findChild<QWidget*>(u"materialsSection"_s)); // attachments alone show nothing

    TranscriptWidgetView::Content files;
    files.materials = {fileReference(u"/docs/plan.pdf"_s)};
    TranscriptWidgetView* with = show(files);
    ASSERT_TRUE(with->findChild<QWidget*>(u"modeBadge"_s));
    EXPECT_EQ(with->findChild<CapsuleLabel*>(u"modeBadge"_s)->text(), u"DICTALINE"_s);
    EXPECT_EQ(with->findChildren<NativeDragWrapper*>(u"fileRow"_s).size(), 1);
    EXPECT_EQ(with->findChild<NativeDragWrapper*>(u"fileRow"_s)->cursor().shape(), Qt::OpenHandCursor);

    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(button(with, u"copyText"_s)->text(), Loc::shared().t(u"widget.copyText"_s));
    EXPECT_NE(button(with, u"copyText"_s)->text(), u"Copy Text"_s);
    Loc::shared().language = Loc::kEnglish;
}

} // namespace
} // namespace ostrel
