#include "platform/linux/QtAudioEngine.h"

#include "runtime/SerialQueue.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMutexLocker>
#include <QObject>

#include <cstring>

namespace ostrel {

namespace {

class MicrophoneSource final : public AudioCaptureSource {
public:
    QAudioFormat format() override {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) return {};
        QAudioFormat f = device.preferredFormat();
        QAudioFormat asked = f;
        asked.setSampleFormat(QAudioFormat::Float);
        return device.isFormatSupported(asked) ? asked : f;
    }
    QIODevice* start(QObject* context) override {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) return nullptr;
        source_ = new QAudioSource(device, format(), context);
        QIODevice* io = source_->start();
        if (!io || source_->error() != QAudio::NoError) {
            delete source_;
            source_ = nullptr;
            return nullptr;
        }
        return io;
    }
    void stop() override {
        if (!source_) return;
        source_->stop();
        source_->deleteLater();
        source_ = nullptr;
    }

private:
    QAudioSource* source_ = nullptr;
};

float sampleAt(const char* p, QAudioFormat::SampleFormat f) {
    switch (f) {
    case QAudioFormat::UInt8:
        return (float(quint8(*p)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        return float(v) / 32768.0f;
    }
    case QAudioFormat::Int32: {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return float(double(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default:
        return 0;
    }
}

} // namespace

std::unique_ptr<AudioCaptureSource> makeMicrophoneSource() { return std::make_unique<MicrophoneSource>(); }

AudioFramer::AudioFramer(const QAudioFormat& format, quint32 frames)
    : format_(format), frames_(std::max<quint32>(1, frames)), pending_(std::max(1, format.channelCount())) {}

AudioBuffer AudioFramer::take(qint64 frames) {
    AudioBuffer b;
    b.format = AudioFormat{double(format_.sampleRate()), format_.channelCount(), false};
    b.frameLength = frames;
    for (auto& channel : pending_) {
        b.channels.emplace_back(channel.begin(), channel.begin() + frames);
        channel.erase(channel.begin(), channel.begin() + frames);
    }
    return b;
}

std::vector<AudioBuffer> AudioFramer::append(const QByteArray& bytes) {
    std::vector<AudioBuffer> out;
    const int bytesPerSample = format_.bytesPerSample();
    const int channels = format_.channelCount();
    if (bytesPerSample <= 0 || channels <= 0) return out;
    const int frameBytes = bytesPerSample * channels;
    partial_ += bytes;
    const qsizetype whole = partial_.size() / frameBytes;
    const char* p = partial_.constData();
    for (qsizetype f = 0; f < whole; ++f)
        for (int c = 0; c < channels; ++c)
            pending_[c].push_back(sampleAt(p + f * frameBytes + c * bytesPerSample, format_.sampleFormat()));
    partial_.remove(0, whole * frameBytes);
    while (pending_.front().size() >= frames_) out.push_back(take(frames_));
    return out;
}

std::optional<AudioBuffer> AudioFramer::flush() {
    if (pending_.front().empty()) return std::nullopt;
    return take(qint64(pending_.front().size()));
}

QtAudioEngine::QtAudioEngine(std::unique_ptr<AudioCaptureSource> source)
    : source_(std::move(source)), queue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.audio-input"))) {}

QtAudioEngine::~QtAudioEngine() { stop(); }

AudioFormat QtAudioEngine::inputFormat() {
    const QAudioFormat f = queue_->sync([this] { return source_->format(); });
    if (!f.isValid()) return {};
    return AudioFormat{double(f.sampleRate()), f.channelCount(), false};
}

void QtAudioEngine::installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) {
    QMutexLocker lock(&mutex_);
    bufferSize_ = std::max<quint32>(1, bufferSize);
    tap_ = std::move(onBuffer);
}

void QtAudioEngine::removeTap() {
    QMutexLocker lock(&mutex_);
    tap_ = nullptr;
}

void QtAudioEngine::start() {
    {
        QMutexLocker lock(&mutex_);
        if (stopped_) throw AudioEngineError(QStringLiteral("a stopped engine does not start again"));
        if (running_) return;
    }
    const bool started = queue_->sync([this] {
        const QAudioFormat format = source_->format();
        if (!format.isValid()) return false;
        context_ = new QObject;
        device_ = source_->start(context_);
        if (!device_) {
            delete context_;
            context_ = nullptr;
            return false;
        }
        quint32 size = defaultBufferSize;
        {
            QMutexLocker lock(&mutex_);
            size = bufferSize_;
        }
        framer_ = std::make_unique<AudioFramer>(format, size);
        QObject::connect(device_, &QIODevice::readyRead, context_, [this] { drain(); });
        return true;
    });
    if (!started) throw AudioEngineError(QStringLiteral("the audio input did not start"));
    QMutexLocker lock(&mutex_);
    running_ = true;
}

void QtAudioEngine::drain() {
    if (!device_ || !framer_) return;
    const QByteArray bytes = device_->readAll();
    if (bytes.isEmpty()) return;
    std::function<void(const AudioBuffer&)> tap;
    {
        QMutexLocker lock(&mutex_);
        if (!running_) return;
        tap = tap_;
    }
    for (const AudioBuffer& b : framer_->append(bytes))
        if (tap) tap(b);
}

void QtAudioEngine::stop() {
    {
        QMutexLocker lock(&mutex_);
        if (!running_) return;
        running_ = false;
        stopped_ = true;
    }
    queue_->sync([this] {
        source_->stop();
        delete context_; // ends the readyRead connection; the device belongs to the source
        context_ = nullptr;
        device_ = nullptr;
        framer_.reset();
    });
}

bool QtAudioEngine::isRunning() const {
    QMutexLocker lock(&mutex_);
    return running_;
}

} // namespace ostrel
