#include "recording/StreamingSpeechClassifier.h"

#include "runtime/Bundle.h"
#include "support/recording/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <stdexcept>

namespace ostrel {
namespace {

using Classifier = SileroVADDetector::StreamingSpeechClassifier;
using Segment = Classifier::ResolvedSegment;

Segment speech(qint64 a, qint64 b) { return {{a, b}, true}; }
Segment silence(qint64 a, qint64 b) { return {{a, b}, false}; }

AudioBuffer mono(double rate, qint64 frames, float value = 0.1f) {
    AudioBuffer b;
    b.format = {rate, 1, false};
    b.frameLength = frames;
    b.channels = {std::vector<float>(size_t(frames), value)};
    return b;
}

// A model that answers probabilities from a script (0 once it runs out) and records its inputs.
struct ScriptedModel {
    std::deque<float> probabilities;
    std::vector<std::vector<float>> windows;
    std::function<void()> duringRun;
    size_t stateSize = 256;
    bool fail = false;

    SileroVADDetector::InferenceStep step() {
        return [this](std::span<const float> window, std::span<const float> state) {
            windows.emplace_back(window.begin(), window.end());
            if (duringRun) duringRun();
            if (fail) throw std::runtime_error("model failed");
            float p = 0;
            if (!probabilities.empty()) {
                p = probabilities.front();
                probabilities.pop_front();
            }
            std::vector<float> next(stateSize, float(windows.size()));
            (void)state;
            return SileroVADDetector::Inference{p, next};
        };
    }
};

TEST(StreamingSpeechClassifier, ClassifiesFullWindowsAndBuffersTheRest) {
    ScriptedModel model;
    Classifier classifier(model.step());
    classifier.appendBatch(test::chunks({mono(16000, 3200)}), 0, 3200, 16000);
    EXPECT_EQ(model.windows.size(), 6u);
    for (const auto& w : model.windows) ASSERT_EQ(w.size(), 576u); // 64 samples of context, then the window
    const auto timeline = classifier.sourceTimeline();
    EXPECT_EQ(timeline.bufferedStartFrame, 3072);
    EXPECT_EQ(timeline.bufferedSamples.size(), 128u);
    EXPECT_EQ(timeline.expectedEndFrame, 3200);
    EXPECT_EQ(classifier.sampleRate(), 16000.0);
    // The first window's context is silence; the next one's is the end of the window before.
    EXPECT_EQ(model.windows[0][0], 0.0f);
    EXPECT_EQ(model.windows[1][0], 0.1f);
    EXPECT_EQ(classifier.state(), std::vector<float>(256, 6.0f));
}

TEST(StreamingSpeechClassifier, HysteresisWithinOneBatch) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::vector<Segment> expected;
    };
    const std::vector<Case> cases = {
        {"two candidates then silence", {0.6f, 0.7f, 0.2f}, {silence(0, 1536)}},
        {"confirmed on the third", {0.6f, 0.7f, 0.8f}, {speech(0, 1536)}},
        {"a fourth extends it", {0.6f, 0.7f, 0.8f, 0.9f}, {speech(0, 2048)}},
        {"the threshold itself is speech", {0.5f, 0.5f, 0.5f}, {speech(0, 1536)}},
        {"silence merges", {0.1f, 0.49f}, {silence(0, 1024)}},
        {"a broken run", {0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f}, {silence(0, 1536), speech(1536, 3072)}},
        {"NaN is silence", {0.9f, 0.9f, nan, 0.9f}, {silence(0, 1536)}},
        {"two candidates wait", {0.9f, 0.9f}, {}},
    };
    for (const Case& c : cases) {
        ScriptedModel model;
        model.probabilities.assign(c.probabilities.begin(), c.probabilities.end());
        Classifier classifier(model.step());
        const qint64 frames = qint64(c.probabilities.size()) * 512;
        EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, frames)}), 0, frames, 16000), c.expected) << c.name;
    }
}

TEST(StreamingSpeechClassifier, SegmentsAreMergedWithinOneCallOnly) {
    ScriptedModel model;
    model.probabilities = {0.6f, 0.7f, 0.8f, 0.9f};
    Classifier classifier(model.step());
    EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, 1024)}), 0, 1024, 16000), std::vector<Segment>{});
    EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, 512)}), 1024, 1536, 16000),
              std::vector<Segment>{speech(0, 1536)});
    EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, 512)}), 1536, 2048, 16000),
              std::vector<Segment>{speech(1536, 2048)});
}

TEST(StreamingSpeechClassifier, RefusesBatchesThatDoNotContinueTheTimeline) {
    ScriptedModel model;
    Classifier classifier(model.step());
    classifier.appendBatch(test::chunks({mono(16000, 3200)}), 0, 3200, 16000);
    const size_t runs = model.windows.size();
    struct Bad {
        const char* name;
        test::AudioChunks buffers;
        qint64 first, end;
        double rate;
    };
    AudioBuffer interleaved = mono(16000, 1600);
    interleaved.format.isInterleaved = true;
    AudioBuffer shortData = mono(16000, 1600);
    shortData.channels[0].resize(10);
    const std::vector<Bad> bad = {
        {"a gap", test::chunks({mono(16000, 1600)}), 3201, 4801, 16000},
        {"an overlap", test::chunks({mono(16000, 1600)}), 3000, 4600, 16000},
        {"another rate", test::chunks({mono(48000, 1600)}), 3200, 4800, 48000},
        {"a buffer of another rate", test::chunks({mono(48000, 1600)}), 3200, 4800, 16000},
        {"frames that do not match", test::chunks({mono(16000, 1600)}), 3200, 4000, 16000},
        {"a negative first frame", test::chunks({mono(16000, 1600)}), -1, 1599, 16000},
        {"an empty range", {}, 3200, 3200, 16000},
        {"no rate", test::chunks({mono(16000, 1600)}), 3200, 4800, 0},
        {"an infinite rate", test::chunks({mono(16000, 1600)}), 3200, 4800, INFINITY},
        {"interleaved data", test::chunks({interleaved}), 3200, 4800, 16000},
        {"short channel data", test::chunks({shortData}), 3200, 4800, 16000},
    };
    for (const Bad& b : bad) {
        EXPECT_TRUE(classifier.appendBatch(b.buffers, b.first, b.end, b.rate).empty()) << b.name;
        EXPECT_EQ(classifier.sourceTimeline().expectedEndFrame, 3200) << b.name;
    }
    // Batches continuing the refused one are refused too...
    EXPECT_TRUE(classifier.appendBatch(test::chunks({mono(16000, 1600)}), 4801, 6401, 16000).empty());
    EXPECT_EQ(model.windows.size(), runs);
    // ...while one at the expected frame is taken; after reset() any start is.
    model.probabilities = {0.1f};
    EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, 1600)}), 3200, 4800, 16000),
              std::vector<Segment>{silence(3072, 4608)});
    classifier.reset();
    EXPECT_FALSE(classifier.sampleRate().has_value());
    EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, 512)}), 9000, 9512, 16000),
              std::vector<Segment>{silence(9000, 9512)});
}

TEST(StreamingSpeechClassifier, ResolvePadsTheTailAndSettlesCandidates) {
    ScriptedModel model;
    Classifier classifier(model.step());
    classifier.appendBatch(test::chunks({mono(16000, 100)}), 0, 100, 16000);
    EXPECT_TRUE(model.windows.empty());
    EXPECT_EQ(classifier.resolve(), std::vector<Segment>{silence(0, 100)});
    ASSERT_EQ(model.windows.size(), 1u);
    EXPECT_EQ(model.windows[0][64 + 99], 0.1f);
    EXPECT_EQ(model.windows[0][64 + 100], 0.0f); // zero padding, not stretched
    const auto timeline = classifier.sourceTimeline();
    EXPECT_EQ(timeline.windowOriginFrame, 100);
    EXPECT_EQ(timeline.bufferedStartFrame, 100);
    EXPECT_EQ(timeline.nextWindowIndex, 0);

    // Candidates left at the end become silence, and their run does not carry on.
    model.probabilities = {0.9f, 0.9f};
    classifier.appendBatch(test::chunks({mono(16000, 1024)}), 100, 1124, 16000);
    EXPECT_EQ(classifier.resolve(), std::vector<Segment>{silence(100, 1124)});
    EXPECT_EQ(classifier.policy().consecutiveSpeechWindows, 0);
}

TEST(StreamingSpeechClassifier, CloseAsSpeechTakesPendingAndTail) {
    ScriptedModel model;
    model.probabilities = {0.9f, 0.9f};
    Classifier classifier(model.step());
    classifier.appendBatch(test::chunks({mono(16000, 1324)}), 0, 1324, 16000);
    EXPECT_EQ(classifier.closeAsSpeech(), std::vector<Segment>{speech(0, 1324)});
    EXPECT_EQ(model.windows.size(), 2u); // no model run
    EXPECT_EQ(classifier.state(), std::vector<float>(256, 0.0f));
    EXPECT_EQ(classifier.sourceContext(), std::vector<float>(64, 0.0f));
    EXPECT_EQ(classifier.policy().consecutiveSpeechWindows, 0);
    EXPECT_EQ(classifier.sourceTimeline().windowOriginFrame, 1324);
}

TEST(StreamingSpeechClassifier, AFailingModelKeepsTheWindowAsSpeech) {
    for (const bool wrongStateSize : {false, true}) {
        ScriptedModel model;
        model.probabilities = {0.9f, 0.9f, 0.0f};
        Classifier classifier(model.step());
        classifier.appendBatch(test::chunks({mono(16000, 1024)}), 0, 1024, 16000);
        model.fail = !wrongStateSize;
        model.stateSize = wrongStateSize ? 255 : 256;
        EXPECT_EQ(classifier.appendBatch(test::chunks({mono(16000, 512)}), 1024, 1536, 16000),
                  std::vector<Segment>{speech(0, 1536)});
        EXPECT_EQ(classifier.policy().consecutiveSpeechWindows, 0);
        EXPECT_EQ(classifier.state(), std::vector<float>(256, 2.0f)); // the last good state
    }
}

TEST(StreamingSpeechClassifier, WorkOvertakenByResetStoresNothing) {
    ScriptedModel model;
    model.probabilities = {0.1f};
    Classifier classifier(model.step());
    model.duringRun = [&] { classifier.reset(); };
    EXPECT_TRUE(classifier.appendBatch(test::chunks({mono(16000, 600)}), 0, 600, 16000).empty());
    EXPECT_FALSE(classifier.sampleRate().has_value());
    model.duringRun = nullptr;
    classifier.appendBatch(test::chunks({mono(16000, 100)}), 5, 105, 16000);
    model.duringRun = [&] { classifier.reset(); };
    EXPECT_TRUE(classifier.resolve().empty());
    EXPECT_TRUE(classifier.sourceTimeline().bufferedSamples.empty());
    EXPECT_FALSE(classifier.sampleRate().has_value());
}

TEST(StreamingSpeechClassifier, WindowsAtOtherRates) {
    EXPECT_EQ(Classifier::windowFrames(44100, 0, 0), (Classifier::FrameRange{0, 1411}));
    EXPECT_EQ(Classifier::windowFrames(44100, 0, 1), (Classifier::FrameRange{1411, 2822}));
    EXPECT_EQ(Classifier::windowFrames(44100, 0, 2), (Classifier::FrameRange{2822, 4234}));
    EXPECT_EQ(Classifier::windowFrames(48000, 100, 1), (Classifier::FrameRange{1636, 3172}));

    ScriptedModel model;
    Classifier classifier(model.step());
    AudioBuffer stereo;
    stereo.format = {48000, 2, false};
    stereo.frameLength = 3072;
    stereo.channels = {std::vector<float>(3072, 0.2f), std::vector<float>(3072, 0.4f)};
    EXPECT_EQ(classifier.appendBatch(test::chunks({stereo}), 0, 3072, 48000), (std::vector<Segment>{silence(0, 3072)}));
    ASSERT_EQ(model.windows.size(), 2u);
    EXPECT_NEAR(model.windows[0][64 + 511], 0.3f, 1e-6);

    const std::vector<float> ramp = {0.0f, 1.0f};
    const std::vector<float> stretched = Classifier::resampleWindow(ramp);
    ASSERT_EQ(stretched.size(), 512u);
    EXPECT_EQ(stretched[0], 0.0f);
    EXPECT_NEAR(stretched[256], 1.0f, 1e-6); // p = 1: the last sample
    EXPECT_EQ(Classifier::resampleWindow({}), std::vector<float>(512, 0.0f));
}

TEST(StreamingSpeechClassifier, RealModelHearsTheSpokenSentence) {
    SileroVADDetector detector(Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx")));
    ASSERT_TRUE(detector.hasSession());
    for (const QString& path : {test::speechFixture(48000, 1), test::silenceFixture(48000)}) {
        const std::optional<test::WavFile> wav = test::WavFile::read(path);
        ASSERT_TRUE(wav.has_value());
        Classifier classifier(detector);
        std::vector<Segment> segments;
        qint64 frame = 0;
        for (const auto& b : wav->buffers(9600)) { // 0.2 s batches
            for (const Segment& s : classifier.appendBatch({b}, frame, frame + b->frameLength, 48000))
                segments.push_back(s);
            frame += b->frameLength;
        }
        for (const Segment& s : classifier.resolve()) segments.push_back(s);
        qint64 covered = 0, speechFrames = 0;
        for (const Segment& s : segments) {
            EXPECT_EQ(s.range.lowerBound, covered) << "segments tile the timeline";
            covered = s.range.upperBound;
            speechFrames += s.isSpeech ? s.range.upperBound - s.range.lowerBound : 0;
        }
        EXPECT_EQ(covered, frame);
        if (path.contains("speech")) {
            EXPECT_GT(speechFrames, frame / 3) << path.toStdString();
        } else {
            EXPECT_EQ(speechFrames, 0) << path.toStdString();
        }
    }
}

} // namespace
} // namespace ostrel
