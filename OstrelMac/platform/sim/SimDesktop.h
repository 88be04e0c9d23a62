#pragma once
// One simulated desktop for tests and headless runs. Every platform service of the sim reads and
// changes this one world: applications own windows, windows own accessibility trees, there is
// one focus, one pasteboard, one pointer, two screens by default, and a key event tap thread
// whose events carry the clock's time. A synthetic Command+V makes the focused text element
// paste the pasteboard's text; typed Unicode chunks insert at its selection. Tests script the
// world through this class only, may play "the user copied something" or "the focus moved"
// between two steps, and read back every effect as one line in effects().
//
// Reads and platform calls are safe from any thread; scripting happens on the GUI thread.
// Notifications (workspace signals, accessibility observers, monitors) arrive on the GUI thread.
//
// An element scripted to answer late makes its caller wait that long on the clock: on the GUI
// thread under a ManualClock the sim advances the clock itself; on another thread the call
// waits until the test has moved the clock that far, or until that clock is gone or replaced.

#include "platform/Accessibility.h"
#include "platform/Automation.h"
#include "platform/Devices.h"
#include "platform/FileServices.h"
#include "platform/InputEvents.h"
#include "platform/Pasteboard.h"
#include "platform/PostedEventLedger.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <mutex>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace ostrel {

class Platform;
class SimWorkspace;
class SimAccessibility;
class SimWindowServer;
class SimInputEvents;
class SimPasteboard;
class SimAutomation;
class SimDevices;
class SimFileServices;
class SimKeyEventTap;
class SimCaptureStream;
class SimAudioEngine;
struct SimAudioCore;
class SimAXObserver;

using SimElementId = quint64;

// One node of a simulated accessibility tree: a role, a frame (null for none), attribute
// values, the attributes that are settable, actions and children; `name` labels it for lookup.
struct SimAXNode {
    QString role;
    CGRect frame = CGRect::null();
    QMap<QString, AXValue> attributes{};
    QStringList settable{};
    QStringList actions{};
    std::vector<SimAXNode> children{};
    QString name{};
};

class SimDesktop : public QObject {
    Q_OBJECT
public:
    explicit SimDesktop(QObject* parent = nullptr);
    ~SimDesktop() override;

    // A platform whose services are all this world's; install it with Platform::install.
    std::shared_ptr<Platform> makePlatform();
    // Installs makePlatform() as the shared platform. The platform is made of this desktop's
    // services: when the desktop goes while it is still installed, it goes first (once the
    // background work that may be reading it has ended), rather than be left pointing at nothing.
    void install();

    // Every effect, one line each ("launch com.x 1000", "paste 7 hello", "pasteboard clear 3").
    QStringList effects() const;
    void clearEffects();

    // ---- Applications (process ids start at 1000 and are never reused) ----
    qint64 launch(const QString& bundleIdentifier, const QString& name, bool activate = true);
    bool quit(qint64 processIdentifier);
    bool activate(qint64 processIdentifier);
    std::optional<RunningApplication> frontmost() const;
    QList<RunningApplication> applications() const;
    // activate() requests from the program are refused while set (the desktop says no).
    void setActivationRefused(bool refused);
    // Changes of the launch-at-login registration throw while set, leaving it as it was.
    void setLaunchAtLoginRefused(bool refused);
    // Installed applications found by bundle identifier. Their looks (entry and icon) are read the
    // way a real desktop's files are: on a pool, when the program asks or one comes forward.
    void addInstalledApplication(const InstalledApplication& app, const QIcon& icon = {});
    // While held, the reads of application looks wait, as on a disk that does not answer; letting
    // go (or the desktop going) ends them.
    void holdApplicationLookReads(bool held);
    // How many reads of application looks have started, held ones included.
    int applicationLookReadsStarted() const;
    // The icon the desktop gives every file; none (no icon theme) until set.
    void setFileIcon(const QIcon& icon);
    // Plays the machine waking from sleep.
    void wake();
    // The user switches to another workspace.
    void switchSpace();

    // URLs handed to the desktop, in order; `setOpenURLAccepted(false)` makes opening fail.
    QList<QUrl> openedURLs() const;
    void setOpenURLAccepted(bool accepted);
    bool openURL(const QUrl& url);
    // Files handed to the file manager to show, in order; refused while opening URLs is refused.
    QStringList revealedPaths() const;
    bool revealInFileViewer(const QStringList& paths);
    // URLs handed to one application, with its bundle identifier, in order.
    QList<std::pair<QUrl, QString>> openedURLsWithApplications() const;
    bool openURL(const QUrl& url, const QString& bundleIdentifier);
    // Scripts handed to the terminal, in order; refused while opening URLs is refused.
    QStringList terminalScripts() const;
    bool openInTerminal(const QString& scriptPath);

    // ---- Windows and screens ----
    // A new window of the process, in front of every other; numbers start at 100. It gets an
    // "AXWindow" element under the application's element.
    quint32 addWindow(qint64 processIdentifier, const CGRect& bounds, const QString& title = {}, int layer = 0);
    void closeWindow(quint32 number);
    void raiseWindow(quint32 number);
    void moveWindow(quint32 number, const CGRect& bounds);
    // What windowImage() shows (a flat colour of the window's size by default).
    void setWindowImage(quint32 number, const QImage& image);
    // windowList() answers nullopt while set.
    void setWindowListAvailable(bool available);
    QList<Screen> screens() const;
    void setScreens(const QList<Screen>& screens);
    CGPoint pointer() const;
    void setPointer(CGPoint location);
    void setMouseButtonDown(MouseButton button, bool down);
    // Whether a compositing manager runs (true by default).
    void setCompositingManager(bool running);

    // ---- Accessibility trees ----
    SimElementId applicationElement(qint64 processIdentifier) const;
    SimElementId windowElement(quint32 windowNumber) const;
    // A child of `parent` (appended to its children) with a role and a frame (null for none).
    SimElementId addElement(SimElementId parent, const QString& role, const CGRect& frame = CGRect::null());
    // A text input: value, selection at its end, "AXValue", "AXSelectedText",
    // "AXSelectedTextRange" and "AXFocused" settable, "AXEditable" true.
    SimElementId addTextField(SimElementId parent, const CGRect& frame, const QString& text = {},
                              const QString& role = QStringLiteral("AXTextField"));
    void removeElement(SimElementId element);
    void setAttribute(SimElementId element, const QString& attribute, const AXValue& value);
    void setSettable(SimElementId element, const QString& attribute, bool settable);
    void setActions(SimElementId element, const QStringList& actions);
    AXValue attribute(SimElementId element, const QString& attribute) const;
    // The text of a text element ("AXValue") and its selection.
    QString text(SimElementId element) const;
    AXRange selection(SimElementId element) const;
    // The element with the keyboard focus: the frontmost application's focused element.
    std::optional<SimElementId> focusedElement() const;
    // Moves the focus to the element, its window to the front and its application forward.
    void focus(SimElementId element);
    // The handle the platform gives for the element (for comparing with what callers hold).
    AXElement handle(SimElementId element) const;
    std::optional<SimElementId> idOf(const AXElement& element) const;

    // Scripting an element: every call to it (or on one attribute or action only) fails with
    // the code; it answers `latency` late (past its messaging time-out it gives
    // cannotComplete); typed and pasted input does nothing; successive reads of an attribute
    // give the values in turn (the last one stays).
    void failCalls(SimElementId element, AXError error, const QString& attributeOrAction = {});
    void clearFailures(SimElementId element);
    void answerLate(SimElementId element, Clock::Duration latency);
    void ignoreEvents(SimElementId element, bool ignore = true);
    void changeBetweenCalls(SimElementId element, const QString& attribute, const QList<AXValue>& values);
    // The messaging time-out last set on the element (0: the default).
    float messagingTimeout(SimElementId element) const;
    // The accessibility switch; a change is announced by the accessibility's trustSwitched.
    void setTrusted(bool trusted);
    bool isTrusted() const;

    // ---- Accessibility trees: building, budgets and the call log ----
    // Builds the nodes under `parent` (depth first); answers each named node's id by its name.
    QHash<QString, SimElementId> buildAccessibilityTree(SimElementId parent, const std::vector<SimAXNode>& nodes);
    // The element answers as if another process owned it.
    void setElementProcess(SimElementId element, qint64 processIdentifier);
    // What windowNumber() reports for the element instead of its window's number (0: fails).
    void setElementWindowNumber(SimElementId element, quint32 windowNumber);
    // Every accessibility call takes this long on the clock, on top of an element's own latency.
    void setAccessibilityCallLatency(Clock::Duration latency);
    // Every call to an element since the last clear, as "<call> <element id>" ("AXRole 12",
    // "pid 12", "window number 12", "hit 3", "timeout 12").
    QStringList accessibilityCalls() const;
    void clearAccessibilityCalls();
    // Runs outside the lock just before each call answers, so a test can change the world
    // between two calls; an empty function removes it.
    void onAccessibilityCall(std::function<void(const QString& call, SimElementId element)> hook);

    // ---- Between two steps ----
    // The user copied something: the pasteboard holds it under a new change count.
    void userCopies(const QString& text);
    void userCopies(const QList<PasteboardItem>& items);
    // The user moved the focus (as focus(), logged as the user's).
    void userMovesFocus(SimElementId element);
    // The element's application announces `notification` on it ("AXTitleChanged" on a window,
    // "AXFocusedWindowChanged" on the application) to the observers registered there.
    void postNotification(SimElementId element, const QString& notification);
    // The user pressed or released a key: the event goes to the taps (in front first), then,
    // unless swallowed, to the monitors and the focused application. Answers whether a tap
    // swallowed it.
    // Modifiers the user holds (userModifier) are added to `flags`.
    bool userKey(EventType type, quint16 keyCode, quint64 flags = 0, bool isAutorepeat = false);
    // The user pressed or released a modifier key (54-63: command, shift, caps lock, option,
    // control, Fn): a flags-changed event whose flags are those of every modifier held, with
    // the device-side bit of each side. Answers whether a tap swallowed it.
    bool userModifier(quint16 keyCode, bool down);
    quint64 heldModifierFlags() const;
    // The user clicked (down then up) at a point: monitors see both; the element under it
    // takes the focus.
    void userClicks(CGPoint location, MouseButton button = MouseButton::left);
    // The user dragged with the left button from one point to another: the monitors see the
    // press, a drag and the release; `whileHeld` runs after the press (what the drag selects).
    void userDrags(CGPoint from, CGPoint to, const std::function<void()>& whileHeld = {});
    // The user turned the scroll wheel over a point: monitors see one scroll-wheel event.
    void userScrolls(CGPoint location);
    // The platform disables every tap and tells them (type tapDisabledByTimeout or ...ByUserInput).
    void disableTaps(EventType reason);
    // The taps currently installed and not invalidated.
    int liveTapCount() const;
    // No key event tap can be made while set (no permission).
    void setTapCreationAllowed(bool allowed);
    // The hotkeys the newest live tap was last told it may swallow.
    QList<TapHotkey> tapSwallowableKeys() const;
    // The keys the newest live tap was last told to take in any modifier state.
    QList<quint16> tapKeysTakenInAnyState() const;
    // Every change of those keys the same tap was told of, in order: a key given back and taken
    // again shows as two changes.
    QList<QList<quint16>> tapKeysTakenChanges() const;
    // While set, taps swallow only those and the keys taken in any state (as on X11): any other
    // swallow is reported to the tap's unswallowed handler and the key goes on to the monitors
    // and the focused application ("user key … passed"); a key taken that the tap lets through
    // reaches the monitors only ("user key … taken").
    void setTapsSwallowOnlyGrabbedKeys(bool only);
    // While set, the global and local monitors hear every key as X11's raw events give it: the
    // ones a tap swallows too, handed to the GUI thread before the tap is asked.
    void setMonitorsReadRawKeys(bool raw);
    // No event source of any state can be made while set.
    void setEventSourcesAvailable(bool available);

    // ---- Pasteboard ----
    qint64 pasteboardChangeCount() const;
    // The first item offering text, read as a paste would read it.
    std::optional<QString> pasteboardText() const;
    // itemTypes() answers nullopt while set.
    void setPasteboardReadable(bool readable);
    // writeItems() fails while set.
    void setPasteboardWritesFail(bool fail);
    // Whether the pasteboard tells how often its content was fetched (ownContentFetches()); off,
    // as on a desktop that does not tell, until a test turns it on. A paste that read text or an
    // image is a fetch; `withholding` makes the pastes read nothing from then on, as a target that
    // never got the content.
    void tellPasteboardFetches(bool tell, bool withholding = false);
    // The focused element takes images when pasted into (it reads the image types).
    void acceptImages(SimElementId element, bool accept = true);

    // ---- Text injection faults ----
    // Key events posted to the process fail once `succeeding` more of them went through
    // (a negative count lifts the failure).
    void failKeyPostsToProcess(qint64 processIdentifier, int succeeding = 0);
    // The next mouse posts succeed or fail in this order; past the list they succeed.
    void setMousePostOutcomes(QList<bool> outcomes);
    // Command+V does nothing in the element; typed text still goes in.
    void ignorePastes(SimElementId element, bool ignore = true);
    // The next `count` key events this program posts are caught on their way by its tap's taking
    // of a key (as X11's grab does at the press of a taken key): they reach no application, and
    // the input events' count of caught keys grows by each. The press that took the keyboard is
    // the user's next key press, reported late (a tap held up): once a posted key was caught it
    // comes with InputEvent::caughtProgramKeys.
    void catchPostedKeys(int count);
    // While held, the user's keys wait for the key taps, as behind a tap thread held up, each with
    // the input mark of its press (InputEvents::markInput): they reach the taps, in order,
    // when it is let go of. userKey() answers false for a key it held.
    void holdKeyTaps(bool held);

    // ---- Capture streams ----
    // shareableWindow() throws this while set.
    void failShareableContent(std::exception_ptr error);
    // startCapture() of new streams completes with this error while set.
    void failCaptureStart(std::exception_ptr error);
    // stopCapture() never confirms while set.
    void setCaptureStopConfirms(bool confirms);
    // Delivers a frame to every running stream of the window, on each stream's queue.
    void emitCaptureFrame(quint32 windowNumber, const CaptureFrame& frame);
    // Every running stream of the window stops with the error.
    void stopCaptureWithError(quint32 windowNumber, std::exception_ptr error);
    int runningCaptureCount(quint32 windowNumber) const;

    // ---- Devices ----
    void setMicrophoneAuthorization(AuthorizationStatus status);
    // What a request answers while the status is not determined (the status follows).
    void setMicrophoneRequestAnswer(bool grant);
    void setScreenRecordingAllowed(bool allowed);
    // The default input device; nullopt removes it. A change is signalled.
    void setDefaultInputDevice(const std::optional<QString>& name, AudioFormat format = {48000, 1, false});
    // start() of engines fails while set.
    void setAudioStartFails(bool fails);
    // While held, engines' starts wait on their audio thread, as an audio server holds a stream's
    // start on a suspended source (feeds reach no engine whose start waits). Releasing lets every
    // waiting start finish and returns once their outcomes are on their way to the GUI thread.
    void holdAudioStarts(bool held);
    int heldAudioStartCount() const;
    // Hands samples (one vector per channel) to every running engine's tap, on its audio thread,
    // in buffers of the tap's size; returns once they were delivered.
    void feedAudio(const std::vector<std::vector<float>>& channels);
    int runningAudioEngineCount() const;
    void setRecognizedText(const QString& imagePath, const QString& text);
    // While held, recognitions work on a pool thread, as the real engine does, and wait there
    // until released, as an engine busy with a large image keeps its caller waiting.
    void holdRecognitions(bool held);
    // Recognitions waiting on their pool thread now.
    int heldRecognitionCount() const;
    void setSpeechModelPath(const std::optional<QString>& path);

    // ---- Automation ----
    // The answer to scripts of that purpose (and target, when given; an answer for the target
    // wins over one for every target). Unscripted runs fail. A late answer past the run's
    // time-out gives timedOut.
    void setScriptAnswer(AutomationPurpose purpose, const AutomationResult& answer, const QString& target = {},
                         Clock::Duration latency = Clock::Duration::zero());
    QList<AutomationScript> scriptsRun() const;
    // Worker threads of any sim waiting on the clock for a late answer now, so a test moves time
    // only once a worker waits.
    static std::size_t waitingWorkerCount();

    // ---- Files ----
    void setDownloadOrigins(const QString& path, const std::optional<QStringList>& origins);
    // Folder watches of the folder report a change.
    void touchFolder(const QString& folder);

    // ---- Surface delivery ----
    // "AXRaise" and "AXMain" on the window answer success and change nothing while set.
    void setWindowIgnoresRaise(quint32 number, bool ignores = true);

    // ---- Terminal paste ----
    // The element pastes on Command+Shift+V only, as a terminal does here (Ctrl+Shift+V);
    // Command+V alone does nothing in it.
    void pastesOnlyWithShift(SimElementId element, bool only = true);

    SimWorkspace& workspace() const { return *workspace_; }
    SimAccessibility& accessibility() const { return *accessibility_; }
    SimWindowServer& windowServer() const { return *windowServer_; }
    SimInputEvents& inputEvents() const { return *inputEvents_; }
    SimPasteboard& pasteboard() const { return *pasteboard_; }
    SimAutomation& automation() const { return *automation_; }
    SimDevices& devices() const { return *devices_; }
    SimFileServices& fileServices() const { return *fileServices_; }

private:
    friend class SimWorkspace;
    friend class SimAccessibility;
    friend class SimWindowServer;
    friend class SimInputEvents;
    friend class SimPasteboard;
    friend class SimAutomation;
    friend class SimDevices;
    friend class SimFileServices;
    friend class SimKeyEventTap;
    friend class SimCaptureStream;
    friend class SimAudioEngine;
    friend struct SimAudioCore;
    friend class SimAXObserver;

    struct App {
        QString bundleIdentifier;
        QString name;
        SimElementId element = 0;
        std::optional<SimElementId> focused;
    };
    struct Window {
        quint32 number = 0;
        qint64 pid = 0;
        CGRect bounds;
        QString title;
        int layer = 0;
        QImage image;
        SimElementId element = 0;
    };
    struct Node {
        SimElementId id = 0;
        qint64 pid = 0;
        QString role;
        std::optional<SimElementId> parent;
        QList<SimElementId> children;
        QMap<QString, AXValue> attributes;
        std::set<QString> settable;
        QStringList actions;
        quint32 windowNumber = 0; // window elements only
        // Scripting.
        std::map<QString, AXError> failures; // "" for every call
        Clock::Duration latency{};
        bool ignoresEvents = false;
        bool acceptsImages = false;
        bool ignoresPastes = false;       // text injection faults
        bool pastesOnlyWithShift = false; // a terminal's field
        std::map<QString, QList<AXValue>> sequences;
        float messagingTimeout = 0;
        // Resolver tests: what windowNumber() reports instead of the window's number.
        std::optional<quint32> reportedWindowNumber;
    };
    struct Observer {
        qint64 pid = 0;
        AXObserverCallback callback;
        std::vector<std::pair<SimElementId, QString>> registrations;
    };
    struct Monitor {
        bool local = false;
        quint64 mask = 0;
        std::function<void(const InputEvent&)> global;
        std::function<bool(const InputEvent&)> localHandler;
    };
    struct ScriptAnswer {
        AutomationResult result;
        Clock::Duration latency{};
    };
    struct FolderWatcher {
        QString folder;
        std::shared_ptr<Executor> queue;
        std::function<void()> onChange;
    };

    // A record list's copy for a reader, taken with mutex_ held. Its storage is its own: a copy
    // that shares it would be read outside the lock while an append on another thread, seeing the
    // sharing through a count read without ordering, may write in place.
    template <typename List>
    static List ownCopy(const List& records) {
        List copy = records;
        copy.detach();
        return copy;
    }
    // All of these are called with mutex_ held.
    void log(const QString& line);
    RunningApplication describeLocked(qint64 pid) const;
    Node* node(SimElementId id);
    const Node* node(SimElementId id) const;
    SimElementId newNode(qint64 pid, const QString& role, std::optional<SimElementId> parent);
    std::optional<quint32> windowOfLocked(SimElementId id) const;
    Window* windowLocked(quint32 number);
    void raiseWindowLocked(quint32 number);
    bool activateLocked(qint64 pid, RunningApplication* activated);
    // Activates and queues the workspace's notice for the GUI thread.
    void activateAndNotifyLocked(qint64 pid);
    std::vector<std::shared_ptr<SimCaptureStream>> runningStreamsLocked(quint32 windowNumber) const;
    void focusLocked(SimElementId id, const QString& who);
    std::optional<SimElementId> focusedLocked() const;
    AXValue readLocked(const Node& n, const QString& attribute) const;
    void insertTextLocked(SimElementId id, const QString& text);
    void notifyObserversLocked(qint64 pid, const QString& name, SimElementId changed,
                               std::optional<SimElementId> registeredOn);
    void noteFocusChangeLocked(qint64 pid, SimElementId focused);
    void noteValueChangeLocked(SimElementId id);
    std::optional<SimElementId> elementAtLocked(SimElementId root, CGPoint p) const;
    void eraseNodeLocked(SimElementId id);

    // Outside the lock.
    void passTime(Clock::Duration d) const;
    void deliverPending();
    void handleSyntheticKey(const SyntheticKeyEvent& event, EventDestination destination);
    void handleSyntheticMouse(const SyntheticMouseEvent& event, EventDestination destination = EventDestination::hid());
    // `later`: posted to the GUI thread even from it.
    void dispatchToMonitors(const InputEvent& event, bool later = false);
    // A key or mouse event this program posted at the HID level, heard by the taps and monitors
    // as the real desktops hand it to them, and known by each for the program's own from the
    // record of what was posted.
    void hearPosted(const InputEvent& event);
    // The taps and monitors' events: the taps (front first) may swallow it, else it goes to the
    // monitors. Answers whether a tap swallowed it.
    bool offerToListeners(const InputEvent& event, const QString& who);

    std::shared_ptr<PostedEventLedger> posted_ = std::make_shared<PostedEventLedger>();
    std::shared_ptr<PostedEventLedger::Reader> monitorsPosted_ = posted_->addReader();

    mutable std::recursive_mutex mutex_; // guards everything below
    QStringList effects_;
    std::map<qint64, App> apps_; // ordered by pid, i.e. by launch
    qint64 nextPid_ = 1000;
    std::optional<qint64> frontmost_;
    QList<QUrl> openedURLs_;
    QStringList revealedPaths_;
    QList<std::pair<QUrl, QString>> openedWithApplications_;
    QStringList terminalScripts_;
    bool openURLAccepted_ = true;
    bool activationRefused_ = false;
    QHash<QString, std::pair<InstalledApplication, QIcon>> installed_;
    // What the looks are read from, shared with the reads on the pool, which may outlast the
    // desktop; its own lock.
    struct LookShelf {
        std::mutex mutex;
        std::condition_variable changed;
        QHash<QString, ApplicationLook> looks;
        bool held = false;
        bool gone = false;
        int reads = 0;
    };
    std::shared_ptr<LookShelf> lookShelf_ = std::make_shared<LookShelf>();
    ActivationPolicy policy_ = ActivationPolicy::regular;
    QIcon fileIcon_;
    bool launchAtLogin_ = false;
    bool launchAtLoginRefused_ = false;

    QList<Window> windows_; // front to back
    quint32 nextWindow_ = 100;
    bool windowListAvailable_ = true;
    QList<Screen> screens_;
    CGPoint pointer_{720, 450};
    std::set<MouseButton> buttonsDown_;

    std::map<SimElementId, Node> nodes_;
    SimElementId nextNode_ = 1;
    SimElementId systemWide_ = 0;
    bool trusted_ = true;
    float defaultMessagingTimeout_ = 0;
    std::map<quint64, Observer> observers_;
    quint64 nextObserver_ = 1;
    std::vector<std::function<void()>> pending_; // GUI-thread deliveries collected under the lock
    // Accessibility budgets and the call log.
    Clock::Duration axCallLatency_{};
    QStringList axCalls_;
    std::function<void(const QString&, SimElementId)> axCallHook_;
    std::weak_ptr<Platform> installedPlatform_; // the platform install() put in, main thread only

    std::vector<std::weak_ptr<SimKeyEventTap>> taps_; // newest first
    std::set<quint16> heldModifiers_;
    bool tapCreationAllowed_ = true;
    bool tapsSwallowOnlyGrabbedKeys_ = false; // taps swallow only their swallowable keys
    bool monitorsReadRawKeys_ = false;        // monitors hear every key, before the taps
    bool eventSourcesAvailable_ = true;
    // Surface delivery: windows whose raise does nothing, and the raise asked through the
    // accessibility interface (the application's focus leaves its other windows, as it does
    // when another window becomes key).
    std::set<quint32> raiseIgnoringWindows_;
    void raiseByAccessibilityLocked(quint32 number);
    std::map<MonitorToken, Monitor> monitors_;
    MonitorToken nextMonitor_ = 1;

    // Text injection faults: posts to a process left before they fail.
    std::map<qint64, int> keyPostsBeforeFailure_;
    QList<bool> mousePostOutcomes_;
    int postedKeysToCatch_ = 0;
    quint64 postedKeysCaught_ = 0;
    bool caughtKeysUnreported_ = false; // the user's next press is the one that caught them
    quint64 inputMarks_ = 0;
    bool keyTapsHeld_ = false;
    std::vector<InputEvent> keysForHeldTaps_;

    QList<PasteboardItem> pasteboardItems_;
    qint64 changeCount_ = 1;
    bool pasteboardReadable_ = true;
    bool pasteboardWritesFail_ = false;
    bool pasteboardFetchesTold_ = false;
    bool pastesWithheld_ = false;
    quint64 pasteboardFetches_ = 0;

    std::exception_ptr shareableError_;
    std::exception_ptr captureStartError_;
    bool captureStopConfirms_ = true;
    std::vector<std::weak_ptr<SimCaptureStream>> streams_;

    AuthorizationStatus microphone_ = AuthorizationStatus::authorized;
    bool microphoneRequestAnswer_ = true;
    bool screenRecording_ = true;
    bool compositing_ = true;
    std::optional<QString> inputDevice_ = QStringLiteral("Sim Microphone");
    AudioFormat inputFormat_{48000, 1, false};
    bool audioStartFails_ = false;
    bool audioStartsHeld_ = false;
    std::condition_variable_any audioStartReleased_;
    bool recognitionsHeld_ = false;
    int heldRecognitions_ = 0;
    std::condition_variable_any recognitionReleased_;
    std::vector<std::weak_ptr<SimAudioCore>> engines_;
    QHash<QString, QString> recognized_;
    std::optional<QString> speechModelPath_;

    std::map<std::pair<AutomationPurpose, QString>, ScriptAnswer> scriptAnswers_;
    QList<AutomationScript> scriptsRun_;

    QHash<QString, std::optional<QStringList>> downloadOrigins_;
    std::map<quint64, FolderWatcher> folderWatches_;
    quint64 nextFolderWatch_ = 1;

    std::shared_ptr<SimWorkspace> workspace_;
    std::shared_ptr<SimAccessibility> accessibility_;
    std::shared_ptr<SimWindowServer> windowServer_;
    std::shared_ptr<SimInputEvents> inputEvents_;
    std::shared_ptr<SimPasteboard> pasteboard_;
    std::shared_ptr<SimAutomation> automation_;
    std::shared_ptr<SimDevices> devices_;
    std::shared_ptr<SimFileServices> fileServices_;
};

// ---- The services, each a view of the one world ----

class SimWorkspace : public Workspace {
    Q_OBJECT
public:
    // The program in front has its look read as it comes forward.
    explicit SimWorkspace(SimDesktop& desktop);
    std::optional<RunningApplication> frontmostApplication() const override { return desktop_.frontmost(); }
    QList<RunningApplication> runningApplications() const override { return desktop_.applications(); }
    bool openURL(const QUrl& url) override { return desktop_.openURL(url); }
    bool revealInFileViewer(const QStringList& paths) override { return desktop_.revealInFileViewer(paths); }
    bool openURL(const QUrl& url, const InstalledApplication& application) override {
        return desktop_.openURL(url, application.bundleIdentifier);
    }
    bool openInTerminal(const QString& scriptPath) override { return desktop_.openInTerminal(scriptPath); }
    bool activate(qint64 processIdentifier) override;
    std::optional<InstalledApplication> installedApplication(const QString& bundleIdentifier) const override;
    QIcon icon(const QString& bundleIdentifier) const override;
    QIcon fileIcon(const QString& path) const override;
    ActivationPolicy activationPolicy() const override;
    bool setActivationPolicy(ActivationPolicy policy) override;
    LaunchAtLoginStatus launchAtLoginStatus() const override;
    void setLaunchAtLogin(bool enabled) override;
    // Logged as "beep".
    void beep() override;
    // Logged as "relaunch".
    bool relaunchThisApplication() override;

private:
    friend class SimDesktop;
    SimDesktop& desktop_;
};

class SimAccessibility : public Accessibility {
    Q_OBJECT
public:
    explicit SimAccessibility(SimDesktop& desktop) : desktop_(desktop) {}
    bool isProcessTrusted() const override { return desktop_.isTrusted(); }
    bool requestTrust() override;
    AXElement systemWideElement() override;
    AXElement applicationElement(qint64 processIdentifier) override;
    AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) override;
    AXResult<QStringList> copyAttributeNames(const AXElement& element) override;
    AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) override;
    AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) override;
    AXResult<qint64> attributeValueCount(const AXElement& element, const QString& attribute) override;
    AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement& element, const QString& attribute, qint64 index,
                                                       qint64 maxValues) override;
    AXResult<AXElement> elementAtPosition(const AXElement& root, float x, float y) override;
    // boundsForRange answers the element's "AXBoundsForRange" attribute (set with setAttribute)
    // for any range; logged as "AXBoundsForRange <element id>".
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                      const AXValue& parameter) override;
    AXResult<QStringList> copyActionNames(const AXElement& element) override;
    AXError performAction(const AXElement& element, const QString& action) override;
    AXResult<qint64> processIdentifier(const AXElement& element) override;
    AXResult<quint32> windowNumber(const AXElement& element) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(qint64 processIdentifier,
                                                         AXObserverCallback callback) override;

private:
    // Resolves the element and its scripting for one call; cannotComplete and the like come
    // back as the error. Waits out a late answer.
    AXError begin(const AXElement& element, const QString& what, SimElementId* id);
    SimDesktop& desktop_;
};

class SimWindowServer : public WindowServer {
    Q_OBJECT
public:
    explicit SimWindowServer(SimDesktop& desktop) : desktop_(desktop) {}
    std::optional<QList<WindowInfo>> windowList(unsigned options, quint32 relativeToWindow = 0) const override;
    QList<Screen> screens() const override { return desktop_.screens(); }
    std::optional<CGPoint> pointerLocation() const override { return desktop_.pointer(); }
    bool warpPointer(CGPoint point) override;
    bool isMouseButtonDown(MouseButton button) const override;
    std::optional<QImage> windowImage(quint32 windowNumber, const CGRect& bounds = CGRect::null()) const override;
    // Logged as "all spaces <objectName>".
    bool showOnAllSpaces(QWindow& window) override;
    bool hasCompositingManager() const override;
    QCoro::Task<std::optional<ShareableWindow>> shareableWindow(quint32 windowNumber) override;
    std::shared_ptr<WindowCaptureStream> makeCaptureStream(const ShareableWindow& window,
                                                           const CaptureStreamConfiguration& configuration,
                                                           std::shared_ptr<Executor> sampleQueue,
                                                           WindowCaptureStream::Handlers handlers) override;

private:
    SimDesktop& desktop_;
};

class SimInputEvents : public InputEvents {
    Q_OBJECT
public:
    explicit SimInputEvents(SimDesktop& desktop) : desktop_(desktop) {}
    std::shared_ptr<KeyEventTap> createKeyEventTap(KeyTapCallback callback) override;
    MonitorToken addGlobalMonitor(quint64 mask, std::function<void(const InputEvent&)> handler) override;
    MonitorToken addLocalMonitor(quint64 mask, std::function<bool(const InputEvent&)> handler) override;
    void removeMonitor(MonitorToken token) override;
    bool canCreateEventSource(EventSourceState state) const override;
    bool postKeyEvent(const SyntheticKeyEvent& event, EventSourceState source, EventDestination destination) override;
    bool postMouseEvent(const SyntheticMouseEvent& event, EventSourceState source,
                        EventDestination destination) override;
    quint64 postedKeysCaught() const override;
    quint64 markInput() override;

private:
    SimDesktop& desktop_;
};

class SimPasteboard : public Pasteboard {
    Q_OBJECT
public:
    explicit SimPasteboard(SimDesktop& desktop) : desktop_(desktop) {}
    qint64 changeCount() const override { return desktop_.pasteboardChangeCount(); }
    std::optional<QList<QStringList>> itemTypes() const override;
    std::optional<QByteArray> data(int item, const QString& type) const override;
    qint64 clearContents() override;
    bool writeItems(const QList<PasteboardItem>& items) override;
    // Kept only as the effect "primary <text>".
    bool setPrimarySelectionText(const QString& text) override;
    std::optional<quint64> ownContentFetches() const override;

private:
    friend class SimDesktop;
    SimDesktop& desktop_;
};

class SimAutomation : public Automation {
public:
    explicit SimAutomation(SimDesktop& desktop) : desktop_(desktop) {}
    AutomationResult run(const AutomationScript& script, Clock::Duration timeout) override;

private:
    SimDesktop& desktop_;
};

class SimDevices : public Devices {
    Q_OBJECT
public:
    explicit SimDevices(SimDesktop& desktop);
    AuthorizationStatus microphoneAuthorization() const override;
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    bool screenRecordingAllowed() const override;
    bool requestScreenRecording() override;
    std::optional<QString> defaultInputDeviceName() const override;
    std::unique_ptr<AudioEngine> makeAudioEngine() override;
    std::optional<QString> speechModelPath() const override;
    QString hardwareModel() const override { return QStringLiteral("SimMachine1,1"); }
    QString systemVersion() const override { return QStringLiteral("14.4"); }

private:
    friend class SimDesktop;
    SimDesktop& desktop_;
};

class SimFileServices : public FileServices {
public:
    explicit SimFileServices(SimDesktop& desktop) : desktop_(desktop) {}
    std::unique_ptr<FolderWatch> watchFolder(const QString& folder, std::shared_ptr<Executor> queue,
                                             std::function<void()> onChange) override;
    std::optional<QStringList> downloadOrigins(const QString& path) const override;

private:
    SimDesktop& desktop_;
};

} // namespace ostrel
