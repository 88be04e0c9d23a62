// The running program's wiring: a hotkey press on the desktop's key tap starts the real recording
// manager, whose state the tap then mirrors, and the release stops it.

#include "app/RecordingHotkeyTarget.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/sim/SimDesktop.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

int tapActions(LogCapture& log, const QString& action) {
    int n = 0;
    for (const QJsonObject& r : log.records())
        if (r.value("action").toString() == action) ++n;
    return n;
}

TEST(HotkeyWiring, HoldingTheDictationHotkeyRecordsThroughTheRecordingManager) {
    LogCapture log;
    // A desktop that outlives the test: the recording manager stops an old engine on a pool
    // thread and lets it go on the GUI thread later, which must still find its desktop.
    static SimDesktop* desktop = new SimDesktop;
    desktop->install();
    auto* clock = static_cast<ManualClock*>(&Clock::shared());
    desktop->launch("com.apple.Notes", "Notes");
    auto hotkeys = std::make_shared<HotkeyManager>();
    ServiceRegistry::instance().install<HotkeyManager>(hotkeys);
    RecordingStateManager& recording = RecordingStateManager::shared();
    hotkeys->setRecordingTarget(std::make_shared<RecordingHotkeyTarget>(recording, *hotkeys));
    hotkeys->setHotkeyGateState(HotkeyManager::HotkeyGateState::ready);
    hotkeys->start();
    ASSERT_TRUE(waitUntil([&] { return tapActions(log, "installed") == 1; }));

    // Right Ctrl, a fresh install's dictation hotkey.
    EXPECT_TRUE(desktop->userKey(EventType::flagsChanged, 62, EventFlag::control));
    drainMain();
    EXPECT_TRUE(recording.isRecording.get());
    EXPECT_EQ(recording.recordingMode.get(), RecordingMode::transcript);
    EXPECT_TRUE(hotkeys->tapState().isRecording);
    EXPECT_TRUE(hotkeys->isPTTCandidate());

    clock->advance(std::chrono::milliseconds(600));
    EXPECT_TRUE(desktop->userKey(EventType::flagsChanged, 62, 0));
    drainMain();
    EXPECT_FALSE(recording.isRecording.get());
    EXPECT_FALSE(hotkeys->tapState().isRecording);

    hotkeys->unregisterAll();
    EXPECT_TRUE(waitUntil([&] { return tapActions(log, "run_loop_exited") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return desktop->runningAudioEngineCount() == 0; }));
}

} // namespace
} // namespace ostrel::test
