#include "platform/Accessibility.h"
#include "platform/Devices.h"
#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"

#include "support/runtime/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace ostrel;

namespace {

constexpr quint16 kV = 9;

// Asks for the start and takes its outcome from the GUI thread: null when capture started.
std::exception_ptr startAndWait(AudioEngine& engine) {
    auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
    engine.start([outcome](std::exception_ptr failure) { *outcome = failure; });
    test::drainMain();
    return outcome->value_or(std::make_exception_ptr(std::runtime_error("the start's outcome never came")));
}

// A desktop with one editor window holding two text fields, the first focused.
class SimWorld : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        ServiceRegistry::instance().install<Clock>(clock);
        desktop.install();
        editor = desktop.launch("com.example.editor", "Editor");
        window = desktop.addWindow(editor, CGRect(100, 100, 800, 600), "Notes");
        field = desktop.addTextField(desktop.windowElement(window), CGRect(120, 140, 400, 24), "Hello ");
        other = desktop.addTextField(desktop.windowElement(window), CGRect(120, 200, 400, 24));
        desktop.focus(field);
    }
    void TearDown() override {
        test::drainMain();
        ServiceRegistry::instance().reset();
    }

    Accessibility& ax() { return Platform::shared().accessibility(); }
    InputEvents& input() { return Platform::shared().inputEvents(); }
    Pasteboard& pasteboard() { return Platform::shared().pasteboard(); }

    void commandV(EventDestination to = EventDestination::hid()) {
        for (bool down : {true, false})
            ASSERT_TRUE(
                input().postKeyEvent({kV, down, EventFlag::command, {}}, EventSourceState::combinedSession, to));
    }

    std::shared_ptr<ManualClock> clock;
    SimDesktop desktop;
    qint64 editor = 0;
    quint32 window = 0;
    SimElementId field = 0;
    SimElementId other = 0;
};

} // namespace

TEST_F(SimWorld, CommandVPastesIntoTheFocusedFieldAndTypedChunksInsertAtTheSelection) {
    ASSERT_TRUE(pasteboard().setString("world"));
    commandV();
    EXPECT_EQ(desktop.text(field), "Hello world");
    EXPECT_TRUE(desktop.effects().contains(QStringLiteral("paste %1 world").arg(field)));

    // The system-wide focus is the field: a fresh handle equals the test's and hashes alike.
    const auto focused = ax().copyAttributeValue(ax().systemWideElement(), AXNames::focusedUIElement);
    ASSERT_TRUE(focused.ok());
    EXPECT_EQ(*focused.value.element(), desktop.handle(field));
    EXPECT_EQ(focused.value.element()->hash(), desktop.handle(field).hash());

    // Replace "Hello" through the selection, typed as a chunk to the process.
    ASSERT_EQ(ax().setAttributeValue(desktop.handle(field), AXNames::selectedTextRange, AXRange{0, 5}),
              AXError::success);
    EXPECT_EQ(ax().copyAttributeValue(desktop.handle(field), AXNames::selectedText).value.string(), "Hello");
    ASSERT_TRUE(
        input().postKeyEvent({0, true, 0, "Howdy"}, EventSourceState::hidSystem, EventDestination::process(editor)));
    input().postKeyEvent({0, false, 0, "Howdy"}, EventSourceState::hidSystem, EventDestination::process(editor));
    EXPECT_EQ(desktop.text(field), "Howdy world");
    EXPECT_EQ(desktop.selection(field), (AXRange{5, 0}));

    // The user moves the focus between two steps: the next paste lands there.
    desktop.userMovesFocus(other);
    commandV();
    EXPECT_EQ(desktop.text(other), "world");
    EXPECT_EQ(desktop.text(field), "Howdy world");

    // An element that ignores events takes nothing; without event sources nothing is posted.
    desktop.ignoreEvents(other);
    commandV();
    EXPECT_EQ(desktop.text(other), "world");
    desktop.setEventSourcesAvailable(false);
    EXPECT_FALSE(
        input().postKeyEvent({kV, true, EventFlag::command, {}}, EventSourceState::hidSystem, EventDestination::hid()));
}

TEST_F(SimWorld, AccessibilityCallsKeepThePlatformsErrorCodes) {
    const AXElement f = desktop.handle(field);
    struct Case {
        const char* what;
        std::function<void()> script;
        QString attribute;
        AXError expected;
    };
    const std::vector<Case> cases = {
        {"plain read", [] {}, AXNames::role, AXError::success},
        {"unknown attribute", [] {}, QStringLiteral("AXNoSuchThing"), AXError::attributeUnsupported},
        {"known attribute without a value", [] {}, AXNames::focusedUIElement, AXError::noValue},
        {"every call fails", [&] { desktop.failCalls(field, AXError::apiDisabled); }, AXNames::role,
         AXError::apiDisabled},
        {"one attribute fails", [&] { desktop.failCalls(field, AXError::attributeUnsupported, AXNames::role); },
         AXNames::role, AXError::attributeUnsupported},
        {"other attributes still answer",
         [&] { desktop.failCalls(field, AXError::attributeUnsupported, AXNames::role); }, AXNames::value,
         AXError::success},
        {"not trusted", [&] { desktop.setTrusted(false); }, AXNames::role, AXError::apiDisabled},
    };
    for (const Case& c : cases) {
        desktop.clearFailures(field);
        desktop.setTrusted(true);
        c.script();
        EXPECT_EQ(ax().copyAttributeValue(f, c.attribute).error, c.expected) << c.what;
    }
    desktop.clearFailures(field);
    desktop.setTrusted(true);

    // An element reports the number of its window; a removed element is invalid.
    const AXElement win = desktop.handle(desktop.windowElement(window));
    EXPECT_EQ(ax().windowNumber(win).value, window);
    EXPECT_EQ(ax().windowNumber(f).value, window);
    EXPECT_EQ(ax().processIdentifier(f).value, editor);
    desktop.removeElement(other);
    EXPECT_EQ(ax().copyAttributeValue(desktop.handle(other), AXNames::role).error, AXError::invalidUIElement);

    // Children come as a count and a slice; the element at a point is the deepest one.
    EXPECT_EQ(ax().attributeValueCount(win, AXNames::children).value, 1);
    EXPECT_EQ(ax().copyAttributeValues(win, AXNames::children, 0, 5).value.size(), 1u);
    const auto hit = ax().elementAtPosition(ax().applicationElement(editor), 130, 150);
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(hit.value, f);
}

TEST_F(SimWorld, AnElementThatChangesBetweenCallsGivesEachValueInTurn) {
    desktop.changeBetweenCalls(field, AXNames::role, {AXValue("AXTextArea"), AXValue("AXGroup")});
    const AXElement f = desktop.handle(field);
    EXPECT_EQ(ax().copyAttributeValue(f, AXNames::role).value.string(), "AXTextArea");
    EXPECT_EQ(ax().copyAttributeValue(f, AXNames::role).value.string(), "AXGroup");
    EXPECT_EQ(ax().copyAttributeValue(f, AXNames::role).value.string(), "AXGroup");
}

TEST_F(SimWorld, ALateAnswerTakesClockTimeAndPastTheMessagingTimeoutCannotComplete) {
    desktop.answerLate(field, std::chrono::milliseconds(500));
    const AXElement f = desktop.handle(field);

    auto start = clock->uptime();
    ASSERT_EQ(ax().setMessagingTimeout(f, 0.8f), AXError::success);
    EXPECT_TRUE(ax().copyAttributeValue(f, AXNames::value).ok());
    EXPECT_EQ(clock->uptime() - start, std::chrono::milliseconds(500));

    start = clock->uptime();
    ax().setMessagingTimeout(f, 0.2f);
    EXPECT_EQ(ax().copyAttributeValue(f, AXNames::value).error, AXError::cannotComplete);
    EXPECT_NEAR(std::chrono::duration<double>(clock->uptime() - start).count(), 0.2, 1e-6);
    EXPECT_FLOAT_EQ(desktop.messagingTimeout(field), 0.2f);

    // Off the GUI thread the call waits for the test to move the clock.
    ax().setMessagingTimeout(f, 0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        EXPECT_TRUE(ax().copyAttributeValue(f, AXNames::value).ok());
        done = true;
    });
    // Time moves only once the reader waits on it: moved before, it would wait for ever.
    EXPECT_TRUE(test::waitUntil([] { return SimDesktop::waitingWorkerCount() == 1; }));
    EXPECT_FALSE(done);
    clock->advance(std::chrono::milliseconds(500));
    reader.join();
    EXPECT_TRUE(done);
}

TEST_F(SimWorld, PasteboardCountsChangesAndServesPromisedDataWhenAPasteReadsIt) {
    const qint64 start = pasteboard().changeCount();
    const qint64 cleared = pasteboard().clearContents();
    EXPECT_EQ(cleared, start + 1);
    EXPECT_EQ(pasteboard().itemTypes()->size(), 0);

    int requests = 0;
    PasteboardItem image;
    image.setDataProvider({PasteboardType::png}, [&](const QString& type) -> std::optional<QByteArray> {
        ++requests;
        return type == PasteboardType::png ? std::optional<QByteArray>("png-bytes") : std::nullopt;
    });
    image.setData(PasteboardType::concealed, {});
    PasteboardItem note;
    note.setString("caption");
    ASSERT_TRUE(pasteboard().writeItems({image, note}));
    // Writing after a clear keeps the count; the program knows the count as its own.
    EXPECT_EQ(pasteboard().changeCount(), cleared);
    EXPECT_EQ(pasteboard().lastOwnChangeCount(), cleared);
    EXPECT_EQ(*pasteboard().itemTypes(),
              (QList<QStringList>{{PasteboardType::png, PasteboardType::concealed}, {PasteboardType::string}}));
    EXPECT_EQ(requests, 0);

    // A paste into an element that takes images asks for the promised data, once.
    desktop.acceptImages(field);
    commandV();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(pasteboard().data(0, PasteboardType::png), QByteArray("png-bytes"));
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(desktop.effects().contains(QStringLiteral("paste image %1 public.png").arg(field)));

    // The user copying moves the count, but it is not the program's.
    desktop.userCopies("copied");
    EXPECT_EQ(pasteboard().changeCount(), cleared + 1);
    EXPECT_EQ(pasteboard().lastOwnChangeCount(), cleared);
    EXPECT_EQ(pasteboard().string(), "copied");

    desktop.setPasteboardReadable(false);
    EXPECT_FALSE(pasteboard().itemTypes());
    desktop.setPasteboardReadable(true);
    desktop.setPasteboardWritesFail(true);
    EXPECT_FALSE(pasteboard().writeItems({note}));
}

TEST_F(SimWorld, TheTapThreadSwallowsOrPassesEachKeyAndHearsWhenItIsDisabled) {
    struct Seen {
        InputEvent event;
        QString thread;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    auto tap = input().createKeyEventTap([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        seen.push_back({e, QThread::currentThread()->objectName()});
        // Swallows Option+1 only.
        return e.keyCode == 18 && (e.flags & EventFlag::alternate) ? TapAnswer::swallow : TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    std::atomic<bool> exited{false};
    QString startedOn;
    tap->run([&] { startedOn = QThread::currentThread()->objectName(); }, [&] { exited = true; });
    tap->setEnabled(true);

    QList<quint16> globalKeys;
    input().addGlobalMonitor(eventMask(EventType::keyDown), [&](const InputEvent& e) { globalKeys.append(e.keyCode); });

    clock->advance(std::chrono::seconds(3));
    EXPECT_TRUE(desktop.userKey(EventType::keyDown, 18, EventFlag::alternate | EventFlag::leftAlternate));
    EXPECT_FALSE(desktop.userKey(EventType::keyDown, 0));
    test::drainMain();
    EXPECT_EQ(globalKeys, QList<quint16>{0}); // the swallowed key reached no one else
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].thread, InputEvents::hotkeyTapThreadName);
        EXPECT_EQ(seen[0].event.flags, EventFlag::alternate | EventFlag::leftAlternate);
        EXPECT_DOUBLE_EQ(seen[0].event.timestamp, clock->uptimeSeconds());
    }
    EXPECT_EQ(startedOn, InputEvents::hotkeyTapThreadName);

    // Disabled by the platform: the callback hears of it and keys pass until re-enabled.
    desktop.disableTaps(EventType::tapDisabledByTimeout);
    EXPECT_FALSE(tap->isEnabled());
    EXPECT_TRUE(tap->isValid());
    EXPECT_FALSE(desktop.userKey(EventType::keyDown, 18, EventFlag::alternate));
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 3 && seen[2].event.type == EventType::tapDisabledByTimeout;
    }));
    tap->setEnabled(true);
    EXPECT_TRUE(desktop.userKey(EventType::keyDown, 18, EventFlag::alternate));

    // While this application is frontmost its local monitors see passed keys and may consume them.
    desktop.launch(Bundle::main().bundleIdentifier(), "Ostrel");
    QList<quint16> localKeys;
    input().addLocalMonitor(eventMask(EventType::keyDown), [&](const InputEvent& e) {
        localKeys.append(e.keyCode);
        return true;
    });
    EXPECT_FALSE(desktop.userKey(EventType::keyDown, 53));
    EXPECT_EQ(localKeys, QList<quint16>{53});
    EXPECT_EQ(globalKeys, (QList<quint16>{0, 18})); // the key passed while disabled

    tap->stop();
    ASSERT_TRUE(test::waitUntil([&] { return exited.load(); }));
    EXPECT_EQ(desktop.liveTapCount(), 0);

    // Without trust no tap is made.
    desktop.setTrusted(false);
    EXPECT_FALSE(input().createKeyEventTap([](const InputEvent&) { return TapAnswer::pass; }));
}

TEST_F(SimWorld, TwoScreensWindowsFrontToBackAndTheFrontmostWindow) {
    WindowServer& ws = Platform::shared().windowServer();
    const auto screens = ws.screens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0].frame, CGRect(0, 0, 1440, 900));
    EXPECT_EQ(screens[1].frame, CGRect(1440, 0, 1920, 1080));
    EXPECT_EQ(ws.mainScreen()->number, screens[0].number);
    EXPECT_EQ(ws.screenContaining({2000, 500})->number, screens[1].number);
    EXPECT_FALSE(ws.screenContaining({-10, 10}));

    const qint64 browser = desktop.launch("com.example.browser", "Browser");
    const quint32 tab = desktop.addWindow(browser, CGRect(1500, 50, 1200, 900), "Tab");
    const auto list = ws.windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ((*list)[0].number, tab);
    EXPECT_EQ((*list)[1].ownerName, "Editor");
    EXPECT_EQ(ws.window(window)->title, "Notes");
    EXPECT_EQ(ws.windowList(WindowListOption::includingWindow, window)->size(), 1);

    // The browser is frontmost with no focused element: its largest window answers.
    auto front = ws.frontmostWindowInfo(Platform::shared().workspace(), ax());
    ASSERT_TRUE(front);
    EXPECT_EQ(front->window.number, tab);
    EXPECT_EQ(ws.screenContaining({front->window.bounds.midX(), front->window.bounds.midY()})->number, 2u);
    // Focus back in the editor raises its window and makes it the answer.
    desktop.focus(field);
    front = ws.frontmostWindowInfo(Platform::shared().workspace(), ax());
    EXPECT_EQ(front->bundleIdentifier, "com.example.editor");
    EXPECT_EQ(front->window.number, window);
    EXPECT_EQ(ws.windowList(WindowListOption::onScreenOnly)->front().number, window);

    EXPECT_TRUE(ws.warpPointer({10, 20}));
    EXPECT_EQ(ws.pointerLocation(), (CGPoint{10, 20}));
    EXPECT_EQ(ws.windowImage(window)->size(), QSize(800, 600));
    desktop.setScreenRecordingAllowed(false);
    EXPECT_FALSE(ws.windowImage(window));
}

TEST_F(SimWorld, CaptureStreamsDeliverFramesOnTheirQueueAndStopWithErrors) {
    WindowServer& ws = Platform::shared().windowServer();
    const auto shareable = test::await(ws.shareableWindow(window));
    ASSERT_TRUE(shareable);
    EXPECT_FALSE(test::await(ws.shareableWindow(999)));

    SerialQueue queue("com.example.capture");
    std::atomic<int> frames{0};
    std::atomic<bool> onQueue{true};
    std::atomic<bool> stoppedWithError{false};
    auto stream = ws.makeCaptureStream(*shareable, {640, 480}, queue.executor(),
                                       {[&](const CaptureFrame& f) {
                                            onQueue = onQueue && queue.isCurrent();
                                            if (f.status == int(CaptureFrameStatus::complete)) ++frames;
                                        },
                                        [&](std::exception_ptr e) { stoppedWithError = e != nullptr; }});
    std::atomic<bool> started{false};
    stream->startCapture([&](std::exception_ptr e) { started = !e; });
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));

    desktop.emitCaptureFrame(
        window, {int(CaptureFrameStatus::complete), {CGRect(0, 0, 10, 10)}, QImage(4, 4, QImage::Format_RGB32)});
    desktop.emitCaptureFrame(window, {int(CaptureFrameStatus::idle), {}, std::nullopt});
    queue.sync([] {});
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(onQueue);

    desktop.stopCaptureWithError(window, std::make_exception_ptr(std::runtime_error("display asleep")));
    ASSERT_TRUE(test::waitUntil([&] { return stoppedWithError.load(); }));
    EXPECT_EQ(desktop.runningCaptureCount(window), 0);
}

TEST_F(SimWorld, AudioEnginesTakeFedSamplesInBuffersOfTheTapSize) {
    Devices& devices = Platform::shared().devices();
    auto engine = devices.makeAudioEngine();
    EXPECT_EQ(engine->inputFormat(), (AudioFormat{48000, 1, false}));
    std::mutex mutex;
    std::vector<qint64> lengths;
    engine->installTap(AudioEngine::defaultBufferSize, [&](const AudioBuffer& b) {
        std::lock_guard lock(mutex);
        lengths.push_back(b.frameLength);
    });
    ASSERT_FALSE(startAndWait(*engine));
    desktop.feedAudio({std::vector<float>(2500, 0.1f)});
    EXPECT_EQ(lengths, (std::vector<qint64>{1024, 1024, 452}));
    engine->stop();
    desktop.feedAudio({std::vector<float>(10, 0.1f)});
    EXPECT_EQ(lengths.size(), 3u);

    // No input device: the format is unusable and a new engine does not start.
    desktop.setDefaultInputDevice(std::nullopt);
    auto silent = devices.makeAudioEngine();
    EXPECT_FALSE(silent->inputFormat().isUsable());
    EXPECT_TRUE(startAndWait(*silent));
}

// As an audio server holds a stream's start on a suspended source: the start waits on the audio
// thread, a stop meanwhile returns at once and the start then ends with nothing started.
TEST_F(SimWorld, AHeldAudioStartWaitsForItsRelease) {
    Devices& devices = Platform::shared().devices();
    desktop.holdAudioStarts(true);
    auto kept = devices.makeAudioEngine();
    auto dropped = devices.makeAudioEngine();
    std::atomic<int> buffers{0};
    for (AudioEngine* engine : {kept.get(), dropped.get()})
        engine->installTap(16, [&](const AudioBuffer&) { ++buffers; });
    std::optional<std::exception_ptr> keptOutcome, droppedOutcome;
    kept->start([&](std::exception_ptr failure) { keptOutcome = failure; });
    dropped->start([&](std::exception_ptr failure) { droppedOutcome = failure; });
    EXPECT_EQ(desktop.heldAudioStartCount(), 2);
    desktop.feedAudio({std::vector<float>(16, 0.1f)}); // no engine hears it, and no feed waits
    dropped.reset();
    test::drainMain();
    EXPECT_FALSE(keptOutcome);
    EXPECT_FALSE(droppedOutcome);

    desktop.holdAudioStarts(false);
    test::drainMain();
    ASSERT_TRUE(keptOutcome && droppedOutcome);
    EXPECT_FALSE(*keptOutcome);
    EXPECT_TRUE(*droppedOutcome);
    EXPECT_EQ(desktop.heldAudioStartCount(), 0);
    EXPECT_EQ(desktop.runningAudioEngineCount(), 1);
    desktop.feedAudio({std::vector<float>(16, 0.1f)});
    EXPECT_EQ(buffers, 1);
}

TEST_F(SimWorld, TrustPollingReportsEachChangeOnce) {
    QList<bool> changes;
    QObject::connect(&ax(), &Accessibility::trustChanged, [&](bool trusted) { changes.append(trusted); });
    ax().startTrustPolling(std::chrono::milliseconds(1500));
    clock->advance(std::chrono::milliseconds(1500));
    desktop.setTrusted(false);
    clock->advance(std::chrono::milliseconds(3000));
    desktop.setTrusted(true);
    clock->advance(std::chrono::milliseconds(1500));
    ax().stopTrustPolling();
    desktop.setTrusted(false);
    clock->advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(changes, (QList<bool>{false, true}));
}

TEST_F(SimWorld, ScriptsRecognitionAndPermissionsAnswerFromTheirTables) {
    Automation& automation = Platform::shared().automation();
    AutomationResult chrome;
    chrome.status = AutomationResult::Status::succeeded;
    chrome.output = "https://example.com/";
    desktop.setScriptAnswer(AutomationPurpose::browserTabURL, chrome, "com.google.Chrome");
    desktop.setScriptAnswer(AutomationPurpose::finderSelection, chrome, {}, std::chrono::seconds(1));
    const auto late = std::chrono::milliseconds(200);
    EXPECT_EQ(automation.run({AutomationPurpose::browserTabURL, "tell ...", "com.google.Chrome"}, late).output,
              "https://example.com/");
    EXPECT_FALSE(automation.run({AutomationPurpose::browserTabURL, "tell ...", "com.apple.Safari"}, late).succeeded());
    EXPECT_EQ(automation.run({AutomationPurpose::finderSelection, "tell ...", {}}, late).status,
              AutomationResult::Status::timedOut);
    EXPECT_EQ(desktop.scriptsRun().size(), 3);

    Devices& devices = Platform::shared().devices();
    desktop.setRecognizedText("/tmp/shot.png", "Invoice 42");
    EXPECT_EQ(test::await(devices.textRecognizer().recognizeText("/tmp/shot.png")), "Invoice 42");
    EXPECT_EQ(test::await(devices.textRecognizer().recognizeText("/tmp/other.png")), "");

    desktop.setMicrophoneAuthorization(AuthorizationStatus::notDetermined);
    desktop.setMicrophoneRequestAnswer(false);
    std::optional<bool> answer;
    devices.requestMicrophoneAccess([&](bool granted) { answer = granted; });
    EXPECT_FALSE(answer); // the answer arrives on the main queue, later
    test::drainMain();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(devices.microphoneAuthorization(), AuthorizationStatus::denied);
}

TEST_F(SimWorld, AWorkersLateScriptAnswerWaitsForTheClockAndEndsWhenTheClockGoes) {
    AutomationResult found;
    found.status = AutomationResult::Status::succeeded;
    found.output = "picked";
    desktop.setScriptAnswer(AutomationPurpose::finderSelection, found, {}, std::chrono::seconds(2));
    Automation& automation = Platform::shared().automation();
    const auto runOnWorker = [&] {
        auto result = std::make_shared<std::atomic<int>>(-1);
        std::thread([&automation, result] {
            result->store(int(
                automation.run({AutomationPurpose::finderSelection, "tell ...", {}}, std::chrono::seconds(5)).status));
        }).detach();
        EXPECT_TRUE(test::waitUntil([] { return SimDesktop::waitingWorkerCount() == 1; }));
        return result;
    };

    // The answer comes once the test has moved the clock that far.
    const auto answered = runOnWorker();
    clock->advance(std::chrono::milliseconds(1900));
    EXPECT_EQ(answered->load(), -1);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(test::waitUntil([&] { return answered->load() == int(AutomationResult::Status::succeeded); }));

    // A test that ends with a worker still waiting: the wait ends with its clock, so nothing
    // outlives the test (the program's shut-down would wait for it).
    const auto abandoned = runOnWorker();
    ServiceRegistry::instance().install<Clock>(std::make_shared<ManualClock>());
    clock.reset();
    EXPECT_TRUE(test::waitUntil([&] { return abandoned->load() != -1; }));
    EXPECT_EQ(SimDesktop::waitingWorkerCount(), 0);
}

TEST_F(SimWorld, ObserversHearFocusAndValueChangesOnTheMainThreadUntilDropped) {
    QStringList heard;
    auto created = ax().createObserver(editor, [&](const AXElement& e, const QString& name) {
        EXPECT_TRUE(QThread::currentThread() == qApp->thread());
        heard << QStringLiteral("%1 %2").arg(name).arg(*desktop.idOf(e));
    });
    ASSERT_TRUE(created.ok());
    auto observer = std::move(created.value);
    ASSERT_EQ(observer->addNotification(ax().applicationElement(editor), AXNames::focusedUIElementChanged),
              AXError::success);
    EXPECT_EQ(observer->addNotification(ax().applicationElement(editor), AXNames::focusedUIElementChanged),
              AXError::notificationAlreadyRegistered);
    ASSERT_EQ(observer->addNotification(desktop.handle(field), AXNames::valueChanged), AXError::success);

    desktop.userMovesFocus(other);
    pasteboard().setString("x");
    input().postKeyEvent({0, true, 0, "typed"}, EventSourceState::hidSystem, EventDestination::process(editor));
    ax().setAttributeValue(desktop.handle(field), AXNames::value, AXValue("changed"));
    EXPECT_TRUE(heard.isEmpty()); // delivered through the main queue
    test::drainMain();
    EXPECT_EQ(heard, (QStringList{QStringLiteral("AXFocusedUIElementChanged %1").arg(other),
                                  QStringLiteral("AXValueChanged %1").arg(field)}));

    // Dropped, it hears nothing more, not even what was already on its way.
    desktop.userMovesFocus(field);
    observer.reset();
    desktop.userMovesFocus(other);
    test::drainMain();
    EXPECT_EQ(heard.size(), 2);
}

TEST_F(SimWorld, ClicksThroughTheSharedPointerMoveItAndProcessClicksDoNot) {
    WindowServer& ws = Platform::shared().windowServer();
    desktop.focus(other);
    const CGPoint onField{130, 150};
    ASSERT_TRUE(input().postMouseEvent({EventType::leftMouseDown, onField, 1}, EventSourceState::hidSystem,
                                       EventDestination::process(editor)));
    EXPECT_EQ(desktop.focusedElement(), field);
    EXPECT_EQ(ws.pointerLocation(), (CGPoint{720, 450}));
    EXPECT_FALSE(ws.isMouseButtonDown(MouseButton::left));
    input().postMouseEvent({EventType::leftMouseUp, onField, 1}, EventSourceState::hidSystem,
                           EventDestination::process(editor));

    const CGPoint onOther{130, 210};
    input().postMouseEvent({EventType::mouseMoved, onOther, 0}, EventSourceState::hidSystem, EventDestination::hid());
    input().postMouseEvent({EventType::leftMouseDown, onOther, 1}, EventSourceState::hidSystem,
                           EventDestination::hid());
    EXPECT_TRUE(ws.isMouseButtonDown(MouseButton::left));
    EXPECT_EQ(ws.pointerLocation(), onOther);
    EXPECT_EQ(desktop.focusedElement(), other);
    input().postMouseEvent({EventType::leftMouseUp, onOther, 1}, EventSourceState::hidSystem, EventDestination::hid());
    EXPECT_FALSE(ws.isMouseButtonDown(MouseButton::left));
}

TEST_F(SimWorld, HeldModifiersGiveTheirSideAndTheirFlagsToEveryKeyEvent) {
    std::vector<InputEvent> seen;
    auto tap = input().createKeyEventTap([&](const InputEvent& e) {
        seen.push_back(e);
        return TapAnswer::pass;
    });
    tap->run({}, {});
    tap->setEnabled(true);
    desktop.userModifier(61, true); // right option
    desktop.userModifier(56, true); // left shift
    desktop.userKey(EventType::keyDown, 18);
    desktop.userModifier(61, false);
    desktop.userModifier(63, true); // Fn
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].type, EventType::flagsChanged);
    EXPECT_EQ(seen[0].flags, EventFlag::alternate | EventFlag::rightAlternate);
    EXPECT_EQ(seen[2].flags,
              EventFlag::alternate | EventFlag::rightAlternate | EventFlag::shift | EventFlag::leftShift);
    EXPECT_EQ(seen[3].flags, EventFlag::shift | EventFlag::leftShift); // option released
    EXPECT_EQ(seen[4].flags, EventFlag::shift | EventFlag::leftShift | EventFlag::secondaryFn);
    tap->stop();
}

TEST_F(SimWorld, AnEngineMayBeDroppedOnAnotherThreadWhileAFeedRuns) {
    auto engine = Platform::shared().devices().makeAudioEngine();
    std::atomic<int> buffers{0};
    engine->installTap(16, [&](const AudioBuffer&) { ++buffers; });
    ASSERT_FALSE(startAndWait(*engine));
    std::thread feeder([&] { desktop.feedAudio({std::vector<float>(16 * 2000, 0.f)}); });
    ASSERT_TRUE(test::waitUntil([&] { return buffers > 0; }));
    engine.reset(); // stops it: no buffer reaches the tap afterwards
    const int seen = buffers;
    feeder.join();
    EXPECT_EQ(buffers, seen);
    EXPECT_EQ(desktop.runningAudioEngineCount(), 0);
}
