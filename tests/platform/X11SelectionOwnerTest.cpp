// This program's clipboard on a private X server, served off the GUI thread: a Qt field that,
// as Qt does, answers nothing else while it waits for the text it pastes, gets it while this
// program's GUI thread waits for that field's answer on the accessibility bus; and each reader's
// fetch of the text, a large one too, is counted, while a reader of the list of types alone, or a
// program not in front, is not.

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11Desktop.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/runtime/HelperProgram.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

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
        EXPECT_LT(stallMs, 100);
        EXPECT_EQ(field_.reportedText(text), text);
        EXPECT_GT(fetches(), before);
    }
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

} // namespace
} // namespace ostrel::test
