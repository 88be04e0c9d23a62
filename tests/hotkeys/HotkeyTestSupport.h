#pragma once
// A hotkey manager on the simulated desktop, with a scriptable recording manager and the
// "hotkey_event_tap" log records readable in order.

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/HotkeyRecordingTarget.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ostrel::test {

// Records the calls it gets; a start starts unless refused, and every change is reported to
// the manager as the real recording manager's published state would be.
class FakeRecording final : public HotkeyRecordingTarget {
public:
    HotkeyManager* manager = nullptr;
    bool recording = false;
    std::optional<RecordingMode> mode;
    bool refuseStart = false;
    bool processing = false;
    bool finishing = false;          // the turn before is on its way to its result: a start is refused
    bool screenshotAvailable = true; // while recording
    bool heardSpeech = false;
    QStringList calls;

    bool screenshotCaptureAvailable() const override { return screenshotAvailable; }
    void handleScreenshotHotkey(bool windowCapture) override {
        calls << QStringLiteral("screenshot %1").arg(int(windowCapture));
    }

    bool isRecording() const override { return recording; }
    bool isProcessing() const override { return processing; }
    std::optional<RecordingMode> recordingMode() const override { return mode; }
    bool startRecording(RecordingMode m) override {
        calls << QStringLiteral("start %1").arg(int(m));
        if (refuseStart || finishing) return false;
        set(true, m);
        return true;
    }
    bool isFinishingTurn() const override { return finishing; }
    void reportPressNotRecorded() override { calls << QStringLiteral("not recorded"); }
    void setFinishing(bool on) {
        finishing = on;
        setProcessing(on);
    }
    void stopRecording() override {
        calls << QStringLiteral("stop");
        set(false, mode);
    }
    void cancelRecording() override {
        calls << QStringLiteral("cancel");
        set(false, mode);
    }
    bool abandonUnspokenRecording() override {
        if (!recording || heardSpeech) return false;
        calls << QStringLiteral("abandon");
        set(false, mode);
        return true;
    }
    bool cancelProcessing() override {
        calls << QStringLiteral("cancelProcessing");
        const bool was = processing;
        setProcessing(false);
        return was;
    }
    void setProcessing(bool on) {
        processing = on;
        if (manager) manager->recordingStateChanged();
    }
    void set(bool on, std::optional<RecordingMode> m) {
        recording = on;
        mode = m;
        if (manager) manager->recordingStateChanged();
    }
};

class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = ServiceRegistry::instance().get<SimDesktop>();
        clock = static_cast<ManualClock*>(&Clock::shared());
        // The gestures are tried on Fn, the lone modifier with the most rules of its own; the
        // fresh install's default is tried on its own.
        UserDefaults::standard().setString(HotkeyManager::transcriptKey, QStringLiteral("Fn"));
    }
    void TearDown() override {
        if (manager) stopManager();
        drainMain();
    }

    // Stops the manager's taps and waits for their threads to log their exit: a thread that
    // ends after its manager is gone logs nothing, and the logger must outlive the last one.
    void stopManager() {
        manager->unregisterAll();
        const auto installed = actions().count("installed");
        EXPECT_TRUE(waitUntil([&] { return actions().count("run_loop_exited") >= installed; }));
    }

    // A manager built now (it reads the settings and the trust at construction).
    HotkeyManager& makeManager(bool start = true, bool ready = true) {
        manager = std::make_shared<HotkeyManager>();
        recording = std::make_shared<FakeRecording>();
        recording->manager = manager.get();
        manager->setRecordingTarget(recording);
        if (ready) manager->setHotkeyGateState(HotkeyManager::HotkeyGateState::ready);
        if (start) {
            const auto installedBefore = actions().count("installed");
            manager->start();
            // The tap thread logs "installed" after enabling the tap: wait for the record, or
            // the thread may still be logging when the test's services are torn down.
            EXPECT_TRUE(waitForAction("installed", installedBefore + 1));
            EXPECT_TRUE(manager->isEventTapEnabled());
        }
        return *manager;
    }

    // The actions of the "hotkey_event_tap" records written so far, in order.
    QStringList actions() {
        QStringList out;
        for (const QJsonObject& r : log.records())
            if (r.value("event").toString() == "hotkey_event_tap") out << r.value("action").toString();
        return out;
    }
    QJsonObject record(const QString& action) {
        for (const QJsonObject& r : log.records())
            if (r.value("action").toString() == action) return r;
        return {};
    }
    bool waitForAction(const QString& action, int count = 1) {
        return waitUntil([&] { return actions().count(action) >= count; });
    }

    // The user's key: true when a tap swallowed it; what it dispatched has run afterwards.
    bool key(EventType type, quint16 keyCode, quint64 flags = 0, bool repeat = false) {
        const bool swallowed = desktop->userKey(type, keyCode, flags, repeat);
        drainMain();
        return swallowed;
    }
    bool fn(bool down) { return key(EventType::flagsChanged, 63, down ? EventFlag::secondaryFn : 0); }

    void advance(double seconds) { clock->advance(Clock::fromSeconds(seconds)); }

    LogCapture log;
    SimDesktop* desktop = nullptr;
    ManualClock* clock = nullptr;
    std::shared_ptr<HotkeyManager> manager;
    std::shared_ptr<FakeRecording> recording;
};

} // namespace ostrel::test
