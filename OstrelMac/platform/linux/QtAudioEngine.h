#pragma once
// Audio capture over Qt Multimedia. The engine reads the input's bytes on its own audio thread,
// turns them into 32-bit float samples per channel and hands the tap buffers of exactly the
// tap's size (frames short of a whole buffer when capture stops are dropped). Where the bytes
// come from is a source: the default microphone through QAudioSource, or a scripted one in tests.

#include "platform/Devices.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QMutex>

#include <memory>

class QIODevice;
class QObject;

namespace ostrel {

class SerialQueue;

class AudioCaptureSource {
public:
    virtual ~AudioCaptureSource() = default;
    // The format the bytes come in; invalid without an input.
    virtual QAudioFormat format() = 0;
    // Starts capture on the calling (audio) thread; the device signals readyRead there and is
    // parented to `context`. Null when capture cannot start.
    virtual QIODevice* start(QObject* context) = 0;
    virtual void stop() = 0;
};

// The default input device through QAudioSource.
std::unique_ptr<AudioCaptureSource> makeMicrophoneSource();

// Turns interleaved bytes of one format into per-channel float buffers of `frames` frames.
class AudioFramer {
public:
    AudioFramer(const QAudioFormat& format, quint32 frames);
    // The whole buffers completed by these bytes; leftover frames wait for more.
    std::vector<AudioBuffer> append(const QByteArray& bytes);
    // What is left, as one shorter buffer (none when nothing is left).
    std::optional<AudioBuffer> flush();

private:
    AudioBuffer take(qint64 frames);
    QAudioFormat format_;
    quint32 frames_;
    QByteArray partial_;                      // bytes of an incomplete frame
    std::vector<std::vector<float>> pending_; // per channel
};

class QtAudioEngine final : public AudioEngine {
public:
    explicit QtAudioEngine(std::unique_ptr<AudioCaptureSource> source);
    ~QtAudioEngine() override;

    AudioFormat inputFormat() override;
    void installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;

private:
    void drain();

    std::unique_ptr<AudioCaptureSource> source_;
    std::unique_ptr<SerialQueue> queue_; // the audio thread
    mutable QMutex mutex_;               // guards the fields below
    std::function<void(const AudioBuffer&)> tap_;
    quint32 bufferSize_ = defaultBufferSize;
    bool running_ = false;
    bool stopped_ = false;
    // Audio thread only.
    QObject* context_ = nullptr;
    QIODevice* device_ = nullptr;
    std::unique_ptr<AudioFramer> framer_;
};

} // namespace ostrel
