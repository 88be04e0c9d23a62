#include "recording/SileroVADDetector.h"

#include "recording/SpeechModelFixedShapes.h"

#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "support/recording/WavFile.h"
#include "support/runtime/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace ostrel {
namespace {

const SileroVADDetector& realDetector() {
    static SileroVADDetector detector(Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx")));
    return detector;
}

test::AudioChunks load(const QString& path) {
    std::optional<test::WavFile> wav = test::WavFile::read(path);
    if (!wav) return {};
    return wav->buffers();
}

float maxRMS(const test::AudioChunks& buffers) {
    float best = 0;
    for (const auto& chunk : buffers) {
        const AudioBuffer& b = *chunk;
        double sum = 0;
        for (const auto& channel : b.channels)
            for (float x : channel) sum += double(x) * x;
        best = std::max(best, float(std::sqrt(sum / double(b.frameLength * b.format.channelCount))));
    }
    return best;
}

AudioBuffer mono(double rate, std::vector<float> samples) {
    AudioBuffer b;
    b.format = {rate, 1, false};
    b.frameLength = qint64(samples.size());
    b.channels = {std::move(samples)};
    return b;
}

TEST(SileroVADDetector, LoadsTheBundledModel) {
    ASSERT_TRUE(realDetector().hasSession());
    EXPECT_TRUE(realDetector().hasReleaseCheckSession()) << "the release check would run on the slower session";
    EXPECT_EQ(realDetector().releaseCheckModel(), SileroVADDetector::ReleaseCheckModel::singleFrame);
    EXPECT_TRUE(SileroVADDetector::shared().hasSession());
}

// The warm-up makes the shared detector on the thread it runs on, and leaves one already there.
TEST(SileroVADDetector, TheWarmUpMakesTheSharedDetectorOnItsOwnThreadAndKeepsOneAlreadyThere) {
    ASSERT_EQ(ServiceRegistry::instance().get<SileroVADDetector>(), nullptr);
    std::thread([] { SileroVADDetector::warmUp(); }).join();
    SileroVADDetector* made = ServiceRegistry::instance().get<SileroVADDetector>();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->hasSession());
    EXPECT_EQ(&SileroVADDetector::shared(), made);

    auto installed = std::make_shared<SileroVADDetector>(std::nullopt);
    ServiceRegistry::instance().install(installed);
    SileroVADDetector::warmUp();
    EXPECT_EQ(&SileroVADDetector::shared(), installed.get());
}

// A turn's press begins making the shared detector on a queue and returns: the model loads
// elsewhere. Waiting for it ends once it is made; a call to shared() meanwhile waits for that one
// rather than loading a second.
TEST(SileroVADDetector, APressMakesTheSharedDetectorOffItsThread) {
    ASSERT_FALSE(SileroVADDetector::isMade());
    SileroVADDetector::prepare();
    EXPECT_FALSE(SileroVADDetector::isMade()); // its sessions take tens of milliseconds
    // Making the model's sessions is real work: a loaded machine under the thread checker takes
    // more than the usual five seconds, which only a hang should reach.
    constexpr std::chrono::seconds limit{60};
    QCoro::Task<void> made = SileroVADDetector::whenMade();
    test::await(std::move(made), limit);
    ASSERT_TRUE(SileroVADDetector::isMade());
    EXPECT_TRUE(ServiceRegistry::instance().get<SileroVADDetector>()->hasSession());

    ServiceRegistry::instance().reset();
    // The sessions' idle end is a timer: on the manual clock, so none is left waiting at the exit.
    ServiceRegistry::instance().install<Clock>(std::make_shared<ManualClock>());
    SileroVADDetector::prepare();
    EXPECT_TRUE(SileroVADDetector::shared().hasSession());
    QCoro::Task<void> again = SileroVADDetector::whenMade();
    test::await(std::move(again), limit);
    EXPECT_EQ(ServiceRegistry::instance().get<SileroVADDetector>(), &SileroVADDetector::shared());
}

// The sessions hold megabytes: they end once no run has used them for kIdleKeep and no turn
// holds them, and the next run makes them again. A run meanwhile keeps them for another such
// time; a press's hold keeps them however long its recording lasts, and the time counts from its end.
TEST(SileroVADDetector, IdleSessionsEndAndAreMadeAgainByTheNextRun) {
    auto* clock = dynamic_cast<ManualClock*>(&Clock::shared());
    ASSERT_TRUE(clock);
    constexpr auto keep = std::chrono::duration_cast<std::chrono::milliseconds>(SileroVADDetector::kIdleKeep);
    constexpr std::chrono::seconds limit{60};
    const auto settle = [&](std::chrono::milliseconds step) {
        clock->advance(step);
        ASSERT_TRUE(GlobalQueues::waitForIdle(limit));
    };
    SileroVADDetector::warmUp();
    const SileroVADDetector& detector = SileroVADDetector::shared();
    ASSERT_TRUE(detector.sessionsAreMade());
    const std::vector<float> window(256, 0.0f), state(256, 0.0f);
    const float silence = detector.infer(window, state).probability;

    settle(keep * 2 / 3);
    detector.infer(window, state);
    settle(keep * 2 / 3); // the make's time is up, the run's is not
    EXPECT_TRUE(detector.sessionsAreMade());
    clock->advance(keep - keep * 2 / 3);
    EXPECT_TRUE(test::waitUntil([&] { return !detector.sessionsAreMade(); }));
    EXPECT_FALSE(SileroVADDetector::isMade()) << "a release would wait for them to be made again";
    EXPECT_TRUE(detector.hasSession());
    EXPECT_EQ(detector.infer(window, state).probability, silence);
    EXPECT_TRUE(detector.sessionsAreMade());

    settle(keep * 2);
    ASSERT_FALSE(detector.sessionsAreMade());
    std::shared_ptr<void> hold = SileroVADDetector::prepare();
    QCoro::Task<void> made = SileroVADDetector::whenMade();
    test::await(std::move(made), limit);
    for (int i = 0; i < 4; ++i) settle(keep);
    EXPECT_TRUE(detector.sessionsAreMade()) << "a long recording's check finds them made";
    hold.reset();
    settle(keep / 2);
    EXPECT_TRUE(detector.sessionsAreMade());
    settle(keep);
    settle(keep);
    EXPECT_FALSE(detector.sessionsAreMade());
}

TEST(SileroVADDetector, FixedModelNeedsItsInputsAndWholeBytes) {
    QFile file(Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx")).value_or(QString()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray model = file.readAll();
    const std::optional<QByteArray> fixed = specializeSileroModel(model, 16000, 256);
    ASSERT_TRUE(fixed);
    EXPECT_LT(fixed->size(), model.size() * 3 / 4) << "the other sample rate's branch is gone";

    // Cut anywhere inside the graph, the bytes are refused, never read past their end.
    for (qsizetype cut : {qsizetype(1), qsizetype(7), model.size() / 3, model.size() - 1})
        EXPECT_FALSE(specializeSileroModel(model.left(cut), 16000, 256)) << cut;
    EXPECT_FALSE(specializeSileroModel(QByteArray(), 16000, 256));
    EXPECT_FALSE(specializeSileroModel(QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11), 16000, 256));
    // A graph with no "sr" input (field 7 holding one input named "input").
    const QByteArray noRate("\x3a\x09\x5a\x07\x0a\x05input", 11);
    EXPECT_FALSE(specializeSileroModel(noRate, 16000, 256));
    EXPECT_FALSE(specializeSileroModel(model, 16000, 0));
}

TEST(SileroVADDetector, ReleaseCheckCopiesAreUsedOnlyWhenTheyAgreeWithTheModel) {
    QFile file(Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx")).value_or(QString()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray model = file.readAll();
    const SileroVADDetector& detector = realDetector();
    const std::optional<QByteArray> single = singleFrameSileroModel(model, 16000, 256);
    ASSERT_TRUE(single);
    EXPECT_LT(single->size(), model.size() / 2) << "only the parameters one frame reaches are kept";
    EXPECT_TRUE(detector.agreesWithModel(*single));
    EXPECT_TRUE(detector.agreesWithModel(specializeSileroModel(model, 16000, 256).value_or(QByteArray())));

    // One parameter off (the decoder's bias, a raw float right after its name), and the copy is refused.
    QByteArray wrong = *single;
    const qsizetype bias = wrong.indexOf(QByteArray("decoder.bias\x4a\x04", 14));
    ASSERT_GT(bias, 0);
    const float shifted = 1.5f;
    std::memcpy(wrong.data() + bias + 14, &shifted, sizeof shifted);
    EXPECT_FALSE(detector.agreesWithModel(wrong));
    EXPECT_FALSE(detector.agreesWithModel(model)) << "the general model has an sr input";
    EXPECT_FALSE(detector.agreesWithModel(QByteArray("not a model")));

    // Only a window of exactly one spectrum frame, and only whole bytes.
    EXPECT_FALSE(singleFrameSileroModel(model, 16000, 512));
    EXPECT_FALSE(singleFrameSileroModel(model, 16000, 0));
    for (qsizetype cut : {qsizetype(1), model.size() / 2, model.size() - 1})
        EXPECT_FALSE(singleFrameSileroModel(model.left(cut), 16000, 256)) << cut;
}

struct Recording {
    const char* kind;
    int rate;
    int channels;
    bool speech;
};

class ReleaseCheckOnRealAudio : public testing::TestWithParam<Recording> {};

TEST_P(ReleaseCheckOnRealAudio, SaysSpeechOnlyForSpeech) {
    const Recording r = GetParam();
    const QString path = QString::fromLatin1(r.kind) == "speech"    ? test::speechFixture(r.rate, r.channels)
                         : QString::fromLatin1(r.kind) == "silence" ? test::silenceFixture(r.rate)
                         : QString::fromLatin1(r.kind) == "hiss"    ? test::noiseFixture(r.rate, test::NoiseKind::hiss)
                                                                 : test::noiseFixture(r.rate, test::NoiseKind::rumble);
    const test::AudioChunks buffers = load(path);
    ASSERT_FALSE(buffers.empty()) << path.toStdString();
    const SileroVADDetector& detector = realDetector();
    if (QString::fromLatin1(r.kind) != "silence") {
        EXPECT_GE(maxRMS(buffers) * 8, detector.minRMSThreshold) << "the model must be the one that decides";
    }
    EXPECT_EQ(detector.containsSpeech(buffers, maxRMS(buffers)), r.speech);
    // The model's own verdict, past the level gate that digital silence never passes.
    const std::vector<float> samples = SileroVADDetector::monoSamples(buffers);
    EXPECT_EQ(detector.verdict(detector.speechRatio(samples)), r.speech);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReleaseCheckOnRealAudio,
                         testing::Values(Recording{"speech", 16000, 1, true}, Recording{"speech", 44100, 1, true},
                                         Recording{"speech", 48000, 2, true}, Recording{"silence", 16000, 1, false},
                                         Recording{"silence", 48000, 1, false}, Recording{"hiss", 16000, 1, false},
                                         Recording{"hiss", 44100, 1, false}, Recording{"rumble", 16000, 1, false},
                                         Recording{"rumble", 48000, 1, false}),
                         [](const testing::TestParamInfo<Recording>& info) {
                             return std::string(info.param.kind) + "_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels);
                         });

TEST(SileroVADDetector, CarriesTheStateAcrossWindowsOfTheScan) {
    const SileroVADDetector& detector = realDetector();
    const std::vector<float> samples = SileroVADDetector::monoSamples(load(test::speechFixture(16000)));
    ASSERT_GT(samples.size(), 256u * 100);

    // The scan must match a plain chain of model steps that passes each next state on.
    std::vector<float> state(256, 0.0f);
    const auto chained = SileroVADDetector::scanWindows(samples, 256, 0.05f, [&](std::span<const float> w) {
        auto result = detector.infer(w, state);
        EXPECT_EQ(result.state.size(), 256u);
        state = result.state;
        return std::optional<float>(result.probability);
    });
    const auto scan = detector.speechRatio(samples);
    EXPECT_FLOAT_EQ(scan.ratio, chained.ratio);
    EXPECT_EQ(scan.longestRun, chained.longestRun);

    // ...and a model without memory hears less: the state matters.
    const std::vector<float> zero(256, 0.0f);
    const auto forgetful = SileroVADDetector::scanWindows(samples, 256, 0.05f, [&](std::span<const float> w) {
        return std::optional<float>(detector.infer(w, zero).probability);
    });
    EXPECT_NE(forgetful.ratio, scan.ratio);
}

TEST(SileroVADDetector, ConcurrentScansShareNothing) {
    // The release check and the streaming classifier run the one session from two threads.
    const SileroVADDetector& detector = realDetector();
    const std::vector<float> speech = SileroVADDetector::monoSamples(load(test::speechFixture(16000)));
    const std::vector<float> quiet =
        SileroVADDetector::monoSamples(load(test::noiseFixture(16000, test::NoiseKind::hiss)));
    const auto speechAlone = detector.speechRatio(speech);
    const auto quietAlone = detector.speechRatio(quiet);
    std::vector<SileroVADDetector::SpeechScan> fromThread(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < fromThread.size(); ++i)
        threads.emplace_back([&, i] { fromThread[i] = detector.speechRatio(i % 2 ? quiet : speech); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < fromThread.size(); ++i) {
        const auto& alone = i % 2 ? quietAlone : speechAlone;
        EXPECT_EQ(fromThread[i].ratio, alone.ratio) << i;
        EXPECT_EQ(fromThread[i].longestRun, alone.longestRun) << i;
    }
}

TEST(SileroVADDetector, AcceptsEachWindowLengthTheCallersUse) {
    const SileroVADDetector& detector = realDetector();
    const std::vector<float> state(256, 0.0f);
    for (size_t n : {256u, 512u, 576u}) {
        const auto result = detector.infer(std::vector<float>(n, 0.0f), state);
        EXPECT_EQ(result.state.size(), 256u) << n;
        EXPECT_GE(result.probability, 0.0f);
        EXPECT_LT(result.probability, 0.05f) << n;
    }
}

TEST(SileroVADDetector, WithoutTheModelFindsNoSpeechAndRefusesSteps) {
    for (const std::optional<QString>& path :
         {std::optional<QString>(), std::optional<QString>("/nonexistent/model.onnx")}) {
        SileroVADDetector detector(path);
        EXPECT_FALSE(detector.hasSession());
        const test::AudioChunks speech = load(test::speechFixture(16000));
        EXPECT_FALSE(detector.containsSpeech(speech, 0.5f));
        try {
            detector.infer(std::vector<float>(256), std::vector<float>(256));
            ADD_FAILURE() << "infer ran without a session";
        } catch (const SileroVADDetector::VADError& e) {
            EXPECT_EQ(e.kind(), SileroVADDetector::VADError::Kind::sessionNotInitialized);
        }
    }
}

TEST(SileroVADDetector, ReleaseCheckGatesBeforeTheModel) {
    const SileroVADDetector& detector = realDetector();
    const test::AudioChunks speech = load(test::speechFixture(16000));
    EXPECT_FALSE(detector.containsSpeech({}, 0.5f));
    EXPECT_FALSE(detector.containsSpeech(test::chunks({mono(16000, {}), mono(48000, {})}), 0.5f));
    EXPECT_FALSE(detector.containsSpeech(speech, 0.0001f));  // level 0.0008
    EXPECT_TRUE(detector.containsSpeech(speech, 0.000125f)); // level 0.001
    EXPECT_TRUE(detector.containsSpeech(speech, std::numeric_limits<float>::quiet_NaN()));
    // 255 samples are too few for one window, whatever they hold.
    std::vector<float> loud(255);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = std::sin(float(i) * 0.3f);
    EXPECT_FALSE(detector.containsSpeech(test::chunks({mono(16000, loud)}), 0.5f));
}

TEST(SileroVADDetector, ScanRulesOfRatioAndRuns) {
    struct Case {
        const char* name;
        std::vector<size_t> speechWindows;
        std::vector<size_t> failingWindows;
        bool verdict;
        qint64 longestRun;
    };
    const std::vector<Case> cases = {
        {"five of a thousand", {10, 200, 400, 600, 800}, {}, true, 1},
        {"four isolated", {10, 200, 400, 600}, {}, false, 1},
        {"four with two adjacent", {10, 11, 400, 600}, {}, true, 2},
        {"a failed run breaks the run", {10, 12}, {11}, false, 1},
    };
    SileroVADDetector detector(std::nullopt);
    const std::vector<float> samples(256 * 1000 + 255); // the remainder is not a window
    for (const Case& c : cases) {
        size_t index = 0;
        const auto scan = SileroVADDetector::scanWindows(samples, 256, 0.05f, [&](std::span<const float>) {
            const size_t i = index++;
            if (std::find(c.failingWindows.begin(), c.failingWindows.end(), i) != c.failingWindows.end())
                return std::optional<float>();
            const bool speech = std::find(c.speechWindows.begin(), c.speechWindows.end(), i) != c.speechWindows.end();
            // NaN must count as silence like any low probability.
            return std::optional<float>(speech ? 0.05f : (i % 2 ? std::nanf("") : 0.049f));
        });
        EXPECT_EQ(index, 1000u) << c.name;
        EXPECT_EQ(scan.longestRun, c.longestRun) << c.name;
        EXPECT_EQ(detector.verdict(scan), c.verdict) << c.name;
    }
    EXPECT_EQ(SileroVADDetector::scanWindows(std::vector<float>(255), 256, 0.05f, [](auto) { return 1.0f; }).ratio,
              0.0f);
}

TEST(SileroVADDetector, MonoSamplesMixAndResample) {
    EXPECT_EQ(SileroVADDetector::monoSamples(test::chunks({mono(44100, std::vector<float>(44100, 0.25f))})).size(),
              16000u);
    EXPECT_EQ(SileroVADDetector::monoSamples(test::chunks({mono(16000.5, std::vector<float>(1000, 0.25f))})).size(),
              1000u);

    AudioBuffer stereo;
    stereo.format = {16000, 2, false};
    stereo.frameLength = 4;
    stereo.channels = {std::vector<float>(4, 0.5f), std::vector<float>(4, -0.5f)};
    EXPECT_EQ(SileroVADDetector::monoSamples(test::chunks({stereo})), std::vector<float>(4, 0.0f));
}

} // namespace
} // namespace ostrel
