#pragma once
// The Silero voice-activity model run through ONNX Runtime on the CPU. One shared detector
// answers the release check of a dictation turn (does the recording hold speech?) and runs the
// model step of the streaming speech classifier.
//
//   bool speech = SileroVADDetector::shared().containsSpeech(chunks, maxObservedRMS);
//
// The model is the resource "silero_vad.onnx". Without it, or when the runtime fails to load
// it, every release check answers false and every model step throws sessionNotInitialized.

#include "platform/Devices.h"
#include "runtime/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;

namespace ostrel {

class SileroVADDetector {
public:
    class VADError : public Error {
    public:
        enum class Kind { sessionNotInitialized, runtime };
        VADError(Kind kind, QString message) : Error(std::move(message)), kind_(kind) {}
        static VADError sessionNotInitialized();
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    struct Inference {
        float probability = 0;
        std::vector<float> state;
    };

    struct SpeechScan {
        float ratio = 0;
        qint64 longestRun = 0;
    };

    // One model run over a window with a recurrent state: (probability, next state). Throws.
    using InferenceStep = std::function<Inference(std::span<const float> window, std::span<const float> state)>;

    // The streaming classifier's hysteresis: a window counts as speech once enough windows in a
    // row reach the threshold.
    struct StreamingSpeechPolicy {
        float probabilityThreshold = 0.5f;
        qint64 requiredConsecutiveWindows = 3;
        qint64 consecutiveSpeechWindows = 0;
    };

    class StreamingSpeechClassifier; // StreamingSpeechClassifier.h

    // The process's detector, loading the bundle's model on first use.
    static SileroVADDetector& shared();
    // Makes the shared detector now, on the calling thread and outside the registry's lock: the
    // model's load and its runtime's first files would otherwise fall on the GUI thread at the
    // first release. One made meanwhile (or installed by a test) stays; a call while another
    // thread makes it waits for that one.
    static void warmUp();
    // Whether the shared detector is made, so shared() loads nothing.
    static bool isMade();
    // Begins making the shared detector on a user-initiated queue unless it is made: a turn's
    // press calls it, so the model is in by its release. Idle, the model costs its sessions'
    // memory, so the launch does not make it. The sessions stay while the hold it returns is
    // kept (the press's recording) and for kIdleKeep after.
    static std::shared_ptr<void> prepare();
    // Ends once the shared detector is made, waiting off the calling thread.
    static QCoro::Task<void> whenMade();

    // Once no model run has used them for this long, the sessions end (their memory goes back)
    // and the next use, or a press's prepare(), makes them again. Turns in a row come seconds
    // apart; making the sessions takes a tenth of a second, during the recording that needs them.
    static constexpr std::chrono::seconds kIdleKeep{10};

    // A detector over the model at `modelPath`; nullopt or an unloadable file gives one without
    // a session.
    explicit SileroVADDetector(const std::optional<QString>& modelPath);
    ~SileroVADDetector();
    SileroVADDetector(const SileroVADDetector&) = delete;
    SileroVADDetector& operator=(const SileroVADDetector&) = delete;

    const qint64 sampleRate = 16000;
    const qint64 windowSize = 256;
    const float speechThreshold = 0.05f;
    const float minSpeechRatio = 0.005f;
    const qint64 minConsecutiveSpeechWindows = 2;
    const float minRMSThreshold = 0.001f;

    // What the release check runs on besides the general session: a copy of the model fixed to
    // its window, the single-frame rebuild where it gives the model's results, else the copy
    // with fixed shapes (SpeechModelFixedShapes.h).
    enum class ReleaseCheckModel { general, fixedShapes, singleFrame };

    // Whether the model loaded (its sessions may have ended since, to be made again on use).
    bool hasSession() const { return loaded_; }
    // Whether the sessions are made now, not ended for idleness.
    bool sessionsAreMade() const;
    bool hasReleaseCheckSession() const;
    ReleaseCheckModel releaseCheckModel() const;

    // Whether a copy of the model (bytes of a model with the release check's window and no
    // "sr") gives this model's probabilities and states over a test signal; copies that do not
    // are never used.
    bool agreesWithModel(const QByteArray& copy) const;

    // The release check: `buffers` is the whole recording, `maxRMS` the largest RMS of any one
    // tap buffer. Never throws.
    bool containsSpeech(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers, float maxRMS) const;

    // One model run; `state` holds 256 floats. Throws VADError.
    Inference infer(std::span<const float> window, std::span<const float> state) const;

    // The recording as 16 kHz mono samples.
    static std::vector<float> monoSamples(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers);

    // The release check's scan: 256-sample windows with one state carried across them; the
    // share of windows at or above the speech threshold and the longest run of them.
    SpeechScan speechRatio(std::span<const float> samples) const;

    // The same scan over any model step (the rules without the model).
    static SpeechScan scanWindows(std::span<const float> samples, qint64 windowSize, float threshold,
                                  const std::function<std::optional<float>(std::span<const float> window)>& step);

    // The verdict from the scan's figures.
    bool verdict(const SpeechScan& scan) const;

private:
    class WindowRunner;
    struct Runtime;
    struct Sessions;
    struct Keeper;

    // The sessions, made again if they ended for idleness; null when the model does not load.
    // Each use counts as activity.
    std::shared_ptr<const Sessions> sessions() const;
    std::shared_ptr<const Sessions> makeSessions() const;
    // A second session on the model fixed to 16 kHz and the release check's window length.
    void loadReleaseCheckSession(Sessions& sessions, const OrtSessionOptions* options) const;
    // One intra-op thread, full graph optimisation; null on failure.
    OrtSessionOptions* sessionOptions() const;
    // A session on `copy` when it agrees with the general session, else null.
    OrtSession* agreeingSession(const Sessions& sessions, const std::optional<QByteArray>& copy,
                                const OrtSessionOptions* options) const;
    Inference infer(const Sessions& sessions, std::span<const float> window, std::span<const float> state) const;

    std::optional<QString> modelPath_;
    std::shared_ptr<Runtime> runtime_;
    bool loaded_ = false;
    // The sessions and their idle end; shared with the timer, which may outlive the detector.
    std::shared_ptr<Keeper> keeper_;
};

} // namespace ostrel
