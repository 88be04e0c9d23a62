// The X11 side of the platform layer against a private Xvfb server and a real Qt window.

#include "platform/linux/X11Desktop.h"
#include "platform/ImageBufferPool.h"
#include "platform/Pasteboard.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11KeyTable.h"
#include "platform/linux/X11KeyTap.h"
#include "runtime/ServiceRegistry.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(X11KeyTableTest, MacKeyCodesAndCodePoints) {
    EXPECT_EQ(x11KeysymForMacKeyCode(0x09), quint32('v'));
    EXPECT_EQ(x11KeysymForMacKeyCode(0x24), 0xff0du); // Return
    EXPECT_EQ(macKeyCodeForX11Keysym('V'), quint16(0x09));
    EXPECT_EQ(macKeyCodeForX11Keysym(0xffe3), quint16(0x3B)); // Control_L
    EXPECT_FALSE(x11KeysymForMacKeyCode(0x0A));
    EXPECT_EQ(x11KeysymForCodePoint(U'a'), quint32('a'));
    EXPECT_EQ(x11KeysymForCodePoint(U'\u00e9'), 0xe9u);
    EXPECT_EQ(x11KeysymForCodePoint(U'\u4e2d'), 0x01004e2du);
}

// The user (or another program) at the keyboard, through XTest on a connection of its own.
class UserKeyboard {
public:
    explicit UserKeyboard(const QString& display)
        : connection_(xcb_connect(display.toLocal8Bit().constData(), nullptr)),
          symbols_(xcb_connection_has_error(connection_) ? nullptr : xcb_key_symbols_alloc(connection_)) {}
    ~UserKeyboard() {
        if (symbols_) xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    bool connected() const { return symbols_ != nullptr; }
    xcb_connection_t* connection() const { return connection_; }
    // Presses or releases the key of `keysym`, handled by the server once this returns; false
    // when the keyboard has no key for it.
    bool key(xcb_keysym_t keysym, bool down) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        if (code == 0) return false;
        xcb_test_fake_input(connection_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return true;
    }

private:
    xcb_connection_t* connection_;
    xcb_key_symbols_t* symbols_;
};

// One private X server for the tests of this file, with the field window on it.
// A key tap's callback that stops the tap's thread at a lone right Shift (which types nothing)
// while asked to, until resumed: what is pressed meanwhile the tap reads and reports late. Each
// Escape press it reports goes to `onEscape`, under the lock.
class HoldableTap {
public:
    static constexpr quint16 escape = 0x35, rightShift = 0x3C;

    KeyTapCallback callback(std::function<void(const InputEvent&)> onEscape) {
        return [this, onEscape = std::move(onEscape)](const InputEvent& e) {
            std::unique_lock lock(mutex);
            if (e.keyCode == escape && e.type == EventType::keyDown) onEscape(e);
            if (e.keyCode == rightShift && e.type == EventType::flagsChanged && (e.flags & EventFlag::rightShift) &&
                holding_) {
                holding_ = false;
                heldUp_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return resumed_; });
            }
            changed_.notify_all();
            return TapAnswer::pass;
        };
    }
    // Presses the right Shift on `keyboard` and waits for the tap to stop at it.
    bool hold(UserKeyboard& keyboard) {
        {
            std::lock_guard lock(mutex);
            holding_ = true;
            heldUp_ = resumed_ = false;
        }
        if (!keyboard.key(0xffe2, true) || !keyboard.key(0xffe2, false)) return false;
        std::unique_lock lock(mutex);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return heldUp_; });
    }
    void resume() {
        std::lock_guard lock(mutex);
        resumed_ = true;
        changed_.notify_all();
    }

    std::mutex mutex; // guards what `onEscape` records

private:
    std::condition_variable changed_;
    bool holding_ = false, heldUp_ = false, resumed_ = false;
};

class X11DesktopTest : public ::testing::Test {
protected:
    // Starts a private X server; answers its display, "" when none could be started.
    static QString startServer(QProcess& server, const QStringList& options = {}) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return {};
        server.start(xvfb, test::PrivateDesktopSession::xServerArguments() + options);
        if (!server.waitForStarted(5000)) return {};
        QElapsedTimer waited;
        waited.start();
        while (!server.canReadLine() && waited.elapsed() < 10000 && server.state() == QProcess::Running)
            server.waitForReadyRead(100);
        const QString number = QString::fromLatin1(server.readLine()).trimmed();
        return number.isEmpty() ? QString() : QLatin1Char(':') + number;
    }
    static void SetUpTestSuite() {
        auto server = std::make_unique<QProcess>();
        display_ = startServer(*server);
        if (!display_.isEmpty()) desktop_ = X11Desktop::connect(display_, &realTime_);
        if (desktop_) {
            server_ = server.release();
        } else {
            server->kill();
            server->waitForFinished();
        }
    }
    static void TearDownTestSuite() {
        desktop_.reset();
        if (server_) {
            server_->terminate();
            server_->waitForFinished(3000);
            delete server_;
            server_ = nullptr;
        }
    }

    void SetUp() override {
        if (!desktop_) GTEST_SKIP() << "no X server could be started (Xvfb missing or failing)";
        ASSERT_NO_FATAL_FAILURE(startField(field_));
        // The id Qt gives is its client window; the top-level one the desktop lists may differ.
        ASSERT_TRUE(waitFor([&] { return fieldWindow().has_value(); }));
    }
    static void startField(QProcess& field, const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The field window is a fixture: under the sanitizers the desktop's keyboard library
        // trips the strict string checks inside Qt's start-up, which is none of ours.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
        field.setProcessEnvironment(env);
        field.start(test::helperProgram(OSTREL_X11_FIELD_WINDOW), arguments);
        ASSERT_TRUE(field.waitForStarted(5000));
        const QString ready = lineOf(field);
        ASSERT_TRUE(ready.startsWith(QLatin1String("ready "))) << ready.toStdString();
    }
    void TearDown() override {
        if (field_.state() != QProcess::NotRunning) {
            field_.kill();
            field_.waitForFinished(3000);
        }
    }

    static constexpr int kReplyLimitMs = test::DesktopProgram::kReplyLimitMs;
    QString readLine(int timeoutMs = kReplyLimitMs) { return lineOf(field_, timeoutMs); }
    static QString lineOf(QProcess& process, int timeoutMs = kReplyLimitMs) {
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine() && t.elapsed() < timeoutMs) process.waitForReadyRead(50);
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    // Sends a command to a helper and answers its first reply line that starts with `reply`.
    static QString ask(QProcess& helper, const QByteArray& command, const QString& reply) {
        helper.write(command + '\n');
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kReplyLimitMs) {
            const QString line = lineOf(helper, 200);
            if (line.startsWith(reply)) return line;
        }
        return {};
    }
    // An xterm running `command` through sh, focused; nullopt when it shows no window.
    static std::optional<quint32> startTerminal(QProcess& terminal, const QString& command,
                                                const QStringList& options = {}, const QString& display = display_,
                                                X11Desktop* desktop = desktop_.get()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        terminal.setProcessEnvironment(env);
        terminal.start(QStandardPaths::findExecutable(QStringLiteral("xterm")),
                       options +
                           QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), command});
        if (!terminal.waitForStarted(5000)) return std::nullopt;
        std::optional<quint32> window;
        waitFor([&] {
            const auto list = desktop->windowList();
            for (const WindowInfo& w : list.value_or(QList<WindowInfo>{}))
                if (w.ownerProcessIdentifier == terminal.processId() && w.isOnscreen) window = w.number;
            return window.has_value();
        });
        if (!window || !desktop->activate(*window)) return std::nullopt;
        QThread::msleep(300); // the shell starts reading
        return window;
    }
    // The field's text once it stops changing for a moment.
    QString fieldText(const QString& expected) {
        QString text;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            const QString line = readLine(200);
            if (line.startsWith(QLatin1String("text "))) text = QUrl::fromPercentEncoding(line.mid(5).toLatin1());
            if (text == expected) break;
        }
        return text;
    }
    // Generous limits: a loaded machine can stall a process for seconds.
    static bool waitFor(const std::function<bool()>& condition) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (condition()) return true;
            QThread::msleep(20);
        }
        return false;
    }
    std::optional<WindowInfo> fieldWindow() const { return windowOf(field_); }
    static std::optional<WindowInfo> windowOf(const QProcess& program) {
        const auto list = desktop_->windowList();
        if (!list) return std::nullopt;
        for (const WindowInfo& w : *list)
            if (w.ownerProcessIdentifier == program.processId() && w.isOnscreen) return w;
        return std::nullopt;
    }
    void focusField() {
        const auto w = fieldWindow();
        ASSERT_TRUE(w);
        ASSERT_TRUE(desktop_->activate(w->number));
        ASSERT_TRUE(waitFor([&] { return desktop_->activeWindow() == w->number; }));
        QThread::msleep(100); // the toolkit takes the focus event
    }

    // The other program runs on real time.
    static inline SystemClock realTime_;
    static inline std::shared_ptr<X11Desktop> desktop_;
    static inline QProcess* server_ = nullptr;
    static inline QString display_;
    QProcess field_;
};

TEST_F(X11DesktopTest, TheWindowListNamesTheProgramAndActivationGivesItTheFocus) {
    const auto w = fieldWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, QStringLiteral("Ostrel test field"));
    EXPECT_FALSE(w->ownerName.isEmpty());
    EXPECT_GE(w->bounds.width(), 400);
    EXPECT_EQ(desktop_->window(w->number)->ownerProcessIdentifier, field_.processId());
    focusField();

    LinuxWindowServer server(desktop_);
    const auto onScreen = server.windowList(WindowListOption::onScreenOnly);
    ASSERT_TRUE(onScreen);
    EXPECT_TRUE(
        std::any_of(onScreen->begin(), onScreen->end(), [&](const WindowInfo& i) { return i.number == w->number; }));
    // The workspace names the program of the active window and activates programs by their windows.
    LinuxWorkspace workspace(QString(), nullptr, desktop_);
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, field_.processId());
    EXPECT_EQ(front->localizedName, w->ownerName);
    EXPECT_TRUE(workspace.activate(field_.processId()));
    EXPECT_FALSE(workspace.activate(field_.processId() + 100000));

    const auto only = server.windowList(WindowListOption::includingWindow, w->number);
    ASSERT_TRUE(only);
    ASSERT_EQ(only->size(), 1);
    EXPECT_EQ(only->first().number, w->number);
}

// Tk and plain Xlib programs name no _NET_WM_PID on their windows: the server's client ids
// name the process all the same, for the window list, the window, the active window as last
// seen and the front program. A window that names no program (a window manager's frame) names
// no process either, rather than that of the client that made it.
TEST_F(X11DesktopTest, AWindowWithoutItsProcessPropertyIsStillItsPrograms) {
    QProcess bare;
    ASSERT_NO_FATAL_FAILURE(startField(bare, {QStringLiteral("--no-pid")}));
    const auto kill = qScopeGuard([&] {
        bare.kill();
        bare.waitForFinished(3000);
    });
    std::optional<WindowInfo> w;
    ASSERT_TRUE(waitFor([&] { return (w = windowOf(bare)).has_value(); })) << "the window names no program";

    xcb_connection_t* c = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto disconnect = qScopeGuard([&] { xcb_disconnect(c); });
    const auto atomOf = [&](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    xcb_get_property_reply_t* pid = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w->number, atomOf("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    ASSERT_TRUE(pid);
    EXPECT_EQ(pid->type, xcb_atom_t(XCB_ATOM_NONE)) << "the fixture's window names its process";
    std::free(pid);

    EXPECT_EQ(desktop_->window(w->number)->ownerProcessIdentifier, bare.processId());
    ASSERT_TRUE(desktop_->activate(w->number));
    ASSERT_TRUE(waitFor([&] { return desktop_->activeWindow() == w->number; }));
    EXPECT_TRUE(waitFor([&] {
        const auto seen = desktop_->activeWindowAsLastSeen();
        return seen && seen->number == w->number && seen->ownerProcessIdentifier == bare.processId();
    }));
    LinuxWorkspace workspace(QString(), nullptr, desktop_);
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, bare.processId());
    EXPECT_EQ(front->localizedName, w->ownerName);

    // This connection's own window, with no class and no process named: nobody's.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t frame = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const auto described = desktop_->window(frame);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->ownerProcessIdentifier, 0);
}

// What the stall monitor reads twice a second: idle, it costs the server nothing; a change of
// the active window, by the focus or by a window manager's _NET_ACTIVE_WINDOW, is seen.
TEST_F(X11DesktopTest, TheActiveWindowAsLastSeenFollowsWindowEventsAndAsksNothingWhileIdle) {
    focusField();
    const auto field = fieldWindow();
    ASSERT_TRUE(field);
    const auto seenIs = [](quint32 number) {
        return waitFor([&] {
            const auto seen = desktop_->activeWindowAsLastSeen();
            return seen && seen->number == number;
        });
    };
    ASSERT_TRUE(seenIs(field->number));
    EXPECT_EQ(desktop_->activeWindowAsLastSeen()->ownerProcessIdentifier, field_.processId());
    EXPECT_EQ(desktop_->activeWindowAsLastSeen()->title, field->title);

    QThread::msleep(300); // the field's toolkit settles after taking the focus
    const quint64 before = desktop_->requestsSent();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(desktop_->activeWindowAsLastSeen()->number, field->number);
        QThread::msleep(10);
    }
    // Only the second reading's own request on each of the two connections.
    EXPECT_EQ(desktop_->requestsSent() - before, 2u);

    QProcess other;
    ASSERT_NO_FATAL_FAILURE(startField(other));
    const auto kill = qScopeGuard([&] {
        other.kill();
        other.waitForFinished(3000);
    });
    std::optional<WindowInfo> second;
    ASSERT_TRUE(waitFor([&] { return (second = windowOf(other)).has_value(); }));
    ASSERT_TRUE(desktop_->activate(second->number));
    EXPECT_TRUE(seenIs(second->number));
    EXPECT_EQ(desktop_->activeWindowAsLastSeen()->ownerProcessIdentifier, other.processId());

    // A window manager names the active window on the root; the focus stays where it is.
    xcb_connection_t* manager = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(manager));
    const auto disconnect = qScopeGuard([&] { xcb_disconnect(manager); });
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(manager)).data->root;
    const char name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(manager, xcb_intern_atom(manager, 0, sizeof name - 1, name), nullptr);
    ASSERT_TRUE(atom);
    const xcb_atom_t active = atom->atom;
    std::free(atom);
    const auto nameActive = [&](xcb_window_t window) {
        xcb_change_property(manager, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_flush(manager);
    };
    const auto unname = qScopeGuard([&] {
        xcb_delete_property(manager, root, active);
        std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
    });
    nameActive(field->number);
    EXPECT_TRUE(seenIs(field->number));
    nameActive(second->number);
    EXPECT_TRUE(seenIs(second->number));
}

TEST_F(X11DesktopTest, TypesAsciiAccentedAndCjkTextIntoTheFocusedField) {
    focusField();
    const QString text = QStringLiteral("Hi, Ostrel! caf\u00e9 \u4e2d\u6587");
    ASSERT_TRUE(desktop_->typeText(text));
    desktop_->sync();
    EXPECT_EQ(fieldText(text), text);

    // Keys with modifiers through the platform interface: select all, then type over it.
    LinuxInputEvents input(desktop_);
    const auto pid = field_.processId();
    ASSERT_TRUE(input.postKeyEvent({0x00, true, EventFlag::command, {}}, EventSourceState::hidSystem,
                                   EventDestination::process(pid)));
    ASSERT_TRUE(input.postKeyEvent({0x00, false, EventFlag::command, {}}, EventSourceState::hidSystem,
                                   EventDestination::process(pid)));
    ASSERT_TRUE(
        input.postKeyEvent({0, true, 0, QStringLiteral("ok")}, EventSourceState::hidSystem, EventDestination::hid()));
    EXPECT_EQ(fieldText(QStringLiteral("ok")), QStringLiteral("ok"));
    // An event for a process that does not have the focus is not posted.
    EXPECT_FALSE(
        input.postKeyEvent({0x00, true, 0, {}}, EventSourceState::hidSystem, EventDestination::process(pid + 100000)));
}

TEST_F(X11DesktopTest, TypesIntoATerminal) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty()) GTEST_SKIP() << "xterm is not installed";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("typed.txt"));
    QProcess terminal;
    ASSERT_TRUE(startTerminal(terminal, QStringLiteral("stty -echo; head -n 1 > '%1'").arg(out)));
    const QString line = QStringLiteral("echo caf\u00e9 \u4e2d");
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("echo caf\u00e9 \u4e2d\n")));
    ASSERT_TRUE(terminal.waitForFinished(10000));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).trimmed(), line);
}

TEST_F(X11DesktopTest, TheKeyTapSeesKeysAndModifiersAsMacKeyCodes) {
    LinuxInputEvents input(desktop_);
    std::mutex mutex;
    QList<InputEvent> seen;
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        seen << e;
        return TapAnswer::swallow; // not honoured on X11
    });
    ASSERT_TRUE(tap);
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    desktop_->sync();
    ASSERT_TRUE(desktop_->postKey(0x3D, true, 0)); // right Option
    ASSERT_TRUE(desktop_->postKey(0x3D, false, 0));
    ASSERT_TRUE(desktop_->postKey(0x09, true, EventFlag::control)); // Control-V
    ASSERT_TRUE(desktop_->postKey(0x09, false, EventFlag::control));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 6;
    }));
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 6);
    EXPECT_EQ(seen[0].type, EventType::flagsChanged);
    EXPECT_EQ(seen[0].keyCode, 0x3D);
    EXPECT_EQ(seen[0].flags, EventFlag::alternate | EventFlag::rightAlternate);
    EXPECT_EQ(seen[1].flags, 0u);
    EXPECT_EQ(seen[3].type, EventType::keyDown);
    EXPECT_EQ(seen[3].keyCode, 0x09);
    EXPECT_EQ(seen[3].flags, EventFlag::control | EventFlag::leftControl);
    EXPECT_EQ(seen[4].type, EventType::keyUp);
}

TEST_F(X11DesktopTest, ATapLetGoOfInItsOwnCallbackEndsItsThreadCleanly) {
    LinuxInputEvents input(desktop_);
    std::mutex mutex;
    std::shared_ptr<KeyEventTap> holder;
    auto tap = input.createKeyEventTap([&](const InputEvent&) {
        std::lock_guard lock(mutex);
        holder.reset(); // the last owner: the tap goes on its own thread
        return TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    {
        std::lock_guard lock(mutex);
        holder = std::move(tap);
    }
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    ASSERT_TRUE(desktop_->postKey(0x3D, true, 0));
    ASSERT_TRUE(desktop_->postKey(0x3D, false, 0));
    EXPECT_TRUE(waitFor([&] { return exited.load(); }));
}

TEST_F(X11DesktopTest, GrabbedHotkeysNeverReachTheFieldAndOtherSwallowsAreReported) {
    focusField();
    // Another program holds Shift-J: that grab stays its own.
    xcb_connection_t* other = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    xcb_keycode_t jKey = 0;
    // The key code whose press types 'j' on this server's map.
    for (xcb_keycode_t code = 8; code != 0 && !jKey; ++code) {
        xcb_get_keyboard_mapping_reply_t* map =
            xcb_get_keyboard_mapping_reply(other, xcb_get_keyboard_mapping(other, code, 1), nullptr);
        if (map && xcb_get_keyboard_mapping_keysyms_length(map) > 0 && xcb_get_keyboard_mapping_keysyms(map)[0] == 'j')
            jKey = code;
        std::free(map);
    }
    ASSERT_NE(jKey, 0);
    xcb_grab_key(other, 0, screen->root, XCB_MOD_MASK_SHIFT, jKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_flush(other);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    constexpr quint16 kKey = 0x28, mKey = 0x2E, jMac = 0x26, oKey = 0x1F;
    std::mutex mutex;
    QList<InputEvent> seen, unswallowed;
    LinuxInputEvents input(desktop_);
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        seen << e;
        const bool hotkey = e.keyCode == kKey || e.keyCode == mKey || e.keyCode == jMac;
        return hotkey || (e.keyCode == oKey && e.type == EventType::keyDown) ? TapAnswer::swallow : TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    auto* x11Tap = dynamic_cast<X11KeyTap*>(tap.get());
    ASSERT_TRUE(x11Tap);
    tap->setUnswallowedHandler([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        unswallowed << e;
    });
    const TapHotkey shiftK{kKey, EventFlag::shift}, shiftM{mKey, EventFlag::shift}, shiftJ{jMac, EventFlag::shift};
    tap->setSwallowableKeys({shiftK, shiftJ});
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    EXPECT_EQ(x11Tap->grabbedKeys(), QList<TapHotkey>{shiftK});

    auto press = [&](quint16 key, quint64 flags) {
        ASSERT_TRUE(desktop_->postKey(key, true, flags));
        ASSERT_TRUE(desktop_->postKey(key, false, flags));
    };
    press(kKey, EventFlag::shift);
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("ok")));
    EXPECT_EQ(fieldText(QStringLiteral("ok")), QStringLiteral("ok"));
    // The hotkeys changed: the new one is grabbed, the old one types again.
    tap->setSwallowableKeys({shiftM});
    ASSERT_TRUE(waitFor([&] { return x11Tap->grabbedKeys() == QList<TapHotkey>{shiftM}; }));
    press(mKey, EventFlag::shift);
    press(kKey, EventFlag::shift);
    EXPECT_EQ(fieldText(QStringLiteral("okK")), QStringLiteral("okK"));

    auto has = [&](const QList<InputEvent>& list, quint16 key, EventType type) {
        std::lock_guard lock(mutex);
        return std::any_of(list.begin(), list.end(), [&](const InputEvent& e) {
            return e.keyCode == key && e.type == type && (e.flags & EventFlag::shift || key == oKey);
        });
    };
    // The last key the field typed reaches the tap too.
    EXPECT_TRUE(waitFor([&] { return has(unswallowed, kKey, EventType::keyDown); }));
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
    xcb_disconnect(other);
    // The grabbed hotkey is seen going down and up, and its swallow held.
    EXPECT_TRUE(has(seen, kKey, EventType::keyDown));
    EXPECT_TRUE(has(seen, kKey, EventType::keyUp));
    EXPECT_TRUE(has(seen, mKey, EventType::keyUp));
    EXPECT_FALSE(has(unswallowed, mKey, EventType::keyDown));
    // Swallows no grab of this tap covered: the ungrabbed 'o', the old Shift-K.
    EXPECT_TRUE(has(unswallowed, oKey, EventType::keyDown));
}

TEST_F(X11DesktopTest, KeysTheGrabTookBeforeTheKeyboardWasGivenBackAreNotReportedAsReachingTheField) {
    focusField();
    constexpr quint16 shift = 0x38, kKey = 0x28, oKey = 0x1F, xKey = 0x07;
    std::mutex mutex;
    std::condition_variable opened;
    bool held = true, holding = false;
    QList<InputEvent> seen, unswallowed;
    LinuxInputEvents input(desktop_);
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        std::unique_lock lock(mutex);
        seen << e;
        // The first Shift keeps the tap from giving the keyboard back while keys arrive.
        if (e.keyCode == shift && e.type == EventType::flagsChanged && held) {
            holding = true;
            opened.wait(lock, [&] { return !held; });
        }
        return e.keyCode == kKey || (e.keyCode == oKey && e.type == EventType::keyDown) ? TapAnswer::swallow
                                                                                        : TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    auto open = [&] {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        opened.notify_all();
    };
    const auto openedAtEnd = qScopeGuard(open); // a failed step leaves no tap waiting
    tap->setUnswallowedHandler([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        unswallowed << e;
    });
    tap->setSwallowableKeys({TapHotkey{kKey, EventFlag::shift}});
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    auto has = [&](const QList<InputEvent>& list, quint16 key, EventType type) {
        std::lock_guard lock(mutex);
        return std::any_of(list.begin(), list.end(),
                           [&](const InputEvent& e) { return e.keyCode == key && e.type == type; });
    };

    ASSERT_TRUE(desktop_->postKey(shift, true, 0));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return holding;
    }));
    ASSERT_TRUE(desktop_->postKey(kKey, true, 0)); // Shift-K: the grab takes the keyboard
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("o")));
    desktop_->sync(); // the server has sent both to the grab
    open();
    ASSERT_TRUE(desktop_->postKey(kKey, false, 0));
    ASSERT_TRUE(desktop_->postKey(shift, false, 0));
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("x")));
    EXPECT_EQ(fieldText(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_TRUE(waitFor([&] { return has(seen, xKey, EventType::keyDown); }));
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
    EXPECT_TRUE(has(seen, kKey, EventType::keyDown));
    EXPECT_TRUE(has(seen, oKey, EventType::keyDown));
    EXPECT_FALSE(has(unswallowed, kKey, EventType::keyDown));
    EXPECT_FALSE(has(unswallowed, oKey, EventType::keyDown));
}

TEST_F(X11DesktopTest, AKeyTakenInAnyStateReachesNoProgramUntilGivenBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
    QTemporaryDir dir;
    QFile typed(dir.filePath(QStringLiteral("typed")));
    QProcess terminal;
    // Raw, so Escape arrives as the byte it is.
    ASSERT_TRUE(startTerminal(terminal, QStringLiteral("stty raw -echo; exec cat > '%1'").arg(typed.fileName())));
    auto received = [&] {
        if (!typed.isOpen() && !typed.open(QIODevice::ReadOnly)) return QByteArray();
        typed.seek(0);
        return typed.readAll();
    };

    constexpr quint16 escape = 0x35;
    std::mutex mutex;
    int escapesSeen = 0;
    LinuxInputEvents input(desktop_);
    // The callback lets everything through: the grab alone takes the key.
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        escapesSeen += e.keyCode == escape && e.type == EventType::keyDown;
        return TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    auto* x11Tap = dynamic_cast<X11KeyTap*>(tap.get());
    ASSERT_TRUE(x11Tap);
    tap->setKeysTakenInAnyState({escape});
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    ASSERT_TRUE(waitFor([&] { return x11Tap->keysTakenInAnyState() == QList<quint16>{escape}; }));

    for (const quint64 flags : {quint64(0), EventFlag::shift, EventFlag::control, EventFlag::alternate}) {
        ASSERT_TRUE(desktop_->postKey(escape, true, flags));
        ASSERT_TRUE(desktop_->postKey(escape, false, flags));
    }
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return escapesSeen == 4;
    }));
    // Given back, it types again; a leaked one would stand before the "a".
    tap->setKeysTakenInAnyState({});
    ASSERT_TRUE(waitFor([&] { return x11Tap->keysTakenInAnyState().isEmpty(); }));
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("a")));
    ASSERT_TRUE(desktop_->postKey(escape, true, 0));
    ASSERT_TRUE(desktop_->postKey(escape, false, 0));
    EXPECT_TRUE(waitFor([&] { return received() == "a\x1b"; })) << received().toHex().toStdString();

    // Another program (a window manager) holds Alt+Escape: every other state is still taken.
    xcb_connection_t* other = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_keycode_t escapeKey = 0;
    for (xcb_keycode_t code = 8; code != 0 && !escapeKey; ++code) {
        xcb_get_keyboard_mapping_reply_t* map =
            xcb_get_keyboard_mapping_reply(other, xcb_get_keyboard_mapping(other, code, 1), nullptr);
        if (map && xcb_get_keyboard_mapping_keysyms_length(map) > 0 &&
            xcb_get_keyboard_mapping_keysyms(map)[0] == 0xff1b)
            escapeKey = code;
        std::free(map);
    }
    ASSERT_NE(escapeKey, 0);
    xcb_grab_key(other, 0, root, XCB_MOD_MASK_1, escapeKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    // Seen from the tap itself: a third program grabbing plain Escape to find out would race
    // the tap's own grab for it.
    tap->setKeysTakenInAnyState({escape});
    ASSERT_TRUE(waitFor([&] { return x11Tap->keysTakenInSomeStates() == QList<quint16>{escape}; }));
    EXPECT_TRUE(x11Tap->keysTakenInAnyState().isEmpty()); // not in every state
    for (const quint64 flags : {quint64(0), EventFlag::shift, EventFlag::alternate}) {
        ASSERT_TRUE(desktop_->postKey(escape, true, flags));
        ASSERT_TRUE(desktop_->postKey(escape, false, flags));
    }
    // The server has handled the keys while they were taken (the tap has seen all eight so far):
    // a busy server could otherwise come to them only after the grabs below are gone.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return escapesSeen == 8;
    })) << escapesSeen;
    tap->setKeysTakenInAnyState({});
    ASSERT_TRUE(waitFor([&] { return x11Tap->keysTakenInSomeStates().isEmpty(); }));
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("b")));
    ASSERT_TRUE(desktop_->postKey(escape, true, 0));
    ASSERT_TRUE(desktop_->postKey(escape, false, 0));
    EXPECT_TRUE(waitFor([&] {
        return received() == "a\x1b"
                             "b\x1b";
    })) << received().toHex().toStdString();
    xcb_disconnect(other);
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
    terminal.kill();
    terminal.waitForFinished(3000);
}

// A key the tap takes (Escape in every state while a turn acts on it, a hotkey) is taken from the
// focused program at its press, and nothing else is: while the user holds it, the text this
// program types and the keys another program types reach the field whole, each once, and the tap
// still follows the held key to its release.
TEST_F(X11DesktopTest, KeysTypedWhileATakenKeyIsHeldReachTheFocusedField) {
    focusField();
    constexpr quint16 escape = 0x35, kKey = 0x28;
    std::mutex mutex;
    QList<std::pair<EventType, quint16>> seen;
    LinuxInputEvents input(desktop_);
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        seen.append({e.type, e.keyCode});
        return TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    auto* x11Tap = dynamic_cast<X11KeyTap*>(tap.get());
    ASSERT_TRUE(x11Tap);
    const TapHotkey controlK{kKey, EventFlag::control};
    tap->setSwallowableKeys({controlK});
    tap->setKeysTakenInAnyState({escape});
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    ASSERT_TRUE(waitFor([&] {
        return x11Tap->grabbedKeys() == QList<TapHotkey>{controlK} &&
               x11Tap->keysTakenInAnyState() == QList<quint16>{escape};
    }));

    // The user and another program, each through XTest on a connection of its own.
    UserKeyboard keyboard(display_);
    ASSERT_TRUE(keyboard.connected());
    const auto userKey = [&](xcb_keysym_t keysym, bool down) { ASSERT_TRUE(keyboard.key(keysym, down)); };
    const auto saw = [&](EventType type, quint16 key) {
        std::lock_guard lock(mutex);
        return seen.count({type, key});
    };

    const QString text = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                                        "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, "
                                        "quis nostrud exercitation.");
    struct Case {
        const char* name;
        quint16 key;
        xcb_keysym_t keysym;
        xcb_keysym_t modifier; // 0: none
    };
    const Case cases[] = {{"Escape", escape, 0xff1b, 0}, {"Control-K", kKey, 'k', 0xffe3}};
    QString expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held as a person holds a hotkey: its modifier let go of while the key stays down.
        if (c.modifier) userKey(c.modifier, true);
        userKey(c.keysym, true);
        if (c.modifier) userKey(c.modifier, false);
        ASSERT_TRUE(waitFor([&] { return saw(EventType::keyDown, c.key) == 1; }));
        ASSERT_TRUE(input.postKeyEvent({0, true, 0, text}, EventSourceState::hidSystem, EventDestination::hid()));
        desktop_->sync(); // typed before the other program's keys, not amid them
        for (const xcb_keysym_t letter : {'x', 'y', 'z'}) {
            userKey(letter, true);
            userKey(letter, false);
        }
        expected += text + QStringLiteral("xyz");
        EXPECT_EQ(fieldText(expected).toStdString(), expected.toStdString());
        userKey(c.keysym, false);
        EXPECT_TRUE(waitFor([&] { return saw(EventType::keyUp, c.key) == 1; }));
    }
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
}

// Until the tap gives the keyboard back (its thread held up, as on a loaded machine), the keys a
// taken key's grab catches reach no window: those this program typed are counted, once the
// desktop has come past them, so that the typing is not taken to be in. The user's are not, and
// what is typed once the keyboard is back goes in and counts nothing.
TEST_F(X11DesktopTest, TheProgramsKeysCaughtBeforeTheKeyboardIsGivenBackAreCounted) {
    focusField();
    constexpr quint16 escape = 0x35, q = 0x0C;
    std::mutex mutex;
    std::condition_variable changed;
    bool heldUp = false, resumed = false;
    // On real time: the wait for the desktop to come past the keys runs on it.
    LinuxInputEvents input(desktop_, &realTime_);
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        if (e.keyCode == q && e.type == EventType::keyDown) {
            std::unique_lock lock(mutex);
            heldUp = true;
            changed.notify_all();
            changed.wait(lock, [&] { return resumed; });
        }
        return TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    auto* x11Tap = dynamic_cast<X11KeyTap*>(tap.get());
    ASSERT_TRUE(x11Tap);
    tap->setKeysTakenInAnyState({escape});
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load() && x11Tap->keysTakenInAnyState() == QList<quint16>{escape}; }));
    const auto resume = qScopeGuard([&] {
        std::lock_guard lock(mutex);
        resumed = true;
        changed.notify_all();
    });

    UserKeyboard keyboard(display_);
    ASSERT_TRUE(keyboard.connected());
    const auto userKey = [&](xcb_keysym_t keysym, bool down) { ASSERT_TRUE(keyboard.key(keysym, down)); };
    const auto type = [&](const QString& text) {
        ASSERT_TRUE(input.postKeyEvent({0, true, 0, text}, EventSourceState::hidSystem, EventDestination::hid()));
        desktop_->sync();
    };

    // The tap's thread is held up in its callback; Escape's grab then keeps the keyboard.
    userKey('q', true);
    userKey('q', false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return heldUp; }));
    }
    userKey(0xff1b, true);
    const quint64 before = input.postedKeysCaught();
    type(QStringLiteral("lost"));
    userKey('x', true); // the user's, lost as well, but not the program's
    userKey('x', false);
    {
        std::lock_guard lock(mutex);
        resumed = true;
        changed.notify_all();
    }
    test::await(input.postedKeysSettled());
    EXPECT_EQ(input.postedKeysCaught() - before, 8u) << "four letters, each down and up";

    userKey(0xff1b, false);
    type(QStringLiteral("kept"));
    test::await(input.postedKeysSettled());
    EXPECT_EQ(input.postedKeysCaught() - before, 8u);
    EXPECT_EQ(fieldText(QStringLiteral("qkept")).toStdString(), "qkept");
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
}

// The user's Escape, taken while a turn acts on it, at each offset from 10 ms before to 10 ms
// after the program's paste chord (Control-V, or Control-Shift-V into a terminal) or typing, with
// the tap giving the keyboard back 3 ms after the press. The time line is run in its order, each
// step handled by the server before the next: the tap is held up in its callback until its give
// back is due, and the next step waits until the keyboard is free. Whatever of the program's keys
// the grab caught is counted, and the Escape's report says it cut them; a chord or typing none of
// whose keys was caught goes in whole and counts nothing; a V press caught never pastes. While the
// tap cannot say (still held up), the wait for it answers that the count may be short.
TEST_F(X11DesktopTest, AnEscapeAtEachMomentAroundThePastesAndTypingNeverLeavesACutUncounted) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "no xterm";
    constexpr quint16 escape = HoldableTap::escape;
    HoldableTap held;
    std::mutex& mutex = held.mutex;
    QList<bool> escapeReports; // caughtProgramKeys of each Escape press the tap reported
    LinuxInputEvents input(desktop_, &realTime_);
    auto tap =
        input.createKeyEventTap(held.callback([&](const InputEvent& e) { escapeReports << e.caughtProgramKeys; }));
    ASSERT_TRUE(tap);
    auto* x11Tap = dynamic_cast<X11KeyTap*>(tap.get());
    ASSERT_TRUE(x11Tap);
    tap->setKeysTakenInAnyState({escape});
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load() && x11Tap->keysTakenInAnyState() == QList<quint16>{escape}; }));
    const auto resume = [&] { held.resume(); };
    const auto stopTap = qScopeGuard([&] {
        resume();
        tap->stop();
        waitFor([&] { return exited.load(); });
    });

    UserKeyboard keyboard(display_);
    ASSERT_TRUE(keyboard.connected());
    xcb_connection_t* const user = keyboard.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(user)).data->root;
    const auto userKey = [&](xcb_keysym_t keysym, bool down) { ASSERT_TRUE(keyboard.key(keysym, down)); };
    // No grab holds the keyboard: another program can take it (and gives it back at once).
    const auto keyboardFree = [&] {
        xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
            user, xcb_grab_keyboard(user, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool free = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(grab);
        if (free) {
            xcb_ungrab_keyboard(user, XCB_CURRENT_TIME);
            std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
        }
        return free;
    };
    const auto holdTap = [&] { return held.hold(keyboard); };
    const auto escapesReported = [&] {
        std::lock_guard lock(mutex);
        return escapeReports.size();
    };

    // Held up, the tap cannot tell what Escape's grab caught: the count is not said to be whole.
    focusField();
    ASSERT_TRUE(holdTap());
    userKey(0xff1b, true);
    ASSERT_TRUE(
        input.postKeyEvent({0, true, 0, QStringLiteral("zz")}, EventSourceState::hidSystem, EventDestination::hid()));
    desktop_->sync();
    EXPECT_FALSE(test::await(input.postedKeysSettled()));
    resume();
    EXPECT_TRUE(test::await(input.postedKeysSettled()));
    ASSERT_TRUE(waitFor(keyboardFree));
    userKey(0xff1b, false);
    ASSERT_TRUE(waitFor([&] { return escapesReported() == 1; }));

    QTemporaryDir dir;
    struct Target {
        const char* name;
        quint64 pasteFlags;
    };
    for (const Target target :
         {Target{"field", EventFlag::command}, Target{"xterm", EventFlag::control | EventFlag::shift}}) {
        SCOPED_TRACE(target.name);
        const bool terminal = QByteArray(target.name) == "xterm";
        QProcess xterm;
        const QString out = dir.filePath(QStringLiteral("typed.txt"));
        if (terminal) {
            // Raw: the characters are written as they come, no line end needed.
            ASSERT_TRUE(startTerminal(
                xterm, QStringLiteral("stty raw -echo; exec cat > '%1'").arg(out),
                {QStringLiteral("-xrm"),
                 QStringLiteral(
                     "XTerm*VT100.translations: #override Ctrl Shift <Key>V: insert-selection(CLIPBOARD)")}));
        }
        const auto targetText = [&](const QString& expected) {
            if (!terminal) return fieldText(expected);
            QString got;
            waitFor([&] {
                QFile file(out);
                got = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
                return got == expected;
            });
            return got;
        };
        QString expected; // the field holds nothing of the typing Escape's grab caught above
        for (const bool paste : {true, false}) {
            SCOPED_TRACE(paste ? "paste" : "typing");
            if (!terminal) focusField();
            for (int offset = -10; offset <= 10; ++offset) {
                SCOPED_TRACE(offset);
                const QString text = QStringLiteral("p%1x").arg(offset + 10);
                if (paste) {
                    const QByteArray copy = "copy text%2Fplain=" + QUrl::toPercentEncoding(text);
                    ASSERT_EQ(ask(field_, copy, QStringLiteral("copied")), QStringLiteral("copied"));
                }
                // The program's keys, in two batches for a chord: its presses, then its releases.
                struct Step {
                    int at;
                    int order; // among steps at the same moment
                    std::function<void()> run;
                    const char* what;
                };
                std::vector<Step> steps;
                if (paste) {
                    steps.push_back({0, 0,
                                     [&] {
                                         ASSERT_TRUE(input.postKeyEvent({0x09, true, target.pasteFlags, {}},
                                                                        EventSourceState::hidSystem,
                                                                        EventDestination::hid()));
                                         desktop_->sync();
                                     },
                                     "presses"});
                    steps.push_back({0, 2,
                                     [&] {
                                         ASSERT_TRUE(input.postKeyEvent({0x09, false, target.pasteFlags, {}},
                                                                        EventSourceState::hidSystem,
                                                                        EventDestination::hid()));
                                         desktop_->sync();
                                     },
                                     "releases"});
                } else {
                    steps.push_back({0, 0,
                                     [&] {
                                         ASSERT_TRUE(input.postKeyEvent({0, true, 0, text}, EventSourceState::hidSystem,
                                                                        EventDestination::hid()));
                                         desktop_->sync();
                                     },
                                     "presses"});
                }
                steps.push_back({offset, 1, [&] { userKey(0xff1b, true); }, "escape"});
                steps.push_back({offset + 3, 3,
                                 [&] {
                                     resume();
                                     ASSERT_TRUE(waitFor(keyboardFree));
                                 },
                                 "give back"});
                steps.push_back({offset + 6, 4, [&] { userKey(0xff1b, false); }, "escape up"});
                std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
                    return std::pair(a.at, a.order) < std::pair(b.at, b.order);
                });
                // Which of the program's batches came while Escape's grab held the keyboard.
                bool grabbed = false, pressesCaught = false, anyCaught = false;
                const qsizetype reportsBefore = escapesReported();
                const quint64 caughtBefore = input.postedKeysCaught();
                ASSERT_TRUE(holdTap());
                for (const Step& step : steps) {
                    const std::string what = step.what;
                    if (what == "escape") grabbed = true;
                    if (what == "give back") grabbed = false;
                    if (grabbed && what == "presses") pressesCaught = true;
                    if (grabbed && (what == "presses" || what == "releases")) anyCaught = true;
                    step.run();
                }
                ASSERT_TRUE(test::await(input.postedKeysSettled()));
                const quint64 caught = input.postedKeysCaught() - caughtBefore;
                ASSERT_TRUE(waitFor([&] { return escapesReported() == reportsBefore + 1; }));
                EXPECT_EQ(caught > 0, anyCaught) << caught << " of the program's keys counted caught";
                {
                    std::lock_guard lock(mutex);
                    EXPECT_EQ(escapeReports.back(), anyCaught) << "the Escape's report of what it cut";
                }
                // A cut V press never pastes; what no grab caught goes in whole. The next whole
                // delivery's check (the last offset's is one) sees any text that went in when it
                // should not have.
                if (!pressesCaught) {
                    expected += text;
                    EXPECT_EQ(targetText(expected).toStdString(), expected.toStdString());
                }
            }
        }
        if (terminal) {
            xterm.kill();
            xterm.waitForFinished(3000);
        }
    }
}

// The user's clipboard, owned by another program: plain text, HTML and a type of its own.
const QByteArray kUserCopy = "copy text%2Fplain=user%20text text%2Fhtml=%3Cb%3Euser%3C%2Fb%3E "
                             "application%2Fx-ostrel-test=%01%02%FF";

// Pumps the main loop, where monitors are told, until `condition` holds.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
    }
    return false;
}

// A tap held up reports late what was pressed meanwhile: each key it reports carries the newest
// input mark it had come past, so a press made before a mark is told from one made after it,
// however late both are reported.
TEST_F(X11DesktopTest, ALateTapTellsAKeyPressedBeforeAnInputMarkFromOnePressedAfter) {
    HoldableTap held;
    std::mutex& mutex = held.mutex;
    QList<quint64> escapeMarks; // inputMark of each Escape press the tap reported
    LinuxInputEvents input(desktop_, &realTime_);
    auto tap = input.createKeyEventTap(held.callback([&](const InputEvent& e) { escapeMarks << e.inputMark; }));
    ASSERT_TRUE(tap);
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    const auto resume = [&] { held.resume(); };
    const auto stopTap = qScopeGuard([&] {
        resume();
        tap->stop();
        waitFor([&] { return exited.load(); });
    });
    UserKeyboard keyboard(display_);
    ASSERT_TRUE(keyboard.connected());
    focusField();
    ASSERT_TRUE(held.hold(keyboard));
    ASSERT_TRUE(keyboard.key(0xff1b, true));
    ASSERT_TRUE(keyboard.key(0xff1b, false));
    const quint64 mark = input.markInput();
    ASSERT_TRUE(keyboard.key(0xff1b, true));
    ASSERT_TRUE(keyboard.key(0xff1b, false));
    resume();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return escapeMarks.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_GT(mark, 0u);
    EXPECT_LT(escapeMarks[0], mark) << "the press before the mark";
    EXPECT_GE(escapeMarks[1], mark) << "the press after it";
}

TEST_F(X11DesktopTest, AGlobalMonitorHearsDragsMultipleClicksAndKeysInOrderOnTheMainThread) {
    ManualClock clock;
    LinuxInputEvents input(desktop_, &clock);
    struct Seen {
        EventType type;
        CGPoint location;
        int clickCount;
        quint16 keyCode;
        quint64 flags;
        double timestamp;
    };
    QList<Seen> seen;
    bool offMain = false;
    const quint64 all = eventMask(EventType::leftMouseDown) | eventMask(EventType::leftMouseUp) |
                        eventMask(EventType::rightMouseDown) | eventMask(EventType::rightMouseUp) |
                        eventMask(EventType::mouseMoved) | eventMask(EventType::leftMouseDragged) |
                        eventMask(EventType::keyDown) | eventMask(EventType::keyUp) |
                        eventMask(EventType::flagsChanged) | eventMask(EventType::scrollWheel);
    const MonitorToken token = input.addGlobalMonitor(all, [&](const InputEvent& e) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMain = true;
        // Moves between the posted events depend on where the pointer was; the rest is exact.
        if (e.type != EventType::mouseMoved)
            seen << Seen{e.type, e.location, e.clickCount, e.keyCode, e.flags, e.timestamp};
    });
    ASSERT_NE(token, 0u);
    QList<EventType> keyDowns;
    const MonitorToken keysOnly =
        input.addGlobalMonitor(eventMask(EventType::keyDown), [&](const InputEvent& e) { keyDowns << e.type; });
    ASSERT_NE(keysOnly, 0u);

    // The location is where the pointer is when the event is read: each event is awaited
    // before the next one moves it on.
    auto click = [&](EventType type, CGPoint at, EventType heard) {
        ASSERT_TRUE(desktop_->postMouse(type, at));
        ASSERT_TRUE(pumpUntil([&] {
            return !seen.isEmpty() && seen.last().type == heard && seen.last().location.x == at.x &&
                   seen.last().location.y == at.y;
        })) << int(type);
    };
    // A drag, then a double click elsewhere, then (after the interval) a single click there.
    click(EventType::leftMouseDown, {100, 100}, EventType::leftMouseDown);
    click(EventType::mouseMoved, {130, 120}, EventType::leftMouseDragged);
    click(EventType::leftMouseUp, {130, 120}, EventType::leftMouseUp);
    for (int i = 0; i < 2; ++i) {
        click(EventType::leftMouseDown, {300, 200}, EventType::leftMouseDown);
        click(EventType::leftMouseUp, {300, 200}, EventType::leftMouseUp);
    }
    clock.advance(std::chrono::seconds(1));
    click(EventType::leftMouseDown, {300, 200}, EventType::leftMouseDown);
    click(EventType::leftMouseUp, {300, 200}, EventType::leftMouseUp);
    click(EventType::rightMouseDown, {300, 200}, EventType::rightMouseDown);
    click(EventType::rightMouseUp, {300, 200}, EventType::rightMouseUp);
    // A wheel notch is a press and release of button 4: one scroll event.
    xcb_connection_t* wheel = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    xcb_test_fake_input(wheel, XCB_BUTTON_PRESS, 4, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(wheel, XCB_BUTTON_RELEASE, 4, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(wheel);
    ASSERT_TRUE(pumpUntil([&] { return !seen.isEmpty() && seen.last().type == EventType::scrollWheel; }));
    xcb_disconnect(wheel);
    ASSERT_TRUE(desktop_->postKey(0x00, true, EventFlag::shift)); // Shift-A
    ASSERT_TRUE(desktop_->postKey(0x00, false, EventFlag::shift));
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 16; }));
    EXPECT_FALSE(offMain);

    struct Want {
        EventType type;
        double x, y;
        int clickCount;
    };
    const Want mice[] = {
        {EventType::leftMouseDown, 100, 100, 1}, {EventType::leftMouseDragged, 130, 120, 1},
        {EventType::leftMouseUp, 130, 120, 1},   {EventType::leftMouseDown, 300, 200, 1},
        {EventType::leftMouseUp, 300, 200, 1},   {EventType::leftMouseDown, 300, 200, 2},
        {EventType::leftMouseUp, 300, 200, 2},   {EventType::leftMouseDown, 300, 200, 1},
        {EventType::leftMouseUp, 300, 200, 1},   {EventType::rightMouseDown, 300, 200, 1},
        {EventType::rightMouseUp, 300, 200, 1},
    };
    ASSERT_EQ(seen.size(), 16);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].type, mice[i].type);
        EXPECT_EQ(seen[i].location.x, mice[i].x);
        EXPECT_EQ(seen[i].location.y, mice[i].y);
        EXPECT_EQ(seen[i].clickCount, mice[i].clickCount);
    }
    EXPECT_EQ(seen[0].timestamp, 1000.0);
    EXPECT_EQ(seen[7].timestamp, 1001.0); // the same place after the interval: a new click
    EXPECT_EQ(seen[11].type, EventType::scrollWheel);
    EXPECT_EQ(seen[11].location.x, 300.0);
    const quint64 shift = EventFlag::shift | EventFlag::leftShift;
    EXPECT_EQ(seen[12].type, EventType::flagsChanged);
    EXPECT_EQ(seen[12].flags, shift);
    EXPECT_EQ(seen[13].type, EventType::keyDown);
    EXPECT_EQ(seen[13].keyCode, 0x00);
    EXPECT_EQ(seen[13].flags, shift);
    EXPECT_EQ(seen[14].type, EventType::keyUp);
    EXPECT_EQ(seen[15].type, EventType::flagsChanged);
    EXPECT_EQ(seen[15].flags, 0u);
    EXPECT_EQ(keyDowns, QList<EventType>{EventType::keyDown});

    // A removed monitor hears nothing more; the other still does, until it goes too.
    input.removeMonitor(token);
    ASSERT_TRUE(desktop_->postKey(0x00, true, 0));
    ASSERT_TRUE(desktop_->postKey(0x00, false, 0));
    ASSERT_TRUE(pumpUntil([&] { return keyDowns.size() == 2; }));
    input.removeMonitor(keysOnly);
    ASSERT_TRUE(desktop_->postKey(0x00, true, 0));
    ASSERT_TRUE(desktop_->postKey(0x00, false, 0));
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(seen.size(), 16);
    EXPECT_EQ(keyDowns.size(), 2);
}

// What the program posts through its platform layer (the terminal's paste chord, typed text
// with characters no key types, a click, a release of a key that is not down) is its own: neither its tap nor its
// monitors hear any of it. The user's keys around it, from a user's tool through XTest on the very same connection, are
// heard as ever, with the modifiers the user holds (not those of the program's chord).
TEST_F(X11DesktopTest, TheProgramsOwnEventsNeverReachItsTapOrMonitors) {
    focusField();
    LinuxInputEvents input(desktop_);
    std::mutex mutex;
    QList<InputEvent> tapped;
    auto tap = input.createKeyEventTap([&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        tapped << e;
        return TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    std::atomic<bool> started = false, exited = false;
    tap->run([&] { started = true; }, [&] { exited = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    QList<InputEvent> monitored;
    const MonitorToken token = input.addGlobalMonitor(
        eventMask(EventType::keyDown) | eventMask(EventType::keyUp) | eventMask(EventType::flagsChanged) |
            eventMask(EventType::leftMouseDown) | eventMask(EventType::leftMouseUp),
        [&](const InputEvent& e) { monitored << e; });
    ASSERT_NE(token, 0u);

    constexpr quint16 v = 0x09, a = 0x00, z = 0x06, shift = 0x38;
    const auto program = [&](quint16 key, bool down, quint64 flags, const QString& text = {}) {
        EXPECT_TRUE(input.postKeyEvent({key, down, flags, text}, EventSourceState::hidSystem, EventDestination::hid()));
    };
    const auto user = [&](quint16 key) {
        ASSERT_TRUE(desktop_->postKey(key, true, 0));
        ASSERT_TRUE(desktop_->postKey(key, false, 0));
    };
    // A user's tool on a connection of its own, for a key while the program's chord is down.
    xcb_connection_t* tool = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(tool));
    const auto closeTool = qScopeGuard([&] { xcb_disconnect(tool); });
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(tool);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'a');
    const xcb_keycode_t aKey = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    ASSERT_NE(aKey, 0);
    const quint64 chord = EventFlag::command | EventFlag::shift;
    program(v, true, chord);
    desktop_->sync();
    // With the program's modifiers down, but the user holds none.
    for (const quint8 type : {XCB_KEY_PRESS, XCB_KEY_RELEASE})
        xcb_test_fake_input(tool, type, aKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(tool, xcb_get_input_focus(tool), nullptr));
    program(v, false, chord);
    user(shift);
    program(0, true, 0, QStringLiteral("Hi \u00e9\u4e2d"));
    program(a, false, 0); // A is not down
    user(a);
    for (const EventType type : {EventType::leftMouseDown, EventType::leftMouseUp})
        EXPECT_TRUE(input.postMouseEvent({type, {5, 5}, 1}, EventSourceState::hidSystem, EventDestination::hid()));
    user(z); // the last: once it is heard, everything before it was
    const auto heard = [](const QList<InputEvent>& events) {
        QList<std::tuple<EventType, quint16, quint64>> out;
        for (const InputEvent& e : events) out.append({e.type, e.keyCode, e.flags});
        return out;
    };
    const QList<std::tuple<EventType, quint16, quint64>> users = {
        {EventType::keyDown, a, 0},
        {EventType::keyUp, a, 0},
        {EventType::flagsChanged, shift, EventFlag::shift | EventFlag::leftShift},
        {EventType::flagsChanged, shift, 0},
        {EventType::keyDown, a, 0},
        {EventType::keyUp, a, 0},
        {EventType::keyDown, z, 0},
        {EventType::keyUp, z, 0},
    };
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return tapped.size() >= users.size() && monitored.size() >= users.size();
    }));
    pumpUntil([] { return false; }, 200);
    tap->stop();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }));
    input.removeMonitor(token);
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard(tapped), users);
    EXPECT_EQ(heard(monitored), users);
}

// Text typed while the user holds a modifier (the hotkey pressed again for the next turn) or has
// Caps Lock on arrives as plain letters, and so does a chord: the program lets go of what the
// user holds, types, and presses it again. Its own tap hears none of that, only the user's keys.
TEST_F(X11DesktopTest, TypedTextAndChordsArriveWithoutTheModifiersTheUserHolds) {
    // A window of the test's own that records the state of every key press it gets.
    xcb_connection_t* target = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(target));
    const auto closeTarget = qScopeGuard([&] { xcb_disconnect(target); });
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(target)).data->root;
    const xcb_window_t window = xcb_generate_id(target);
    const quint32 eventMask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(target, XCB_COPY_FROM_PARENT, window, root, 0, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    xcb_map_window(target, window);
    std::free(xcb_get_input_focus_reply(target, xcb_get_input_focus(target), nullptr));
    xcb_set_input_focus(target, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(target, xcb_get_input_focus(target), nullptr));
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(target);
    const auto freeSymbols = qScopeGuard([&] { xcb_key_symbols_free(symbols); });
    const auto keycode = [&](xcb_keysym_t keysym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    };
    const xcb_keycode_t aKey = keycode('a'), wKey = keycode('w'), vKey = keycode('v');
    ASSERT_TRUE(aKey && wKey && vKey);

    // The user's keys come from a tool of theirs, through XTest on a connection of its own.
    xcb_connection_t* user = xcb_connect(display_.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(user));
    const auto closeUser = qScopeGuard([&] { xcb_disconnect(user); });
    const auto userKey = [&](xcb_keycode_t code, bool down) {
        xcb_test_fake_input(user, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
    };
    const auto isDown = [&](xcb_keycode_t code) {
        xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(user, xcb_query_keymap(user), nullptr);
        const bool down = keymap && (keymap->keys[code / 8] >> (code % 8)) & 1;
        std::free(keymap);
        return down;
    };
    const auto capsLocked = [&] {
        xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(user, xcb_query_pointer(user, root), nullptr);
        const bool locked = pointer && (pointer->mask & XCB_MOD_MASK_LOCK);
        std::free(pointer);
        return locked;
    };

    using Heard = std::tuple<EventType, quint16, quint64>;
    struct Case {
        const char* name;
        xcb_keysym_t keysym;
        quint16 macKeyCode;
        quint64 heldFlags; // none: a lock, pressed and released to lock it
    };
    const Case cases[] = {
        {"right Control", 0xffe4, 0x3E, EventFlag::control | EventFlag::rightControl},
        {"left Shift", 0xffe1, 0x38, EventFlag::shift | EventFlag::leftShift},
        {"right Alt", 0xffea, 0x3D, EventFlag::alternate | EventFlag::rightAlternate},
        {"Caps Lock", 0xffe5, 0x39, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_keycode_t held = keycode(c.keysym);
        ASSERT_NE(held, 0);
        const bool lock = c.heldFlags == 0;
        LinuxInputEvents input(desktop_);
        std::mutex mutex;
        QList<Heard> tapped;
        auto tap = input.createKeyEventTap([&](const InputEvent& e) {
            std::lock_guard guard(mutex);
            tapped.append({e.type, e.keyCode, e.flags});
            return TapAnswer::pass;
        });
        ASSERT_TRUE(tap);
        std::atomic<bool> started = false, exited = false;
        tap->run([&] { started = true; }, [&] { exited = true; });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));

        userKey(held, true);
        if (lock) userKey(held, false);
        ASSERT_TRUE(lock ? capsLocked() : isDown(held));
        ASSERT_TRUE(input.postKeyEvent({0, true, 0, QStringLiteral("aW")}, EventSourceState::hidSystem,
                                       EventDestination::hid()));
        for (const bool down : {true, false})
            ASSERT_TRUE(input.postKeyEvent({0x09, down, EventFlag::command, {}}, EventSourceState::hidSystem,
                                           EventDestination::hid()));
        desktop_->sync();
        // The user's hold is as it was.
        EXPECT_TRUE(lock ? capsLocked() : isDown(held));

        QList<std::pair<xcb_keycode_t, quint16>> presses;
        ASSERT_TRUE(waitFor([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(target)) {
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                    if (press->detail == aKey || press->detail == wKey || press->detail == vKey)
                        presses.append({press->detail, quint16(press->state & 0xff)});
                }
                std::free(event);
            }
            return presses.size() >= 3;
        }));
        // Caps Lock changes no chord: it is left on for one.
        const QList<std::pair<xcb_keycode_t, quint16>> clean = {
            {aKey, 0},
            {wKey, XCB_MOD_MASK_SHIFT},
            {vKey, quint16(XCB_MOD_MASK_CONTROL | (lock ? XCB_MOD_MASK_LOCK : 0))}};
        EXPECT_EQ(presses, clean);

        // The user lets go (unlocks): the tap heard that and what the user did before, nothing else.
        if (lock) userKey(held, true);
        userKey(held, false);
        const QList<Heard> all = lock ? QList<Heard>{{EventType::keyDown, c.macKeyCode, 0},
                                                     {EventType::keyUp, c.macKeyCode, 0},
                                                     {EventType::keyDown, c.macKeyCode, 0},
                                                     {EventType::keyUp, c.macKeyCode, 0}}
                                      : QList<Heard>{{EventType::flagsChanged, c.macKeyCode, c.heldFlags},
                                                     {EventType::flagsChanged, c.macKeyCode, 0}};
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard guard(mutex);
            return tapped.size() >= all.size();
        }));
        QThread::msleep(200);
        tap->stop();
        ASSERT_TRUE(waitFor([&] { return exited.load(); }));
        std::lock_guard guard(mutex);
        EXPECT_EQ(tapped, all);
        EXPECT_FALSE(lock ? capsLocked() : isDown(held));
    }
}

TEST_F(X11DesktopTest, APasteByAnotherProgramIsTheReceiptAndTheUsersClipboardComesBack) {
    struct Case {
        const char* target;
        quint64 pasteFlags; // Control-V, or Control-Shift-V for a terminal
    };
    const Case cases[] = {{"field", EventFlag::command}, {"xterm", EventFlag::control | EventFlag::shift}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const bool terminal = QByteArray(c.target) == "xterm";
        if (terminal && QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) continue;
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
        host.setProcessEnvironment(env);
        host.start(test::helperProgram(OSTREL_X11_CLIPBOARD_HOST), {});
        ASSERT_EQ(lineOf(host), QStringLiteral("ready"));
        ASSERT_EQ(ask(field_, kUserCopy, QStringLiteral("copied")), QStringLiteral("copied"));

        // Every type of the user's clipboard is taken, and nothing of the selection protocol.
        const QStringList saved =
            QUrl::fromPercentEncoding(ask(host, "save", QStringLiteral("saved ")).mid(6).toLatin1()).split(u',');
        for (const QString& type :
             {PasteboardType::string, PasteboardType::html, QStringLiteral("application/x-ostrel-test")})
            EXPECT_TRUE(saved.contains(type)) << saved.join(u' ').toStdString();
        for (const QString& meta : {QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), QStringLiteral("MULTIPLE")})
            EXPECT_FALSE(saved.contains(meta)) << saved.join(u' ').toStdString();

        ASSERT_EQ(ask(host, "promise pasted%20text", QStringLiteral("promised")), QStringLiteral("promised"));
        EXPECT_EQ(lineOf(host, 300), QString()); // nobody pasted yet

        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("pasted.txt"));
        QProcess xterm;
        if (terminal) {
            // xterm pastes the CLIPBOARD selection on Control-Shift-V only when told to.
            // Raw: the pasted characters are read as they come, no line end needed.
            ASSERT_TRUE(startTerminal(
                xterm, QStringLiteral("stty raw -echo; head -c 11 > '%1'").arg(out),
                {QStringLiteral("-xrm"),
                 QStringLiteral(
                     "XTerm*VT100.translations: #override Ctrl Shift <Key>V: insert-selection(CLIPBOARD)")}));
        } else {
            focusField();
        }
        LinuxInputEvents input(desktop_);
        ASSERT_TRUE(
            input.postKeyEvent({0x09, true, c.pasteFlags, {}}, EventSourceState::hidSystem, EventDestination::hid()));
        ASSERT_TRUE(
            input.postKeyEvent({0x09, false, c.pasteFlags, {}}, EventSourceState::hidSystem, EventDestination::hid()));
        EXPECT_EQ(lineOf(host),
                  QStringLiteral("receipt ") + QString::fromLatin1(QUrl::toPercentEncoding(PasteboardType::string)));
        if (terminal) {
            ASSERT_TRUE(xterm.waitForFinished(10000));
            QFile file(out);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(file.readAll()).trimmed(), QStringLiteral("pasted text"));
        } else {
            EXPECT_EQ(fieldText(QStringLiteral("pasted text")), QStringLiteral("pasted text"));
        }

        // Given back: another program reads every type as the user copied it.
        ASSERT_EQ(ask(host, "restore", QStringLiteral("restored")), QStringLiteral("restored"));
        // (The reader may still hold the formats of the owner before for a moment.)
        QMap<QString, QByteArray> formats;
        waitFor([&] {
            formats.clear();
            for (const QString& pair : ask(field_, "clipboard", QStringLiteral("clipboard")).split(u' ').mid(1))
                formats.insert(QUrl::fromPercentEncoding(pair.section(u'=', 0, 0).toLatin1()),
                               QByteArray::fromPercentEncoding(pair.section(u'=', 1).toLatin1()));
            return formats.contains(QStringLiteral("application/x-ostrel-test"));
        });
        EXPECT_EQ(formats.value(QStringLiteral("text/plain")), QByteArray("user text"));
        EXPECT_EQ(formats.value(QStringLiteral("text/html")), QByteArray("<b>user</b>"));
        EXPECT_EQ(formats.value(QStringLiteral("application/x-ostrel-test")), QByteArray("\x01\x02\xff"));
        host.kill();
        host.waitForFinished();
    }
}

TEST_F(X11DesktopTest, AWindowImageShowsTheField) {
    focusField();
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("MMMMMMMM")));
    EXPECT_EQ(fieldText(QStringLiteral("MMMMMMMM")), QStringLiteral("MMMMMMMM"));
    const auto w = fieldWindow();
    ASSERT_TRUE(w);
    const auto image = desktop_->windowImage(w->number);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), int(w->bounds.width()));
    // Text drawn in the field: more than one colour in the picture.
    QSet<QRgb> colours;
    for (int y = 0; y < image->height(); y += 2)
        for (int x = 0; x < image->width(); x += 2) colours.insert(image->pixel(x, y));
    EXPECT_GT(colours.size(), 2);
}

TEST_F(X11DesktopTest, ACoveredWindowsImageShowsItsOwnContents) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
    if (!desktop_->hasComposite()) GTEST_SKIP() << "the X server has no XComposite";
    focusField();
    ASSERT_TRUE(desktop_->typeText(QStringLiteral("MMMMMMMM")));
    EXPECT_EQ(fieldText(QStringLiteral("MMMMMMMM")), QStringLiteral("MMMMMMMM"));
    const auto w = fieldWindow();
    ASSERT_TRUE(w);
    // The first image moves the windows off-screen: the field repaints there in a moment.
    auto uncovered = desktop_->windowImage(w->number);
    waitFor([&] {
        const auto again = desktop_->windowImage(w->number);
        const bool settled = again && uncovered && *again == *uncovered;
        uncovered = again;
        return settled;
    });
    ASSERT_TRUE(uncovered);

    // A red terminal over the whole field.
    QProcess cover;
    const auto coverWindow =
        startTerminal(cover, QStringLiteral("sleep 30"),
                      {QStringLiteral("-bg"), QStringLiteral("red"), QStringLiteral("-geometry"),
                       QStringLiteral("100x10+%1+%2").arg(int(w->bounds.minX())).arg(int(w->bounds.minY()))});
    ASSERT_TRUE(coverWindow);
    const auto coverBounds = desktop_->window(*coverWindow)->bounds;
    // (Its border may leave the field's outermost pixels free.)
    const double overlap =
        std::max(0.0, std::min(coverBounds.maxX(), w->bounds.maxX()) - std::max(coverBounds.minX(), w->bounds.minX())) *
        std::max(0.0, std::min(coverBounds.maxY(), w->bounds.maxY()) - std::max(coverBounds.minY(), w->bounds.minY()));
    EXPECT_GT(overlap, 0.95 * w->bounds.width() * w->bounds.height());

    const auto covered = desktop_->windowImage(w->number);
    ASSERT_TRUE(covered);
    ASSERT_EQ(covered->size(), uncovered->size());
    int differing = 0, red = 0;
    for (int y = 0; y < covered->height(); ++y)
        for (int x = 0; x < covered->width(); ++x) {
            differing += covered->pixel(x, y) != uncovered->pixel(x, y);
            red += covered->pixel(x, y) == qRgb(255, 0, 0);
        }
    const int pixels = covered->width() * covered->height();

    EXPECT_LT(red, pixels / 100);
    // The field's own pixels: only its focus frame and text cursor went with the focus.
    EXPECT_LT(differing, pixels / 10);
    cover.kill();
    cover.waitForFinished();
}

// No caller waits for the windows to repaint off-screen once redirection is on (the clock the
// desktop would wait on stands still), whether the first image or the launch turned it on. An
// image before that is what the screen shows, none of what covers it; once the
// windows have repainted, a covered window's image is its own.
TEST_F(X11DesktopTest, NoWindowImageWaitsForTheWindowsToRepaintOffScreen) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
    const auto share = [](const QImage& image, QRgb colour) {
        qint64 n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
        return double(n) / double(qint64(image.width()) * image.height());
    };
    const QRgb own = qRgb(0, 0, 255), covering = qRgb(255, 0, 0);
    for (const bool atLaunch : {false, true}) {
        SCOPED_TRACE(atLaunch ? "turned on at launch on another thread" : "turned on by the first image");
        QProcess server;
        const QString display = startServer(server);
        ASSERT_FALSE(display.isEmpty());
        ManualClock clock;
        auto desktop = X11Desktop::connect(display, &clock);
        ASSERT_TRUE(desktop);
        if (!desktop->hasComposite()) GTEST_SKIP() << "the X server has no XComposite";
        QProcess target, cover;
        const auto window = startTerminal(
            target, QStringLiteral("sleep 30"),
            {QStringLiteral("-bg"), QStringLiteral("blue"), QStringLiteral("-geometry"), QStringLiteral("40x5+0+0")},
            display, desktop.get());
        ASSERT_TRUE(window);
        ASSERT_TRUE(startTerminal(
            cover, QStringLiteral("sleep 30"),
            {QStringLiteral("-bg"), QStringLiteral("red"), QStringLiteral("-geometry"), QStringLiteral("80x20+0+0")},
            display, desktop.get()));

        const Clock::Duration start = clock.uptime();
        if (atLaunch) {
            std::thread launch([&] { desktop->startRedirecting(); });
            launch.join();
        } else {
            const auto first = desktop->windowImage(*window);
            ASSERT_TRUE(first);
            EXPECT_LT(share(*first, covering), 0.01);
        }
        std::optional<QImage> image;
        EXPECT_TRUE(waitFor([&] {
            image = desktop->windowImage(*window);
            return image && share(*image, own) > 0.9;
        })) << "the covered window never showed its own contents";
        ASSERT_TRUE(image);
        EXPECT_LT(share(*image, covering), 0.01);
        EXPECT_EQ(clock.uptime(), start) << "a caller waited for the windows to repaint";
        cover.kill();
        target.kill();
        cover.waitForFinished();
        target.waitForFinished();
        desktop.reset();
        server.terminate();
        server.waitForFinished(3000);
    }
}

TEST_F(X11DesktopTest, WithoutXCompositeAWindowImageIsWhatTheScreenShows) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
    QProcess server;
    const QString display = startServer(server, {QStringLiteral("-extension"), QStringLiteral("Composite")});
    ASSERT_FALSE(display.isEmpty());
    auto desktop = X11Desktop::connect(display, &realTime_);
    ASSERT_TRUE(desktop);
    EXPECT_FALSE(desktop->hasComposite());
    QProcess terminal;
    const auto window = startTerminal(terminal, QStringLiteral("sleep 30"),
                                      {QStringLiteral("-bg"), QStringLiteral("red")}, display, desktop.get());
    ASSERT_TRUE(window);
    const auto image = desktop->windowImage(*window);
    ASSERT_TRUE(image);
    int red = 0;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x) red += image->pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, image->width() * image->height() / 2);
    terminal.kill();
    terminal.waitForFinished();
    desktop.reset();
    server.terminate();
    server.waitForFinished(3000);
}

// A window several bands tall reads as one request reads it, into the memory the last picture
// of its size gave back.
TEST_F(X11DesktopTest, ALargeWindowImageIsTheWindowsPixelsInMemoryKeptAcrossCaptures) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
    auto pool = std::make_shared<ImageBufferPool>(std::size_t(1) << 20);
    ServiceRegistry::instance().install<ImageBufferPool>(pool);
    QProcess server;
    const QString display = startServer(server, {QStringLiteral("-extension"), QStringLiteral("Composite")});
    ASSERT_FALSE(display.isEmpty());
    auto desktop = X11Desktop::connect(display, &realTime_);
    ASSERT_TRUE(desktop);
    QProcess terminal;
    const auto window =
        startTerminal(terminal, QStringLiteral("ls -l /; echo; seq 1 60 | tr '\\n' ' '; sleep 30"),
                      {QStringLiteral("-geometry"), QStringLiteral("200x58+0+0")}, display, desktop.get());
    ASSERT_TRUE(window);
    const auto geometry = desktop->window(*window)->bounds;
    ASSERT_GT(geometry.width() * geometry.height() * 4, 3.0 * (1 << 20)) << "fewer than four bands";
    // Once the shell's output stands.
    std::optional<QImage> image;
    ASSERT_TRUE(waitFor([&] {
        const auto again = desktop->windowImage(*window);
        const bool settled = again && image && *again == *image;
        image = again;
        return settled;
    }));
    const uchar* memory = image->constBits();
    image.reset();
    const std::size_t mapped = pool->totals().blocksMapped;
    image = desktop->windowImage(*window);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->constBits(), memory);
    EXPECT_EQ(pool->totals().busyBlocks, 1u);
    EXPECT_EQ(pool->totals().blocksMapped, mapped);

    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    auto* whole = xcb_get_image_reply(connection,
                                      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, *window, 0, 0,
                                                    quint16(image->width()), quint16(image->height()), ~0u),
                                      nullptr);
    ASSERT_TRUE(whole);
    const QImage expected(xcb_get_image_data(whole), image->width(), image->height(), image->width() * 4,
                          QImage::Format_RGB32);
    EXPECT_TRUE(*image == expected);
    QSet<QRgb> colours;
    for (int y = 0; y < image->height(); y += 3)
        for (int x = 0; x < image->width(); x += 3) colours.insert(image->pixel(x, y));
    EXPECT_GT(colours.size(), 1) << "no text in the picture";
    std::free(whole);
    xcb_disconnect(connection);
    terminal.kill();
    terminal.waitForFinished();
    desktop.reset();
    server.terminate();
    server.waitForFinished(3000);
}

} // namespace
} // namespace ostrel
