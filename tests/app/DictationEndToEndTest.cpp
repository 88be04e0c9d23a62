// Dictation end to end on the simulated desktop: the dictation hotkey held on the key tap, speech
// on the simulated input, the fake backend's transcript, the text in the focused field with its
// paste, the user's clipboard back, the history item and the session log line.

#include "WiredIsland.h"
#include "app/AlertPresenter.h"
#include "app/RecordingHotkeyTarget.h"
#include "backend/BackendManager.h"
#include "capture/AXLiveTracker.h"
#include "delivery/DeliveryFocusHold.h"
#include "delivery/TextInjector.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "history/RecentMemoryStore.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "platform/sim/SimDesktop.h"
#include "recording/RecordingStateManager.h"
#include "runtime/AppPaths.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/backend/FakeBackend.h"
#include "support/foundation/LogCapture.h"
#include "support/recording/WavFile.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"
#include "transport/BackendSessionProvider.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMessageBox>
#include <QPixmap>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <ostream>

namespace ostrel {
namespace {

using test::FakeBackend;

const QString kTranscript = QStringLiteral("Hello from the dictation test.");
constexpr quint16 kDictationKey = 62; // right Ctrl, a fresh install's dictation hotkey
constexpr quint16 kRightOption = 61;
constexpr quint16 kEscapeKey = 53;
// Command+V, and Command+Shift+V for terminals (Control on this desktop), as the desktop logs them.
const QString kPaste = QStringLiteral("key 9 down 100000 ");
const QString kTerminalPaste = QStringLiteral("key 9 down 120000 ");
// How long a whole turn may take in real time: well under a second on an idle machine, but a
// machine busy with other work can starve this program, the simulated audio thread and the
// local backend for many seconds. Only an outer limit: the wait ends as soon as the turn has.
constexpr std::chrono::seconds kTurnLimit{90};

// One desktop for the program: the recording manager lets an old engine go on a pool thread
// after the test, which must still find its desktop.
SimDesktop& desktop() {
    static SimDesktop* d = new SimDesktop;
    return *d;
}

struct Target {
    qint64 pid = 0;
    SimElementId field = 0;
};

// The user's clipboard before the turn: rich text in two types, and a second item.
QList<PasteboardItem> richClipboard() {
    PasteboardItem text;
    text.setString(QStringLiteral("the user's clipboard"));
    text.setData(PasteboardType::html, "<i>the user's clipboard</i>");
    PasteboardItem link;
    link.setData(PasteboardType::url, "https://example.org/kept");
    return {text, link};
}

// Every item of the pasteboard with every type and its bytes, in order.
QList<QList<std::pair<QString, QByteArray>>> pasteboardContents() {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    QList<QList<std::pair<QString, QByteArray>>> out;
    const QList<QStringList> items = pasteboard.itemTypes().value_or(QList<QStringList>());
    for (int i = 0; i < items.size(); ++i) {
        QList<std::pair<QString, QByteArray>> item;
        for (const QString& type : items[i]) item.append({type, pasteboard.data(i, type).value_or(QByteArray())});
        out.append(item);
    }
    return out;
}

class DictationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = static_cast<ManualClock*>(&Clock::shared());
        logs = std::make_unique<test::LogCapture>(clock);
        desktop().setDefaultInputDevice(QStringLiteral("Sim Microphone"), AudioFormat{48000, 1, false});
        desktop().setAudioStartFails(false);
        desktop().holdAudioStarts(false);
        desktop().install();
        desktop().clearEffects();
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock));

        RecordingStateManager& recording = RecordingStateManager::shared();
        store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, nullptr, clock);
        recording.testHistoryStoreOverride = store;

        hotkeys = std::make_shared<HotkeyManager>();
        ServiceRegistry::instance().install<HotkeyManager>(hotkeys);
        hotkeys->setRecordingTarget(std::make_shared<RecordingHotkeyTarget>(recording, *hotkeys));
        hotkeys->setHotkeyGateState(HotkeyManager::HotkeyGateState::ready);
        hotkeys->start();
        ASSERT_TRUE(test::waitUntil([&] { return logged("action", "installed"); }));
    }
    void TearDown() override {
        desktop().holdAudioStarts(false);
        hotkeys->unregisterAll();
        EXPECT_TRUE(test::waitUntil([&] { return logged("action", "run_loop_exited"); }));
        EXPECT_TRUE(test::waitUntil([] { return desktop().runningAudioEngineCount() == 0; }));
        test::drainMain();
    }

    bool logged(const QString& key, const QString& value) {
        for (const QJsonObject& r : logs->records())
            if (r.value(key).toString() == value) return true;
        return false;
    }

    Target launchTarget(const QString& bundleID, const QString& name, const QString& text = {}) {
        Target t;
        t.pid = desktop().launch(bundleID, name);
        const quint32 window = desktop().addWindow(t.pid, CGRect(100, 100, 800, 600), name);
        t.field = desktop().addTextField(desktop().windowElement(window), CGRect(120, 500, 760, 150), text);
        desktop().focus(t.field);
        return t;
    }

    // Holds the dictation hotkey while the fixture's sentence is spoken, releases it, and lets
    // virtual time pass at twice the real pace (the request's own deadlines keep their margin
    // on a loaded machine) until the turn's delivery has ended and its surface is down.
    // `afterRelease` is asked at every step of that wait until it answers that it has acted;
    // `ended`, when given, says instead when the wait is over.
    bool dictate(const std::function<void()>& whileSpeaking = {}, std::function<bool()> afterRelease = {},
                 const std::function<bool()>& ended = {}, const QString& recording = test::speechFixture(48000)) {
        const std::optional<test::WavFile> wav = test::WavFile::read(recording);
        if (!wav || wav->channelCount != 1) return false;
        std::vector<std::vector<float>> samples(1);
        for (qint16 s : wav->samples) samples[0].push_back(float(s) / 32768.0f);

        desktop().userModifier(kDictationKey, true);
        test::drainMain();
        if (!RecordingStateManager::shared().isRecording.get()) return false;
        if (beforeSpeaking) beforeSpeaking();
        desktop().feedAudio(samples);
        test::drainMain();
        if (whileSpeaking) whileSpeaking();
        clock->advance(std::chrono::milliseconds(qint64(samples[0].size()) * 1000 / 48000));
        desktop().userModifier(kDictationKey, false);
        if (atRelease) atRelease();
        test::drainMain();

        RecordingStateManager& manager = RecordingStateManager::shared();
        QElapsedTimer pace;
        pace.start();
        return test::waitUntil(
            [&] {
                if (afterRelease && afterRelease()) afterRelease = nullptr;
                if (ended) {
                    if (ended()) return true;
                } else if (manager.lastTranscriptSessionLog.get() && !manager.isProcessing.get() &&
                           !manager.transcriptDelivery.transcriptPresentationToken)
                    return true;
                if (pace.elapsed() >= 5) {
                    pace.restart();
                    clock->advance(std::chrono::milliseconds(10));
                }
                return false;
            },
            kTurnLimit);
    }

    // The text in the field (after what it held) by one paste with its chord, and the user's
    // clipboard back whole.
    void expectDelivered(const Target& t, const QString& expected, const QString& chord = kPaste,
                         const QString& held = {}) {
        EXPECT_EQ(desktop().text(t.field), held + expected);
        const QStringList effects = desktop().effects();
        EXPECT_EQ(effects.filter(QStringLiteral("paste %1 %2").arg(t.field).arg(expected)).size(), 1)
            << effects.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(effects.filter(chord).size(), 1);
        clock->advance(std::chrono::seconds(1)); // the deferred restore
        test::drainMain();
        EXPECT_EQ(pasteboardContents(), before);
    }

    QList<FakeBackend::Request> transcribeRequests() const {
        QList<FakeBackend::Request> out;
        for (const FakeBackend::Request& r : backend.requests())
            if (r.path() == QStringLiteral("/api/transcribe")) out.append(r);
        return out;
    }

    // The turn's history item and the memory it mirrors.
    void expectRecorded(const QString& text) {
        store->flushIndex(); // the item's files and memory are written on the store's queue
        test::drainMain();
        const QList<HistoryItem> items = store->items.get();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].text, text);
        EXPECT_EQ(items[0].transcriptStatus, TranscriptHistoryStatus::completed);
        ASSERT_TRUE(items[0].audioFilePath);
        EXPECT_TRUE(QFileInfo::exists(store->itemFolder(items[0].id) + QLatin1Char('/') + *items[0].audioFilePath));
        const QList<MemoryPacket> memories = RecentMemoryStore(store->ns(), AppPaths::shared(), clock).fetchAll(10, 0);
        ASSERT_EQ(memories.size(), 1);
        EXPECT_EQ(memories[0].historyItemID, uuidUpper(items[0].id));
        EXPECT_EQ(memories[0].content.userQuestion, text);
    }

    // What the focused program got of the user's press and release of Escape: "passed" for each
    // half that reached it, "swallowed" for each the tap took.
    static QStringList pressEscape() {
        desktop().clearEffects();
        desktop().userKey(EventType::keyDown, kEscapeKey);
        desktop().userKey(EventType::keyUp, kEscapeKey);
        QStringList fates;
        for (const QString& line : desktop().effects())
            if (line.startsWith(QStringLiteral("user key 53 "))) fates << line.section(QLatin1Char(' '), 4);
        return fates;
    }

    // A turn in which Escape is pressed (`fates` then filled), until two seconds after the press
    // and the cancelled turn's end, when the tap gives Escape back (on a busy machine the end can
    // come later than those two seconds).
    bool dictatePastEscape(const QStringList& fates, const std::function<void()>& whileSpeaking = {}) {
        std::optional<Clock::Duration> escaped;
        return dictate(
            whileSpeaking,
            [&] {
                if (fates.isEmpty()) return false;
                escaped = clock->uptime();
                return true;
            },
            [&] {
                return escaped && clock->uptime() - *escaped >= std::chrono::seconds(2) &&
                       !desktop().tapKeysTakenInAnyState().contains(kEscapeKey);
            });
    }

    int escapeCancels(const QString& outcome) {
        int n = 0;
        for (const QJsonObject& r : logs->records())
            n += r.value("action") == "escape_cancel_executed" && r.value("outcome") == outcome;
        return n;
    }

    // The history once the turns are done with it: their writes and the jobs that waited on them,
    // then the deletions those handed back to the GUI thread (a cancelled turn's item goes once
    // its files are written), with their own jobs.
    void historySettled() {
        store->flushIndex();
        test::drainMain();
        EXPECT_TRUE(RecordingStateManager::shared().cancelledTranscriptItems.isEmpty())
            << "a cancelled turn's deletion was never asked for";
        store->flushIndex();
    }
    void expectNoItemFolders() {
        for (const QString& name : QDir(store->historyBaseDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_TRUE(QUuid::fromString(name).isNull()) << "a cancelled turn's folder stayed: " << name.toStdString();
    }

    void prepareTurn() {
        desktop().userCopies(richClipboard());
        before = pasteboardContents();
        backend.enqueue("/api/transcribe", FakeBackend::Reply::transcription(kTranscript));
    }

    // Run by dictate() with the hotkey down, before a word is heard.
    std::function<void()> beforeSpeaking;
    // Run by dictate() once the tap has heard the release, before the GUI thread has acted on it.
    std::function<void()> atRelease;
    ManualClock* clock = nullptr;
    std::unique_ptr<test::LogCapture> logs;
    FakeBackend backend;
    std::shared_ptr<HotkeyManager> hotkeys;
    std::shared_ptr<HistoryStore> store;
    QList<QList<std::pair<QString, QByteArray>>> before;
};

// The road with the progress display and the material-aware dictation each on or off.
struct Settings {
    bool progressDisplay;
    bool materialAware;
};
void PrintTo(const Settings& s, std::ostream* os) {
    *os << (s.progressDisplay ? "progress display" : "no progress display")
        << (s.materialAware ? ", material-aware" : ", plain");
}

class DictationSettingsTest : public DictationEndToEndTest, public ::testing::WithParamInterface<Settings> {};

TEST_P(DictationSettingsTest, ATranscriptLandsInTheFocusedFieldAndTheClipboardComesBack) {
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.dictalineProgressUI"), GetParam().progressDisplay);
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), GetParam().materialAware);
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"), QStringLiteral("Note: "));
    prepareTurn();
    ASSERT_TRUE(dictate()) << desktop().effects().join(QLatin1Char('\n')).toStdString();

    // The recording went up as a WAV with the target named.
    const QList<FakeBackend::Request> sent = transcribeRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(QByteArray::fromBase64(sent[0].json().value("audio_data").toString().toLatin1()).startsWith("RIFF"));
    EXPECT_EQ(sent[0].json().value("target_bundle_id"), "com.apple.Notes");
    expectDelivered(t, kTranscript, kPaste, QStringLiteral("Note: ")); // at the caret

    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->releaseTargetBundleID, "com.apple.Notes");
    EXPECT_TRUE(log->releaseTargetCanInject);
    EXPECT_TRUE(log->whitelistMatched);
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
    EXPECT_EQ(log->textResult, "clipboard");
    EXPECT_FALSE(log->imageDeliveryAttempted);
    EXPECT_EQ(log->imageReceiptEvidence, PreparedImageReceiptEvidence::notAttempted);
    EXPECT_EQ(log->imageSettlement, TranscriptImageSettlement::none);
    EXPECT_FALSE(log->fallbackWidgetShown);
    EXPECT_EQ(log->deliveryTrigger, TranscriptDeliveryTrigger::automatic);
    EXPECT_LE(log->startedAt, log->finishedAt);
    expectRecorded(kTranscript);
}

INSTANTIATE_TEST_SUITE_P(Road, DictationSettingsTest,
                         ::testing::Values(Settings{true, true}, Settings{false, true}, Settings{true, false},
                                           Settings{false, false}),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param.progressDisplay ? "progress" : "noProgress") +
                                    (info.param.materialAware ? "_materials" : "_plain");
                         });

TEST_F(DictationEndToEndTest, ATerminalGetsTheScreenshotPathAsTextThroughItsOwnPaste) {
    const Target t = launchTarget(QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal"));
    desktop().pastesOnlyWithShift(t.field);
    prepareTurn();
    ASSERT_TRUE(dictate([&] {
        // The screenshot hotkey pressed twice: a capture of the terminal's window.
        for (int i = 0; i < 2; ++i) {
            desktop().userModifier(kRightOption, true);
            desktop().userModifier(kRightOption, false);
            test::drainMain();
        }
        clock->advance(std::chrono::milliseconds(400));
        test::waitUntil([] { return !RecordingStateManager::shared().dictalineMaterials.get().isEmpty(); });
    }));

    // The terminal takes no image: the history copy's path follows the text.
    const QList<HistoryItem> items = store->items.get();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items[0].screenshotPaths);
    ASSERT_EQ(items[0].screenshotPaths->size(), 1);
    const QString copy = store->itemFolder(items[0].id) + QLatin1Char('/') + items[0].screenshotPaths->first();
    EXPECT_TRUE(QFileInfo::exists(copy));
    expectDelivered(t, kTranscript + QStringLiteral("\n\n[Image]\n") + copy, kTerminalPaste);

    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->releaseTargetBundleID, "com.apple.Terminal");
    EXPECT_FALSE(log->whitelistMatched);
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::terminalPathFallback);
    EXPECT_EQ(log->textResult, "clipboard");
    EXPECT_EQ(log->screenshotCount, 1);
    EXPECT_EQ(log->imageSourceTypes, QList<QString>{"screenshot"});
    EXPECT_FALSE(log->imageDeliveryAttempted);
    EXPECT_TRUE(log->imageDeliveryDegraded);
    EXPECT_EQ(log->imageSettlement, TranscriptImageSettlement::none);
    EXPECT_FALSE(log->fallbackWidgetShown);
    expectRecorded(kTranscript);
}

// The history stops being kept in the middle of a turn (a link put in its folder's place): the
// alert that says so, which takes the focus when it shows, waits until the text is in the target.
TEST_F(DictationEndToEndTest, AnAlertRaisedDuringATurnShowsOnceTheTextIsIn) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    const qint64 program = desktop().launch(Bundle::main().bundleIdentifier(), QStringLiteral("Ostrel"), false);
    desktop().activate(t.pid);
    AlertPresenter presenter(DeliveryFocusHold::shared());
    // Shown, an alert comes forward, as the desktop's window manager brings it.
    bool shownBeforeDelivery = false;
    const auto front = [] { return desktop().frontmost() ? desktop().frontmost()->processIdentifier : 0; };
    const auto comeForward = [&] {
        if (!presenter.current() || front() == program) return;
        shownBeforeDelivery = desktop().text(t.field).isEmpty();
        desktop().activate(program);
    };
    QObject context;
    const NotificationToken told = NotificationCenter::defaultCenter().addObserver(
        HistoryStore::notKeptNotification, &context,
        [&](const Notification&) {
            presenter.present({QStringLiteral("History isn't being saved"), QString(), {QStringLiteral("OK")}, {}});
            comeForward();
        },
        NotificationCenter::DeliverOn::main);
    const auto forget = qScopeGuard([&] {
        NotificationCenter::defaultCenter().removeObserver(told);
        delete presenter.current();
    });
    const QString history = QFileInfo(store->indexPath()).path();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(history).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), history));
    prepareTurn();
    ASSERT_TRUE(dictate({}, [&] {
        comeForward();
        return false;
    }));
    ASSERT_TRUE(test::waitUntil([&] {
        comeForward();
        return presenter.current() != nullptr;
    }));

    expectDelivered(t, kTranscript);
    EXPECT_FALSE(shownBeforeDelivery);
    EXPECT_EQ(front(), program);
    EXPECT_TRUE(store->keepFailure.get());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST_F(DictationEndToEndTest, FocusMovedWhileTheTranscriptIsOnItsWayTakesTheTextAlong) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    desktop().userCopies(richClipboard());
    before = pasteboardContents();
    backend.enqueue("/api/transcribe", FakeBackend::Reply::held());
    Target other;
    ASSERT_TRUE(dictate({}, [&] {
        if (backend.heldCount() < 1) return false;
        other = launchTarget(QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
        backend.heldExchanges().first()->respond(FakeBackend::Reply::transcription(kTranscript));
        return true;
    }));
    // The text goes where the user is when it arrives, and the log says so.
    EXPECT_EQ(desktop().text(t.field), "");
    expectDelivered(other, kTranscript);
    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->releaseTargetBundleID, "org.example.editor");
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
}

TEST_F(DictationEndToEndTest, FocusTakenJustBeforeThePasteDeliversNothingAndShowsTheText) {
    const Target other = launchTarget(QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    prepareTurn();
    // While the text waits on the pasteboard for its Command+V, the user clicks into the editor.
    bool stolen = false;
    const TimerHandle watch = clock->every(std::chrono::milliseconds(5), nullptr, [&] {
        if (stolen || desktop().pasteboardText() != kTranscript) return;
        stolen = desktop().activate(other.pid);
    });
    ASSERT_TRUE(dictate());
    watch.cancel();
    ASSERT_TRUE(stolen);

    EXPECT_EQ(desktop().text(t.field), "");
    EXPECT_EQ(desktop().text(other.field), "");
    EXPECT_TRUE(desktop().effects().filter(QStringLiteral("key 9 down")).isEmpty());
    EXPECT_EQ(pasteboardContents(), before); // given back at once
    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->releaseTargetBundleID, "com.apple.Notes");
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::widgetFallback);
    EXPECT_EQ(log->textResult, "none");
    EXPECT_TRUE(log->fallbackWidgetShown);
    EXPECT_FALSE(WidgetWindowManager::shared().resultWindows().isEmpty()); // the transcript shown instead
    expectRecorded(kTranscript);
}

TEST_F(DictationEndToEndTest, TheUserCopyingDuringTheDeliveryKeepsTheirCopy) {
    struct Case {
        const char* moment;
        bool afterThePaste; // else while the text waits on the pasteboard for its Command+V
        const char* textResult;
    };
    // Before Command+V the pasteboard is no longer the delivery's: the text is typed instead.
    for (const Case c : {Case{"before the paste", false, "cgevent"}, Case{"after the paste", true, "clipboard"}}) {
        SCOPED_TRACE(c.moment);
        const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
        prepareTurn();
        const qint64 turnStart = desktop().pasteboardChangeCount();
        bool copied = false;
        const TimerHandle watch = clock->every(std::chrono::milliseconds(5), nullptr, [&] {
            const bool pasted = !desktop().effects().filter(QStringLiteral("paste %1 ").arg(t.field)).isEmpty();
            const bool waiting = desktop().pasteboardChangeCount() > turnStart && !pasted;
            if (copied || !(c.afterThePaste ? pasted : waiting)) return;
            desktop().userCopies(QStringLiteral("copied meanwhile"));
            copied = true;
        });
        ASSERT_TRUE(dictate());
        watch.cancel();
        ASSERT_TRUE(copied);
        clock->advance(std::chrono::seconds(1));
        test::drainMain();
        EXPECT_EQ(desktop().text(t.field), kTranscript);
        EXPECT_EQ(desktop().pasteboardText(), "copied meanwhile");
        EXPECT_EQ(desktop().pasteboard().itemTypes().value_or(QList<QStringList>()).size(), 1);
        const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
        ASSERT_TRUE(log);
        EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
        EXPECT_EQ(log->textResult, c.textResult);
        RecordingStateManager::shared().lastTranscriptSessionLog.set(std::nullopt);
    }
}

TEST_F(DictationEndToEndTest, EscapeWhileTheTranscriptIsOnItsWayCancelsTheTurn) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    desktop().userCopies(richClipboard());
    before = pasteboardContents();
    backend.enqueue("/api/transcribe", FakeBackend::Reply::held());
    RecordingStateManager& recording = RecordingStateManager::shared();
    std::optional<Clock::Duration> escaped;
    ASSERT_TRUE(dictate(
        {},
        [&] {
            if (backend.heldCount() < 1) return false;
            desktop().userKey(EventType::keyDown, kEscapeKey);
            desktop().userKey(EventType::keyUp, kEscapeKey);
            test::drainMain();
            escaped = clock->uptime();
            EXPECT_FALSE(recording.isProcessing.get());
            // The answer that comes after the cancel changes nothing.
            if (FakeBackend::Exchange* held = backend.heldExchanges().value(0))
                held->respond(FakeBackend::Reply::transcription(kTranscript));
            return true;
        },
        [&] { return escaped && clock->uptime() - *escaped >= std::chrono::seconds(2); }));
    EXPECT_EQ(desktop().text(t.field), "");
    EXPECT_TRUE(desktop().effects().filter(QStringLiteral("key 9 down")).isEmpty());
    EXPECT_EQ(pasteboardContents(), before);
    EXPECT_FALSE(recording.lastTranscriptSessionLog.get());
    EXPECT_TRUE(store->items.get().isEmpty());
}

// Quick turns beside a busy disk: each is said as soon as the one before has its result, before
// that one is in the history's index on disk. Every text goes in whole, in the order the turns
// were said, once the disk catches up, and each turn's log says it went in.
TEST_F(DictationEndToEndTest, QuickTurnsBesideABusyDiskGoInWholeAndInOrder) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    RecordingStateManager& recording = RecordingStateManager::shared();
    QString expected;
    for (const int count : {3, 5}) {
        SCOPED_TRACE(count);
        std::optional<test::HeldDisk> busyDisk;
        busyDisk.emplace(store->historyBaseDir());
        recording.transcriptSessionLogs.set({});
        QStringList said;
        for (int i = 0; i < count; ++i) {
            said << QStringLiteral("turn %1 of %2").arg(i + 1).arg(count) +
                        (i + 1 < count ? QStringLiteral(" ") : QString());
            backend.enqueue("/api/transcribe", FakeBackend::Reply::transcription(said.last()));
            const qsizetype items = store->items.get().size();
            ASSERT_TRUE(dictate({}, {}, [&] {
                return store->items.get().size() == items + 1 && !recording.isProcessing.get() &&
                       !recording.isStoppingRecording.get();
            })) << i;
        }
        ASSERT_TRUE(test::waitUntil([&] { return busyDisk->holding() > 0; }));
        busyDisk->release();
        expected += said.join(QString());
        // Until every turn has its log, or a few seconds after the last turn's text went in.
        QElapsedTimer pace;
        pace.start();
        std::optional<Clock::Duration> lastIn;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                if (recording.transcriptSessionLogs.get().size() >= count) return true;
                if (!lastIn && desktop().text(t.field).endsWith(said.last())) lastIn = clock->uptime();
                if (lastIn && clock->uptime() - *lastIn >= std::chrono::seconds(5)) return true;
                if (pace.elapsed() >= 5) {
                    pace.restart();
                    clock->advance(std::chrono::milliseconds(10));
                }
                return false;
            },
            kTurnLimit));
        EXPECT_EQ(desktop().text(t.field).toStdString(), expected.toStdString());
        QSet<QString> sessions;
        for (const TranscriptSessionLog& log : recording.transcriptSessionLogs.get()) {
            EXPECT_EQ(log.deliveryOutcome, TranscriptDeliveryOutcome::textOnly) << log.id.toStdString();
            sessions.insert(log.id);
        }
        EXPECT_EQ(sessions.size(), count) << "one log a turn";
        historySettled();
    }
}

// The hotkey pressed again while the turn before still waits for its transcript: the press is
// held until that transcript comes, then records, and both texts go in, in the order said.
TEST_F(DictationEndToEndTest, APressWhileTheTranscriptBeforeIsOutRecordsOnceItComes) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    RecordingStateManager& recording = RecordingStateManager::shared();
    backend.enqueue("/api/transcribe", FakeBackend::Reply::held());
    ASSERT_TRUE(dictate({}, {}, [&] { return backend.heldCount() == 1; }));
    FakeBackend::Exchange* first = backend.waitForHeld(1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(recording.isProcessing.get());

    desktop().userModifier(kDictationKey, true);
    test::drainMain();
    EXPECT_FALSE(recording.isRecording.get()) << "a turn is still processing";
    backend.enqueue("/api/transcribe", FakeBackend::Reply::transcription(QStringLiteral("second")));
    first->respond(FakeBackend::Reply::transcription(QStringLiteral("first ")));
    ASSERT_TRUE(test::waitUntil([&] { return recording.isRecording.get(); }, kTurnLimit));
    const std::optional<test::WavFile> wav = test::WavFile::read(test::speechFixture(48000));
    ASSERT_TRUE(wav);
    std::vector<std::vector<float>> samples(1);
    for (qint16 s : wav->samples) samples[0].push_back(float(s) / 32768.0f);
    desktop().feedAudio(samples);
    test::drainMain();
    clock->advance(std::chrono::milliseconds(qint64(samples[0].size()) * 1000 / 48000));
    desktop().userModifier(kDictationKey, false);
    test::drainMain();
    EXPECT_FALSE(recording.isRecording.get()) << "the held press stops at its release";
    QElapsedTimer pace;
    pace.start();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (desktop().text(t.field) == QStringLiteral("first second")) return true;
            if (pace.elapsed() >= 5) {
                pace.restart();
                clock->advance(std::chrono::milliseconds(10));
            }
            return false;
        },
        kTurnLimit))
        << desktop().text(t.field).toStdString();
    historySettled();
}

// Escape pressed right after the release is the turn's, whenever it comes: while the GUI thread
// is still to act on the release, while it stops the recording and the turn is neither recording
// nor processing yet, and (signed out, where the request fails at once) once the failure is in
// and the turn ends only when its recording is kept. On a desktop that takes away only the keys
// its tap grabbed (X11), Escape stays grabbed from the press to the turn's end, and the focused
// program gets none of it. A cancelled turn shows nothing and keeps nothing.
TEST_F(DictationEndToEndTest, EscapeRightAfterTheReleaseCancelsTheTurnAndReachesNoProgram) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    desktop().setTapsSwallowOnlyGrabbedKeys(true);
    const auto ungrabbed = qScopeGuard([] { desktop().setTapsSwallowOnlyGrabbedKeys(false); });
    RecordingStateManager& recording = RecordingStateManager::shared();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    const QList<quint16> escapeOnly{kEscapeKey};
    enum class When { beforeTheGUIThreadActs, whileTheRecordingStops, whileTheFailureIsKept };
    for (const When when : {When::beforeTheGUIThreadActs, When::whileTheRecordingStops, When::whileTheFailureIsKept}) {
        SCOPED_TRACE(when == When::beforeTheGUIThreadActs   ? "before the GUI thread acts"
                     : when == When::whileTheRecordingStops ? "while it stops"
                                                            : "while the failure is kept");
        // The last turn's recording waits on a busy disk until the turn is over.
        std::optional<test::HeldDisk> busyDisk;
        if (when == When::whileTheFailureIsKept) busyDisk.emplace(store->historyBaseDir());
        widgets.hideErrorHint();
        QStringList fates;
        QObject inGap;
        if (when == When::beforeTheGUIThreadActs) {
            backend.enqueue("/api/transcribe", FakeBackend::Reply::held());
            atRelease = [&] { fates = pressEscape(); };
        } else if (when == When::whileTheRecordingStops) {
            backend.enqueue("/api/transcribe", FakeBackend::Reply::held());
            // Called inside stopRecording, once the recording is over and before anything else.
            recording.isRecording.subscribe(&inGap, [&](bool on) {
                if (!on && fates.isEmpty()) fates = pressEscape();
            });
        } else {
            ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
                std::make_shared<FixedBackendSessionProvider>(QString(), QStringLiteral("tok")), clock));
            // Called as the failure ends the processing, before its recording is written.
            recording.isProcessing.subscribe(&inGap, [&](bool on) {
                if (!on && !recording.isStoppingRecording.get() && fates.isEmpty()) fates = pressEscape();
            });
        }
        const qsizetype changesBefore = desktop().tapKeysTakenChanges().size();
        ASSERT_TRUE(dictatePastEscape(fates));
        atRelease = nullptr;
        EXPECT_EQ(fates, (QStringList{"swallowed", "swallowed"}));
        EXPECT_FALSE(recording.isProcessing.get()) << "the turn went on";
        // Taken at the press and given back once, at the end: never in between.
        EXPECT_EQ(desktop().tapKeysTakenChanges().mid(changesBefore), (QList<QList<quint16>>{escapeOnly, {}}));
        for (FakeBackend::Exchange* held : backend.heldExchanges())
            held->respond(FakeBackend::Reply::transcription(kTranscript));
        clock->advance(std::chrono::seconds(1));
        test::drainMain();
        if (busyDisk) busyDisk->release();
        historySettled();
        test::drainMain();
        EXPECT_FALSE(widgets.errorHint()) << "a cancelled turn showed its failure";
    }
    EXPECT_EQ(desktop().text(t.field), "");
    EXPECT_TRUE(desktop().effects().filter(QStringLiteral("key 9 down")).isEmpty());
    EXPECT_TRUE(store->items.get().isEmpty());
    expectNoItemFolders();
    // One cancel for each of the user's Escapes, none for the program's own.
    EXPECT_EQ(escapeCancels(QStringLiteral("processing_turn")), 3);
    EXPECT_EQ(escapeCancels(QStringLiteral("no_active_recording")), 0);
}

// A failed turn's Escape is its own until its hint is up: one pressed once the recording is kept
// but before the hint is on the screen reaches no program (nor cancels anything now: the
// recording is kept and the hint stays). Once the hint is up, Escape is the front program's.
TEST_F(DictationEndToEndTest, EscapeBeforeAFailedTurnsHintIsUpReachesNoProgram) {
    launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    desktop().setTapsSwallowOnlyGrabbedKeys(true);
    const auto ungrabbed = qScopeGuard([] { desktop().setTapsSwallowOnlyGrabbedKeys(false); });
    // Signed out: the request fails at once.
    ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
        std::make_shared<FixedBackendSessionProvider>(QString(), QStringLiteral("tok")), clock));
    RecordingStateManager& recording = RecordingStateManager::shared();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    widgets.hideErrorHint();
    QStringList fates;
    QObject watcher;
    // As the hint is made, before its window is on the screen.
    QObject::connect(&widgets, &WidgetWindowManager::changed, &watcher, [&] {
        if (widgets.errorHint() && fates.isEmpty()) fates = pressEscape();
    });
    const qsizetype changesBefore = desktop().tapKeysTakenChanges().size();
    ASSERT_TRUE(dictate({}, {}, [&] { return widgets.errorHint() && !recording.isKeepingFailedRecording.get(); }));
    EXPECT_EQ(fates, (QStringList{"swallowed", "swallowed"}));
    test::drainMain();
    EXPECT_TRUE(widgets.errorHint());
    store->flushIndex();
    test::drainMain();
    EXPECT_EQ(store->items.get().size(), 1) << "the failed turn's recording was not kept";
    EXPECT_EQ(pressEscape(), (QStringList{"passed", "passed"}));
    EXPECT_EQ(desktop().tapKeysTakenChanges().mid(changesBefore),
              (QList<QList<quint16>>{QList<quint16>{kEscapeKey}, {}}));
    widgets.hideErrorHint();
}

// A transcript that has come is still the user's until its first key goes in: Escape as the
// result arrives (with a screenshot, while its copy is written), or while the text waits on the
// clipboard for its paste, cancels the turn as it does while processing. Nothing goes in, the
// clipboard is the user's again, nothing is kept, and the focused program gets none of the
// Escape. The program's own Escape cancels nothing.
TEST_F(DictationEndToEndTest, EscapeBeforeATranscriptsKeysGoInCancelsTheTurnAndReachesNoProgram) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    desktop().setTapsSwallowOnlyGrabbedKeys(true);
    const auto ungrabbed = qScopeGuard([] { desktop().setTapsSwallowOnlyGrabbedKeys(false); });
    RecordingStateManager& recording = RecordingStateManager::shared();
    enum class When { asTheResultArrives, whileTheScreenshotIsCopied, whileTheTextWaitsForItsPaste };
    std::optional<test::HeldDisk> busyDisk;
    for (const When when :
         {When::asTheResultArrives, When::whileTheScreenshotIsCopied, When::whileTheTextWaitsForItsPaste}) {
        SCOPED_TRACE(when == When::asTheResultArrives           ? "as the result arrives"
                     : when == When::whileTheScreenshotIsCopied ? "while the screenshot is copied"
                                                                : "while the text waits");
        // The last turn's files wait on a busy disk until the turn is over.
        if (when == When::whileTheTextWaitsForItsPaste) busyDisk.emplace(store->historyBaseDir());
        prepareTurn();
        QStringList fates;
        QObject inGap;
        std::optional<TimerHandle> watch;
        std::function<void()> whileSpeaking;
        if (when == When::whileTheScreenshotIsCopied)
            whileSpeaking = [] {
                // The screenshot hotkey pressed twice: a capture of the window in front.
                for (int i = 0; i < 2; ++i) {
                    desktop().userModifier(kRightOption, true);
                    desktop().userModifier(kRightOption, false);
                    test::drainMain();
                }
                test::waitUntil([] { return !RecordingStateManager::shared().dictalineMaterials.get().isEmpty(); });
            };
        if (when != When::whileTheTextWaitsForItsPaste) {
            // Called as the result ends the processing, before it is recorded and delivered.
            recording.isProcessing.subscribe(&inGap, [&](bool on) {
                if (on || recording.isStoppingRecording.get() || !fates.isEmpty()) return;
                // A key this program posts itself is not the user's.
                Platform::shared().inputEvents().postKeyEvent({kEscapeKey, true, 0, {}}, EventSourceState::hidSystem,
                                                              EventDestination::hid());
                Platform::shared().inputEvents().postKeyEvent({kEscapeKey, false, 0, {}}, EventSourceState::hidSystem,
                                                              EventDestination::hid());
                fates = pressEscape();
            });
        } else {
            watch = clock->every(std::chrono::milliseconds(1), nullptr, [&] {
                if (!fates.isEmpty() || desktop().pasteboardText() != kTranscript) return;
                fates = pressEscape();
                test::drainMain(); // the cancel runs before the paste's key is due
            });
        }
        const qsizetype changesBefore = desktop().tapKeysTakenChanges().size();
        ASSERT_TRUE(dictatePastEscape(fates, whileSpeaking));
        if (watch) watch->cancel();
        EXPECT_EQ(fates, (QStringList{"swallowed", "swallowed"}));
        EXPECT_FALSE(recording.isDeliveringTranscript.get());
        EXPECT_EQ(desktop().tapKeysTakenChanges().mid(changesBefore),
                  (QList<QList<quint16>>{QList<quint16>{kEscapeKey}, {}}));
        clock->advance(std::chrono::seconds(1));
        test::drainMain();
        EXPECT_EQ(pasteboardContents(), before);
    }
    EXPECT_EQ(desktop().text(t.field), "");
    EXPECT_TRUE(desktop().effects().filter(QStringLiteral("key 9 down")).isEmpty());
    EXPECT_FALSE(recording.lastTranscriptSessionLog.get());
    busyDisk->release();
    historySettled();
    test::drainMain();
    EXPECT_TRUE(store->items.get().isEmpty());
    expectNoItemFolders();
    RecentMemoryStore memory(store->ns(), AppPaths::shared(), clock);
    memory.drainWrites(); // its deletion runs on the memory's writer
    EXPECT_TRUE(memory.fetchAll(10, 0).isEmpty()) << "a cancelled turn's memory stayed";
    EXPECT_EQ(escapeCancels(QStringLiteral("processing_turn")), 3);
}

// Once the text has begun to go in it goes in whole: an Escape while it is typed is taken from
// the focused program, so none lands amid the text, and the turn ends as delivered.
TEST_F(DictationEndToEndTest, EscapeWhileTheTextIsTypedIsTakenAndTheTextGoesInWhole) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    desktop().setTapsSwallowOnlyGrabbedKeys(true);
    const auto ungrabbed = qScopeGuard([] { desktop().setTapsSwallowOnlyGrabbedKeys(false); });
    // Long enough to be typed in several chunks.
    const QString spoken = QStringLiteral("One sentence typed in parts. ").repeated(4).trimmed();
    desktop().userCopies(richClipboard());
    backend.enqueue("/api/transcribe", FakeBackend::Reply::transcription(spoken));
    QStringList fates;
    bool copied = false;
    // The user copies while the text waits for its paste, so it is typed instead.
    const TimerHandle watch = clock->every(std::chrono::milliseconds(1), nullptr, [&] {
        if (!copied && desktop().pasteboardText() == spoken) {
            desktop().userCopies(QStringLiteral("copied meanwhile"));
            copied = true;
        }
        const QString typed = desktop().text(t.field);
        if (!fates.isEmpty() || typed.isEmpty() || typed == spoken) return;
        fates = pressEscape();
        test::drainMain(); // the Escape is acted on between two typed chunks
    });
    const qsizetype changesBefore = desktop().tapKeysTakenChanges().size();
    ASSERT_TRUE(dictate());
    watch.cancel();
    EXPECT_EQ(fates, (QStringList{"swallowed", "swallowed"}));
    EXPECT_EQ(desktop().text(t.field), spoken);
    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
    EXPECT_EQ(log->textResult, "cgevent");
    EXPECT_EQ(escapeCancels(QStringLiteral("delivery_under_way")), 1);
    EXPECT_EQ(escapeCancels(QStringLiteral("processing_turn")), 0);
    EXPECT_EQ(desktop().tapKeysTakenChanges().mid(changesBefore),
              (QList<QList<quint16>>{QList<quint16>{kEscapeKey}, {}}));
    expectRecorded(spoken);
}

// Words selected with the mouse while the hotkey is held, before anything is said, are what the
// dictation is about: the click inside the press does not end the turn, and the selection goes
// with it as a material.
TEST_F(DictationEndToEndTest, ASelectionMadeWithTheHotkeyHeldBeforeSpeakingIsPartOfTheDictation) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"),
                                  QStringLiteral("quarterly figures and the closing remarks"));
    prepareTurn();
    beforeSpeaking = [&] {
        desktop().userDrags({130, 520}, {300, 520}, [&] {
            desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{0, 17});
        });
        // The selection is read off the GUI thread and commits after a short delay.
        AXLiveTracker::readQueue().sync([] {});
        test::drainMain();
        clock->advance(std::chrono::milliseconds(400));
        AXLiveTracker::readQueue().sync([] {});
        test::drainMain();
    };
    ASSERT_TRUE(dictate()) << desktop().effects().join(QLatin1Char('\n')).toStdString();

    QStringList selectionMaterials;
    for (const FakeBackend::Request& r : backend.requests())
        if (r.path() == QStringLiteral("/api/dictaline/materials") &&
            r.json().value("payload").toObject().value("text") == "quarterly figures")
            selectionMaterials << r.json().value("material_id").toString();
    ASSERT_EQ(selectionMaterials.size(), 1) << "no selected-text material was sent";
    const QList<FakeBackend::Request> sent = transcribeRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].json().value("active_material_ids").toArray().contains(selectionMaterials[0]));
    EXPECT_EQ(store->items.get().size(), 1);
}

// An audio server may hold the microphone's start up (a suspended source): the hotkey's turn is
// up at the press all the same, Escape ends it, and the next hold dictates.
TEST_F(DictationEndToEndTest, EscapeWhileTheMicrophoneStartIsHeldUpCancelsTheTurn) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    RecordingStateManager& recording = RecordingStateManager::shared();
    desktop().holdAudioStarts(true);
    desktop().userModifier(kDictationKey, true);
    test::drainMain();
    EXPECT_TRUE(recording.isRecording.get());
    EXPECT_TRUE(hotkeys->tapState().isRecording);
    EXPECT_EQ(desktop().heldAudioStartCount(), 1);
    clock->advance(std::chrono::milliseconds(1500));
    desktop().userKey(EventType::keyDown, kEscapeKey);
    desktop().userKey(EventType::keyUp, kEscapeKey);
    test::drainMain();
    EXPECT_FALSE(recording.isRecording.get());
    desktop().userModifier(kDictationKey, false);
    desktop().holdAudioStarts(false);
    test::drainMain();
    ASSERT_TRUE(test::waitUntil([] { return desktop().runningAudioEngineCount() == 0; }));
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(store->items.get().isEmpty());

    prepareTurn();
    ASSERT_TRUE(dictate()) << desktop().effects().join(QLatin1Char('\n')).toStdString();
    expectDelivered(t, kTranscript);
}

// With the settings as they come (the island on, which nothing draws here), the turn is on
// screen from the press to the end: the recording widget while the hotkey is held, the
// processing widget after the release, nothing once the text is delivered.
TEST_F(DictationEndToEndTest, TheTurnIsOnScreenWhileItRecordsAndProcessesAndGoneAfter) {
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    prepareTurn();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    using Kind = WidgetWindowManager::TransientWidgetKind;
    auto shown = [&](Kind kind) {
        return widgets.transientWindow() && widgets.transientWindow()->isVisible() &&
               widgets.transientWidgetKind() == kind;
    };
    // Every surface the manager puts up, as it does (the processing one may last a moment only).
    // The recording widget may come up a moment after the press (the microphone starts on its own
    // thread), so it is watched for as long as the hotkey is held.
    bool processingShown = false;
    bool recordingShown = false;
    RecordingStateManager& recording = RecordingStateManager::shared();
    QObject watcher;
    QObject::connect(&widgets, &WidgetWindowManager::changed, &watcher, [&] {
        processingShown = processingShown || shown(Kind::processing);
        recordingShown = recordingShown || (recording.isRecording.get() && shown(Kind::wave));
    });
    ASSERT_TRUE(dictate([&] { recordingShown = recordingShown || shown(Kind::wave); }));
    EXPECT_TRUE(recordingShown);
    EXPECT_TRUE(processingShown);
    test::drainMain();
    EXPECT_FALSE(widgets.transientWindow() && widgets.transientWindow()->isVisible());
    expectDelivered(t, kTranscript);
}

// With the island drawing the turn: a delivered turn's island says so and goes, and shows no
// card that offers its text again. A result that finds no input is kept in the island's card.
TEST_F(DictationEndToEndTest, TheIslandKeepsOnlyAResultThatFoundNoInput) {
    const test::WiredIsland wired(*hotkeys);
    NotchIslandController& island = wired.island;
    bool shown = false;
    std::optional<QString> card;
    QObject watcher;
    QObject::connect(&island, &ObservableObject::changed, &watcher, [&] {
        shown = shown || island.hasPanel();
        if (island.state())
            if (const auto* kept = std::get_if<NotchIslandRetainedResultPanel>(&island.state()->expansion))
                card = kept->text;
    });

    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    prepareTurn();
    ASSERT_TRUE(dictate());
    test::drainMain();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(card) << "a delivered turn offered its text as kept";
    EXPECT_FALSE(island.hasPanel());
    expectDelivered(t, kTranscript);

    // The front window has no input field: the text is kept, and the card holds the island.
    const qint64 viewer = desktop().launch(QStringLiteral("org.example.viewer"), QStringLiteral("Viewer"));
    desktop().focus(desktop().windowElement(desktop().addWindow(viewer, CGRect(100, 100, 800, 600), "Viewer")));
    backend.enqueue("/api/transcribe", FakeBackend::Reply::transcription(kTranscript));
    shown = false;
    ASSERT_TRUE(dictate());
    test::drainMain();
    EXPECT_TRUE(shown);
    EXPECT_EQ(card, kTranscript);
    EXPECT_TRUE(island.hasPanel());
    EXPECT_TRUE(island.isDismissPending());
    EXPECT_EQ(desktop().text(t.field), kTranscript);
}

// The user's Escape at the paste: its taking of the keyboard caught the chord's V, so the text
// never reached the terminal. The turn says it is not in and its card keeps the text; the Escape,
// reported only once the card is up (a tap held up), leaves the card open; the next one closes it.
TEST_F(DictationEndToEndTest, AnEscapeThatCutThePasteLeavesItsTextInTheKeptCard) {
    const test::WiredIsland wired(*hotkeys);
    NotchIslandController& island = wired.island;
    const auto kept = [&]() -> const NotchIslandRetainedResultPanel* {
        return island.state() ? std::get_if<NotchIslandRetainedResultPanel>(&island.state()->expansion) : nullptr;
    };
    const Target t = launchTarget(QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal"));
    prepareTurn();
    desktop().catchPostedKeys(1);
    ASSERT_TRUE(dictate());
    test::drainMain();
    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->textResult, "none");
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::widgetFallback);
    EXPECT_EQ(desktop().text(t.field), "");
    EXPECT_EQ(desktop().effects().filter(QStringLiteral("key 9 down")).size(), 1) << "pasted again";
    ASSERT_TRUE(kept()) << "the text that did not go in was not kept";
    EXPECT_EQ(kept()->text, kTranscript);

    pressEscape();
    test::drainMain();
    ASSERT_TRUE(kept()) << "the Escape that cut the paste closed the card offering its text";
    pressEscape();
    test::drainMain();
    EXPECT_FALSE(kept());
}

// A typed text some of whose keys were caught on their way (the tap's taking of a key holds the
// keyboard for a moment) is not in whole: it is kept in the island's card, as a text that found
// no input is. Deliver again puts it in; the card then says where it went and goes, and nothing
// offers to deliver it again.
TEST_F(DictationEndToEndTest, AKeptTextDeliveredAgainGoesInOnceAndItsCardSaysSoAndGoes) {
    const test::WiredIsland wired(*hotkeys);
    NotchIslandController& island = wired.island;
    QStringList rows;
    QObject watcher;
    QObject::connect(&island, &ObservableObject::changed, &watcher, [&] {
        if (!island.state()) return;
        if (const auto* terminal = std::get_if<NotchIslandTerminalRow>(&island.state()->row))
            if (rows.isEmpty() || rows.last() != terminal->text) rows << terminal->text;
    });
    const auto kept = [&]() -> const NotchIslandRetainedResultPanel* {
        return island.state() ? std::get_if<NotchIslandRetainedResultPanel>(&island.state()->expansion) : nullptr;
    };
    // Lets virtual time pass until `done` holds.
    const auto runUntil = [&](const std::function<bool()>& done) {
        return test::waitUntil(
            [&] {
                if (done()) return true;
                clock->advance(std::chrono::milliseconds(10));
                return false;
            },
            kTurnLimit);
    };

    const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    prepareTurn();
    // The user copies while the text waits for its paste, so it is typed, and its first chunk is
    // caught.
    bool copied = false;
    const TimerHandle watch = clock->every(std::chrono::milliseconds(1), nullptr, [&] {
        if (copied || desktop().pasteboardText() != kTranscript) return;
        desktop().userCopies(QStringLiteral("copied meanwhile"));
        copied = true;
    });
    desktop().catchPostedKeys(1);
    ASSERT_TRUE(dictate());
    watch.cancel();
    test::drainMain();
    const auto log = RecordingStateManager::shared().lastTranscriptSessionLog.get();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->textResult, "none");
    EXPECT_EQ(log->deliveryOutcome, TranscriptDeliveryOutcome::widgetFallback);
    const QString partial = desktop().text(t.field);
    EXPECT_EQ(partial, kTranscript.mid(TextInjector::typingChunkUnits));
    ASSERT_TRUE(kept()) << "the text that did not go in was not kept";
    EXPECT_EQ(kept()->text, kTranscript);
    ASSERT_TRUE(kept()->canRedeliver && kept()->actionToken);
    const DictalineActionToken token = *kept()->actionToken;

    rows.clear();
    desktop().clearEffects();
    bool offeredAgain = false;
    QObject::connect(&island, &ObservableObject::changed, &watcher, [&] {
        if (desktop().text(t.field) != partial + kTranscript) return;
        if (kept() && (kept()->canRedeliver || kept()->canDeliverToCurrentInput)) offeredAgain = true;
    });
    island.handle(NotchIslandAction::redeliverRetainedResult(token));
    ASSERT_TRUE(runUntil([&] { return desktop().text(t.field) == partial + kTranscript; }))
        << desktop().text(t.field).toStdString();
    ASSERT_TRUE(runUntil([&] { return !island.hasPanel(); })) << "the card stayed";
    // The last row it showed, from the moment the text was in.
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last(), QStringLiteral("Delivered to Notes")) << rows.join(", ").toStdString();
    EXPECT_FALSE(offeredAgain) << "the card offered to deliver again a text that went in";
    EXPECT_EQ(desktop().effects().filter(kPaste).size(), 1);
    EXPECT_EQ(desktop().text(t.field), partial + kTranscript);
}

// The target's name and icon come from its desktop files, read off the GUI thread when it came
// forward. A read that does not answer (a disk busy with writers) holds up nothing: the island
// shows the turn with the target's name and without its icon, and the text goes in. The icon,
// once read, is kept for the turns after.
TEST_F(DictationEndToEndTest, AnIconReadThatDoesNotAnswerHoldsUpNoTurn) {
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.dictalineProgressUI"), true);
    const test::WiredIsland wired(*hotkeys);
    NotchIslandController& island = wired.island;
    // The program's one desktop keeps what it read: an application no other test has asked for.
    const QString bundle = QStringLiteral("org.example.Writer") + QUuid::createUuid().toString(QUuid::Id128);
    QPixmap red(64, 64);
    red.fill(Qt::red);
    desktop().addInstalledApplication(
        {bundle, QStringLiteral("Writer"), QStringLiteral("/usr/share/applications/writer.desktop")}, QIcon(red));
    desktop().holdApplicationLookReads(true);
    const auto release = qScopeGuard([] { desktop().holdApplicationLookReads(false); });
    const int readsBefore = desktop().applicationLookReadsStarted();
    const Target t = launchTarget(bundle, QStringLiteral("Writer"));
    ASSERT_TRUE(test::waitUntil([&] { return desktop().applicationLookReadsStarted() == readsBefore + 1; }));

    // The processing row as the island showed it first.
    std::optional<NotchIslandProcessingRow> processing;
    QObject watcher;
    QObject::connect(&island, &ObservableObject::changed, &watcher, [&] {
        if (processing || !island.state()) return;
        if (const auto* row = std::get_if<NotchIslandProcessingRow>(&island.state()->row)) processing = *row;
    });
    prepareTurn();
    ASSERT_TRUE(dictate());
    expectDelivered(t, kTranscript);
    ASSERT_TRUE(processing) << "the island showed no processing row";
    EXPECT_EQ(processing->shortLabel, QStringLiteral("Writer"));
    EXPECT_FALSE(processing->appIcon);
    EXPECT_EQ(desktop().applicationLookReadsStarted(), readsBefore + 1); // still held, and not asked again

    desktop().holdApplicationLookReads(false);
    Workspace& workspace = Platform::shared().workspace();
    ASSERT_TRUE(test::waitUntil([&] { return !workspace.applicationIcon(bundle).isNull(); }));
    EXPECT_EQ(workspace.applicationLook(bundle)->installed->name, QStringLiteral("Writer"));
}

// A build that names no backend records, then says so: its own case and text, no support ID, no
// retry, and the failure record names it.
TEST_F(DictationEndToEndTest, ABuildWithoutABackendSaysSoWithoutASupportIDOrARetry) {
    ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
        std::make_shared<FixedBackendSessionProvider>(QString(), QStringLiteral("tok")), clock));
    launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    widgets.hideErrorHint();
    RecordingStateManager& manager = RecordingStateManager::shared();
    ASSERT_TRUE(dictate({}, {}, [&] { return widgets.errorHint() && !manager.isProcessing.get(); }));

    const ErrorPresentation& hint = *widgets.errorHint();
    EXPECT_EQ(hint.mappedError.error.kind(), UserFacingError::Kind::backendNotConfigured);
    EXPECT_FALSE(hint.mappedError.supportID);
    EXPECT_EQ(Loc::shared().t(hint.mappedError.error.titleKey()), "Backend not configured");
    const QString message = hint.mappedError.error.messageText(hint.mappedError.supportID, Loc::shared()).value_or("");
    EXPECT_TRUE(message.contains("OSTREL_BACKEND_URL")) << message.toStdString(); // what to set
    EXPECT_FALSE(hint.primaryAction && hint.primaryAction->kind == ErrorActionKind::retry());
    EXPECT_FALSE(hint.secondaryAction && hint.secondaryAction->kind == ErrorActionKind::retry());
    EXPECT_TRUE(backend.requests().isEmpty());
    const QList<HistoryItem> items = store->items.get();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items[0].transcriptFailure);
    EXPECT_EQ(items[0].transcriptFailure->reason, "backend_not_configured");
}

TEST_F(DictationEndToEndTest, NoSpeechIsNeverSentAndAFailedRequestKeepsTheRecording) {
    struct Case {
        const char* name;
        QString recording;
        std::optional<FakeBackend::Reply> reply;
        bool sent;
    };
    const FakeBackend::Reply failure = FakeBackend::Reply::envelope(500, "boom", QJsonValue::Undefined, 500);
    for (const Case& c : {Case{"silence", test::silenceFixture(48000), std::nullopt, false},
                          Case{"server error", test::speechFixture(48000), failure, true}}) {
        SCOPED_TRACE(c.name);
        const Target t = launchTarget(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
        desktop().userCopies(richClipboard());
        before = pasteboardContents();
        const qsizetype sentBefore = transcribeRequests().size();
        if (c.reply) backend.enqueue("/api/transcribe", *c.reply);
        WidgetWindowManager& widgets = WidgetWindowManager::shared();
        widgets.hideErrorHint();
        RecordingStateManager& manager = RecordingStateManager::shared();
        ASSERT_TRUE(dictate(
            {}, {}, [&] { return widgets.errorHint() && !manager.isProcessing.get(); }, c.recording));

        EXPECT_EQ(transcribeRequests().size() - sentBefore, c.sent ? 1 : 0);
        EXPECT_EQ(widgets.errorHint()->mappedError.error.kind() == UserFacingError::Kind::noSpeech, !c.sent);
        EXPECT_EQ(desktop().text(t.field), "");
        EXPECT_EQ(pasteboardContents(), before);
        EXPECT_FALSE(manager.lastTranscriptSessionLog.get());
        store->flushIndex(); // the recording is written on the store's queue
        test::drainMain();
        const QList<HistoryItem> items = store->items.get();
        ASSERT_EQ(items.size(), c.sent ? 1 : 0);
        if (c.sent) {
            // Kept for a retry, with its audio.
            EXPECT_EQ(items[0].transcriptStatus, TranscriptHistoryStatus::failed);
            ASSERT_TRUE(items[0].audioFilePath);
            EXPECT_TRUE(QFileInfo::exists(store->itemFolder(items[0].id) + QLatin1Char('/') + *items[0].audioFilePath));
        }
    }
}

} // namespace
} // namespace ostrel
