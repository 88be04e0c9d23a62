#pragma once
// Devices on Linux: the microphone is reported as granted (Linux asks no permission of the
// program) and screen recording while an X display is reachable (other programs' windows are
// read from the X server), audio input
// and its device changes come from Qt Multimedia (the default input as the audio server names
// it now), the speech model is the bundled resource, and the hardware model the board's product
// name and the system version the distribution's, both read once on a pool when it is made.

#include "platform/Devices.h"

#include <memory>
#include <mutex>
#include <optional>

class QMediaDevices;

namespace ostrel {

class LinuxDevices final : public Devices {
    Q_OBJECT
public:
    explicit LinuxDevices(bool displayReachable = true, QObject* parent = nullptr);

    AuthorizationStatus microphoneAuthorization() const override { return AuthorizationStatus::authorized; }
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    bool screenRecordingAllowed() const override { return displayReachable_; }
    bool requestScreenRecording() override { return displayReachable_; }
    std::optional<QString> defaultInputDeviceName() const override;
    // From Qt's device list, which the audio server keeps current.
    bool hasDefaultInputDevice() const override;
    std::unique_ptr<AudioEngine> makeAudioEngine() override;
    bool endAudioInput(Clock::Duration grace) override;
    std::optional<QString> speechModelPath() const override;
    QString hardwareModel() const override;
    QString systemVersion() const override;

private:
    // The machine's description, read on a pool when the devices are made.
    struct Machine {
        std::mutex mutex;
        std::optional<QString> model, version;
    };
    std::shared_ptr<Machine> machine_ = std::make_shared<Machine>();
    QMediaDevices* mediaDevices_ = nullptr;
    bool displayReachable_ = true;
};

} // namespace ostrel
