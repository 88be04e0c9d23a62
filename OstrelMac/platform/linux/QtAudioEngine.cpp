#include "platform/linux/QtAudioEngine.h"

#include "platform/linux/PulseAudioServer.h"
#include "runtime/Error.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/SerialQueue.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <cstring>
#include <utility>

namespace ostrel {

namespace {

QString describe(QAudio::Error error) {
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("the audio server did not open it");
    case QAudio::IOError:
        return QStringLiteral("reading from it failed");
    case QAudio::UnderrunError:
        return QStringLiteral("it stopped delivering audio");
    case QAudio::FatalError:
        return QStringLiteral("the audio server failed");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("it stopped");
}

// Float samples at the device's own rate and channel count, which every audio server converts
// to; 16-bit samples where it does not, else whatever the device prefers.
QAudioFormat negotiate(const QAudioDevice& device) {
    if (device.isNull()) return {};
    const QAudioFormat preferred = device.preferredFormat();
    for (QAudioFormat::SampleFormat sample : {QAudioFormat::Float, QAudioFormat::Int16}) {
        QAudioFormat asked = preferred;
        asked.setSampleFormat(sample);
        if (asked.isValid() && device.isFormatSupported(asked)) return asked;
    }
    return preferred;
}

class MicrophoneSource final : public AudioCaptureSource {
public:
    QAudioFormat format() override {
        // Chosen again at each ask until capture starts: the default may change in between.
        if (!source_) {
            device_ = currentDefaultAudioInput();
            format_ = negotiate(device_);
            chosen_ = true;
        }
        return format_;
    }
    Started start(QObject* context, std::function<void(const QString&)> failed) override {
        // The device of the format last asked for (the engine asks right before the start).
        const QAudioFormat asked = chosen_ ? format_ : format();
        if (!asked.isValid()) return {nullptr, {}, QStringLiteral("there is no audio input")};
        source_ = new QAudioSource(device_, asked, context);
        // About two tap buffers a read: short enough that a release loses little of the end.
        source_->setBufferSize(asked.bytesForFrames(2 * AudioEngine::defaultBufferSize));
        auto* io = new CaptureBuffer(context);
        source_->start(io);
        if (source_->error() != QAudio::NoError) {
            const QString why = device_.description() + QStringLiteral(": ") + describe(source_->error());
            delete source_;
            source_ = nullptr;
            return {nullptr, {}, why};
        }
        QObject::connect(source_, &QAudioSource::stateChanged, context,
                         [this, failed = std::move(failed)](QAudio::State state) {
                             if (state != QAudio::StoppedState || !source_ || source_->error() == QAudio::NoError)
                                 return;
                             failed(device_.description() + QStringLiteral(": ") + describe(source_->error()));
                         });
        return {io, source_->format(), {}};
    }
    void stop() override {
        if (!source_) return;
        QAudioSource* source = std::exchange(source_, nullptr);
        source->stop();
        // Now, on the audio thread: that thread ends with the engine, so a later delete would never
        // run, and a source left alive keeps its stream, which holds up the next recording's
        // first audio for seconds.
        delete source;
    }
    void stopAtExit() override {
        // Destroying an audio source whose start came moments before crashed inside the audio
        // backend when the program was asked to quit right after its launch. The process is
        // ending: the source stops and is left to it.
        if (QAudioSource* source = std::exchange(source_, nullptr)) {
            source->stop();
            QObject::disconnect(source, nullptr, nullptr, nullptr);
        }
    }

private:
    bool chosen_ = false;
    QAudioDevice device_;
    QAudioFormat format_;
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

CaptureBuffer::CaptureBuffer(QObject* parent) : QIODevice(parent) {
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

qint64 CaptureBuffer::bytesAvailable() const { return bytes_.size() + QIODevice::bytesAvailable(); }

qint64 CaptureBuffer::readData(char* data, qint64 max) {
    const qint64 n = std::min<qint64>(max, bytes_.size());
    std::memcpy(data, bytes_.constData(), size_t(n));
    bytes_.remove(0, n);
    return n;
}

qint64 CaptureBuffer::writeData(const char* data, qint64 size) {
    bytes_.append(data, size);
    emit readyRead();
    return size;
}

std::unique_ptr<AudioCaptureSource> makeMicrophoneSource() { return std::make_unique<MicrophoneSource>(); }

QAudioDevice currentDefaultAudioInput() {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (const std::optional<QByteArray> name = pulseAudioDefaultSourceName())
        for (const QAudioDevice& device : inputs)
            if (device.id() == *name) return device;
    const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
    if (!preferred.isNull()) return preferred;
    return inputs.isEmpty() ? QAudioDevice() : inputs.first();
}

AudioFramer::AudioFramer(const QAudioFormat& format, quint32 frames) : AudioFramer(format, format, frames) {}

AudioFramer::AudioFramer(const QAudioFormat& input, const QAudioFormat& output, quint32 frames)
    : format_(input), output_(output), frames_(std::max<quint32>(1, frames)),
      pending_(std::max(1, output.channelCount())) {}

AudioBuffer AudioFramer::take(qint64 frames) {
    AudioBuffer b;
    b.format = AudioFormat{double(output_.sampleRate()), int(pending_.size()), false};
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
    const size_t outChannels = pending_.size();
    std::vector<float> frame(outChannels);
    for (qsizetype f = 0; f < whole; ++f) {
        const char* at = p + f * frameBytes;
        if (size_t(channels) == outChannels) {
            for (int c = 0; c < channels; ++c) frame[c] = sampleAt(at + c * bytesPerSample, format_.sampleFormat());
        } else {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += sampleAt(at + c * bytesPerSample, format_.sampleFormat());
            std::fill(frame.begin(), frame.end(), sum / float(channels));
        }
        push(frame);
    }
    partial_.remove(0, whole * frameBytes);
    while (pending_.front().size() >= frames_) out.push_back(take(frames_));
    return out;
}

void AudioFramer::push(const std::vector<float>& frame) {
    const int inRate = format_.sampleRate(), outRate = output_.sampleRate();
    if (inRate == outRate || inRate <= 0 || outRate <= 0) {
        for (size_t c = 0; c < frame.size(); ++c) pending_[c].push_back(frame[c]);
        return;
    }
    if (previous_.empty()) {
        previous_ = frame;
        return;
    }
    // Output frames fall every inRate/outRate input frames; each between the two input frames
    // around it.
    const double step = double(inRate) / double(outRate);
    for (; position_ < 1.0; position_ += step)
        for (size_t c = 0; c < frame.size(); ++c)
            pending_[c].push_back(previous_[c] + float(position_) * (frame[c] - previous_[c]));
    position_ -= 1.0;
    previous_ = frame;
}

std::optional<AudioBuffer> AudioFramer::flush() {
    if (pending_.front().empty()) return std::nullopt;
    return take(qint64(pending_.front().size()));
}

struct QtAudioEngine::Core {
    enum class Phase { idle, starting, running, stopped };

    explicit Core(std::unique_ptr<AudioCaptureSource> s)
        : source(std::move(s)), queue(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.audio-input"))) {}
    ~Core() {
        // The last owner may be a start that returned on the audio thread, which cannot end its
        // own queue: the GUI thread does, or, once that is gone, the process's end.
        if (!queue->isCurrent()) return;
        SerialQueue* q = queue.release();
        const auto end = [q] {
            if (!q->isCurrent()) delete q;
        };
        postGuarded(Executor::main(), end, end);
    }

    // On the audio thread. Why the input did not open, empty when it did.
    QString open();
    void close();
    // The same at the program's end: the input stops, and its objects are left to the process.
    void closeAtExit();
    void drain();
    void failed(const QString& why);

    std::unique_ptr<AudioCaptureSource> source;
    std::unique_ptr<SerialQueue> queue; // the audio thread
    mutable std::mutex mutex;           // guards the fields below
    std::condition_variable opened;     // `opening` went false
    std::function<void(const AudioBuffer&)> tap;
    quint32 bufferSize = defaultBufferSize;
    Phase phase = Phase::idle;
    bool opening = false; // the start is inside the audio server now
    bool failedByItself = false;
    AudioFormat format; // of the start, once it has chosen one
    // Audio thread only.
    QObject* context = nullptr;
    QIODevice* device = nullptr;
    std::unique_ptr<AudioFramer> framer;
};

namespace {

// Every engine's core, so that the program's end can end their audio threads while the
// application object still reaches them.
struct LiveCores {
    std::mutex mutex;
    std::vector<std::weak_ptr<QtAudioEngine::Core>> cores;
};

LiveCores& liveCores() {
    static auto* live = new LiveCores; // never destroyed: an engine may be let go in static destruction
    return *live;
}

} // namespace

namespace {

AudioFormat toAudioFormat(const QAudioFormat& f) {
    if (!f.isValid()) return {};
    return AudioFormat{double(f.sampleRate()), f.channelCount(), false};
}

void complete(AudioEngine::StartCompletion completion, std::exception_ptr failure) {
    if (!completion) return;
    if (auto main = Executor::main())
        main->post([completion = std::move(completion), failure] { completion(failure); });
}

} // namespace

QString QtAudioEngine::Core::open() {
    const QAudioFormat asked = source->format();
    {
        std::lock_guard lock(mutex);
        format = toAudioFormat(asked);
    }
    if (!asked.isValid()) return QStringLiteral("there is no audio input");
    context = new QObject;
    // This is where an audio server holds the start up, for as long as it likes.
    const AudioCaptureSource::Started started = source->start(context, [this](const QString& why) { failed(why); });
    if (!started.device) {
        delete context;
        context = nullptr;
        return started.failure;
    }
    device = started.device;
    quint32 size = defaultBufferSize;
    {
        std::lock_guard lock(mutex);
        size = bufferSize;
    }
    // Buffers keep the announced format even when the server opened the input otherwise.
    const QAudioFormat delivered = started.format.isValid() ? started.format : asked;
    framer = std::make_unique<AudioFramer>(delivered, asked, size);
    QObject::connect(device, &QIODevice::readyRead, context, [this] { drain(); });
    return QString();
}

void QtAudioEngine::Core::close() {
    source->stop();
    delete context; // ends the readyRead connection; the device belongs to the source
    context = nullptr;
    device = nullptr;
    framer.reset();
}

void QtAudioEngine::Core::closeAtExit() {
    source->stopAtExit();
    if (device) QObject::disconnect(device, nullptr, nullptr, nullptr);
    if (context) {
        // Kept where the leak checker sees them still reached.
        static auto* left = new std::vector<QObject*>;
        static std::mutex leftMutex;
        std::lock_guard lock(leftMutex);
        left->push_back(context);
    }
    context = nullptr;
    device = nullptr;
    framer.reset();
    // Paired with the lock after the queue's end: the thread that lets the engine go sees these
    // writes (the queue's own end is made inside Qt, which the thread checker does not see).
    std::lock_guard lock(mutex);
}

void QtAudioEngine::Core::drain() {
    if (!device || !framer) return;
    const QByteArray bytes = device->readAll();
    if (bytes.isEmpty()) return;
    std::function<void(const AudioBuffer&)> current;
    {
        std::lock_guard lock(mutex);
        if (phase != Phase::running) return;
        current = tap;
    }
    for (const AudioBuffer& b : framer->append(bytes))
        if (current) current(b);
}

void QtAudioEngine::Core::failed(const QString& why) {
    {
        std::lock_guard lock(mutex);
        if (phase != Phase::running || failedByItself) return;
        failedByItself = true;
    }
    // The recording manager's watchdog sees no more buffers and rebuilds or gives up.
    logFailure("audio input",
               std::make_exception_ptr(AudioEngineError(QStringLiteral("the audio input stopped: ") + why)));
}

QtAudioEngine::QtAudioEngine(std::unique_ptr<AudioCaptureSource> source)
    : core_(std::make_shared<Core>(std::move(source))) {
    LiveCores& live = liveCores();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.cores, [](const std::weak_ptr<Core>& c) { return c.expired(); });
    live.cores.push_back(core_);
}

QtAudioEngine::~QtAudioEngine() { stop(); }

bool QtAudioEngine::endAudioThreads(Clock::Duration grace) {
    std::vector<std::shared_ptr<Core>> cores;
    {
        LiveCores& live = liveCores();
        std::lock_guard lock(live.mutex);
        for (const std::weak_ptr<Core>& weak : live.cores)
            if (auto core = weak.lock()) cores.push_back(std::move(core));
        live.cores.clear();
    }
    Clock& clock = Clock::shared();
    const Clock::Duration deadline = clock.uptime() + grace;
    bool allEnded = true;
    for (const std::shared_ptr<Core>& core : cores) {
        bool held = false;
        {
            std::unique_lock lock(core->mutex);
            // A start not yet begun does not begin, and one on its way closes its input itself.
            core->phase = Core::Phase::stopped;
            const Clock::Duration left = std::max(deadline - clock.uptime(), Clock::Duration::zero());
            held = !core->opened.wait_for(lock, left, [&] { return !core->opening; });
        }
        if (held) {
            // Still inside the audio server, so the thread cannot end: it is left as it is, for a
            // later call once the server lets go.
            allEnded = false;
            LiveCores& live = liveCores();
            std::lock_guard lock(live.mutex);
            live.cores.push_back(core);
            continue;
        }
        // What is queued runs first, the start's own close among it; this stops a running input.
        core->queue->async([c = core.get()] { c->closeAtExit(); });
        core->queue->finish();
        std::lock_guard ended(core->mutex);
    }
    return allEnded;
}

AudioFormat QtAudioEngine::inputFormat() {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->phase != Core::Phase::idle) return core_->format;
    }
    try {
        return toAudioFormat(core_->queue->sync([core = core_.get()] { return core->source->format(); }));
    } catch (const CancellationError&) {
        return {}; // the audio thread has ended
    }
}

void QtAudioEngine::installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) {
    std::lock_guard lock(core_->mutex);
    core_->bufferSize = std::max<quint32>(1, bufferSize);
    core_->tap = std::move(onBuffer);
}

void QtAudioEngine::removeTap() {
    std::lock_guard lock(core_->mutex);
    core_->tap = nullptr;
}

void QtAudioEngine::start(StartCompletion completion) {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->phase != Core::Phase::idle) {
            const QString why = core_->phase == Core::Phase::stopped
                                    ? QStringLiteral("a stopped engine does not start again")
                                    : QStringLiteral("the engine was started already");
            complete(std::move(completion), std::make_exception_ptr(AudioEngineError(why)));
            return;
        }
        core_->phase = Core::Phase::starting;
    }
    core_->queue->async([core = core_, completion = std::move(completion)]() mutable {
        bool abandoned = false;
        {
            std::lock_guard lock(core->mutex);
            abandoned = core->phase == Core::Phase::stopped;
            core->opening = !abandoned;
        }
        QString failure;
        if (!abandoned) {
            try {
                failure = core->open();
            } catch (const std::exception& e) {
                failure = QStringLiteral("it failed: ") + QString::fromUtf8(e.what()); // the outcome still comes
            }
            std::lock_guard lock(core->mutex);
            core->opening = false;
            core->opened.notify_all();
            abandoned = core->phase == Core::Phase::stopped;
            core->phase = failure.isEmpty() && !abandoned ? Core::Phase::running : Core::Phase::stopped;
        }
        if (abandoned && failure.isEmpty()) core->close();
        std::exception_ptr error;
        if (!failure.isEmpty())
            error =
                std::make_exception_ptr(AudioEngineError(QStringLiteral("the audio input did not start: ") + failure));
        else if (abandoned)
            error = std::make_exception_ptr(
                AudioEngineError(QStringLiteral("the engine stopped before its start returned")));
        complete(std::move(completion), error);
    });
}

void QtAudioEngine::stop() {
    Core::Phase was;
    {
        std::lock_guard lock(core_->mutex);
        was = core_->phase;
        if (was == Core::Phase::idle || was == Core::Phase::stopped) return;
        core_->phase = Core::Phase::stopped;
    }
    // A start on its way holds the audio thread, so nothing is being delivered; it closes the
    // input itself when it returns.
    if (was == Core::Phase::starting) return;
    try {
        core_->queue->sync([core = core_.get()] { core->close(); });
    } catch (const CancellationError&) {
        // The audio thread has ended, closing the input as it did.
    }
}

bool QtAudioEngine::isRunning() const {
    std::lock_guard lock(core_->mutex);
    return core_->phase == Core::Phase::running && !core_->failedByItself;
}

} // namespace ostrel
