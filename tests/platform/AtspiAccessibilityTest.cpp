// Other programs' elements over AT-SPI, against a Qt window on a private X server and private
// session and accessibility buses.

#include "platform/linux/AtspiAccessibility.h"
#include "support/runtime/HelperProgram.h"

#include "platform/Platform.h"
#include "platform/linux/AccessibilityBusStatus.h"
#include "platform/linux/X11Desktop.h"
#include "support/platform/PrivateDesktopSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <atspi/atspi.h>
#include <csignal>
#include <dlfcn.h>

#include <gtest/gtest.h>

// The client library keeps unguarded state (its programs, caches, deferred messages) that its
// worker thread changes while it runs the bus loop: a read of an element's interfaces is
// counted whenever it runs on a thread that the tests mark as a caller's.
namespace {
thread_local bool markedCaller = false;
std::atomic<int> interfaceReadsOnCaller{0};
} // namespace

extern "C" GArray* atspi_accessible_get_interfaces(AtspiAccessible* obj) {
    using Real = GArray* (*)(AtspiAccessible*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "atspi_accessible_get_interfaces"));
    if (markedCaller) ++interfaceReadsOnCaller;
    return real(obj);
}

namespace ostrel {
namespace {

TEST(AtspiRoleTest, BusRolesBecomeTheInterfaceRoles) {
    struct Case {
        int role;
        bool multiLine;
        const char* expected;
    };
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, false, "AXTextField"},         {ATSPI_ROLE_PASSWORD_TEXT, false, "AXTextField"},
        {ATSPI_ROLE_TEXT, false, "AXTextField"},          {ATSPI_ROLE_TEXT, true, "AXTextArea"},
        {ATSPI_ROLE_TERMINAL, false, "AXTextArea"},       {ATSPI_ROLE_COMBO_BOX, false, "AXComboBox"},
        {ATSPI_ROLE_DOCUMENT_WEB, false, "AXWebArea"},    {ATSPI_ROLE_FRAME, false, "AXWindow"},
        {ATSPI_ROLE_DIALOG, false, "AXWindow"},           {ATSPI_ROLE_PUSH_BUTTON, false, "AXButton"},
        {ATSPI_ROLE_CHECK_BOX, false, "AXCheckBox"},      {ATSPI_ROLE_LABEL, false, "AXStaticText"},
        {ATSPI_ROLE_SCROLL_PANE, false, "AXScrollArea"},  {ATSPI_ROLE_PANEL, false, "AXGroup"},
        {ATSPI_ROLE_APPLICATION, false, "AXApplication"}, {ATSPI_ROLE_REDUNDANT_OBJECT, false, "AXUnknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtspiAccessibility::roleName(c.role, c.multiLine), QLatin1String(c.expected)) << c.role;
}

// One private desktop for the whole file; a fresh field window (with a password field) per test.
class AtspiAccessibilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clients_ = test::PrivateDesktopClients::join();
        x11_ = clients_.x11;
        ax_ = clients_.accessibility;
    }
    static void TearDownTestSuite() {
        ax_.reset();
        x11_.reset();
        clients_ = {};
    }

    void SetUp() override {
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        std::string failure;
        window_ = test::startFocusedFieldWindow(field_, test::helperProgram(OSTREL_X11_FIELD_WINDOW),
                                                {QStringLiteral("--password")}, clients_, &failure);
        ASSERT_NE(window_, 0u) << failure;
    }
    std::optional<AXElement> focused() {
        const auto r = ax_->copyAttributeValue(ax_->systemWideElement(), AXNames::focusedUIElement);
        if (!r.ok()) return std::nullopt;
        return r.value.element();
    }
    AXValue read(const AXElement& e, const QString& attribute) {
        const auto r = ax_->copyAttributeValue(e, attribute);
        EXPECT_TRUE(r.ok()) << attribute.toStdString() << " " << axErrorCode(r.error);
        return r.value;
    }
    // The window's own child element named `name`, searched through the tree.
    std::optional<AXElement> named(const AXElement& root, const QString& name, int depth = 0) {
        if (read(root, AXNames::title).string() == name) return root;
        if (depth > 8) return std::nullopt;
        const auto children = ax_->copyAttributeValue(root, AXNames::children);
        if (!children.ok()) return std::nullopt;
        for (const AXValue& c : *children.value.array())
            if (const auto hit = named(*c.element(), name, depth + 1)) return hit;
        return std::nullopt;
    }
    AXElement application() { return ax_->applicationElement(field_.processId()); }

    static inline std::shared_ptr<X11Desktop> x11_;
    static inline std::shared_ptr<AtspiAccessibility> ax_;
    static inline test::PrivateDesktopClients clients_;
    test::DesktopProgram field_;
    quint32 window_ = 0;
};

TEST_F(AtspiAccessibilityTest, TheFocusedFieldOfTheDesktopAndOfItsProgram) {
    const auto field = focused();
    ASSERT_TRUE(field);
    EXPECT_EQ(read(*field, AXNames::role).string(), QStringLiteral("AXTextField"));
    EXPECT_EQ(read(*field, AXNames::editable).boolean(), true);
    EXPECT_EQ(read(*field, AXNames::focused).boolean(), true);
    EXPECT_EQ(ax_->isAttributeSettable(*field, AXNames::value).value, true);
    EXPECT_EQ(ax_->processIdentifier(*field).value, field_.processId());
    // The program's own focused element is the same element, through another handle.
    EXPECT_EQ(read(application(), AXNames::focusedUIElement).element(), field);
    EXPECT_EQ(read(ax_->systemWideElement(), AXNames::focusedApplication).element(), application());
    EXPECT_EQ(read(application(), AXNames::frontmost).boolean(), true);

    // Its window: the top-level element, matched to the X11 window by frame and process.
    const auto window = read(*field, AXNames::window).element();
    ASSERT_TRUE(window);
    EXPECT_EQ(read(*window, AXNames::role).string(), QStringLiteral("AXWindow"));
    EXPECT_EQ(read(*window, AXNames::title).string(), QStringLiteral("Ostrel test field"));
    EXPECT_EQ(read(application(), AXNames::focusedWindow).element(), window);
    EXPECT_EQ(ax_->windowNumber(*field).value, window_);
    EXPECT_EQ(ax_->windowNumber(*window).value, window_);

    // The element under a point inside the field is the field.
    const auto position = read(*field, AXNames::position).point();
    const auto size = read(*field, AXNames::size).size();
    ASSERT_TRUE(position && size);
    const auto hit = ax_->elementAtPosition(ax_->systemWideElement(), float(position->x + size->width / 2),
                                            float(position->y + size->height / 2));
    ASSERT_TRUE(hit.ok()) << axErrorCode(hit.error);
    EXPECT_EQ(hit.value, *field);
}

TEST_F(AtspiAccessibilityTest, ValueSelectionAndRangeInUtf16Units) {
    const auto field = focused();
    ASSERT_TRUE(field);
    const QString text = QStringLiteral("h\u00e9llo \U0001F600 w\u00f6rld");
    ASSERT_EQ(ax_->setAttributeValue(*field, AXNames::value, text), AXError::success);
    EXPECT_EQ(field_.reportedText(text), text);
    EXPECT_EQ(read(*field, AXNames::value).string(), text);
    EXPECT_EQ(read(*field, AXNames::numberOfCharacters).number(), double(text.size()));

    // The emoji is two UTF-16 units and one character on the bus.
    ASSERT_EQ(ax_->setAttributeValue(*field, AXNames::selectedTextRange, AXRange{6, 2}), AXError::success);
    EXPECT_EQ(read(*field, AXNames::selectedTextRange).range(), (AXRange{6, 2}));
    EXPECT_EQ(read(*field, AXNames::selectedText).string(), QStringLiteral("\U0001F600"));

    // Writing the selected text replaces the selection and leaves the caret after it.
    ASSERT_EQ(ax_->setAttributeValue(*field, AXNames::selectedText, QStringLiteral("ok")), AXError::success);
    const QString replaced = QStringLiteral("h\u00e9llo ok w\u00f6rld");
    EXPECT_EQ(field_.reportedText(replaced), replaced);
    EXPECT_EQ(read(*field, AXNames::value).string(), replaced);
    EXPECT_EQ(read(*field, AXNames::selectedTextRange).range(), (AXRange{8, 0}));
    EXPECT_EQ(read(*field, AXNames::selectedText).string(), QString());

    // A caret move without a selection.
    ASSERT_EQ(ax_->setAttributeValue(*field, AXNames::selectedTextRange, AXRange{1, 0}), AXError::success);
    EXPECT_EQ(read(*field, AXNames::selectedTextRange).range(), (AXRange{1, 0}));
    EXPECT_EQ(ax_->setAttributeValue(*field, AXNames::selectedTextRange, QStringLiteral("no range")),
              AXError::illegalArgument);
}

TEST_F(AtspiAccessibilityTest, APasswordFieldIsNeverRead) {
    const auto window = read(*focused(), AXNames::window).element();
    ASSERT_TRUE(window);
    const auto password = named(*window, QStringLiteral("password"));
    ASSERT_TRUE(password);
    ASSERT_EQ(ax_->setAttributeValue(*password, AXNames::focused, true), AXError::success);
    ASSERT_TRUE(test::waitUntil([&] { return focused() == password; }));
    ASSERT_EQ(ax_->setAttributeValue(*password, AXNames::value, QStringLiteral("s3cret")), AXError::success);

    EXPECT_EQ(read(*password, AXNames::role).string(), QStringLiteral("AXTextField"));
    EXPECT_EQ(read(*password, AXNames::subrole).string(), QStringLiteral("AXSecureTextField"));
    for (const QString& attribute : {AXNames::value, AXNames::selectedText}) {
        const auto r = ax_->copyAttributeValue(*password, attribute);
        EXPECT_EQ(r.error, AXError::noValue) << attribute.toStdString();
        EXPECT_TRUE(r.value.isNone()) << attribute.toStdString();
    }
    EXPECT_FALSE(ax_->copyAttributeNames(*password).value.contains(AXNames::value));
    // Its length and caret are no secret.
    EXPECT_EQ(read(*password, AXNames::numberOfCharacters).number(), 6.0);
}

TEST_F(AtspiAccessibilityTest, ActionsAndAbsentElements) {
    const auto window = read(*focused(), AXNames::window).element();
    ASSERT_TRUE(window);
    const auto actions = ax_->copyActionNames(*window);
    ASSERT_TRUE(actions.ok());
    EXPECT_TRUE(actions.value.contains(AXNames::raiseAction));
    EXPECT_EQ(ax_->performAction(*window, AXNames::raiseAction), AXError::success);
    EXPECT_EQ(ax_->performAction(*window, QStringLiteral("AXNoSuchAction")), AXError::actionUnsupported);

    // A process without elements gets a handle whose calls fail; so does a foreign handle.
    const AXElement missing = ax_->applicationElement(field_.processId() + 100000);
    EXPECT_FALSE(missing.isNull());
    EXPECT_EQ(ax_->copyAttributeValue(missing, AXNames::role).error, AXError::invalidUIElement);
    EXPECT_EQ(ax_->copyAttributeValue(AXElement(), AXNames::role).error, AXError::illegalArgument);
    EXPECT_EQ(ax_->copyAttributeValue(*window, QStringLiteral("AXNoSuchAttribute")).error,
              AXError::attributeUnsupported);
}

TEST_F(AtspiAccessibilityTest, ObserversHearTheFocusAndValueChangesTheyRegistered) {
    const auto field = focused();
    ASSERT_TRUE(field);
    const auto password = named(*read(*field, AXNames::window).element(), QStringLiteral("password"));
    ASSERT_TRUE(password);
    std::vector<std::pair<AXElement, QString>> heard;
    auto observer = ax_->createObserver(field_.processId(),
                                        [&](const AXElement& e, const QString& name) { heard.emplace_back(e, name); });
    ASSERT_TRUE(observer.ok()) << axErrorCode(observer.error);
    AXObserver& o = *observer.value;
    ASSERT_EQ(o.addNotification(application(), AXNames::focusedUIElementChanged), AXError::success);
    ASSERT_EQ(o.addNotification(*field, AXNames::valueChanged), AXError::success);
    EXPECT_EQ(o.addNotification(*field, AXNames::valueChanged), AXError::notificationAlreadyRegistered);
    EXPECT_EQ(o.addNotification(*field, QStringLiteral("AXNoSuchNotification")), AXError::notificationUnsupported);
    auto hear = [&](const AXElement& e, const QString& name, int timeoutMs = 10000) {
        return test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return std::any_of(heard.begin(), heard.end(),
                                   [&](const auto& h) { return h.first == e && h.second == name; });
            },
            timeoutMs);
    };

    ASSERT_EQ(ax_->setAttributeValue(*password, AXNames::focused, true), AXError::success);
    EXPECT_TRUE(hear(*password, AXNames::focusedUIElementChanged));
    ASSERT_EQ(ax_->setAttributeValue(*field, AXNames::value, QStringLiteral("abc")), AXError::success);
    EXPECT_TRUE(hear(*field, AXNames::valueChanged));
    // Not registered on the password field: its value changes go unheard.
    ASSERT_EQ(ax_->setAttributeValue(*password, AXNames::value, QStringLiteral("x")), AXError::success);
    EXPECT_FALSE(hear(*password, AXNames::valueChanged, 500));

    // A dropped observer hears nothing more.
    observer.value.reset();
    heard.clear();
    ASSERT_EQ(ax_->setAttributeValue(*field, AXNames::value, QStringLiteral("abcd")), AXError::success);
    EXPECT_FALSE(hear(*field, AXNames::valueChanged, 500));
    EXPECT_EQ(ax_->createObserver(field_.processId() + 100000, {}).error, AXError::illegalArgument);
}

TEST_F(AtspiAccessibilityTest, AProgramInFrontWithoutElementsHasNoFocusedElement) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty()) GTEST_SKIP() << "xterm is not installed";
    test::DesktopProgram terminal;
    ASSERT_TRUE(terminal.start(xterm));
    quint32 window = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const WindowInfo& w : x11_->windowList().value_or(QList<WindowInfo>{}))
            if (w.ownerProcessIdentifier == terminal.processId() && w.isOnscreen) window = w.number;
        return window != 0;
    }));
    ASSERT_TRUE(x11_->activate(window));
    ASSERT_TRUE(test::waitUntil([&] { return x11_->activeWindow() == window; }));
    // The field window, behind it, does not stand in for it.
    for (const QString& attribute : {AXNames::focusedUIElement, AXNames::focusedApplication})
        EXPECT_EQ(ax_->copyAttributeValue(ax_->systemWideElement(), attribute).error, AXError::noValue)
            << attribute.toStdString();
}

TEST_F(AtspiAccessibilityTest, TheLinuxPlatformUsesTheBusWhenItIsThere) {
    const auto platform = Platform::makeLinux();
    auto* atspi = dynamic_cast<AtspiAccessibility*>(&platform->accessibility());
    ASSERT_TRUE(atspi);
    EXPECT_TRUE(atspi->isProcessTrusted());
    const auto f = atspi->copyAttributeValue(atspi->systemWideElement(), AXNames::focusedUIElement);
    ASSERT_TRUE(f.ok()) << axErrorCode(f.error);
    EXPECT_EQ(f.value.element(), focused());
}

// The test's own reads and writes of the switch allow a loaded machine's launcher, which writes
// the desktop's setting as it switches, far more than the program's half second; the program's
// answers are read until it gets one in time, as its permission poll does.
TEST_F(AtspiAccessibilityTest, TrustFollowsTheBusSwitchAndTheRequestTurnsItOn) {
    constexpr int patient = 10000;
    ASSERT_EQ(AccessibilityBusStatus::isEnabled(patient), true);
    ASSERT_TRUE(AccessibilityBusStatus::setEnabled(false, patient));
    EXPECT_EQ(AccessibilityBusStatus::isEnabled(patient), false);
    EXPECT_TRUE(test::waitUntil([&] { return !ax_->isProcessTrusted(); }));
    ax_->requestTrust();
    EXPECT_EQ(AccessibilityBusStatus::isEnabled(patient), true);
    EXPECT_TRUE(test::waitUntil([&] { return ax_->isProcessTrusted(); }));
    AccessibilityBusStatus::setEnabled(true, patient); // the next tests need it on whatever happened above
}

// Another program switches the bus, as the desktop's settings do. The news arrives by itself, and
// a read afterwards asks nobody: it answers at once while the launcher is stopped.
TEST_F(AtspiAccessibilityTest, TheSwitchIsFollowedByItsNewsAndAReadAsksNobody) {
    constexpr int patient = 10000;
    const auto bus = [](const QStringList& arguments) {
        QProcess send;
        send.start(QStringLiteral("dbus-send"),
                   QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                               QStringLiteral("--reply-timeout=10000")} +
                       arguments);
        send.waitForFinished(15000);
        return send.exitCode() == 0 ? QString::fromUtf8(send.readAllStandardOutput()) : QString();
    };
    const auto switchTo = [&](bool on) {
        return !bus({QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
                     QStringLiteral("string:IsEnabled"),
                     on ? QStringLiteral("variant:boolean:true") : QStringLiteral("variant:boolean:false")})
                    .isEmpty();
    };
    const qint64 launcher = test::PrivateDesktopSession::shared().accessibilityLauncher();
    ASSERT_GT(launcher, 0);
    ASSERT_EQ(AccessibilityBusStatus::isEnabled(patient), true);
    ASSERT_TRUE(ax_->isProcessTrusted());
    // The news is handed to this thread's loop.
    const auto pump = [](const std::function<bool()>& until, int ms) {
        QElapsedTimer t;
        t.start();
        while (!until() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return until();
    };
    pump([] { return false; }, 200); // news of earlier tests' switches
    QList<bool> news;
    const auto watch = QObject::connect(ax_.get(), &Accessibility::trustSwitched, [&](bool on) { news << on; });
    const auto restore = qScopeGuard([&] {
        QObject::disconnect(watch);
        AccessibilityBusStatus::setEnabled(true, patient);
    });
    for (const bool on : {false, true}) {
        ASSERT_TRUE(switchTo(on));
        ASSERT_TRUE(pump([&] { return !news.isEmpty() && news.back() == on; }, 10000)) << on;
        const test::StoppedProcess stopped(launcher);
        ASSERT_TRUE(stopped.stopped());
        QElapsedTimer read;
        read.start();
        EXPECT_EQ(ax_->isProcessTrusted(), on);
        EXPECT_LT(read.elapsed(), 200) << "a read waited for the stopped launcher";
    }
    EXPECT_EQ(news, (QList<bool>{false, true}));
}

TEST_F(AtspiAccessibilityTest, TheClientLibraryIsUsedOnlyOnItsOwnThread) {
    markedCaller = true;
    interfaceReadsOnCaller = 0;
    const AXElement app = application();
    EXPECT_TRUE(app.as<AXElementRef>() && read(app, AXNames::focusedWindow).element());
    EXPECT_TRUE(read(ax_->systemWideElement(), AXNames::focusedApplication).element());
    markedCaller = false;
    EXPECT_EQ(interfaceReadsOnCaller.load(), 0);
}

TEST_F(AtspiAccessibilityTest, APeerThatStopsAnsweringTimesOut) {
    const auto field = focused();
    ASSERT_TRUE(field);
    ASSERT_EQ(ax_->setMessagingTimeout(*field, 0.3f), AXError::success);
    ASSERT_EQ(::kill(pid_t(field_.processId()), SIGSTOP), 0);
    QElapsedTimer waited;
    waited.start();
    const auto stalled = ax_->copyAttributeValue(*field, AXNames::value);
    const qint64 elapsed = waited.elapsed();
    EXPECT_EQ(stalled.error, AXError::cannotComplete);
    // The element's own time-out, not the default of two seconds.
    EXPECT_LT(elapsed, 1500);
    ASSERT_EQ(::kill(pid_t(field_.processId()), SIGCONT), 0);

    // Once it answers again, so do the calls.
    ASSERT_EQ(ax_->setMessagingTimeout(*field, 0), AXError::success);
    EXPECT_TRUE(test::waitUntil([&] { return ax_->copyAttributeValue(*field, AXNames::value).ok(); }));
}

// The client library keeps an object for every element it was ever told of, until the program
// leaves the bus. A program whose tree keeps changing is read far past that table's limit: what
// is kept stays bounded, and the elements still there are read as before.
TEST_F(AtspiAccessibilityTest, AChangingProgramLeavesABoundedNumberOfObjects) {
    test::DesktopProgram changing;
    std::string failure;
    ASSERT_NE(test::startFocusedFieldWindow(changing, test::helperProgram(OSTREL_X11_FIELD_WINDOW),
                                            {QStringLiteral("--panel"), QStringLiteral("--password")}, clients_,
                                            &failure),
              0u)
        << failure;
    const auto field = focused();
    ASSERT_TRUE(field);
    const auto window = read(*field, AXNames::window).element();
    ASSERT_TRUE(window);
    const auto labels = [&] {
        std::vector<AXElement> found;
        const AXValue children = read(*window, AXNames::children);
        if (!children.array()) return found;
        for (const AXValue& child : *children.array())
            if (const AXValue grandchildren = read(*child.element(), AXNames::children); grandchildren.array())
                for (const AXValue& label : *grandchildren.array()) found.push_back(*label.element());
        return found;
    };
    // Read once and let go of: a live element that only the library's table holds.
    ASSERT_TRUE(named(*window, QStringLiteral("password")));
    // Heard meanwhile: what let go of objects is not an element that died.
    std::vector<std::pair<AXElement, QString>> heard;
    auto observer = ax_->createObserver(changing.processId(),
                                        [&](const AXElement& e, const QString& name) { heard.emplace_back(e, name); });
    ASSERT_TRUE(observer.ok());
    ASSERT_EQ(
        observer.value->addNotification(ax_->applicationElement(changing.processId()), AXNames::uiElementDestroyed),
        AXError::success);
    // A loaded machine's program can take longer than the usual limit to list its 100 labels.
    ASSERT_EQ(ax_->setMessagingTimeout(ax_->systemWideElement(), 60), AXError::success);
    const auto usualLimit = qScopeGuard([&] { ax_->setMessagingTimeout(ax_->systemWideElement(), 0); });
    const std::size_t before = AtspiAccessibility::elementObjectsAlive();
    for (int round = 0; round < 40; ++round) {
        changing.process().write("churn 100\n");
        ASSERT_EQ(changing.readLine(), QStringLiteral("churned"));
        ASSERT_EQ(labels().size(), 100u);
    }
    // Dropped handles are let go of on the client's thread, before the next call.
    read(*field, AXNames::role);
    EXPECT_LT(AtspiAccessibility::elementObjectsAlive(), before + 2500);
    EXPECT_EQ(read(*field, AXNames::role).string(), QStringLiteral("AXTextField"));
    EXPECT_EQ(read(*window, AXNames::title).string(), QStringLiteral("Ostrel test field"));
    std::vector<AXElement> live = labels();
    ASSERT_EQ(live.size(), 100u);
    // Their panel, which only the library held, is named again through them.
    const auto panel = read(live.front(), AXNames::parent).element();
    ASSERT_TRUE(panel);
    EXPECT_EQ(read(*panel, AXNames::children).array()->size(), 100u);
    const auto password = named(*window, QStringLiteral("password"));
    ASSERT_TRUE(password);
    live.push_back(*password);
    QCoreApplication::processEvents();
    for (const auto& [element, name] : heard)
        EXPECT_TRUE(element != *field && element != *window &&
                    std::find(live.begin(), live.end(), element) == live.end())
            << name.toStdString();
}

} // namespace
} // namespace ostrel
