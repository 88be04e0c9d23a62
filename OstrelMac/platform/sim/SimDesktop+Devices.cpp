#include "platform/sim/SimDesktop.h"

#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/SerialQueue.h"

#include <mutex>

#include <algorithm>

namespace ostrel {

namespace {

// Text recognition answers from the desktop's table; unknown images read as no text.
class SimTextRecognizer final : public TextRecognizer {
public:
    // `held` tells whether recognitions are held; `wait` blocks until they are released.
    SimTextRecognizer(std::function<QString(const QString&)> lookup, std::function<QString(const QByteArray&)> images,
                      std::function<bool()> held, std::function<void()> wait)
        : lookup_(std::move(lookup)), images_(std::move(images)), held_(std::move(held)), wait_(std::move(wait)) {}
    QCoro::Task<QString> recognizeText(QString path) override {
        auto work = [lookup = lookup_, path] { return lookup(path); };
        auto recognizing = recognize(std::move(work));
        co_return co_await std::move(recognizing);
    }
    QCoro::Task<QString> recognizeImageData(QByteArray image) override {
        auto work = [images = images_, image] { return images(image); };
        auto recognizing = recognize(std::move(work));
        co_return co_await std::move(recognizing);
    }

private:
    QCoro::Task<QString> recognize(std::function<QString()> work) {
        if (!held_()) co_return work();
        auto held = [wait = wait_, work] {
            wait();
            return work();
        };
        auto job = GlobalQueues::utility().run(std::move(held));
        co_return co_await std::move(job);
    }

    std::function<QString(const QString&)> lookup_;
    std::function<QString(const QByteArray&)> images_;
    std::function<bool()> held_;
    std::function<void()> wait_;
};

} // namespace

// An engine's state and audio thread live in a core that the desktop's feeds and a held start
// share, so an engine may be dropped on any thread while either is running: they finish with
// the core and the core goes last.
struct SimAudioCore {
    explicit SimAudioCore(SimDesktop& desktop)
        : desktop(desktop), queue(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.sim.audio"))) {}
    ~SimAudioCore() {
        // A queue cannot be destroyed from its own thread: hand it to the GUI thread then.
        if (queue->isCurrent()) {
            auto* q = queue.release();
            if (auto main = Executor::main()) main->post([q] { delete q; });
        }
    }

    // With the desktop's mutex held: starts capture now, or says why not.
    std::exception_ptr startLocked();

    SimDesktop& desktop;
    std::unique_ptr<SerialQueue> queue;
    // Guarded by the desktop's mutex.
    std::function<void(const AudioBuffer&)> tap;
    AudioFormat format;
    quint32 bufferSize = AudioEngine::defaultBufferSize;
    bool starting = false; // a held start waits on the audio thread
    bool running = false;
    bool stopped = false;

    // With the desktop's mutex held: queues the buffers for a running core's tap.
    static void feedLocked(const std::shared_ptr<SimAudioCore>& core, const std::vector<std::vector<float>>& channels);
};

namespace {

std::exception_ptr startFailure(const char* why) {
    return std::make_exception_ptr(AudioEngineError(QString::fromLatin1(why)));
}

// The outcome of a start, on the GUI thread as the real engine gives it.
void finishStart(AudioEngine::StartCompletion completion, std::exception_ptr failure) {
    if (!completion) return;
    if (auto main = Executor::main())
        main->post([completion = std::move(completion), failure] { completion(failure); });
}

} // namespace

std::exception_ptr SimAudioCore::startLocked() {
    if (stopped) return startFailure("the engine stopped before its start returned");
    if (desktop.audioStartFails_ || !desktop.inputDevice_ || !desktop.inputFormat_.isUsable())
        return startFailure("the input device did not start");
    running = true;
    desktop.log(QStringLiteral("audio start"));
    return nullptr;
}

class SimAudioEngine final : public AudioEngine {
public:
    explicit SimAudioEngine(SimDesktop& desktop) : core_(std::make_shared<SimAudioCore>(desktop)) {
        std::lock_guard lock(desktop.mutex_);
        std::erase_if(desktop.engines_, [](const auto& w) { return w.expired(); });
        desktop.engines_.push_back(core_);
    }
    ~SimAudioEngine() override {
        // Let go at the process's end too (a warm-up's timer holds one), when the delivery queue
        // refuses the wait: nothing is delivered then anyway.
        try {
            stop();
        } catch (...) {
        }
    }

    AudioFormat inputFormat() override {
        std::lock_guard lock(core_->desktop.mutex_);
        return core_->desktop.inputDevice_ ? core_->desktop.inputFormat_ : AudioFormat{};
    }
    void installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) override {
        std::lock_guard lock(core_->desktop.mutex_);
        core_->bufferSize = std::max<quint32>(1, bufferSize);
        core_->tap = std::move(onBuffer);
        core_->format = core_->desktop.inputDevice_ ? core_->desktop.inputFormat_ : AudioFormat{};
    }
    void removeTap() override {
        std::lock_guard lock(core_->desktop.mutex_);
        core_->tap = nullptr;
    }
    void start(StartCompletion completion) override {
        SimDesktop& desktop = core_->desktop;
        std::lock_guard lock(desktop.mutex_);
        if (core_->stopped)
            return finishStart(std::move(completion), startFailure("a stopped engine does not start again"));
        if (core_->starting || core_->running)
            return finishStart(std::move(completion), startFailure("the engine was started already"));
        if (!desktop.audioStartsHeld_) return finishStart(std::move(completion), core_->startLocked());
        core_->starting = true;
        core_->queue->async([core = core_, completion = std::move(completion)]() mutable {
            std::exception_ptr outcome;
            {
                std::unique_lock lock(core->desktop.mutex_);
                core->desktop.audioStartReleased_.wait(lock, [&] { return !core->desktop.audioStartsHeld_; });
                core->starting = false;
                outcome = core->startLocked();
            }
            finishStart(std::move(completion), outcome);
        });
    }
    void stop() override {
        {
            std::lock_guard lock(core_->desktop.mutex_);
            if (core_->starting) {
                core_->stopped = true; // the held start ends with nothing started
                return;
            }
            if (!core_->running) return;
            core_->running = false;
            core_->stopped = true;
            core_->desktop.log(QStringLiteral("audio stop"));
        }
        // No buffer is being delivered after this (unless stop comes from the tap itself).
        if (!core_->queue->isCurrent()) core_->queue->sync([] {});
    }
    bool isRunning() const override {
        std::lock_guard lock(core_->desktop.mutex_);
        return core_->running;
    }

private:
    std::shared_ptr<SimAudioCore> core_;
};

void SimAudioCore::feedLocked(const std::shared_ptr<SimAudioCore>& core,
                              const std::vector<std::vector<float>>& channels) {
    if (!core->running || !core->tap || channels.empty()) return;
    const qint64 frames = qint64(channels.front().size());
    std::vector<AudioBuffer> buffers;
    for (qint64 start = 0; start < frames; start += core->bufferSize) {
        AudioBuffer b;
        b.format = core->format;
        b.frameLength = std::min<qint64>(core->bufferSize, frames - start);
        for (const auto& c : channels) b.channels.emplace_back(c.begin() + start, c.begin() + start + b.frameLength);
        buffers.push_back(std::move(b));
    }
    core->queue->async([weak = std::weak_ptr<SimAudioCore>(core), buffers] {
        for (const AudioBuffer& b : buffers) {
            std::function<void(const AudioBuffer&)> tap;
            if (auto c = weak.lock()) {
                std::lock_guard lock(c->desktop.mutex_);
                if (!c->running) return;
                tap = c->tap;
            } else {
                return;
            }
            if (tap) tap(b);
        }
    });
}

SimDevices::SimDevices(SimDesktop& desktop) : desktop_(desktop) {
    setTextRecognizer(std::make_shared<SimTextRecognizer>(
        [&desktop](const QString& path) {
            std::lock_guard lock(desktop.mutex_);
            desktop.log(QStringLiteral("recognize %1").arg(path));
            return desktop.recognized_.value(path);
        },
        [&desktop](const QByteArray& image) {
            // Images given by their bytes show no text here.
            std::lock_guard lock(desktop.mutex_);
            desktop.log(QStringLiteral("recognize %1 bytes").arg(image.size()));
            return QString();
        },
        [&desktop] {
            std::lock_guard lock(desktop.mutex_);
            return desktop.recognitionsHeld_;
        },
        [&desktop] {
            std::unique_lock lock(desktop.mutex_);
            ++desktop.heldRecognitions_;
            // Bounded, so that a test whose GUI thread waits on a held recognition ends with its failure.
            desktop.recognitionReleased_.wait_for(lock, std::chrono::seconds(60),
                                                  [&] { return !desktop.recognitionsHeld_; });
            --desktop.heldRecognitions_;
        }));
}

AuthorizationStatus SimDevices::microphoneAuthorization() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.microphone_;
}

void SimDevices::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    bool granted = false;
    {
        std::lock_guard lock(desktop_.mutex_);
        if (desktop_.microphone_ == AuthorizationStatus::notDetermined)
            desktop_.microphone_ =
                desktop_.microphoneRequestAnswer_ ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        granted = desktop_.microphone_ == AuthorizationStatus::authorized;
        desktop_.log(
            QStringLiteral("microphone request %1").arg(granted ? QLatin1String("granted") : QLatin1String("denied")));
    }
    if (auto main = Executor::main())
        main->post([completion = std::move(completion), granted] { completion(granted); });
}

bool SimDevices::screenRecordingAllowed() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.screenRecording_;
}

bool SimDevices::requestScreenRecording() {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.log(QStringLiteral("screen recording requested"));
    return desktop_.screenRecording_;
}

std::optional<QString> SimDevices::defaultInputDeviceName() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.inputDevice_;
}

std::unique_ptr<AudioEngine> SimDevices::makeAudioEngine() { return std::make_unique<SimAudioEngine>(desktop_); }

std::optional<QString> SimDevices::speechModelPath() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.speechModelPath_;
}

void SimDesktop::setMicrophoneAuthorization(AuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    microphone_ = status;
}

void SimDesktop::setMicrophoneRequestAnswer(bool grant) {
    std::lock_guard lock(mutex_);
    microphoneRequestAnswer_ = grant;
}

void SimDesktop::setScreenRecordingAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    screenRecording_ = allowed;
}

void SimDesktop::setDefaultInputDevice(const std::optional<QString>& name, AudioFormat format) {
    {
        std::lock_guard lock(mutex_);
        inputDevice_ = name;
        inputFormat_ = format;
        log(QStringLiteral("input device %1").arg(name.value_or(QStringLiteral("none"))));
    }
    emit devices_->defaultInputDeviceChanged();
}

void SimDesktop::setAudioStartFails(bool fails) {
    std::lock_guard lock(mutex_);
    audioStartFails_ = fails;
}

void SimDesktop::holdAudioStarts(bool held) {
    std::vector<std::shared_ptr<SimAudioCore>> waiting;
    {
        std::lock_guard lock(mutex_);
        audioStartsHeld_ = held;
        if (held) return;
        for (const auto& weak : engines_)
            if (auto core = weak.lock(); core && core->starting) waiting.push_back(core);
    }
    audioStartReleased_.notify_all();
    for (const auto& core : waiting) core->queue->sync([] {});
}

namespace {

// How many engines still alive have `flag` set; the desktop's mutex is held.
int countEngines(const std::vector<std::weak_ptr<SimAudioCore>>& engines, bool SimAudioCore::*flag) {
    int n = 0;
    for (const auto& weak : engines)
        if (auto core = weak.lock(); core && (*core).*flag) ++n;
    return n;
}

} // namespace

int SimDesktop::heldAudioStartCount() const {
    std::lock_guard lock(mutex_);
    return countEngines(engines_, &SimAudioCore::starting);
}

void SimDesktop::feedAudio(const std::vector<std::vector<float>>& channels) {
    std::vector<std::shared_ptr<SimAudioCore>> cores;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : engines_)
            if (auto core = weak.lock(); core && core->running) {
                SimAudioCore::feedLocked(core, channels);
                cores.push_back(core);
            }
    }
    for (const auto& core : cores)
        if (!core->queue->isCurrent()) core->queue->sync([] {});
}

int SimDesktop::runningAudioEngineCount() const {
    std::lock_guard lock(mutex_);
    return countEngines(engines_, &SimAudioCore::running);
}

void SimDesktop::setRecognizedText(const QString& imagePath, const QString& text) {
    std::lock_guard lock(mutex_);
    recognized_.insert(imagePath, text);
}

void SimDesktop::holdRecognitions(bool held) {
    {
        std::lock_guard lock(mutex_);
        recognitionsHeld_ = held;
    }
    if (!held) recognitionReleased_.notify_all();
}

int SimDesktop::heldRecognitionCount() const {
    std::lock_guard lock(mutex_);
    return heldRecognitions_;
}

void SimDesktop::setSpeechModelPath(const std::optional<QString>& path) {
    std::lock_guard lock(mutex_);
    speechModelPath_ = path;
}

} // namespace ostrel
