#include "recording/SileroVADDetector.h"

#include "recording/SpeechModelFixedShapes.h"
#include "recording/SpeechRuntimeEnvironment.h"
#include "recording/TranscriptionWAV.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace ostrel {

namespace {

constexpr size_t kStateSize = 256;
constexpr std::array<int64_t, 3> kStateShape{2, 1, 128};
constexpr std::array<const char*, 3> kInputNames{"input", "sr", "state"};
constexpr std::array<const char*, 2> kOutputNames{"output", "stateN"};

// Turns a runtime status into an exception, releasing it.
void check(const OrtApi* api, OrtStatus* status) {
    if (!status) return;
    const QString message = QString::fromUtf8(api->GetErrorMessage(status));
    api->ReleaseStatus(status);
    throw SileroVADDetector::VADError(SileroVADDetector::VADError::Kind::runtime, message);
}

// Owns one OrtValue.
struct Value {
    const OrtApi* api = nullptr;
    OrtValue* value = nullptr;
    Value() = default;
    explicit Value(const OrtApi* a) : api(a) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() {
        if (value) api->ReleaseValue(value);
    }
};

template <typename T>
void makeTensor(const OrtApi* api, const OrtMemoryInfo* memory, T* data, size_t count, std::span<const int64_t> shape,
                ONNXTensorElementDataType type, Value& out) {
    check(api, api->CreateTensorWithDataAsOrtValue(memory, data, count * sizeof(T), shape.data(), shape.size(), type,
                                                   &out.value));
}

// The float data of an output tensor and its element count.
std::span<const float> floatData(const OrtApi* api, OrtValue* value) {
    if (!value)
        throw SileroVADDetector::VADError(SileroVADDetector::VADError::Kind::runtime,
                                          QStringLiteral("missing model output"));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    check(api, api->GetTensorTypeAndShape(value, &info));
    size_t count = 0;
    OrtStatus* status = api->GetTensorShapeElementCount(info, &count);
    api->ReleaseTensorTypeAndShapeInfo(info);
    check(api, status);
    void* data = nullptr;
    check(api, api->GetTensorMutableData(value, &data));
    return {static_cast<const float*>(data), count};
}

} // namespace

SileroVADDetector::VADError SileroVADDetector::VADError::sessionNotInitialized() {
    return VADError(Kind::sessionNotInitialized, QStringLiteral("sessionNotInitialized"));
}

namespace {
std::shared_ptr<SileroVADDetector> makeDetector() {
    return std::make_shared<SileroVADDetector>(Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx")));
}
} // namespace

SileroVADDetector& SileroVADDetector::shared() {
    // One being made elsewhere is waited for rather than loaded a second time.
    if (!isMade()) warmUp();
    return ServiceRegistry::instance().resolve<SileroVADDetector>(makeDetector);
}

void SileroVADDetector::warmUp() {
    // One make at a time: a second caller waits for the first rather than loading it again.
    static std::mutex making;
    std::lock_guard lock(making);
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (registry.get<SileroVADDetector>()) return;
    registry.installIfAbsent(makeDetector());
}

bool SileroVADDetector::isMade() { return ServiceRegistry::instance().get<SileroVADDetector>() != nullptr; }

void SileroVADDetector::prepare() {
    if (isMade()) return;
    GlobalQueues::userInitiated().async([] {
        try {
            warmUp();
        } catch (...) {
            logFailure("speech detector warm-up");
        }
    });
}

QCoro::Task<void> SileroVADDetector::whenMade() {
    if (isMade()) co_return;
    auto made = runOn(GlobalQueues::userInitiated().executor(), [] { warmUp(); });
    co_await std::move(made);
}

SileroVADDetector::SileroVADDetector(const std::optional<QString>& modelPath) {
    if (!modelPath) return;
    const OrtApiBase* base = OrtGetApiBase();
    api_ = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api_) return;
    // Load failures leave the detector without a session; callers see "no speech".
    env_ = makeSpeechRuntimeEnvironment(*api_, "ostrel");
    if (!env_) return;
    if (OrtStatus* status = api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &cpuMemory_)) {
        api_->ReleaseStatus(status);
        cpuMemory_ = nullptr;
        return;
    }
    OrtSessionOptions* options = sessionOptions();
    if (!options) return;
    const QByteArray path = modelPath->toUtf8();
    if (OrtStatus* status = api_->CreateSession(env_, path.constData(), options, &session_)) {
        api_->ReleaseStatus(status);
        session_ = nullptr;
    }
    if (session_) loadReleaseCheckSession(*modelPath, options);
    api_->ReleaseSessionOptions(options);
}

OrtSessionOptions* SileroVADDetector::sessionOptions() const {
    OrtSessionOptions* options = nullptr;
    if (OrtStatus* status = api_->CreateSessionOptions(&options)) {
        api_->ReleaseStatus(status);
        return nullptr;
    }
    OrtStatus* status = api_->SetIntraOpNumThreads(options, 1);
    if (!status) status = api_->SetInterOpNumThreads(options, 1);
    if (!status) status = api_->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL);
    if (status) {
        api_->ReleaseStatus(status);
        api_->ReleaseSessionOptions(options);
        return nullptr;
    }
    return options;
}

void SileroVADDetector::loadReleaseCheckSession(const QString& modelPath, const OrtSessionOptions* options) {
    // Optional: without it the release check runs on the general session.
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray model = file.readAll();
    if (OrtSession* session = agreeingSession(singleFrameSileroModel(model, sampleRate, windowSize), options)) {
        releaseSession_ = session;
        releaseCheckModel_ = ReleaseCheckModel::singleFrame;
    } else if ((session = agreeingSession(specializeSileroModel(model, sampleRate, windowSize), options))) {
        releaseSession_ = session;
        releaseCheckModel_ = ReleaseCheckModel::fixedShapes;
    }
}

SileroVADDetector::~SileroVADDetector() {
    if (!api_) return;
    if (releaseSession_) api_->ReleaseSession(releaseSession_);
    if (session_) api_->ReleaseSession(session_);
    if (cpuMemory_) api_->ReleaseMemoryInfo(cpuMemory_);
    if (env_) api_->ReleaseEnv(env_);
}

SileroVADDetector::Inference SileroVADDetector::infer(std::span<const float> window,
                                                      std::span<const float> state) const {
    if (!session_) throw VADError::sessionNotInitialized();
    // The runtime only reads input tensors; they wrap the caller's data without a copy.
    const std::array<int64_t, 2> inputShape{1, static_cast<int64_t>(window.size())};
    const std::array<int64_t, 1> srShape{1};
    int64_t sr = sampleRate;
    Value input(api_), rate(api_), stateIn(api_);
    makeTensor(api_, cpuMemory_, const_cast<float*>(window.data()), window.size(), inputShape,
               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, input);
    makeTensor(api_, cpuMemory_, &sr, 1, srShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, rate);
    makeTensor(api_, cpuMemory_, const_cast<float*>(state.data()), state.size(), kStateShape,
               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, stateIn);
    const std::array<const OrtValue*, 3> inputs{input.value, rate.value, stateIn.value};
    Value probability(api_), stateOut(api_);
    std::array<OrtValue*, 2> outputs{nullptr, nullptr};
    OrtStatus* status = api_->Run(session_, nullptr, kInputNames.data(), inputs.data(), inputs.size(),
                                  kOutputNames.data(), outputs.size(), outputs.data());
    probability.value = outputs[0];
    stateOut.value = outputs[1];
    check(api_, status);

    Inference result;
    const std::span<const float> p = floatData(api_, probability.value);
    result.probability = p.empty() ? 0.0f : p[0];
    const std::span<const float> next = floatData(api_, stateOut.value);
    // A short state would be padded with garbage; the caller sees the size and treats it as a failure.
    result.state.assign(next.begin(), next.begin() + std::min(next.size(), state.size()));
    return result;
}

// The release check's model loop: tensors over buffers of its own, made once per scan, and the
// state carried by swapping the two state tensors rather than copying it. It runs on the session
// fixed to the release check's window when there is one (that session has no "sr" input).
class SileroVADDetector::WindowRunner {
public:
    WindowRunner(const SileroVADDetector& detector, size_t windowSize)
        : WindowRunner(detector,
                       detector.releaseSession_ && windowSize == size_t(detector.windowSize) ? detector.releaseSession_
                                                                                             : detector.session_,
                       windowSize) {}

    WindowRunner(const SileroVADDetector& detector, OrtSession* session, size_t windowSize)
        : api_(detector.api_), session_(session), window_(windowSize, 0.0f), input_(api_), rate_(api_),
          probability_(api_) {
        const bool bindsRate = session_ == detector.session_;
        const std::array<int64_t, 2> inputShape{1, static_cast<int64_t>(windowSize)};
        const std::array<int64_t, 1> srShape{1};
        const std::array<int64_t, 2> probabilityShape{1, 1};
        sr_ = detector.sampleRate;
        const OrtMemoryInfo* memory = detector.cpuMemory_;
        makeTensor(api_, memory, window_.data(), window_.size(), inputShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                   input_);
        makeTensor(api_, memory, &sr_, 1, srShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, rate_);
        makeTensor(api_, memory, &probabilityData_, 1, probabilityShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                   probability_);
        for (size_t i = 0; i < 2; ++i) {
            states_[i].api = api_;
            makeTensor(api_, memory, stateData_[i].data(), kStateSize, kStateShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                       states_[i]);
        }
        // One binding per direction of the state, so a window only runs: nothing is bound,
        // allocated or looked up per window.
        for (size_t i = 0; i < 2; ++i) {
            check(api_, api_->CreateIoBinding(session_, &bindings_[i]));
            check(api_, api_->BindInput(bindings_[i], kInputNames[0], input_.value));
            if (bindsRate) check(api_, api_->BindInput(bindings_[i], kInputNames[1], rate_.value));
            check(api_, api_->BindInput(bindings_[i], kInputNames[2], states_[i].value));
            check(api_, api_->BindOutput(bindings_[i], kOutputNames[0], probability_.value));
            check(api_, api_->BindOutput(bindings_[i], kOutputNames[1], states_[1 - i].value));
        }
    }

    ~WindowRunner() {
        for (OrtIoBinding* binding : bindings_) {
            if (binding) api_->ReleaseIoBinding(binding);
        }
    }
    WindowRunner(const WindowRunner&) = delete;
    WindowRunner& operator=(const WindowRunner&) = delete;

    // The probability of one window, or nullopt when the run failed (the state is then kept).
    std::optional<float> run(std::span<const float> samples) {
        std::memcpy(window_.data(), samples.data(), window_.size() * sizeof(float));
        if (OrtStatus* status = api_->RunWithBinding(session_, nullptr, bindings_[current_])) {
            api_->ReleaseStatus(status);
            return std::nullopt;
        }
        current_ = 1 - current_;
        return probabilityData_;
    }

    // The state the next window starts from.
    std::span<const float> state() const { return stateData_[current_]; }

private:
    const OrtApi* api_;
    OrtSession* session_;
    std::vector<float> window_;
    int64_t sr_ = 0;
    float probabilityData_ = 0;
    std::array<std::array<float, kStateSize>, 2> stateData_{};
    Value input_, rate_, probability_;
    std::array<Value, 2> states_;
    std::array<OrtIoBinding*, 2> bindings_{nullptr, nullptr};
    size_t current_ = 0;
};

OrtSession* SileroVADDetector::agreeingSession(const std::optional<QByteArray>& copy,
                                               const OrtSessionOptions* options) const {
    if (!copy || !session_) return nullptr;
    OrtSession* candidate = nullptr;
    if (OrtStatus* status =
            api_->CreateSessionFromArray(env_, copy->constData(), size_t(copy->size()), options, &candidate)) {
        api_->ReleaseStatus(status);
        return nullptr;
    }
    // A tone sweeping over noise, window after window with the state carried: the copy must
    // give the model's probabilities and its state to within float rounding.
    constexpr size_t windows = 24;
    constexpr float tolerance = 1e-4f;
    const size_t size = size_t(windowSize);
    std::vector<float> signal(windows * size);
    quint32 seed = 12345;
    double phase = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        phase += 2 * std::numbers::pi * (150.0 + 2500.0 * double(i) / double(signal.size())) / double(sampleRate);
        signal[i] = float(0.3 * std::sin(phase) * (i / size % 3 == 0 ? 0.1 : 1.0) +
                          0.02 * (double(seed >> 8) / double(1 << 24) - 0.5));
    }
    bool agrees = true;
    try {
        WindowRunner runner(*this, candidate, size);
        std::vector<float> state(kStateSize, 0.0f);
        for (size_t w = 0; w < windows && agrees; ++w) {
            const std::span<const float> window(signal.data() + w * size, size);
            const Inference expected = infer(window, state);
            const std::optional<float> probability = runner.run(window);
            state = expected.state;
            agrees =
                probability && std::abs(*probability - expected.probability) <= tolerance && state.size() == kStateSize;
            for (size_t i = 0; agrees && i < kStateSize; ++i)
                agrees = std::abs(runner.state()[i] - state[i]) <= tolerance;
        }
    } catch (const VADError&) {
        agrees = false;
    }
    if (!agrees) {
        api_->ReleaseSession(candidate);
        return nullptr;
    }
    return candidate;
}

bool SileroVADDetector::agreesWithModel(const QByteArray& copy) const {
    if (!session_) return false;
    OrtSessionOptions* options = sessionOptions();
    if (!options) return false;
    OrtSession* session = agreeingSession(copy, options);
    api_->ReleaseSessionOptions(options);
    if (!session) return false;
    api_->ReleaseSession(session);
    return true;
}

std::vector<float> SileroVADDetector::monoSamples(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers) {
    return transcriptionSamples(buffers);
}

SileroVADDetector::SpeechScan
SileroVADDetector::scanWindows(std::span<const float> samples, qint64 windowSize, float threshold,
                               const std::function<std::optional<float>(std::span<const float> window)>& step) {
    SpeechScan scan;
    if (windowSize <= 0 || samples.size() < static_cast<size_t>(windowSize)) return scan;
    const size_t size = static_cast<size_t>(windowSize);
    const size_t windows = samples.size() / size;
    size_t speechWindows = 0;
    qint64 run = 0;
    for (size_t i = 0; i < windows; ++i) {
        const std::optional<float> probability = step(samples.subspan(i * size, size));
        if (probability && *probability >= threshold) { // NaN compares false
            ++speechWindows;
            ++run;
            scan.longestRun = std::max(scan.longestRun, run);
        } else {
            run = 0;
        }
    }
    scan.ratio = static_cast<float>(speechWindows) / static_cast<float>(windows);
    return scan;
}

SileroVADDetector::SpeechScan SileroVADDetector::speechRatio(std::span<const float> samples) const {
    if (!session_ || samples.size() < static_cast<size_t>(windowSize)) return {};
    std::optional<WindowRunner> runner;
    try {
        runner.emplace(*this, static_cast<size_t>(windowSize));
    } catch (const VADError&) {
        return {};
    }
    return scanWindows(samples, windowSize, speechThreshold,
                       [&](std::span<const float> window) { return runner->run(window); });
}

bool SileroVADDetector::verdict(const SpeechScan& scan) const {
    return scan.ratio >= minSpeechRatio || scan.longestRun >= minConsecutiveSpeechWindows;
}

bool SileroVADDetector::containsSpeech(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers,
                                       float maxRMS) const {
    if (!session_ || buffers.empty()) return false;
    const float level = std::min(maxRMS * 8.0f, 1.0f);
    if (level < minRMSThreshold) // a NaN level passes on to the model
        return false;
    const std::vector<float> samples = monoSamples(buffers);
    if (samples.size() < static_cast<size_t>(windowSize)) return false;
    return verdict(speechRatio(samples));
}

} // namespace ostrel
