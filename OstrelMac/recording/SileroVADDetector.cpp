#include "recording/SileroVADDetector.h"

#include "recording/SpeechModelFixedShapes.h"
#include "recording/SpeechRuntimeEnvironment.h"
#include "recording/TranscriptionWAV.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/CodePages.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/HeapTrim.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// Turns under way (a press's prepare() until its recording ends) keep every detector's sessions;
// the idle time counts from the last of them to end too.
std::atomic<int> turnsHolding{0};
std::atomic<Clock::Duration::rep> lastHoldEnd{0};

} // namespace

// The runtime's environment and the memory description the tensors use: kept for the detector's
// life, as the environment's registrations stay in the process anyway.
struct SileroVADDetector::Runtime {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtMemoryInfo* cpuMemory = nullptr;
    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() {
        if (cpuMemory) api->ReleaseMemoryInfo(cpuMemory);
        if (env) api->ReleaseEnv(env);
    }
};

// The model's sessions, held by each run for its length: an idle end only drops the detector's
// hold, and the last run to return ends them.
struct SileroVADDetector::Sessions {
    std::shared_ptr<Runtime> runtime;
    OrtSession* general = nullptr;
    OrtSession* releaseCheck = nullptr; // null when no copy could be made that agrees
    ReleaseCheckModel model = ReleaseCheckModel::general;
    explicit Sessions(std::shared_ptr<Runtime> r) : runtime(std::move(r)) {}
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;
    ~Sessions() {
        if (releaseCheck) runtime->api->ReleaseSession(releaseCheck);
        if (general) runtime->api->ReleaseSession(general);
    }
};

struct SileroVADDetector::Keeper {
    std::mutex mutex;
    std::shared_ptr<const Sessions> sessions;
    Clock::Duration lastUse{};
    bool watching = false;
    std::mutex making; // one make at a time

    // From `after` on, ends the sessions once nothing has used them for kIdleKeep and no turn
    // holds them; a use meanwhile moves the end on.
    static void watch(const std::weak_ptr<Keeper>& weak, Clock::Duration after) {
        Clock::shared().after(after, nullptr, [weak] {
            GlobalQueues::utility().async([weak] {
                const auto keeper = weak.lock();
                if (!keeper) return;
                std::shared_ptr<const Sessions> ending;
                Clock::Duration wait = kIdleKeep;
                {
                    std::lock_guard lock(keeper->mutex);
                    const Clock::Duration since =
                        std::max(keeper->lastUse, Clock::Duration(lastHoldEnd.load(std::memory_order_acquire)));
                    const Clock::Duration idle = Clock::shared().uptime() - since;
                    if (turnsHolding.load(std::memory_order_acquire) > 0) {
                        wait = kIdleKeep;
                    } else if (idle < kIdleKeep) {
                        wait = kIdleKeep - idle;
                    } else {
                        ending.swap(keeper->sessions);
                        keeper->watching = false;
                    }
                }
                if (!ending) {
                    watch(weak, wait);
                    return;
                }
                ending.reset();
                trimHeap();
                // The runtime's code, most of it touched only to make the sessions, waits in
                // the page cache for the next make.
                releaseCodePages(reinterpret_cast<const void*>(&OrtGetApiBase));
            });
        });
    }
};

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
    if (SileroVADDetector* made = registry.get<SileroVADDetector>()) {
        made->sessions(); // made again if they ended for idleness
        return;
    }
    registry.installIfAbsent(makeDetector());
}

bool SileroVADDetector::isMade() {
    const SileroVADDetector* made = ServiceRegistry::instance().get<SileroVADDetector>();
    return made && (!made->loaded_ || made->sessionsAreMade());
}

std::shared_ptr<void> SileroVADDetector::prepare() {
    turnsHolding.fetch_add(1, std::memory_order_acq_rel);
    std::shared_ptr<void> hold(nullptr, [](void*) {
        lastHoldEnd.store(Clock::shared().uptime().count(), std::memory_order_release);
        turnsHolding.fetch_sub(1, std::memory_order_acq_rel);
    });
    if (isMade()) return hold;
    GlobalQueues::userInitiated().async([] {
        try {
            warmUp();
        } catch (...) {
            logFailure("speech detector warm-up");
        }
    });
    return hold;
}

QCoro::Task<void> SileroVADDetector::whenMade() {
    if (isMade()) co_return;
    auto made = runOn(GlobalQueues::userInitiated().executor(), [] { warmUp(); });
    co_await std::move(made);
}

SileroVADDetector::SileroVADDetector(const std::optional<QString>& modelPath)
    : modelPath_(modelPath), keeper_(std::make_shared<Keeper>()) {
    if (!modelPath) return;
    const OrtApiBase* base = OrtGetApiBase();
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) return;
    // Load failures leave the detector without a session; callers see "no speech".
    auto runtime = std::make_shared<Runtime>();
    runtime->api = api;
    runtime->env = makeSpeechRuntimeEnvironment(*api, "ostrel");
    if (!runtime->env) return;
    if (OrtStatus* status = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &runtime->cpuMemory)) {
        api->ReleaseStatus(status);
        runtime->cpuMemory = nullptr;
        return;
    }
    runtime_ = std::move(runtime);
    std::shared_ptr<const Sessions> made = makeSessions();
    if (!made) return;
    loaded_ = true;
    {
        std::lock_guard lock(keeper_->mutex);
        keeper_->sessions = std::move(made);
        keeper_->lastUse = Clock::shared().uptime();
        keeper_->watching = true;
    }
    Keeper::watch(keeper_, kIdleKeep);
}

std::shared_ptr<const SileroVADDetector::Sessions> SileroVADDetector::makeSessions() const {
    const OrtApi* api = runtime_->api;
    OrtSessionOptions* options = sessionOptions();
    if (!options) return nullptr;
    auto sessions = std::make_shared<Sessions>(runtime_);
    const QByteArray path = modelPath_->toUtf8();
    if (OrtStatus* status = api->CreateSession(runtime_->env, path.constData(), options, &sessions->general)) {
        api->ReleaseStatus(status);
        sessions->general = nullptr;
    }
    if (sessions->general) loadReleaseCheckSession(*sessions, options);
    api->ReleaseSessionOptions(options);
    if (!sessions->general) return nullptr;
    return sessions;
}

std::shared_ptr<const SileroVADDetector::Sessions> SileroVADDetector::sessions() const {
    if (!loaded_) return nullptr;
    Keeper& keeper = *keeper_;
    {
        std::lock_guard lock(keeper.mutex);
        keeper.lastUse = Clock::shared().uptime();
        if (keeper.sessions) return keeper.sessions;
    }
    std::lock_guard making(keeper.making);
    {
        std::lock_guard lock(keeper.mutex);
        if (keeper.sessions) return keeper.sessions;
    }
    std::shared_ptr<const Sessions> made = makeSessions();
    if (!made) return nullptr; // the model could be read before; a run now answers as without it
    bool watch = false;
    {
        std::lock_guard lock(keeper.mutex);
        keeper.sessions = made;
        keeper.lastUse = Clock::shared().uptime();
        watch = !std::exchange(keeper.watching, true);
    }
    if (watch) Keeper::watch(keeper_, kIdleKeep);
    return made;
}

bool SileroVADDetector::sessionsAreMade() const {
    std::lock_guard lock(keeper_->mutex);
    return keeper_->sessions != nullptr;
}

bool SileroVADDetector::hasReleaseCheckSession() const {
    const auto made = sessions();
    return made && made->releaseCheck;
}

SileroVADDetector::ReleaseCheckModel SileroVADDetector::releaseCheckModel() const {
    const auto made = sessions();
    return made ? made->model : ReleaseCheckModel::general;
}

OrtSessionOptions* SileroVADDetector::sessionOptions() const {
    const OrtApi* api = runtime_->api;
    OrtSessionOptions* options = nullptr;
    if (OrtStatus* status = api->CreateSessionOptions(&options)) {
        api->ReleaseStatus(status);
        return nullptr;
    }
    OrtStatus* status = api->SetIntraOpNumThreads(options, 1);
    if (!status) status = api->SetInterOpNumThreads(options, 1);
    if (!status) status = api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL);
    // The model's tensors are a few kilobytes: an arena would only keep its chunks for the
    // process's life.
    if (!status) status = api->DisableCpuMemArena(options);
    if (status) {
        api->ReleaseStatus(status);
        api->ReleaseSessionOptions(options);
        return nullptr;
    }
    return options;
}

void SileroVADDetector::loadReleaseCheckSession(Sessions& sessions, const OrtSessionOptions* options) const {
    // Optional: without it the release check runs on the general session.
    QFile file(*modelPath_);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray model = file.readAll();
    if (OrtSession* session =
            agreeingSession(sessions, singleFrameSileroModel(model, sampleRate, windowSize), options)) {
        sessions.releaseCheck = session;
        sessions.model = ReleaseCheckModel::singleFrame;
    } else if ((session = agreeingSession(sessions, specializeSileroModel(model, sampleRate, windowSize), options))) {
        sessions.releaseCheck = session;
        sessions.model = ReleaseCheckModel::fixedShapes;
    }
}

SileroVADDetector::~SileroVADDetector() = default;

SileroVADDetector::Inference SileroVADDetector::infer(std::span<const float> window,
                                                      std::span<const float> state) const {
    const auto made = sessions();
    if (!made) throw VADError::sessionNotInitialized();
    return infer(*made, window, state);
}

SileroVADDetector::Inference SileroVADDetector::infer(const Sessions& sessions, std::span<const float> window,
                                                      std::span<const float> state) const {
    const OrtApi* api = sessions.runtime->api;
    const OrtMemoryInfo* memory = sessions.runtime->cpuMemory;
    // The runtime only reads input tensors; they wrap the caller's data without a copy.
    const std::array<int64_t, 2> inputShape{1, static_cast<int64_t>(window.size())};
    const std::array<int64_t, 1> srShape{1};
    int64_t sr = sampleRate;
    Value input(api), rate(api), stateIn(api);
    makeTensor(api, memory, const_cast<float*>(window.data()), window.size(), inputShape,
               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, input);
    makeTensor(api, memory, &sr, 1, srShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, rate);
    makeTensor(api, memory, const_cast<float*>(state.data()), state.size(), kStateShape,
               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, stateIn);
    const std::array<const OrtValue*, 3> inputs{input.value, rate.value, stateIn.value};
    Value probability(api), stateOut(api);
    std::array<OrtValue*, 2> outputs{nullptr, nullptr};
    OrtStatus* status = api->Run(sessions.general, nullptr, kInputNames.data(), inputs.data(), inputs.size(),
                                 kOutputNames.data(), outputs.size(), outputs.data());
    probability.value = outputs[0];
    stateOut.value = outputs[1];
    check(api, status);

    Inference result;
    const std::span<const float> p = floatData(api, probability.value);
    result.probability = p.empty() ? 0.0f : p[0];
    const std::span<const float> next = floatData(api, stateOut.value);
    // A short state would be padded with garbage; the caller sees the size and treats it as a failure.
    result.state.assign(next.begin(), next.begin() + std::min(next.size(), state.size()));
    return result;
}

// The release check's model loop: tensors over buffers of its own, made once per scan, and the
// state carried by swapping the two state tensors rather than copying it. It runs on the session
// fixed to the release check's window when there is one (that session has no "sr" input).
class SileroVADDetector::WindowRunner {
public:
    WindowRunner(const SileroVADDetector& detector, const Sessions& sessions, size_t windowSize)
        : WindowRunner(detector, sessions,
                       sessions.releaseCheck && windowSize == size_t(detector.windowSize) ? sessions.releaseCheck
                                                                                          : sessions.general,
                       windowSize) {}

    WindowRunner(const SileroVADDetector& detector, const Sessions& sessions, OrtSession* session, size_t windowSize)
        : api_(sessions.runtime->api), session_(session), window_(windowSize, 0.0f), input_(api_), rate_(api_),
          probability_(api_) {
        const bool bindsRate = session_ == sessions.general;
        const std::array<int64_t, 2> inputShape{1, static_cast<int64_t>(windowSize)};
        const std::array<int64_t, 1> srShape{1};
        const std::array<int64_t, 2> probabilityShape{1, 1};
        sr_ = detector.sampleRate;
        const OrtMemoryInfo* memory = sessions.runtime->cpuMemory;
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

OrtSession* SileroVADDetector::agreeingSession(const Sessions& sessions, const std::optional<QByteArray>& copy,
                                               const OrtSessionOptions* options) const {
    if (!copy || !sessions.general) return nullptr;
    const OrtApi* api = sessions.runtime->api;
    OrtSession* candidate = nullptr;
    if (OrtStatus* status = api->CreateSessionFromArray(sessions.runtime->env, copy->constData(), size_t(copy->size()),
                                                        options, &candidate)) {
        api->ReleaseStatus(status);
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
        WindowRunner runner(*this, sessions, candidate, size);
        std::vector<float> state(kStateSize, 0.0f);
        for (size_t w = 0; w < windows && agrees; ++w) {
            const std::span<const float> window(signal.data() + w * size, size);
            const Inference expected = infer(sessions, window, state);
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
        api->ReleaseSession(candidate);
        return nullptr;
    }
    return candidate;
}

bool SileroVADDetector::agreesWithModel(const QByteArray& copy) const {
    const auto made = sessions();
    if (!made) return false;
    const OrtApi* api = runtime_->api;
    OrtSessionOptions* options = sessionOptions();
    if (!options) return false;
    OrtSession* session = agreeingSession(*made, copy, options);
    api->ReleaseSessionOptions(options);
    if (!session) return false;
    api->ReleaseSession(session);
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
    if (samples.size() < static_cast<size_t>(windowSize)) return {};
    const auto made = sessions();
    if (!made) return {};
    std::optional<WindowRunner> runner;
    try {
        runner.emplace(*this, *made, static_cast<size_t>(windowSize));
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
    if (!loaded_ || buffers.empty()) return false;
    const float level = std::min(maxRMS * 8.0f, 1.0f);
    if (level < minRMSThreshold) // a NaN level passes on to the model
        return false;
    const std::vector<float> samples = monoSamples(buffers);
    if (samples.size() < static_cast<size_t>(windowSize)) return false;
    return verdict(speechRatio(samples));
}

} // namespace ostrel
