#pragma once
// The machine's devices and permissions: the microphone (permission, the default input device,
// audio capture), the screen-recording permission, text recognition, the speech model file and
// the hardware model.

#include "platform/TextRecognizer.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"

#include <QObject>
#include <QString>
#include <mutex>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

struct AudioFormat {
    double sampleRate = 0; // 0 when there is no usable input
    int channelCount = 0;
    bool isInterleaved = false; // buffers are handed over per channel regardless

    bool isUsable() const { return sampleRate > 0 && channelCount > 0; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// One buffer of 32-bit float samples, one vector per channel, each `frameLength` long.
struct AudioBuffer {
    AudioFormat format;
    qint64 frameLength = 0;
    std::vector<std::vector<float>> channels;
};

class AudioEngineError : public Error {
public:
    using Error::Error;
};

// One capture of the default input device. Made unstarted; a stopped engine is not restarted
// (callers make a fresh one). An audio server may take seconds to open an input, or never open
// it (a suspended source, a headset switching profile, a hung USB microphone), so nothing here
// waits for the start: it is asked of the engine's audio thread and its outcome comes back later.
class AudioEngine {
public:
    static constexpr quint32 defaultBufferSize = 1024;
    // Null when capture started, else the AudioEngineError that says why not.
    using StartCompletion = std::function<void(std::exception_ptr failure)>;

    virtual ~AudioEngine() = default;
    // The input's format now; not usable (rate 0) without an input device. Once a start was
    // asked, the format that start opens the input in, without waiting for it (not usable until
    // the start has chosen it).
    virtual AudioFormat inputFormat() = 0;
    // Buffers of `bufferSize` frames (the last may be shorter) go to `onBuffer` on the
    // engine's audio thread. One tap at a time: installing replaces it.
    virtual void installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) = 0;
    virtual void removeTap() = 0;
    // Returns at once, from any thread; capture starts on the audio thread. `completion` runs
    // once on the main thread with the outcome, also when the engine was stopped or let go
    // before the start returned (then as a failure: such an engine closes the input as soon as
    // the start returns and delivers nothing). One start per engine.
    virtual void start(StartCompletion completion) = 0;
    // Blocks until no buffer is being delivered, never for a start still on its way; from any
    // thread.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

class Devices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Devices() override;

    virtual AuthorizationStatus microphoneAuthorization() const = 0;
    // Asks the user when not determined; `completion` runs on the main thread with the answer.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;

    // Whether other applications' windows may be captured, without asking.
    virtual bool screenRecordingAllowed() const = 0;
    // Asks the user (where the platform can); answers the permission now.
    virtual bool requestScreenRecording() = 0;

    // The localized name of the default input device; nullopt without one.
    virtual std::optional<QString> defaultInputDeviceName() const = 0;
    // Whether there is one; where the desktop keeps a current list, read from it without asking
    // anybody, for a check repeated every few seconds.
    virtual bool hasDefaultInputDevice() const { return defaultInputDeviceName().has_value(); }
    virtual std::unique_ptr<AudioEngine> makeAudioEngine() = 0;
    // The program's end, on the GUI thread while the application object exists: stops every
    // audio engine and ends its thread. False when a start the audio server still holds after
    // `grace` keeps its thread inside the server's client, which must then outlive the process.
    virtual bool endAudioInput(Clock::Duration grace);

    // The speech detector's model file; nullopt when it is not there.
    virtual std::optional<QString> speechModelPath() const = 0;
    // The machine's model ("MacBookPro18,3"; on Linux the board's product name); never empty.
    // Read once, ahead, off the GUI thread; a generic name until it is in.
    virtual QString hardwareModel() const = 0;
    // The operating system's version ("12" on Debian 12, as QSysInfo::productVersion() says),
    // read ahead like the model; "unknown" until it is in.
    virtual QString systemVersion() const = 0;

    // The installed recogniser; without one, every recognition throws PlatformUnavailableError.
    TextRecognizer& textRecognizer() const;
    void setTextRecognizer(std::shared_ptr<TextRecognizer> recognizer);
    // The installed recogniser itself (for putting it back after a replacement).
    std::shared_ptr<TextRecognizer> installedTextRecognizer() const;

signals:
    // The default input device changed (on the main thread).
    void defaultInputDeviceChanged();

private:
    mutable std::mutex recognizerMutex_;
    mutable std::shared_ptr<TextRecognizer> recognizer_;
};

} // namespace ostrel
