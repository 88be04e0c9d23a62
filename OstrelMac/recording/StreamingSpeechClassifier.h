#pragma once
// Classifies a dictation turn's audio into speech and silence while the user speaks. The
// streaming speech adapter feeds it batches of recorded buffers on its worker queue and gets back
// the finished stretches of the turn's timeline, as frame ranges at the recording's own rate.
//
//   SileroVADDetector::StreamingSpeechClassifier classifier(SileroVADDetector::shared());
//   auto segments = classifier.appendBatch(buffers, firstFrame, endFrame, 48000);
//   ...
//   segments = classifier.resolve();  // end of turn: the tail, and pending candidates as silence
//
// Source audio is cut into windows of 512 samples at 16 kHz; each runs through the model with
// the 64 samples before it and the recurrent state. A window is speech only once three windows
// in a row reach 0.5; shorter runs wait as candidates until the run is confirmed or broken.
// reset() may come from any thread: a batch whose work it overtook stores nothing.

#include "recording/SileroVADDetector.h"

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class SileroVADDetector::StreamingSpeechClassifier {
public:
    // A half-open range of source frames.
    struct FrameRange {
        qint64 lowerBound = 0;
        qint64 upperBound = 0;
        friend bool operator==(const FrameRange&, const FrameRange&) = default;
    };

    struct ResolvedSegment {
        FrameRange range;
        bool isSpeech = false;
        friend bool operator==(const ResolvedSegment&, const ResolvedSegment&) = default;
    };

    // Where the turn's source frames stand; frames count on the caller's audio timeline.
    struct SourceTimelineState {
        std::optional<double> sampleRate;
        std::vector<float> bufferedSamples;
        qint64 bufferedStartFrame = 0;
        qint64 expectedEndFrame = 0;
        qint64 windowOriginFrame = 0;
        qint64 nextWindowIndex = 0;
        std::vector<FrameRange> pendingCandidateRanges;
    };

    enum class WindowDecision { silence, candidate, speech };

    const qint64 windowSize = 512;
    const qint64 stateSize = 256;

    // Runs the detector's model; the detector must outlive the classifier (the shared one does).
    explicit StreamingSpeechClassifier(const SileroVADDetector& detector);
    // Runs `inference` in place of the model.
    explicit StreamingSpeechClassifier(InferenceStep inference);

    std::vector<ResolvedSegment> appendBatch(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers,
                                             qint64 firstFrame, qint64 endFrame, double sampleRate);
    // Closes the timeline here without the model: everything pending and the tail become speech.
    std::vector<ResolvedSegment> closeAsSpeech();
    // Classifies what remains (the tail as one zero-padded window) and closes the timeline;
    // candidates still pending become silence.
    std::vector<ResolvedSegment> resolve();
    void reset();

    // The rate fixed by the first accepted batch.
    std::optional<double> sampleRate() const;

    // Copies for inspection.
    SourceTimelineState sourceTimeline() const;
    StreamingSpeechPolicy policy() const;
    std::vector<float> state() const;
    std::vector<float> sourceContext() const;

    // The frames of window `index` of a timeline at `rate` starting at `origin`.
    static FrameRange windowFrames(double rate, qint64 origin, qint64 index);
    // `samples` stretched or squeezed to exactly 512 by linear interpolation.
    static std::vector<float> resampleWindow(const std::vector<float>& samples);

private:
    struct Work {
        quint64 revision = 0;
        std::vector<float> state;
        std::vector<float> sourceContext;
        StreamingSpeechPolicy policy;
        SourceTimelineState timeline;
        std::vector<ResolvedSegment> segments;
    };

    Work copyUnderLock() const;
    std::vector<ResolvedSegment> commit(Work& work);
    void drain(Work& work) const;
    void classify(Work& work, const std::vector<float>& window, FrameRange frames) const;
    static void resolveDecision(Work& work, WindowDecision decision, FrameRange frames);
    static void flushPending(Work& work, bool isSpeech);
    static void addSegment(std::vector<ResolvedSegment>& segments, FrameRange frames, bool isSpeech);

    InferenceStep inference_;
    mutable std::mutex lock_;
    quint64 revision_ = 0;
    std::vector<float> state_;
    std::vector<float> sourceContext_;
    StreamingSpeechPolicy policy_;
    SourceTimelineState sourceTimeline_;
};

} // namespace ostrel
