#pragma once
// Audio capture over Qt Multimedia. The engine reads the input's bytes on its own audio thread,
// turns them into 32-bit float samples per channel in the format it announced before the start
// (converting the rate and channels when the audio server opened the input otherwise) and hands
// the tap buffers of exactly the tap's size (frames short of a whole buffer when capture stops
// are dropped). Where the bytes come from is a source: the default microphone through
// QAudioSource, or a scripted one in tests.

#include "platform/Devices.h"
#include "runtime/Clock.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>

class QObject;

namespace ostrel {

class AudioCaptureSource {
public:
    struct Started {
        QIODevice* device = nullptr; // null when capture did not start
        QAudioFormat format;         // what the bytes come in, which the server may have changed
        QString failure;             // why it did not start
    };

    virtual ~AudioCaptureSource() = default;
    // The format asked for; invalid without an input.
    virtual QAudioFormat format() = 0;
    // Starts capture on the calling (audio) thread; the device signals readyRead there and is
    // parented to `context`. `failed` runs on that thread when capture stops by itself.
    virtual Started start(QObject* context, std::function<void(const QString& why)> failed) = 0;
    virtual void stop() = 0;
    // Stops capture at the program's end, leaving what it made to the process's end.
    virtual void stopAtExit() { stop(); }
};

// Bytes written into it (by QAudioSource, which pushes whatever the server has as it arrives),
// read back on readyRead.
class CaptureBuffer final : public QIODevice {
public:
    explicit CaptureBuffer(QObject* parent);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QByteArray bytes_;
};

// The default input device through QAudioSource (the first input when none is the default),
// chosen afresh at each format ask until capture starts, then kept, so the format asked for
// and the capture are of one device.
std::unique_ptr<AudioCaptureSource> makeMicrophoneSource();

// The audio server's default input now (Qt's own idea of it, which does not follow a change,
// when the server cannot say), else the first input; null without any.
QAudioDevice currentDefaultAudioInput();

// Turns interleaved bytes of one format into per-channel float buffers of `frames` frames, in
// `output`'s rate and channel count (linear resampling; channels mixed when the counts differ).
class AudioFramer {
public:
    AudioFramer(const QAudioFormat& format, quint32 frames);
    AudioFramer(const QAudioFormat& input, const QAudioFormat& output, quint32 frames);
    // The whole buffers completed by these bytes; leftover frames wait for more.
    std::vector<AudioBuffer> append(const QByteArray& bytes);
    // What is left, as one shorter buffer (none when nothing is left).
    std::optional<AudioBuffer> flush();

private:
    AudioBuffer take(qint64 frames);
    void push(const std::vector<float>& frame);
    QAudioFormat format_; // of the bytes
    QAudioFormat output_;
    quint32 frames_;
    QByteArray partial_;                      // bytes of an incomplete frame
    std::vector<std::vector<float>> pending_; // per output channel
    // Resampling: the previous input frame and the position of the next output frame after it,
    // in input frames.
    std::vector<float> previous_;
    double position_ = 0;
};

class QtAudioEngine final : public AudioEngine {
public:
    explicit QtAudioEngine(std::unique_ptr<AudioCaptureSource> source);
    ~QtAudioEngine() override;

    AudioFormat inputFormat() override;
    void installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) override;
    void removeTap() override;
    void start(StartCompletion completion) override;
    void stop() override;
    bool isRunning() const override;

    // The program's end, on the GUI thread while the application object exists: stops every
    // engine and ends its audio thread. A start the audio server still holds after `grace` keeps
    // its thread inside the server's client, which must then outlive the process: false.
    static bool endAudioThreads(Clock::Duration grace);

    // The source, the audio thread and the capture state, shared with a start on its way: an
    // engine let go while the server holds its start up leaves the core to that start, which
    // closes the input when it returns and frees the core.
    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace ostrel
