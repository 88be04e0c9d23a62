// A prompt delivered into xterm on a private X desktop: the picker lists its window, the
// prompt becomes the primary selection xterm pastes from on Shift+Insert, and Return submits it
// to the program reading in the terminal.

#include "platform/Platform.h"
#include "platform/linux/X11Desktop.h"
#include "promptbuilder/TerminalPasteAdapter.h"
#include "promptbuilder/WindowEnumerator.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The test runs in a second copy of this program whose Qt is on the private X server: only then
// is its primary selection the X server's.
const char* const kChild = "OSTREL_XTERM_DELIVERY_CHILD";
bool inChild() { return qEnvironmentVariableIsSet(kChild); }

class XtermDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
        if (!inChild()) return;
        ServiceRegistry::instance().install<Clock>(clock_);
        Platform::install(Platform::makeLinux());
    }

    void runInChild() {
        auto& session = PrivateDesktopSession::shared();
        if (!session.start(PrivateDesktopSession::xServer | PrivateDesktopSession::sessionBus))
            GTEST_SKIP() << "no private desktop: " << session.failure().toStdString();
        QProcessEnvironment env = session.environment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        runCurrentTestOnDesktop(env, 60000);
    }

    std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
};

TEST_F(XtermDelivery, APromptPastedIntoXtermReachesTheProgramReadingThere) {
    if (!inChild()) return runInChild();
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("prompt.txt"));
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-title"), QStringLiteral("codex"), QStringLiteral("-e"), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral("IFS= read -r line; printf %s \"$line\" > \"$0\""), out});
    ASSERT_TRUE(xterm.waitForStarted(5000));

    // Listed by the picker as a terminal, whatever its window class says on this desktop.
    std::optional<TargetInstance> target;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const TargetInstance& t : WindowEnumerator::terminalInstances(QStringLiteral("codex")))
                if (t.pid == xterm.processId()) target = t;
            return target.has_value();
        },
        std::chrono::seconds(10)))
        << "the picker does not list xterm";
    EXPECT_TRUE(target->displayName.startsWith(QLatin1String("XTerm"))) << target->displayName.toStdString();
    waitUntil([] { return false; }, std::chrono::milliseconds(300)); // the shell starts reading

    DeliveryPayload payload;
    payload.promptText = QStringLiteral("Fix the failing test, then run it again");
    payload.target = PromptTarget::all()[1];
    payload.targetInstance = target;
    CodexTerminalAdapter adapter;
    const DeliveryResult result = await(adapter.deliver(payload), std::chrono::seconds(15));
    EXPECT_TRUE(std::holds_alternative<DeliveryResult::Success>(result.value))
        << result.failureReason().value_or(QString()).toStdString();

    // Return ended the line: the program wrote it and the terminal closed.
    ASSERT_TRUE(waitUntil([&] { return xterm.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        << "xterm got no line";
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), payload.promptText);
}

} // namespace
} // namespace ostrel::test
