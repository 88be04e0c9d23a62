#include "recording/StreamingSpeechClassifier.h"

#include "recording/TranscriptionWAV.h"

#include <mutex>

#include <algorithm>
#include <cmath>

namespace ostrel {

using Classifier = SileroVADDetector::StreamingSpeechClassifier;

namespace {

constexpr size_t kContextSize = 64;
constexpr qint64 kWindowSamples = 512;
constexpr double kModelRate = 16000;

bool sameRate(double a, double b) { return std::abs(a - b) < 0.001; }

// The batch as mono samples; nullopt when a buffer is not usable.
std::optional<std::vector<float>> batchSamples(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers,
                                               double rate) {
    std::vector<float> out;
    for (const auto& chunk : buffers) {
        if (!chunk) return std::nullopt;
        const AudioBuffer& buffer = *chunk;
        if (!sameRate(buffer.format.sampleRate, rate) || buffer.format.isInterleaved ||
            buffer.format.channelCount <= 0 || !hasFloatChannelData(buffer))
            return std::nullopt;
        appendMonoSamples(buffer, out);
    }
    return out;
}

} // namespace

Classifier::StreamingSpeechClassifier(const SileroVADDetector& detector)
    : StreamingSpeechClassifier(InferenceStep([&detector](std::span<const float> window, std::span<const float> state) {
          return detector.infer(window, state);
      })) {}

Classifier::StreamingSpeechClassifier(InferenceStep inference)
    : inference_(std::move(inference)), state_(stateSize, 0.0f), sourceContext_(kContextSize, 0.0f) {}

Classifier::FrameRange Classifier::windowFrames(double rate, qint64 origin, qint64 index) {
    const double span = rate * static_cast<double>(kWindowSamples) / kModelRate;
    return {origin + std::llround(span * static_cast<double>(index)),
            origin + std::llround(span * static_cast<double>(index + 1))};
}

std::vector<float> Classifier::resampleWindow(const std::vector<float>& samples) {
    const size_t n = samples.size();
    if (n == 0) return std::vector<float>(kWindowSamples, 0.0f);
    if (n == static_cast<size_t>(kWindowSamples)) return samples;
    std::vector<float> out(kWindowSamples);
    const double step = static_cast<double>(n) / static_cast<double>(kWindowSamples);
    for (size_t i = 0; i < out.size(); ++i) {
        const double p = step * static_cast<double>(i);
        const size_t i0 = std::min(n - 1, static_cast<size_t>(p));
        const size_t i1 = std::min(n - 1, i0 + 1);
        const float f = static_cast<float>(p - static_cast<double>(i0));
        out[i] = (1.0f - f) * samples[i0] + samples[i1] * f;
    }
    return out;
}

Classifier::Work Classifier::copyUnderLock() const {
    std::lock_guard locker(lock_);
    return Work{revision_, state_, sourceContext_, policy_, sourceTimeline_, {}};
}

std::vector<Classifier::ResolvedSegment> Classifier::commit(Work& work) {
    std::lock_guard locker(lock_);
    if (work.revision != revision_) return {}; // a reset() overtook this call
    state_ = std::move(work.state);
    sourceContext_ = std::move(work.sourceContext);
    policy_ = work.policy;
    sourceTimeline_ = std::move(work.timeline);
    return std::move(work.segments);
}

void Classifier::addSegment(std::vector<ResolvedSegment>& segments, FrameRange frames, bool isSpeech) {
    if (frames.lowerBound < 0 || frames.lowerBound >= frames.upperBound) return;
    if (!segments.empty() && segments.back().isSpeech == isSpeech &&
        segments.back().range.upperBound == frames.lowerBound) {
        segments.back().range.upperBound = frames.upperBound;
        return;
    }
    segments.push_back({frames, isSpeech});
}

void Classifier::flushPending(Work& work, bool isSpeech) {
    for (const FrameRange& range : work.timeline.pendingCandidateRanges) addSegment(work.segments, range, isSpeech);
    work.timeline.pendingCandidateRanges.clear();
}

void Classifier::resolveDecision(Work& work, WindowDecision decision, FrameRange frames) {
    switch (decision) {
    case WindowDecision::candidate:
        work.timeline.pendingCandidateRanges.push_back(frames);
        return;
    case WindowDecision::speech:
    case WindowDecision::silence: {
        const bool isSpeech = decision == WindowDecision::speech;
        flushPending(work, isSpeech);
        addSegment(work.segments, frames, isSpeech);
        return;
    }
    }
}

void Classifier::classify(Work& work, const std::vector<float>& window, FrameRange frames) const {
    std::vector<float> input;
    input.reserve(work.sourceContext.size() + window.size());
    input.insert(input.end(), work.sourceContext.begin(), work.sourceContext.end());
    input.insert(input.end(), window.begin(), window.end());
    StreamingSpeechPolicy& policy = work.policy;
    Inference result;
    try {
        result = inference_(input, work.state);
    } catch (const std::exception&) {
        // An unreadable window is kept as speech: dropping speech is worse than keeping silence.
        policy.consecutiveSpeechWindows = 0;
        resolveDecision(work, WindowDecision::speech, frames);
        return;
    }
    if (result.state.size() != static_cast<size_t>(stateSize)) {
        policy.consecutiveSpeechWindows = 0;
        resolveDecision(work, WindowDecision::speech, frames);
        return;
    }
    work.state = std::move(result.state);
    work.sourceContext.assign(window.end() - kContextSize, window.end());
    WindowDecision decision = WindowDecision::silence;
    if (std::isfinite(result.probability) && result.probability >= policy.probabilityThreshold) {
        policy.consecutiveSpeechWindows += 1;
        decision = policy.consecutiveSpeechWindows >= policy.requiredConsecutiveWindows ? WindowDecision::speech
                                                                                        : WindowDecision::candidate;
    } else {
        policy.consecutiveSpeechWindows = 0;
    }
    resolveDecision(work, decision, frames);
}

void Classifier::drain(Work& work) const {
    SourceTimelineState& t = work.timeline;
    if (!t.sampleRate) return;
    size_t consumed = 0; // taken from the front of the buffer once, after the loop
    while (true) {
        const FrameRange frames = windowFrames(*t.sampleRate, t.windowOriginFrame, t.nextWindowIndex);
        const qint64 count = frames.upperBound - frames.lowerBound;
        if (count < 1 || frames.lowerBound != t.bufferedStartFrame || frames.upperBound > t.expectedEndFrame ||
            t.bufferedSamples.size() - consumed < static_cast<size_t>(count))
            break;
        const auto first = t.bufferedSamples.begin() + static_cast<qsizetype>(consumed);
        const std::vector<float> window = resampleWindow(std::vector<float>(first, first + count));
        consumed += static_cast<size_t>(count);
        t.bufferedStartFrame = frames.upperBound;
        t.nextWindowIndex += 1;
        classify(work, window, frames);
    }
    t.bufferedSamples.erase(t.bufferedSamples.begin(), t.bufferedSamples.begin() + static_cast<qsizetype>(consumed));
}

std::vector<Classifier::ResolvedSegment>
Classifier::appendBatch(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers, qint64 firstFrame,
                        qint64 endFrame, double sampleRate) {
    if (firstFrame < 0 || endFrame <= firstFrame || !(sampleRate > 0) || !std::isfinite(sampleRate)) return {};
    std::optional<std::vector<float>> samples = batchSamples(buffers, sampleRate);
    if (!samples || static_cast<qint64>(samples->size()) != endFrame - firstFrame) return {};
    Work work = copyUnderLock();
    SourceTimelineState& t = work.timeline;
    if (!t.sampleRate) {
        t.sampleRate = sampleRate;
        t.bufferedStartFrame = firstFrame;
        t.windowOriginFrame = firstFrame;
    } else if (!sameRate(*t.sampleRate, sampleRate) || t.expectedEndFrame != firstFrame) {
        return {};
    }
    t.bufferedSamples.insert(t.bufferedSamples.end(), samples->begin(), samples->end());
    t.expectedEndFrame = endFrame;
    drain(work);
    return commit(work);
}

std::vector<Classifier::ResolvedSegment> Classifier::closeAsSpeech() {
    std::lock_guard locker(lock_);
    Work work{revision_, std::move(state_), std::move(sourceContext_), policy_, std::move(sourceTimeline_), {}};
    SourceTimelineState& t = work.timeline;
    const bool tail = !t.bufferedSamples.empty() && t.bufferedStartFrame < t.expectedEndFrame;
    flushPending(work, true);
    if (tail) {
        addSegment(work.segments, {t.bufferedStartFrame, t.expectedEndFrame}, true);
        t.bufferedSamples.clear();
        t.bufferedStartFrame = t.windowOriginFrame = t.expectedEndFrame;
        t.nextWindowIndex = 0;
        work.state.assign(stateSize, 0.0f);
        work.sourceContext.assign(kContextSize, 0.0f);
    }
    work.policy.consecutiveSpeechWindows = 0;
    state_ = std::move(work.state);
    sourceContext_ = std::move(work.sourceContext);
    policy_ = work.policy;
    sourceTimeline_ = std::move(work.timeline);
    return std::move(work.segments);
}

std::vector<Classifier::ResolvedSegment> Classifier::resolve() {
    Work work = copyUnderLock();
    drain(work);
    SourceTimelineState& t = work.timeline;
    if (!t.bufferedSamples.empty() && t.sampleRate && t.bufferedStartFrame < t.expectedEndFrame) {
        const qint64 nominalEnd = windowFrames(*t.sampleRate, t.windowOriginFrame, t.nextWindowIndex).upperBound;
        const qint64 length = std::max<qint64>(1, nominalEnd - t.bufferedStartFrame);
        std::vector<float> padded = t.bufferedSamples;
        if (static_cast<qint64>(padded.size()) < length) padded.resize(static_cast<size_t>(length), 0.0f);
        classify(work, resampleWindow(padded), {t.bufferedStartFrame, t.expectedEndFrame});
        t.bufferedSamples.clear();
        t.bufferedStartFrame = t.windowOriginFrame = t.expectedEndFrame;
        t.nextWindowIndex = 0;
    }
    if (!t.pendingCandidateRanges.empty()) {
        flushPending(work, false);
        if (work.policy.consecutiveSpeechWindows < work.policy.requiredConsecutiveWindows)
            work.policy.consecutiveSpeechWindows = 0;
    }
    return commit(work);
}

void Classifier::reset() {
    std::lock_guard locker(lock_);
    revision_ += 1;
    state_.assign(stateSize, 0.0f);
    sourceContext_.assign(kContextSize, 0.0f);
    policy_.consecutiveSpeechWindows = 0;
    sourceTimeline_ = SourceTimelineState{};
}

std::optional<double> Classifier::sampleRate() const {
    std::lock_guard locker(lock_);
    return sourceTimeline_.sampleRate;
}

Classifier::SourceTimelineState Classifier::sourceTimeline() const {
    std::lock_guard locker(lock_);
    return sourceTimeline_;
}

SileroVADDetector::StreamingSpeechPolicy Classifier::policy() const {
    std::lock_guard locker(lock_);
    return policy_;
}

std::vector<float> Classifier::state() const {
    std::lock_guard locker(lock_);
    return state_;
}

std::vector<float> Classifier::sourceContext() const {
    std::lock_guard locker(lock_);
    return sourceContext_;
}

} // namespace ostrel
