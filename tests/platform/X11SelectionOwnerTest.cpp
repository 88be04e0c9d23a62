// This program's clipboard on a private X server, served off the GUI thread: a Qt field that,
// as Qt does, answers nothing else while it waits for the text it pastes, gets it while this
// program's GUI thread waits for that field's answer on the accessibility bus; and each reader's
// fetch of the text, a large one too, is counted, while a reader of the list of types alone, or a
// program not in front, is not. At the program's end a clipboard manager is handed a copy.

#include "platform/linux/X11SelectionOwner.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11Xcb.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/runtime/HelperProgram.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace ostrel::test {
namespace {

// The copy of this program started by the test is told so by this variable, and the buses' addresses.
const char* const kChild = "OSTREL_SELECTION_OWNER_CHILD";
const char* const kSessionBus = "OSTREL_SELECTION_OWNER_SESSION_BUS";
const char* const kAccessibilityBus = "OSTREL_SELECTION_OWNER_ACCESSIBILITY_BUS";
bool inChild() { return qEnvironmentVariableIsSet(kChild); }

class X11SelectionOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inChild()) return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv(kSessionBus));
        qputenv("AT_SPI_BUS_ADDRESS", qgetenv(kAccessibilityBus));
        auto& realTime = PrivateDesktopClients::realTime();
        clients_.x11 = X11Desktop::connect(qEnvironmentVariable("DISPLAY"), &realTime);
        clients_.accessibility = AtspiAccessibility::connect(clients_.x11, &realTime);
        ASSERT_TRUE(clients_.x11 && clients_.accessibility) << "the desktop it was given cannot be reached";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        std::string failure;
        window_ = startFocusedFieldWindow(field_, helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
        ASSERT_NE(window_, 0u) << failure;
        pasteboard_ = std::make_unique<QtPasteboard>();
        ASSERT_TRUE(pasteboard_->ownContentFetches()) << "no selection owner of its own";
    }

    // Runs the current test again in a copy of this program whose Qt is on the private X server.
    void runInChild() {
        auto& session = PrivateDesktopSession::shared();
        if (!session.start(PrivateDesktopSession::xServer | PrivateDesktopSession::accessibilityBus))
            GTEST_SKIP() << "no private desktop: " << session.failure().toStdString();
        QProcessEnvironment env = session.environment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        env.insert(QString::fromLatin1(kSessionBus), session.sessionBusAddress());
        env.insert(QString::fromLatin1(kAccessibilityBus), session.accessibilityBusAddress());
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        runCurrentTestOnDesktop(env, 120000);
    }

    void chord(quint16 macKeyCode) {
        ASSERT_TRUE(clients_.x11->postKey(macKeyCode, true, EventFlag::command));
        ASSERT_TRUE(clients_.x11->postKey(macKeyCode, false, EventFlag::command));
    }
    quint64 fetches() const { return pasteboard_->ownContentFetches().value_or(0); }
    // The line the field answers `command` with (the first that starts with `reply`).
    QString ask(const QByteArray& command, const QString& reply) {
        field_.process().write(command + "\n");
        for (QString line = field_.readLine(); !line.isEmpty(); line = field_.readLine())
            if (line.startsWith(reply)) return line;
        return {};
    }

    PrivateDesktopClients clients_;
    DesktopProgram field_;
    quint32 window_ = 0;
    std::unique_ptr<QtPasteboard> pasteboard_;
};

TEST_F(X11SelectionOwnerTest, AFieldPastingWhileTheGuiThreadAsksItOverTheBusGetsTheTextAndAnswersAtOnce) {
    if (!inChild()) return runInChild();
    Accessibility& ax = *clients_.accessibility;
    const AXElement app = ax.applicationElement(field_.processId());
    // The time-out the press's own question gives the program in front.
    ASSERT_EQ(ax.setMessagingTimeout(app, 0.25f), AXError::success);
    // The next press comes at any moment of the paste: its question to the field is asked on
    // this thread, which serves nothing meanwhile.
    // A field left waiting for its text answers at the time-out, with an error; one that got it
    // answers at once, though a loaded machine may hold an answer past 100 ms now and then.
    QList<qint64> stalls;
    for (int offsetMs = 0; offsetMs <= 150; offsetMs += 5) {
        SCOPED_TRACE(offsetMs);
        const QString text = QStringLiteral("turn %1 of the dictation").arg(offsetMs);
        const quint64 before = fetches();
        ASSERT_TRUE(pasteboard_->setString(text));
        chord(0x00); // select all: the paste replaces the last one
        chord(0x09);
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < offsetMs) {
        }
        QElapsedTimer asked;
        asked.start();
        const auto window = ax.copyAttributeValue(app, AXNames::focusedWindow);
        const qint64 stallMs = asked.elapsed();
        EXPECT_TRUE(window.ok()) << axErrorCode(window.error);
        EXPECT_LT(stallMs, 250);
        stalls << stallMs;
        EXPECT_EQ(field_.reportedText(text), text);
        EXPECT_GT(fetches(), before);
    }
    std::sort(stalls.begin(), stalls.end());
    EXPECT_LT(stalls[stalls.size() / 2], 100) << "the median answer";
}

TEST_F(X11SelectionOwnerTest, AFetchOfTheTextCountsWholeAndLargeButAListOfTypesDoesNot) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(pasteboard_->setString(QStringLiteral("short")));
    quint64 before = fetches();
    const QString targets = QUrl::fromPercentEncoding(ask("targets", QStringLiteral("targets")).toLatin1());
    EXPECT_TRUE(targets.contains(QStringLiteral("text/plain"))) << targets.toStdString();
    EXPECT_EQ(fetches(), before);

    // Larger than one piece: handed over in pieces, counted once at the end, whole.
    QString large;
    for (int i = 0; large.size() < 600 * 1024; ++i) large += QStringLiteral("line %1 of a long dictation\n").arg(i);
    ASSERT_TRUE(pasteboard_->setString(large));
    before = fetches();
    const QString clipboard = ask("clipboard", QStringLiteral("clipboard"));
    QByteArray plain;
    for (const QString& pair : clipboard.split(u' ').mid(1))
        if (QUrl::fromPercentEncoding(pair.section(u'=', 0, 0).toLatin1()) == QLatin1String("text/plain"))
            plain = QByteArray::fromPercentEncoding(pair.section(u'=', 1).toLatin1());
    EXPECT_EQ(QString::fromUtf8(plain), large);
    EXPECT_GT(fetches(), before);
}

// A program other than the one in front reading the text (a clipboard manager copying it as it
// changes) is no receipt of the paste that goes to the one in front.
TEST_F(X11SelectionOwnerTest, AReadByAProgramNotInFrontIsNoFetch) {
    if (!inChild()) return runInChild();
    ASSERT_TRUE(pasteboard_->setString(QStringLiteral("for the field")));
    const quint64 before = fetches();
    // This test's own Qt reads it as another client would, with the field in front.
    const QMimeData* read = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), QStringLiteral("for the field"));
    EXPECT_EQ(fetches(), before);
    const QString clipboard = ask("clipboard", QStringLiteral("clipboard"));
    EXPECT_TRUE(clipboard.contains(QStringLiteral("for%20the%20field")) ||
                clipboard.contains(QStringLiteral("for the field")))
        << clipboard.toStdString();
    EXPECT_GT(fetches(), before);
}

// A desktop's clipboard manager as the freedesktop protocol has it: it owns CLIPBOARD_MANAGER, and
// asked for SAVE_TARGETS it reads the clipboard's text and answers the asker (or, told to, never
// answers).
class ClipboardManager {
public:
    ClipboardManager(const QString& display, bool answers) : answers_(answers) {
        int screen = 0;
        c_ = connectToDisplay(display, &screen);
        if (!c_) return;
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        manager_ = atom("CLIPBOARD_MANAGER");
        saveTargets_ = atom("SAVE_TARGETS");
        clipboard_ = atom("CLIPBOARD");
        utf8_ = atom("UTF8_STRING");
        keptProperty_ = atom("KEPT");
        xcb_set_selection_owner(c_, window_, manager_, XCB_CURRENT_TIME);
        Freed owner(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, manager_), nullptr));
        if (!owner || owner->owner != window_) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (c_) xcb_disconnect(c_);
    }
    bool running() const { return thread_.joinable(); }
    int requests() const { return requests_.load(); }
    QByteArray kept() const {
        std::lock_guard lock(mutex_);
        return keptText_;
    }

private:
    xcb_atom_t atom(const char* name) {
        Freed reply(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, quint16(qstrlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // The next event, or null once the test ends.
    xcb_generic_event_t* next() {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (!stop_) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) return event;
            poll(&fd, 1, 20);
        }
        return nullptr;
    }
    void serve() {
        while (xcb_generic_event_t* event = next()) {
            const Freed<xcb_generic_event_t> held(event);
            if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) continue;
            const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
            if (request.selection != manager_ || request.target != saveTargets_) continue;
            ++requests_;
            if (!answers_) continue;
            xcb_convert_selection(c_, window_, clipboard_, utf8_, keptProperty_, request.time);
            xcb_flush(c_);
            xcb_generic_event_t* got = next();
            while (got && (got->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                std::free(got);
                got = next();
            }
            if (!got) return;
            std::free(got);
            Freed property(xcb_get_property_reply(
                c_, xcb_get_property(c_, 1, window_, keptProperty_, utf8_, 0, 1 << 20), nullptr));
            if (property) {
                std::lock_guard lock(mutex_);
                keptText_ = QByteArray(static_cast<const char*>(xcb_get_property_value(property.reply)),
                                       xcb_get_property_value_length(property.reply));
            }
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request.time;
            notify.requestor = request.requestor;
            notify.selection = request.selection;
            notify.target = request.target;
            notify.property = request.property;
            xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
            xcb_flush(c_);
        }
    }

    const bool answers_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t manager_ = 0, saveTargets_ = 0, clipboard_ = 0, utf8_ = 0, keptProperty_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<int> requests_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    QByteArray keptText_;
};

// The clipboard this program holds at its end (the user's copy put back after a paste) is handed
// to a clipboard manager, which reads it from the owner while the end waits; with nothing held no
// manager is asked, without one nothing is waited for, and one that never answers is waited for
// no longer than the limit.
TEST_F(X11SelectionOwnerTest, AClipboardManagerIsHandedTheClipboardAtTheEnd) {
    // On the X server alone, in this process: no Qt of the test's is on it.
    if (inChild()) return;
    auto& session = PrivateDesktopSession::shared();
    if (!session.start(PrivateDesktopSession::xServer))
        GTEST_SKIP() << "no private X server: " << session.failure().toStdString();
    const auto owner = X11SelectionOwner::start(session.display(), &PrivateDesktopClients::realTime());
    ASSERT_TRUE(owner);
    const auto text = [](const char* words) {
        return QList<X11SelectionOwner::Format>{
            {"UTF8_STRING", [words]() -> std::optional<QByteArray> { return QByteArray(words); }}};
    };
    constexpr auto kLimit = std::chrono::seconds(30);
    {
        // No manager yet: nothing to wait for.
        ASSERT_TRUE(owner->own(X11SelectionOwner::Selection::clipboard, text("the user's copy")));
        EXPECT_FALSE(owner->handOverToClipboardManager(kLimit));
    }
    {
        ClipboardManager manager(session.display(), true);
        ASSERT_TRUE(manager.running());
        EXPECT_TRUE(owner->handOverToClipboardManager(kLimit));
        EXPECT_EQ(manager.kept(), "the user's copy");
        EXPECT_EQ(manager.requests(), 1);
    }
    {
        // Another program took the clipboard since: nothing of this program's is left to keep.
        ClipboardManager manager(session.display(), true);
        ASSERT_TRUE(manager.running());
        const auto other = X11SelectionOwner::start(session.display(), &PrivateDesktopClients::realTime());
        ASSERT_TRUE(other && other->own(X11SelectionOwner::Selection::clipboard, text("another program's")));
        EXPECT_FALSE(owner->handOverToClipboardManager(kLimit));
        EXPECT_EQ(manager.requests(), 0);
    }
    {
        ClipboardManager silent(session.display(), false);
        ASSERT_TRUE(silent.running());
        ASSERT_TRUE(owner->own(X11SelectionOwner::Selection::clipboard, text("the user's copy")));
        EXPECT_FALSE(owner->handOverToClipboardManager(std::chrono::milliseconds(200)));
        EXPECT_TRUE(waitUntil([&] { return silent.requests() == 1; }, 10000));
    }
}

} // namespace
} // namespace ostrel::test
