// Dictation on a real display: a private X server and accessibility bus with a Qt field window
// (or xterm) in front, a private PulseAudio whose microphone hears a spoken sentence, a fresh
// install's dictation hotkey (right Ctrl) held and released through XTest and seen by the X11
// key tap, the real recording manager on the Linux platform, the fake backend's transcript, and
// the text in the target, read back from the target itself, over the accessibility bus and in its
// window image.

#include "WiredIsland.h"
#include "account/Namespace.h"
#include "app/RecordingHotkeyTarget.h"
#include "backend/BackendManager.h"
#include "delivery/TextInjector.h"
#include "foundation/Loc.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "history/HistoryStore.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Desktop.h"
#include "recording/RecordingStateManager.h"
#include "recording/SileroVADDetector.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/backend/FakeBackend.h"
#include "support/foundation/LogCapture.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"
#include "support/recording/WavFile.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"
#include "transport/BackendSessionProvider.h"
#include "ui/island/NotchIslandController.h"
#include "ui/island/NotchIslandPanel.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryFile>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

const QString kTranscript = QStringLiteral("Please send the quarterly report.");
constexpr quint16 kRightControl = 62; // Control_R on this desktop: a fresh install's dictation hotkey
constexpr quint16 kC = 8;
constexpr quint16 kEscape = 53;
constexpr quint16 kLeftShift = 56;

// Dark pixels of a window image: text drawn on a light field.
int inkIn(const QImage& image) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 96;
    return ink;
}

// The tests run in a second copy of this program whose Qt is on the private X server, as the
// real program's is (its clipboard is the X server's, so pastes reach the target); the copy
// started by a test is told so by this variable, and the desktop's addresses.
const char* const kChild = "OSTREL_REAL_DESKTOP_CHILD";
const char* const kSessionBus = "OSTREL_REAL_DESKTOP_SESSION_BUS";
const char* const kAccessibilityBus = "OSTREL_REAL_DESKTOP_ACCESSIBILITY_BUS";

bool inChild() { return qEnvironmentVariableIsSet(kChild); }

class RealDesktopDictation : public ::testing::Test {
protected:
    // One desktop and one audio server for the file: the accessibility and audio clients join
    // once per process.
    static void SetUpTestSuite() {
        if (inChild()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv(kSessionBus));
            qputenv("AT_SPI_BUS_ADDRESS", qgetenv(kAccessibilityBus));
            auto& realTime = PrivateDesktopClients::realTime();
            clients_.x11 = X11Desktop::connect(qEnvironmentVariable("DISPLAY"), &realTime);
            clients_.accessibility = AtspiAccessibility::connect(clients_.x11, &realTime);
            if (!clients_.x11 || !clients_.accessibility)
                clients_.failure = "the desktop it was given cannot be reached";
            pulse_ = PrivatePulseAudio::attach(qEnvironmentVariable("PULSE_SERVER")).release();
            if (pulse_->isRunning()) pulse_->settleMicrophone();
            return;
        }
        auto& session = PrivateDesktopSession::shared();
        if (!session.start(PrivateDesktopSession::xServer | PrivateDesktopSession::accessibilityBus))
            clients_.failure = "no private desktop: " + session.failure().toStdString();
        pulse_ = PrivatePulseAudio::start().release();
    }

    // Runs the current test in the second copy on the private desktop.
    void runInChild() {
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        if (!pulse_->isRunning()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse_->failure().toStdString();
        const auto& session = PrivateDesktopSession::shared();
        QProcessEnvironment env = session.environment();
        pulse_->addTo(env);
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        env.insert(QString::fromLatin1(kSessionBus), session.sessionBusAddress());
        env.insert(QString::fromLatin1(kAccessibilityBus), session.accessibilityBusAddress());
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        runCurrentTestOnDesktop(env, 150000);
    }
    static void TearDownTestSuite() {
        delete pulse_;
        pulse_ = nullptr;
        clients_ = {};
    }

    void SetUp() override {
        if (!inChild()) return;
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        if (!pulse_->isRunning()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse_->failure().toStdString();
        sentence_ = speechFixture(48000);
        ASSERT_FALSE(sentence_.isEmpty());

        // Everything on real time: the other programs and the audio server do not wait for a
        // manual clock. The platform is the one the program makes for itself.
        ServiceRegistry::instance().install<Clock>(clock_);
        log_ = std::make_unique<LogCapture>(clock_.get());
        Platform::install(Platform::makeLinux());
        ASSERT_TRUE(Platform::shared().accessibility().isProcessTrusted()) << "the platform is not on the bus";

        // The dictation hotkey is a fresh install's: nothing is stored.
        ASSERT_FALSE(UserDefaults::standard().stringForKey(HotkeyManager::transcriptKey));
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend_.baseURL(), QStringLiteral("token")), clock_.get()));
        RecordingStateManager& recording = RecordingStateManager::shared();
        recording.testContextGenerationOverride = 1;
        store_ = std::make_shared<HistoryStore>(Namespace::preLoginInstall());
        recording.testHistoryStoreOverride = store_;
        hotkeys_ = std::make_shared<HotkeyManager>();
        ServiceRegistry::instance().install<HotkeyManager>(hotkeys_);
        hotkeys_->setRecordingTarget(std::make_shared<RecordingHotkeyTarget>(recording, *hotkeys_));
        hotkeys_->setHotkeyGateState(HotkeyManager::HotkeyGateState::ready);
        hotkeys_->start();

        ASSERT_TRUE(Platform::shared().pasteboard().setString(QStringLiteral("the user's clipboard")));
    }
    void TearDown() override {
        if (hotkeys_) hotkeys_->unregisterAll();
        if (HasFailure() && log_)
            for (const QJsonObject& r : log_->records())
                std::fprintf(stderr, "%s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    }

    // xterm running a program that writes what it is given, unbuffered, into a file.
    void startTerminal() {
        ASSERT_TRUE(target_.start(QStringLiteral("xterm"),
                                  {// xterm binds no paste key of its own; this is the binding
                                   // terminal users give it.
                                   QStringLiteral("-xrm"),
                                   QStringLiteral("XTerm*VT100.translations: #override Ctrl Shift <Key>V: "
                                                  "insert-selection(CLIPBOARD)"),
                                   QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("stty raw -echo; exec cat > \"$0\""), typed_.fileName()}));
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const WindowInfo& w : clients_.x11->windowList().value_or(QList<WindowInfo>{}))
                    if (w.ownerProcessIdentifier == target_.processId() && w.isOnscreen) window_ = w.number;
                return window_ != 0;
            },
            std::chrono::seconds(10)))
            << "xterm's window did not appear";
        ASSERT_TRUE(clients_.x11->activate(window_));
        ASSERT_TRUE(waitUntil([&] { return clients_.x11->activeWindow() == window_; }, std::chrono::seconds(5)));
    }

    // Holds the hotkey while the microphone hears the sentence, then lets go; `whileRecording`
    // runs once the recording has started.
    void dictate(const std::function<void()>& whileRecording = {}) {
        backend_.enqueue("/api/transcribe",
                         FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", kTranscript}}));
        RecordingStateManager& recording = RecordingStateManager::shared();
        pulse_->settleMicrophone();
        ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
        ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)))
            << "the hotkey started no recording";
        if (whileRecording) whileRecording();
        pulse_->startPlaying(sentence_);
        ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(pulse_->waitForPlayed());
        waitUntil([] { return false; }, std::chrono::milliseconds(300)); // the sentence's tail reaches the tap
        ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
        ASSERT_TRUE(waitUntil([&] { return !recording.isRecording.get(); }, std::chrono::seconds(5)))
            << "the release did not stop it";
    }

    // Holds the hotkey while the microphone hears the sentence and lets go; false when the hold
    // started no recording.
    bool holdWhileSpeaking() {
        RecordingStateManager& recording = RecordingStateManager::shared();
        if (!waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5))) {
            clients_.x11->postKey(dictationKey_, false, 0);
            return false;
        }
        pulse_->startPlaying(sentence_);
        waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::seconds(30));
        pulse_->waitForPlayed();
        pause(300); // the sentence's tail reaches the tap
        clients_.x11->postKey(dictationKey_, false, 0);
        return waitUntil([&] { return !recording.isRecording.get(); }, std::chrono::seconds(5));
    }
    // Two turns, the second held `delayMs` after the first one's transcript reached the program
    // (its turn is no longer processing), while the program delivers it: its paste (or typing)
    // comes in the second recording's first moments.
    void dictateTwiceAcrossAResult(int delayMs, const QString& first, const QString& second) {
        const int heldBefore = backend_.heldCount();
        backend_.enqueue("/api/transcribe", FakeBackend::Reply::held());
        pulse_->settleMicrophone();
        ASSERT_TRUE(clients_.x11->postKey(dictationKey_, true, 0));
        ASSERT_TRUE(holdWhileSpeaking()) << "the first hold started no recording";
        FakeBackend::Exchange* held = backend_.waitForHeld(heldBefore + 1, std::chrono::seconds(20));
        ASSERT_TRUE(held) << "no transcription request";
        backend_.enqueue("/api/transcribe", FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", second}}));
        pulse_->settleMicrophone();
        // The user's press, from a thread of its own as a person's would come, while the GUI
        // thread delivers the result.
        RecordingStateManager& recording = RecordingStateManager::shared();
        std::optional<std::thread> press;
        QObject context;
        recording.isProcessing.subscribe(&context, [&](bool processing) {
            if (processing || press) return;
            press.emplace([this, delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                clients_.x11->postKey(dictationKey_, true, 0);
            });
        });
        held->respond(FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", first}}));
        ASSERT_TRUE(waitUntil([&] { return press.has_value(); }, std::chrono::seconds(20))) << "no result";
        press->join();
        ASSERT_TRUE(holdWhileSpeaking()) << "the second hold started no recording";
        const int delivered = 2 * ++turnPairs_;
        ASSERT_TRUE(waitUntil([&] { return logged("injection_outcome") >= delivered; }, std::chrono::seconds(20)))
            << "the second turn delivered nothing";
    }
    // The field's text as it last reported it, once `done` holds for it (or after ten seconds).
    QString fieldTextOnce(const std::function<bool(const QString&)>& done) {
        waitUntil(
            [&] {
                while (target_.process().canReadLine()) {
                    const QString line = QString::fromUtf8(target_.process().readLine()).trimmed();
                    if (line.startsWith(QLatin1String("text ")))
                        lastFieldText_ = QUrl::fromPercentEncoding(line.mid(5).toLatin1());
                }
                return done(lastFieldText_);
            },
            std::chrono::seconds(10));
        return lastFieldText_;
    }
    // Each of `texts` once, in their order, and nothing else but blanks.
    static bool holdsEachOnceInOrder(const QString& got, const QStringList& texts) {
        qsizetype at = 0;
        QString rest = got;
        for (const QString& t : texts) {
            const qsizetype found = got.indexOf(t, at);
            if (found < 0 || got.count(t) != 1) return false;
            at = found + t.size();
            rest.replace(t, QString());
        }
        return rest.trimmed().isEmpty();
    }
    // The recordings abandoned as part of a shortcut, for any key or for that one.
    int abandoned(std::optional<int> keyCode = std::nullopt) const {
        int n = 0;
        for (const QJsonObject& r : log_->records())
            n += r.value(u"action").toString() == QLatin1String("recording_abandoned_for_shortcut") &&
                 (!keyCode || r.value(u"key_code").toInt() == *keyCode);
        return n;
    }
    void dictateTwiceAcrossResultsIntoTheField() {
        std::string failure;
        window_ =
            startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
        ASSERT_NE(window_, 0u) << failure;
        QStringList texts;
        for (const int delayMs : {0, 20, 40, 60}) {
            SCOPED_TRACE(delayMs);
            const QString first = QStringLiteral("First at %1.").arg(delayMs);
            const QString second = QStringLiteral("Second at %1.").arg(delayMs);
            texts << first << second;
            dictateTwiceAcrossAResult(delayMs, first, second);
            const QString got = fieldTextOnce([&](const QString& t) { return holdsEachOnceInOrder(t, texts); });
            EXPECT_TRUE(holdsEachOnceInOrder(got, texts)) << "the field holds \"" << got.toStdString() << "\"";
            pause(500);
        }
        EXPECT_EQ(abandoned(), 0);
    }

    // The request the backend got carries the whole recorded sentence.
    void expectTheSentenceWasSent() {
        ASSERT_TRUE(waitUntil([&] { return !transcribeRequests().isEmpty(); }, std::chrono::seconds(20)))
            << "no transcription request";
        const QByteArray wav =
            QByteArray::fromBase64(transcribeRequests().front().json().value(u"audio_data").toString().toLatin1());
        const auto file = WavFile::parse(wav);
        ASSERT_TRUE(file) << "the request's audio is no WAV file";
        const auto played = WavFile::read(sentence_);
        ASSERT_TRUE(played);
        EXPECT_GE(double(file->samples.size()) / file->sampleRate / file->channelCount,
                  double(played->samples.size()) / played->sampleRate);
        float loudest = 0;
        for (qint16 s : file->samples) loudest = std::max(loudest, std::abs(float(s)) / 32768.0f);
        EXPECT_TRUE(SileroVADDetector::shared().containsSpeech(file->buffers(), loudest));
    }
    // The text the field last reported, once it is the transcript (or after ten seconds). Read
    // while this program's event loop runs: a paste into the field asks it for the clipboard.
    QString fieldText() {
        QString text;
        waitUntil(
            [&] {
                while (target_.process().canReadLine()) {
                    const QString line = QString::fromUtf8(target_.process().readLine()).trimmed();
                    if (line.startsWith(QLatin1String("text ")))
                        text = QUrl::fromPercentEncoding(line.mid(5).toLatin1());
                }
                return text == kTranscript;
            },
            std::chrono::seconds(10));
        return text;
    }

    // The injector's outcome line, once the text has been handed to the target.
    bool waitForDelivery() {
        return waitUntil(
            [&] {
                for (const QJsonObject& r : log_->records())
                    if (r.value(u"event").toString() == QLatin1String("injection_outcome")) return true;
                return false;
            },
            std::chrono::seconds(20));
    }
    // Lets the loop run for `ms`.
    static void pause(int ms) {
        waitUntil([] { return false; }, std::chrono::milliseconds(ms));
    }
    // The turns the log shows cancelled so far.
    int cancelledTurns() const {
        int n = 0;
        for (const QJsonObject& r : log_->records())
            n += r.value(u"event").toString() == QLatin1String("dictaline_activity") &&
                 r.value(u"state").toString() == QLatin1String("cancelled");
        return n;
    }
    int logged(const char* event) const {
        int n = 0;
        for (const QJsonObject& r : log_->records()) n += r.value(u"event").toString() == QLatin1String(event);
        return n;
    }
    QString typedText() {
        typed_.seek(0);
        return QString::fromUtf8(typed_.readAll());
    }
    QList<FakeBackend::Request> transcribeRequests() const {
        QList<FakeBackend::Request> out;
        for (const FakeBackend::Request& r : backend_.requests())
            if (r.path() == QLatin1String("/api/transcribe")) out.append(r);
        return out;
    }

    void expectTheHistoryItem() {
        ASSERT_TRUE(waitUntil([&] { return !store_->itemsSnapshot().isEmpty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(store_->itemsSnapshot().front().text, kTranscript);
    }

    void expectTheClipboardBack() {
        EXPECT_TRUE(
            waitUntil([] { return Platform::shared().pasteboard().string() == QStringLiteral("the user's clipboard"); },
                      std::chrono::seconds(5)));
    }

    static inline PrivateDesktopClients clients_;
    static inline PrivatePulseAudio* pulse_ = nullptr;
    std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
    std::unique_ptr<LogCapture> log_;
    std::shared_ptr<HotkeyManager> hotkeys_;
    std::shared_ptr<HistoryStore> store_;
    FakeBackend backend_;
    DesktopProgram target_;
    QTemporaryFile typed_{QDir::tempPath() + QStringLiteral("/ostrel-terminal-XXXXXX")};
    quint32 window_ = 0;
    QString sentence_;
    int turnPairs_ = 0;
    QString lastFieldText_;
    quint16 dictationKey_ = kRightControl;
};

TEST_F(RealDesktopDictation, TheSentenceLandsInAQtField) {
    if (!inChild()) return runInChild();
    std::string failure;
    window_ = startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
    ASSERT_NE(window_, 0u) << failure;
    const auto before = clients_.x11->windowImage(window_);
    ASSERT_TRUE(before);

    dictate();
    expectTheSentenceWasSent();
    ASSERT_TRUE(waitForDelivery());
    EXPECT_EQ(fieldText(), kTranscript);
    Accessibility& ax = *clients_.accessibility;
    const auto field = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement).value.element();
    ASSERT_TRUE(field);
    EXPECT_EQ(ax.copyAttributeValue(*field, AXNames::value).value.string(), kTranscript);
    const auto after = clients_.x11->windowImage(window_);
    ASSERT_TRUE(after);
    EXPECT_GT(inkIn(*after), inkIn(*before) + 200) << "the window shows no new text";
    expectTheClipboardBack();
    expectTheHistoryItem();
}

// Tk and plain Xlib programs name no _NET_WM_PID on their windows. Such a window is still its
// program's: the turn names the program, sends the screen text of its window ahead as the scene,
// and puts the text into its field.
TEST_F(RealDesktopDictation, AWindowThatNamesNoProcessIsReadAndDeliveredInto) {
    if (!inChild()) return runInChild();
    std::string failure;
    window_ = startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW),
                                      {QStringLiteral("--no-pid"), QStringLiteral("--panel")}, clients_, &failure);
    ASSERT_NE(window_, 0u) << failure;
    const auto listed = clients_.x11->window(window_);
    ASSERT_TRUE(listed);

    dictate();
    ASSERT_TRUE(waitForDelivery()) << "the turn delivered nothing";
    EXPECT_EQ(fieldText(), kTranscript);
    const QList<FakeBackend::Request> sent = transcribeRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.front().json().value(u"target_app_name").toString(), listed->ownerName);
    QString scene;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const FakeBackend::Request& r : backend_.requests())
                if (r.path() == QLatin1String("/api/dictaline/scene/prefetch"))
                    scene = r.json().value(u"context").toObject().value(u"screen_ocr_text").toString();
            return scene.contains(QLatin1String("line"));
        },
        std::chrono::seconds(20)))
        << "the scene sent was \"" << scene.toStdString() << "\"";
}

// What the screen shows of the window, with a stand-in's blinking cursor and antialiasing in mind:
// the share of its pixels that look as they did.
double sharedPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    qint64 same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) same += a.pixel(x, y) == b.pixel(x, y);
    return double(same) / double(qint64(a.width()) * a.height());
}

TEST_F(RealDesktopDictation, TheDesktopStaysVisibleWithoutACompositingManager) {
    if (!inChild()) return runInChild();
    // The private desktop runs no compositing manager, as i3 or Openbox do not.
    ASSERT_FALSE(Platform::shared().windowServer().hasCompositingManager());
    std::string failure;
    window_ = startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
    ASSERT_NE(window_, 0u) << failure;
    const auto field = clients_.x11->window(window_);
    ASSERT_TRUE(field);
    const QRect area(int(field->bounds.minX()), int(field->bounds.minY()), int(field->bounds.width()),
                     int(field->bounds.height()));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QImage before = screen->grabWindow(0).toImage().copy(area);

    QImage during;
    dictate([&] {
        // The turn's overlay over the display comes up with the recording.
        ASSERT_TRUE(
            waitUntil([] { return GhostBubbleOverlayController::shared().hasPanel(); }, std::chrono::seconds(5)));
        waitUntil([] { return false; }, std::chrono::milliseconds(300)); // mapped and painted, if at all
        during = screen->grabWindow(0).toImage().copy(area);
    });
    EXPECT_GT(sharedPixels(before.convertToFormat(QImage::Format_RGB32), during.convertToFormat(QImage::Format_RGB32)),
              0.9)
        << "the field window was hidden during the recording";
    expectTheSentenceWasSent();
    ASSERT_TRUE(waitForDelivery());
}

TEST_F(RealDesktopDictation, TheSentenceLandsInATerminal) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(typed_.open());
    startTerminal();

    dictate();
    expectTheSentenceWasSent();
    expectTheClipboardBack();
    expectTheHistoryItem();
    QString typed;
    EXPECT_TRUE(waitUntil(
        [&] {
            typed_.seek(0);
            typed = QString::fromUtf8(typed_.readAll());
            return typed == kTranscript;
        },
        std::chrono::seconds(10)))
        << "the terminal's program got \"" << typed.toStdString() << "\"";
}

// Not a check but a measure, run by tools/turn-gaps.sh quiet and beside a disk writer: the
// longest stretch the GUI thread's loop did not run at a turn's press, while it records and at
// its end (the release until the history item's files are on disk and the text is typed), for
// each of a launch's first three turns.
TEST_F(RealDesktopDictation, DISABLED_TheTurnsLongestGapsOnTheGUIThread) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(typed_.open());
    startTerminal();
    // As the program's launch does, before any turn: the speech detector's first session, the
    // temporary folder the single-instance socket lives in, and a window of its own shown (the
    // launch routes the user to one), which loads Qt's fonts and first window's pieces.
    SileroVADDetector::warmUp();
    AppPaths::shared().makeTemporary();
    {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        (new QLabel(QStringLiteral("Ostrel"), &window))->show();
        window.show();
        pause(200);
    }
    ASSERT_TRUE(clients_.x11->activate(window_));
    RecordingStateManager& recording = RecordingStateManager::shared();

    QElapsedTimer since;
    since.start();
    qint64 last = 0;
    std::map<std::string, qint64> longest;
    std::atomic<const char*> phase{"before"};
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    const auto sample = [&] {
        const qint64 now = since.elapsed();
        longest[phase.load()] = std::max(longest[phase.load()], now - last);
        last = now;
    };
    QObject::connect(&tick, &QTimer::timeout, sample);
    tick.start(2);
    // What the GUI thread is doing when its loop has not run for 100 ms: its state and the
    // kernel function it waits in ("D" and an I/O wait is the disk; "R" is the processor).
    const QString gui = QStringLiteral("/proc/self/task/%1/").arg(gettid());
    std::atomic<qint64> lastSeen{0};
    std::atomic<bool> watching{true};
    QObject::connect(&tick, &QTimer::timeout, [&] { lastSeen = since.elapsed(); });
    std::thread watcher([&] {
        std::map<std::string, int> seen;
        while (watching) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (since.elapsed() - lastSeen < 100) continue;
            QFile stat(gui + QStringLiteral("stat")), wchan(gui + QStringLiteral("wchan")),
                call(gui + QStringLiteral("syscall"));
            if (!stat.open(QIODevice::ReadOnly) || !wchan.open(QIODevice::ReadOnly)) continue;
            const QByteArray fields = stat.readAll();
            const qsizetype close = fields.lastIndexOf(')');
            // The system call it is in, with its first argument ("-1": none, a page fault).
            QByteArray inCall = call.open(QIODevice::ReadOnly) ? call.readAll().trimmed() : QByteArray("?");
            inCall = inCall.split(' ').mid(0, 2).join(' ');
            const std::string key = std::string(phase.load()) + " " + fields.mid(close + 2, 1).toStdString() + " " +
                                    wchan.readAll().toStdString() + " syscall " + inCall.toStdString();
            ++seen[key];
        }
        for (const auto& [key, n] : seen) std::printf("measure: blocked %s x%d\n", key.c_str(), n);
    });
    const auto stopWatching = qScopeGuard([&] {
        watching = false;
        watcher.join();
    });
    const auto enter = [&](const char* next) {
        sample(); // closes the stretch of the phase before
        phase = next;
        // Page faults that had to read the disk: a stretch they fill is no wait the program made.
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        std::printf("measure: phase %s at %s major_faults_so_far=%ld\n", next,
                    qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))), usage.ru_majflt);
    };

    // The first turn of a launch against later ones: what only the first does shows as a gap
    // the others lack.
    constexpr int kTurns = 3;
    for (int turn = 1; turn <= kTurns; ++turn) {
        longest.clear();
        backend_.enqueue("/api/transcribe",
                         FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", kTranscript}}));
        pulse_->settleMicrophone();
        enter("press");
        ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
        ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
        pause(300); // the island and its first frames
        enter("recording");
        pulse_->startPlaying(sentence_);
        ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(pulse_->waitForPlayed());
        pause(300);
        enter("end");
        ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
        // Nothing here touches the disk on this thread either: the store says when the item's
        // files are written, and the log (in memory) when the text went out.
        bool filesWritten = false, asked = false;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!asked && store_->itemsSnapshot().size() >= turn) {
                    asked = true;
                    store_->whenFilesWritten([&] { filesWritten = true; });
                }
                return filesWritten && logged("injection_outcome") >= turn;
            },
            std::chrono::seconds(60)));
        enter("after");
        EXPECT_TRUE(waitUntil([&] { return typedText().count(kTranscript) == turn; }, std::chrono::seconds(10)));
        std::printf("measure: turn_gaps turn=%d press_ms=%lld recording_ms=%lld end_ms=%lld main_thread_stall=%d\n",
                    turn, longest["press"], longest["recording"], longest["end"], logged("main_thread_stall"));
        pause(1000);
    }
    tick.stop();
}

// Right Ctrl is part of everyday shortcuts: right Ctrl+C reaches the terminal and is no
// dictation; a tap of right Ctrl alone still latches a recording, and a hold still dictates.
TEST_F(RealDesktopDictation, RightCtrlCInATerminalIsNoDictation) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(typed_.open());
    startTerminal();
    RecordingStateManager& recording = RecordingStateManager::shared();
    pulse_->settleMicrophone();

    // Held 0.6 s with C inside: ended then, neither stopped at the release nor cancelled later.
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
    pause(100);
    ASSERT_TRUE(clients_.x11->postKey(kC, true, 0));
    ASSERT_TRUE(clients_.x11->postKey(kC, false, 0));
    pause(500);
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    EXPECT_TRUE(waitUntil([&] { return typedText() == QStringLiteral("\x03"); }, std::chrono::seconds(5)))
        << "the terminal's program got \"" << typedText().toStdString() << "\"";
    pause(2000); // past the microphone's health check
    EXPECT_FALSE(recording.isRecording.get());
    EXPECT_FALSE(recording.isProcessing.get());
    EXPECT_EQ(logged("recording_stopped"), 0);
    EXPECT_EQ(cancelledTurns(), 0);
    int abandoned = 0;
    for (const QJsonObject& r : log_->records())
        abandoned += r.value(u"action").toString() == QLatin1String("recording_abandoned_for_shortcut") &&
                     r.value(u"key_code").toInt() == kC;
    EXPECT_EQ(abandoned, 1);
    EXPECT_TRUE(store_->itemsSnapshot().isEmpty());
    EXPECT_TRUE(transcribeRequests().isEmpty());

    // A short lone tap latches; the next press ends the recording.
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    pause(600);
    EXPECT_TRUE(recording.isRecording.get()) << "the tap did not latch";
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    EXPECT_TRUE(waitUntil([&] { return !recording.isRecording.get(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    EXPECT_EQ(logged("recording_stopped"), 1);
    EXPECT_EQ(cancelledTurns(), 0);

    // A plain hold still dictates into the terminal.
    dictate();
    expectTheSentenceWasSent();
    expectTheHistoryItem();
    EXPECT_TRUE(
        waitUntil([&] { return typedText() == QStringLiteral("\x03") + kTranscript; }, std::chrono::seconds(10)))
        << "the terminal's program got \"" << typedText().toStdString() << "\"";
}

// The Escape that cancels a recording is the program's own: the terminal gets nothing of it,
// and an Escape with no turn reaches the terminal as ever.
TEST_F(RealDesktopDictation, TheEscapeThatCancelsARecordingNeverReachesTheTerminal) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(typed_.open());
    startTerminal();
    RecordingStateManager& recording = RecordingStateManager::shared();
    pulse_->settleMicrophone();
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
    pause(200); // a person's Escape comes no sooner
    ASSERT_TRUE(clients_.x11->postKey(kEscape, true, 0));
    ASSERT_TRUE(clients_.x11->postKey(kEscape, false, 0));
    EXPECT_TRUE(waitUntil([&] { return !recording.isRecording.get(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    // One record, by the tap whose grab took it, though the monitors heard the press first:
    // counted once the tap has seen the release, and what it handed on for the press has run.
    const auto tapAction = [&](const char* action) {
        int n = 0;
        for (const QJsonObject& r : log_->records()) n += r.value(u"action").toString() == QLatin1String(action);
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return tapAction("escape_key_up_after_taken_press") == 1; }, std::chrono::seconds(5)));
    drainMain();
    QList<QJsonObject> cancels;
    for (const QJsonObject& r : log_->records())
        if (r.value(u"action").toString() == QLatin1String("escape_cancel_executed")) cancels << r;
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_EQ(cancels[0].value(u"outcome").toString(), QLatin1String("active_recording"));
    EXPECT_EQ(cancels[0].value(u"cancel_route").toString(), QLatin1String("cg_event_tap"));
    pause(300);
    // With no turn it is the terminal's, and only this one got there.
    ASSERT_TRUE(clients_.x11->postKey(kEscape, true, 0));
    ASSERT_TRUE(clients_.x11->postKey(kEscape, false, 0));
    EXPECT_TRUE(waitUntil([&] { return !typedText().isEmpty(); }, std::chrono::seconds(5)));
    pause(300);
    EXPECT_EQ(typedText(), QStringLiteral("\x1b"));
    EXPECT_TRUE(store_->itemsSnapshot().isEmpty());
    EXPECT_TRUE(transcribeRequests().isEmpty());
}

// Escape a moment after the release, while the GUI thread is still stopping the recording or
// has just handed it to processing, cancels the turn and is the program's own: the terminal
// gets neither the Escape nor the transcript. Signed out, the request fails at once and the turn
// ends once its recording is kept and the failure's hint is up: an Escape before the recording is
// kept cancels it all the same (no hint, nothing kept), one before the hint is up reaches no
// program either, and one after it is the terminal's.
TEST_F(RealDesktopDictation, EscapeRightAfterTheReleaseCancelsTheTurnAndNeverReachesTheTerminal) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(typed_.open());
    startTerminal();
    RecordingStateManager& recording = RecordingStateManager::shared();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    using Steady = std::chrono::steady_clock;
    // When the failed turn's recording was kept (its hint made), and when the hint was up and the
    // turn over.
    std::optional<Steady::time_point> keptAt, endedAt;
    QObject watch;
    QObject::connect(&widgets, &WidgetWindowManager::changed, &watch, [&] {
        if (!keptAt && widgets.errorHint()) keptAt = Steady::now();
    });
    recording.isKeepingFailedRecording.subscribe(&watch, [&](bool keeping) {
        if (!endedAt && !keeping && widgets.errorHint()) endedAt = Steady::now();
    });
    const auto escapes = [&] { return typedText().count(QLatin1Char('\x1b')); };
    int beforeTheEnd = 0;
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        if (!signedIn)
            ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
                std::make_shared<FixedBackendSessionProvider>(QString(), QStringLiteral("token")), clock_.get()));
        for (const int delayMs : signedIn ? QList<int>{5, 30, 60} : QList<int>{0, 10, 20, 30, 40, 60}) {
            SCOPED_TRACE(delayMs);
            // As long as a real backend takes: the Escape comes while the turn is still on its
            // way, not after its text was typed.
            if (signedIn)
                backend_.enqueue("/api/transcribe",
                                 FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", kTranscript}})
                                     .after(std::chrono::milliseconds(800)));
            widgets.hideErrorHint();
            keptAt.reset();
            endedAt.reset();
            pulse_->settleMicrophone();
            ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
            ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
            pulse_->startPlaying(sentence_);
            ASSERT_TRUE(waitUntil([&] { return !pulse_->isPlaying(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(pulse_->waitForPlayed());
            pause(300);
            const int cancelledBefore = cancelledTurns();
            const qsizetype escapesBefore = escapes();
            // The keys go from a thread of their own, as a person's would, while the GUI thread
            // runs.
            std::atomic<bool> pressed{false};
            Steady::time_point escapedAt;
            std::thread keys([&] {
                clients_.x11->postKey(kRightControl, false, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                escapedAt = Steady::now();
                clients_.x11->postKey(kEscape, true, 0);
                clients_.x11->postKey(kEscape, false, 0);
                pressed = true;
            });
            waitUntil([&] { return pressed.load(); }, std::chrono::seconds(5));
            keys.join();
            EXPECT_TRUE(waitUntil(
                [&] {
                    return (cancelledTurns() > cancelledBefore || endedAt) && !recording.isRecording.get() &&
                           !recording.isProcessing.get();
                },
                std::chrono::seconds(10)))
                << "the turn neither ended nor was cancelled";
            pause(1000);
            // An Escape the recording's keeping clearly came after (the key takes a moment to
            // reach the tap) cancels the turn; one between it and the hint being up is the turn's
            // all the same; one that came after the end is the terminal's.
            const auto clearlyBefore = [&](const std::optional<Steady::time_point>& moment) {
                return !moment || escapedAt + std::chrono::milliseconds(20) < *moment;
            };
            if (clearlyBefore(keptAt)) {
                ++beforeTheEnd;
                EXPECT_GT(cancelledTurns(), cancelledBefore) << "the turn was not cancelled";
                EXPECT_FALSE(widgets.errorHint()) << "a cancelled turn showed its failure";
                EXPECT_EQ(escapes(), escapesBefore) << "the turn's Escape reached the terminal";
            } else if (*keptAt < escapedAt && clearlyBefore(endedAt)) {
                EXPECT_EQ(cancelledTurns(), cancelledBefore);
                EXPECT_TRUE(widgets.errorHint());
                EXPECT_EQ(escapes(), escapesBefore) << "an Escape before the hint was up reached the terminal";
            } else if (endedAt && *endedAt < escapedAt) {
                EXPECT_EQ(cancelledTurns(), cancelledBefore);
                EXPECT_EQ(escapes(), escapesBefore + 1) << "the Escape after the turn's end was lost";
            } else if (cancelledTurns() > cancelledBefore) {
                // At the very end either may win, but an Escape that cancelled is never also passed.
                EXPECT_EQ(escapes(), escapesBefore) << "the turn's Escape reached the terminal";
            }
        }
    }
    EXPECT_GT(beforeTheEnd, 3);
    EXPECT_FALSE(typedText().contains(kTranscript));
    EXPECT_EQ(logged("injection_outcome"), 0);
    // Only the turns that ended before their Escape kept their recordings.
    store_->flushIndex();
    int ended = 0;
    for (const QJsonObject& r : log_->records())
        ended += r.value(u"state").toString() == QLatin1String("recovery_saved");
    EXPECT_EQ(store_->itemsSnapshot().size(), ended);
}

// With the island drawing the turns, as the program wires it: each delivered turn's island goes
// soon after its row says so, never shows the kept card, and the text is in the field once.
TEST_F(RealDesktopDictation, ADeliveredTurnsIslandShowsNoKeptCardAndGoes) {
    if (!inChild()) return runInChild();
    const test::WiredIsland wired(*hotkeys_);
    NotchIslandController& island = wired.island;
    bool shown = false;
    bool card = false;
    QObject watcher;
    QObject::connect(&island, &ObservableObject::changed, &watcher, [&] {
        shown = shown || (island.hasPanel() && island.panel()->isVisible());
        card = card ||
               (island.state() && std::holds_alternative<NotchIslandRetainedResultPanel>(island.state()->expansion));
    });
    std::string failure;
    window_ = startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
    ASSERT_NE(window_, 0u) << failure;
    QString expected;
    for (int turn = 1; turn <= 2; ++turn) {
        SCOPED_TRACE(turn);
        dictate();
        ASSERT_TRUE(waitUntil([&] { return logged("injection_outcome") == turn; }, std::chrono::seconds(20)))
            << "the turn delivered nothing";
        EXPECT_TRUE(waitUntil([&] { return !island.hasPanel(); }, std::chrono::seconds(5))) << "the island stayed up";
        pause(1500);
        EXPECT_FALSE(island.hasPanel());
        EXPECT_FALSE(card) << "a delivered turn offered its text as kept";
        expected += kTranscript;
        EXPECT_EQ(fieldTextOnce([&](const QString& t) { return t == expected; }), expected);
    }
    EXPECT_TRUE(shown) << "the island never drew the turn";
}

// A suspended source (a headset switching profile, a USB microphone that hangs) holds the audio
// server's stream start up for as long as it stays suspended. The turn is up at the press all the
// same, Escape ends it at once, a hold that hears nothing ends in the microphone error while the
// source is still suspended, as does a shorter hold at its release, and once the source is back
// the next hold dictates. The GUI thread never waits for the server meanwhile.
TEST_F(RealDesktopDictation, ASuspendedMicrophoneHoldsNothingUp) {
    if (!inChild()) return runInChild();
    std::string failure;
    window_ = startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
    ASSERT_NE(window_, 0u) << failure;
    RecordingStateManager& recording = RecordingStateManager::shared();
    WidgetWindowManager& widgets = WidgetWindowManager::shared();
    NotchIslandController& island = NotchIslandController::shared();
    const auto turnShown = [&] {
        const WidgetPanel* wave = widgets.transientWindow();
        return (wave && wave->isVisible() &&
                widgets.transientWidgetKind() == WidgetWindowManager::TransientWidgetKind::wave) ||
               (island.hasPanel() && island.panel()->isVisible());
    };
    const auto suspended = [&] {
        const auto sources =
            pulse_->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
        for (const QString& line : sources.value_or(QString()).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() >= 5 && fields[1] == QLatin1String("microphone"))
                return fields.last() == QLatin1String("SUSPENDED");
        }
        return false;
    };
    const auto suspend = [&](bool on) {
        return pulse_
            ->pactl({QStringLiteral("suspend-source"), QStringLiteral("microphone"),
                     on ? QStringLiteral("1") : QStringLiteral("0")})
            .has_value();
    };
    // A first turn with the microphone working, so that what a program's first turn sets up once
    // is not counted below.
    pulse_->settleMicrophone();
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(clients_.x11->postKey(kEscape, true, 0));
    ASSERT_TRUE(clients_.x11->postKey(kEscape, false, 0));
    ASSERT_TRUE(waitUntil([&] { return !recording.isRecording.get(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    pause(1000);

    ASSERT_TRUE(suspend(true));
    ASSERT_TRUE(suspended());
    // Should the GUI thread wait for the server after all, the source comes back after 45 s and
    // the test fails instead of hanging.
    std::atomic<bool> finished{false};
    std::thread guard([&finished, server = pulse_->server()] {
        for (int i = 0; i < 450 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QProcess::execute(QStringLiteral("pactl"),
                          {QStringLiteral("--server=") + server, QStringLiteral("suspend-source"),
                           QStringLiteral("microphone"), QStringLiteral("0")});
    });
    const auto resume = qScopeGuard([&] {
        finished = true;
        guard.join();
    });
    // The longest the GUI thread went without a tick that is due every 20 ms.
    Clock::Duration last = clock_->uptime(), longest{};
    const TimerHandle ticker = clock_->every(std::chrono::milliseconds(20), nullptr, [&] {
        const Clock::Duration now = clock_->uptime();
        longest = std::max(longest, now - last);
        last = now;
    });
    const auto stopTicker = qScopeGuard([&] { ticker.cancel(); });
    const auto ms = [](Clock::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };

    // Escape while the start is held up.
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get() && turnShown(); }, std::chrono::seconds(5)))
        << "the press put no turn up";
    pause(1500);
    EXPECT_TRUE(recording.isRecording.get());
    ASSERT_TRUE(clients_.x11->postKey(kEscape, true, 0));
    ASSERT_TRUE(clients_.x11->postKey(kEscape, false, 0));
    EXPECT_TRUE(waitUntil([&] { return !recording.isRecording.get(); }, std::chrono::seconds(5)))
        << "Escape did not end the recording";
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    pause(1000);

    // Short holds, released while the start is still held up: each ends in the microphone error
    // and a record of why.
    const QString micError = Loc::shared().t(QStringLiteral("hint.micError"));
    for (const int holdMs : {500, 1500}) {
        SCOPED_TRACE(holdMs);
        const int recordsBefore = logged("recording_microphone_not_started");
        ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
        ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
        pause(holdMs);
        ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
        EXPECT_TRUE(waitUntil([&] { return widgets.hintText() == micError; }, std::chrono::seconds(5)))
            << "no microphone error";
        EXPECT_FALSE(recording.isRecording.get());
        EXPECT_FALSE(recording.isProcessing.get());
        EXPECT_TRUE(waitUntil([&] { return logged("recording_microphone_not_started") == recordsBefore + 1; },
                              std::chrono::seconds(5)))
            << "no record of why the turn ended";
        EXPECT_TRUE(suspended());
        // The hint goes before the next hold, which must bring its own.
        EXPECT_TRUE(waitUntil([&] { return !widgets.hintText(); }, std::chrono::seconds(5)));
    }

    // A hold that hears nothing: three seconds, a fresh start, three more, then the error.
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(waitUntil([&] { return widgets.hintText() == micError; }, std::chrono::seconds(15)))
        << "no microphone error";
    const Clock::Duration stood = longest;
    EXPECT_FALSE(recording.isRecording.get());
    EXPECT_TRUE(suspended()) << "the error came only once the source was back";
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    // A generous bound: a loaded disk can hold a turn's own file writes up for a second or two.
    EXPECT_LT(ms(stood), 5000) << "the GUI thread stood still for " << ms(stood) << " ms";

    // The source is back: the next hold dictates.
    ASSERT_TRUE(suspend(false));
    dictate();
    expectTheSentenceWasSent();
    ASSERT_TRUE(waitForDelivery());
}

// The hotkey pressed again the moment a result arrives (0-60 ms after it): the paste of the first
// text lands in the second recording's first moments. Its keys are the program's own and no
// shortcut: the second turn goes on, and both texts arrive once, in order. The user's own Shift
// in a recording still makes it a shortcut.
TEST_F(RealDesktopDictation, AHoldRightAfterAResultKeepsBothTextsInATerminal) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(typed_.open());
    startTerminal();
    QString expected;
    for (const int delayMs : {0, 20, 40, 60}) {
        SCOPED_TRACE(delayMs);
        const QString first = QStringLiteral("First at %1.").arg(delayMs);
        const QString second = QStringLiteral("Second at %1.").arg(delayMs);
        dictateTwiceAcrossAResult(delayMs, first, second);
        expected += first + second;
        EXPECT_TRUE(waitUntil([&] { return typedText() == expected; }, std::chrono::seconds(10)))
            << "the terminal's program got \"" << typedText().toStdString() << "\"";
        pause(500);
    }
    EXPECT_EQ(abandoned(), 0);

    RecordingStateManager& recording = RecordingStateManager::shared();
    pulse_->settleMicrophone();
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, true, 0));
    ASSERT_TRUE(waitUntil([&] { return recording.isRecording.get(); }, std::chrono::seconds(5)));
    pause(100);
    ASSERT_TRUE(clients_.x11->postKey(kLeftShift, true, 0));
    ASSERT_TRUE(clients_.x11->postKey(kLeftShift, false, 0));
    EXPECT_TRUE(waitUntil([&] { return abandoned(kLeftShift) == 1; }, std::chrono::seconds(5)));
    EXPECT_FALSE(recording.isRecording.get());
    ASSERT_TRUE(clients_.x11->postKey(kRightControl, false, 0));
    pause(500);
    EXPECT_EQ(logged("injection_outcome"), 8);
    EXPECT_EQ(typedText(), expected);
}

TEST_F(RealDesktopDictation, AHoldRightAfterAResultKeepsBothTextsInAField) {
    if (!inChild()) return runInChild();
    dictateTwiceAcrossResultsIntoTheField();
}

// The next press at moments all through the first text's paste into the Qt field (every 20 ms
// from the result on; each pair of turns takes seconds): a field pastes by asking this program for the text and, as Qt
// does, answers nothing else until it has it, while the press asks that field for its focused window. Both texts arrive
// in whole and in order, and the GUI thread never stands still long; the longest stretch without its loop is printed
// for each moment ("measure: ..."). A measurement, run by hand.
TEST_F(RealDesktopDictation, DISABLED_APressDuringThePasteIntoAQtFieldHoldsNothingUp) {
    if (!inChild()) return runInChild();
    std::string failure;
    window_ = startFocusedFieldWindow(target_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
    ASSERT_NE(window_, 0u) << failure;
    QElapsedTimer since;
    since.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(2);
    QStringList texts;
    qint64 worst = 0;
    for (int delayMs = 0; delayMs <= 140; delayMs += 20) {
        SCOPED_TRACE(delayMs);
        const QString first = QStringLiteral("First at %1.").arg(delayMs);
        const QString second = QStringLiteral("Second at %1.").arg(delayMs);
        texts << first << second;
        last = since.elapsed();
        longest = 0;
        dictateTwiceAcrossAResult(delayMs, first, second);
        const QString got = fieldTextOnce([&](const QString& t) { return holdsEachOnceInOrder(t, texts); });
        EXPECT_TRUE(holdsEachOnceInOrder(got, texts)) << "the field holds \"" << got.toStdString() << "\"";
        std::printf("measure: press %d ms after the result: longest gap %lld ms\n", delayMs, qlonglong(longest));
        std::fflush(stdout);
        worst = std::max(worst, longest);
        pause(300);
    }
    std::printf("measure: longest gap of all %lld ms\n", qlonglong(worst));
    EXPECT_EQ(abandoned(), 0);
}

// The same with the text typed key by key instead of pasted: the right Ctrl held again while the
// first text is typed combines with none of its characters (Ctrl+A would select all), and its
// hold is still the second turn's.
TEST_F(RealDesktopDictation, AHoldRightAfterAResultKeepsBothTypedTextsInAField) {
    if (!inChild()) return runInChild();
    TextInjector& injector = TextInjector::shared();
    int typed = 0;
    injector.clipboardTextPaste = [&typed](const QString& text, bool, const TextInjector::Checkpoint&) {
        const bool posted = Platform::shared().inputEvents().postKeyEvent(
            {0, true, 0, text}, EventSourceState::hidSystem, EventDestination::hid());
        typed += posted;
        return TextInjector::PreparedTextDeliveryResult{
            posted ? TextInjector::InjectionResult::cgevent : TextInjector::InjectionResult::none, std::nullopt};
    };
    const auto restore = qScopeGuard([&] { injector.clipboardTextPaste = nullptr; });
    dictateTwiceAcrossResultsIntoTheField();
    EXPECT_EQ(typed, 8);
}

} // namespace
} // namespace ostrel::test
