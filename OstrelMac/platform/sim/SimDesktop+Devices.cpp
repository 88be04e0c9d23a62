#include "platform/sim/SimDesktop.h"

#include "runtime/Executor.h"
#include "runtime/SerialQueue.h"

#include <QMutexLocker>

#include <algorithm>

namespace ostrel {

namespace {

// Text recognition answers from the desktop's table; unknown images read as no text.
class SimTextRecognizer final : public TextRecognizer {
public:
    explicit SimTextRecognizer(std::function<QString(const QString&)> lookup) : lookup_(std::move(lookup)) {}
    QCoro::Task<QString> recognizeText(QString path) override { co_return lookup_(path); }

private:
    std::function<QString(const QString&)> lookup_;
};

} // namespace

// An engine's audio thread is a serial queue; feedAudio() hands buffers to it.
class SimAudioEngine final : public AudioEngine {
public:
    explicit SimAudioEngine(SimDesktop& desktop) : desktop_(desktop), queue_(QStringLiteral("com.ostrel.sim.audio")) {
        QMutexLocker lock(&desktop_.mutex_);
        desktop_.engines_.push_back(this);
    }
    ~SimAudioEngine() override {
        {
            QMutexLocker lock(&desktop_.mutex_);
            std::erase(desktop_.engines_, this);
        }
        stop();
    }

    AudioFormat inputFormat() override {
        QMutexLocker lock(&desktop_.mutex_);
        return desktop_.inputDevice_ ? desktop_.inputFormat_ : AudioFormat{};
    }
    void installTap(quint32 bufferSize, std::function<void(const AudioBuffer&)> onBuffer) override {
        QMutexLocker lock(&desktop_.mutex_);
        bufferSize_ = std::max<quint32>(1, bufferSize);
        tap_ = std::move(onBuffer);
        format_ = desktop_.inputDevice_ ? desktop_.inputFormat_ : AudioFormat{};
    }
    void removeTap() override {
        QMutexLocker lock(&desktop_.mutex_);
        tap_ = nullptr;
    }
    void start() override {
        QMutexLocker lock(&desktop_.mutex_);
        if (stopped_) throw AudioEngineError(QStringLiteral("a stopped engine does not start again"));
        if (desktop_.audioStartFails_ || !desktop_.inputDevice_)
            throw AudioEngineError(QStringLiteral("the input device did not start"));
        running_ = true;
        desktop_.log(QStringLiteral("audio start"));
    }
    void stop() override {
        {
            QMutexLocker lock(&desktop_.mutex_);
            if (!running_) return;
            running_ = false;
            stopped_ = true;
            desktop_.log(QStringLiteral("audio stop"));
        }
        if (!queue_.isCurrent()) queue_.sync([] {}); // no buffer is being delivered after this
    }
    bool isRunning() const override {
        QMutexLocker lock(&desktop_.mutex_);
        return running_;
    }

    // With the desktop's mutex held: the buffers this engine's tap takes, or none.
    void feedLocked(const std::vector<std::vector<float>>& channels) {
        if (!running_ || !tap_ || channels.empty()) return;
        const qint64 frames = qint64(channels.front().size());
        auto tap = tap_;
        const AudioFormat format = format_;
        const quint32 size = bufferSize_;
        std::vector<AudioBuffer> buffers;
        for (qint64 start = 0; start < frames; start += size) {
            AudioBuffer b;
            b.format = format;
            b.frameLength = std::min<qint64>(size, frames - start);
            for (const auto& c : channels) b.channels.emplace_back(c.begin() + start, c.begin() + start + b.frameLength);
            buffers.push_back(std::move(b));
        }
        queue_.executor()->post([this, tap, buffers] {
            for (const AudioBuffer& b : buffers) {
                {
                    QMutexLocker lock(&desktop_.mutex_);
                    if (!running_) return;
                }
                tap(b);
            }
        });
    }
    void waitForFeeds() {
        if (!queue_.isCurrent()) queue_.sync([] {});
    }

private:
    SimDesktop& desktop_;
    SerialQueue queue_;
    std::function<void(const AudioBuffer&)> tap_;
    AudioFormat format_;
    quint32 bufferSize_ = AudioEngine::defaultBufferSize;
    bool running_ = false;
    bool stopped_ = false;
};

SimDevices::SimDevices(SimDesktop& desktop) : desktop_(desktop) {
    setTextRecognizer(std::make_shared<SimTextRecognizer>([&desktop](const QString& path) {
        QMutexLocker lock(&desktop.mutex_);
        desktop.log(QStringLiteral("recognize %1").arg(path));
        return desktop.recognized_.value(path);
    }));
}

AuthorizationStatus SimDevices::microphoneAuthorization() const {
    QMutexLocker lock(&desktop_.mutex_);
    return desktop_.microphone_;
}

void SimDevices::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    bool granted = false;
    {
        QMutexLocker lock(&desktop_.mutex_);
        if (desktop_.microphone_ == AuthorizationStatus::notDetermined)
            desktop_.microphone_ =
                desktop_.microphoneRequestAnswer_ ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        granted = desktop_.microphone_ == AuthorizationStatus::authorized;
        desktop_.log(QStringLiteral("microphone request %1").arg(granted ? "granted" : "denied"));
    }
    if (auto main = Executor::main()) main->post([completion = std::move(completion), granted] { completion(granted); });
}

bool SimDevices::screenRecordingAllowed() const {
    QMutexLocker lock(&desktop_.mutex_);
    return desktop_.screenRecording_;
}

bool SimDevices::requestScreenRecording() {
    QMutexLocker lock(&desktop_.mutex_);
    desktop_.log(QStringLiteral("screen recording requested"));
    return desktop_.screenRecording_;
}

std::optional<QString> SimDevices::defaultInputDeviceName() const {
    QMutexLocker lock(&desktop_.mutex_);
    return desktop_.inputDevice_;
}

std::unique_ptr<AudioEngine> SimDevices::makeAudioEngine() { return std::make_unique<SimAudioEngine>(desktop_); }

std::optional<QString> SimDevices::speechModelPath() const {
    QMutexLocker lock(&desktop_.mutex_);
    return desktop_.speechModelPath_;
}

void SimDesktop::setMicrophoneAuthorization(AuthorizationStatus status) {
    QMutexLocker lock(&mutex_);
    microphone_ = status;
}

void SimDesktop::setMicrophoneRequestAnswer(bool grant) {
    QMutexLocker lock(&mutex_);
    microphoneRequestAnswer_ = grant;
}

void SimDesktop::setScreenRecordingAllowed(bool allowed) {
    QMutexLocker lock(&mutex_);
    screenRecording_ = allowed;
}

void SimDesktop::setDefaultInputDevice(const std::optional<QString>& name, AudioFormat format) {
    {
        QMutexLocker lock(&mutex_);
        inputDevice_ = name;
        inputFormat_ = format;
        log(QStringLiteral("input device %1").arg(name.value_or(QStringLiteral("none"))));
    }
    emit devices_->defaultInputDeviceChanged();
}

void SimDesktop::setAudioStartFails(bool fails) {
    QMutexLocker lock(&mutex_);
    audioStartFails_ = fails;
}

void SimDesktop::feedAudio(const std::vector<std::vector<float>>& channels) {
    std::vector<SimAudioEngine*> engines;
    {
        QMutexLocker lock(&mutex_);
        engines = engines_;
        for (SimAudioEngine* e : engines) e->feedLocked(channels);
    }
    for (SimAudioEngine* e : engines) e->waitForFeeds();
}

int SimDesktop::runningAudioEngineCount() const {
    QMutexLocker lock(&mutex_);
    return int(std::count_if(engines_.begin(), engines_.end(), [](SimAudioEngine* e) { return e->isRunning(); }));
}

void SimDesktop::setRecognizedText(const QString& imagePath, const QString& text) {
    QMutexLocker lock(&mutex_);
    recognized_.insert(imagePath, text);
}

void SimDesktop::setSpeechModelPath(const std::optional<QString>& path) {
    QMutexLocker lock(&mutex_);
    speechModelPath_ = path;
}

} // namespace ostrel
