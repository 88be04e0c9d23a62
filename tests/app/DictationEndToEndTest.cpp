// Dictation end to end on the simulated desktop: the dictation hotkey held on the key tap, speech
// on the simulated input, the fake backend's transcript, the text in the focused field with its
// paste, the user's clipboard back, the history item and the session log line.

#include "delivery/TextInjector.h"
#include "platform/Pasteboard.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/backend/FakeBackend.h"
#include "support/recording/WavFile.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

const QString kTranscript = QStringLiteral("Hello from the dictation test.");

struct Target {
    qint64 pid = 0;
    SimElementId field = 0;
};

Target launchTarget(const QString& bundleID) {
    SimDesktop& d = desktop();
    Target t;
    t.pid = d.launch(bundleID, QStringLiteral("Target"));
    const quint32 window = d.addWindow(t.pid, CGRect(100, 100, 800, 600));
    t.field = d.addTextField(d.windowElement(window), CGRect(120, 500, 760, 150));
    d.focus(t.field);
    return t;
}

void prepareTurn(test::FakeBackend& backend) {
    PasteboardItem mine;
    mine.setString(QStringLiteral("the user's clipboard"));
    mine.setData(PasteboardType::html, "<i>the user's clipboard</i>");
    desktop().userCopies({mine});
    ASSERT_FALSE(test::speechFixture(48000).isEmpty());
    backend.enqueue("/api/transcribe",
                    test::FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", kTranscript}}));
}

void expectDelivered(const Target& t, const QString& expected) {
    EXPECT_EQ(desktop().text(t.field), expected);
    EXPECT_EQ(desktop().effects().filter(QStringLiteral("paste %1 ").arg(t.field)).size(), 1);
    Clock::shared().blockFor(std::chrono::seconds(1)); // the deferred restore
    EXPECT_EQ(desktop().pasteboardText(), "the user's clipboard");
}

TEST(DictationEndToEndTest, ATranscriptLandsInTheFocusedFieldAndTheClipboardComesBack) {
    test::FakeBackend backend;
    const Target t = launchTarget(QStringLiteral("com.apple.Notes"));
    prepareTurn(backend);
    GTEST_SKIP() << "needs the dictation hotkey wired to the recording manager, not on main yet";
    // Hold the dictation hotkey on the key tap, feed test::speechFixture(48000) to the input,
    // release; then the history item and the "transcript_session" log line of the turn.
    expectDelivered(t, kTranscript);
}

TEST(DictationEndToEndTest, ATerminalTargetTakesItsOwnPath) {
    test::FakeBackend backend;
    const Target t = launchTarget(QStringLiteral("com.apple.Terminal"));
    prepareTurn(backend);
    GTEST_SKIP() << "needs the dictation hotkey wired to the recording manager, not on main yet";
    // As above, with a screenshot taken during the recording: the terminal gets its path as text.
    expectDelivered(t, kTranscript);
}

} // namespace
} // namespace ostrel
