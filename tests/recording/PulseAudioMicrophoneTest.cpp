// The microphone on a real audio server: a private PulseAudio daemon plays a spoken sentence into
// its virtual microphone and the real QAudioSource road records it.

#include "platform/linux/QtAudioEngine.h"
#include "recording/SileroVADDetector.h"
#include "support/platform/PrivatePulseAudio.h"
#include "support/recording/WavFile.h"
#include "support/runtime/TestSupport.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel::test {
namespace {

// Seconds from the first to the last sample louder than a whisper, on 16 kHz mono samples.
double loudSpan(const std::vector<float>& mono) {
    const auto loud = [](float v) { return std::fabs(v) > 0.02f; };
    const auto first = std::find_if(mono.begin(), mono.end(), loud);
    if (first == mono.end()) return 0;
    const auto last = std::find_if(mono.rbegin(), mono.rend(), loud);
    return double(std::distance(first, last.base())) / 16000.0;
}

class PulseAudioMicrophone : public ::testing::Test {
protected:
    // One daemon for the file: Qt's audio client connects once per process.
    static void SetUpTestSuite() {
        pulse_ = PrivatePulseAudio::start().release();
        if (pulse_->isRunning()) pulse_->useInThisProcess();
    }
    static void TearDownTestSuite() {
        delete pulse_;
        pulse_ = nullptr;
    }
    void SetUp() override {
        if (!pulse_->isRunning()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse_->failure().toStdString();
    }

    // Records the default input while `during` runs; the buffers as the tap handed them over.
    AudioChunks record(const std::function<void()>& during, AudioFormat* format = nullptr) {
        pulse_->settleMicrophone();
        QtAudioEngine engine(makeMicrophoneSource());
        const AudioFormat announced = engine.inputFormat();
        if (format) *format = announced;
        std::mutex mutex;
        AudioChunks buffers;
        engine.installTap(AudioEngine::defaultBufferSize, [&](const AudioBuffer& b) {
            std::lock_guard lock(mutex);
            buffers.push_back(std::make_shared<const AudioBuffer>(b));
        });
        EXPECT_FALSE(startAndWait(engine));
        during();
        engine.stop();
        return buffers;
    }
    // Asks for the start and waits for its outcome: null when capture started.
    static std::exception_ptr startAndWait(AudioEngine& engine) {
        auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
        engine.start([outcome](std::exception_ptr failure) { *outcome = failure; });
        if (!waitUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10)))
            return std::make_exception_ptr(std::runtime_error("the start's outcome never came"));
        return **outcome;
    }

    static inline PrivatePulseAudio* pulse_ = nullptr;
};

TEST_F(PulseAudioMicrophone, TheVirtualMicrophoneIsTheDefaultInput) {
    EXPECT_EQ(QMediaDevices::defaultAudioInput().description(), QStringLiteral("Microphone"));
}

TEST_F(PulseAudioMicrophone, RecordsTheSpokenSentenceWhole) {
    const QString sentence = speechFixture(48000);
    ASSERT_FALSE(sentence.isEmpty());
    const auto played = WavFile::read(sentence);
    ASSERT_TRUE(played);

    AudioFormat format;
    const AudioChunks quiet = record([] { waitUntil([] { return false; }, std::chrono::milliseconds(800)); }, &format);
    const AudioChunks spoken = record([&] { ASSERT_TRUE(pulse_->play(sentence)); }, &format);
    ASSERT_TRUE(format.isUsable());

    float loudest = 0;
    qint64 frames = 0;
    for (const auto& b : spoken) {
        EXPECT_EQ(b->format, format); // the rate and channels announced before the start
        EXPECT_EQ(b->frameLength, qint64(AudioEngine::defaultBufferSize));
        frames += b->frameLength;
        for (const auto& channel : b->channels)
            for (float v : channel) loudest = std::max(loudest, std::fabs(v));
    }
    const double playedSeconds = double(played->samples.size()) / played->sampleRate;
    // Real time: the recording is as long as the playing, give or take the server's start-up.
    EXPECT_NEAR(double(frames) / format.sampleRate, playedSeconds, 0.6);

    const SileroVADDetector& detector = SileroVADDetector::shared();
    ASSERT_TRUE(detector.hasSession());
    EXPECT_TRUE(detector.containsSpeech(spoken, loudest));
    EXPECT_FALSE(detector.containsSpeech(quiet, 0.0f)) << "the microphone hears silence when nothing plays";

    // The whole sentence at its own pace: neither cut nor stretched by a wrong rate.
    const std::vector<float> mono = SileroVADDetector::monoSamples(spoken);
    const std::vector<float> original = SileroVADDetector::monoSamples(played->buffers());
    EXPECT_NEAR(loudSpan(mono), loudSpan(original), 0.1);
}

// The name of the source the server records from for this process's one capture stream (the
// remapped microphone's own stream, of no client, left out); empty while there is none.
QString recordedSource(const PrivatePulseAudio& pulse) {
    const auto outputs =
        pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    const auto sources = pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    if (!outputs || !sources) return {};
    QStringList recorded;
    for (const QString& line : outputs->split(QLatin1Char('\n'))) {
        const QStringList output = line.split(QLatin1Char('\t'));
        if (output.size() < 3 || output[2] == QLatin1String("-")) continue;
        for (const QString& entry : sources->split(QLatin1Char('\n'))) {
            const QStringList source = entry.split(QLatin1Char('\t'));
            if (source.size() >= 2 && source[0] == output[1]) recorded << source[1];
        }
    }
    return recorded.join(QLatin1Char(' '));
}

TEST_F(PulseAudioMicrophone, EachRecordingOpensTheDefaultInputOfItsStart) {
    std::vector<QString> modules;
    for (const char* name : {"first", "second"}) {
        const auto module = pulse_->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                           QStringLiteral("source_name=") + QLatin1String(name)});
        ASSERT_TRUE(module);
        modules.push_back(module->trimmed());
    }
    const auto restore = qScopeGuard([&] {
        pulse_->pactl({QStringLiteral("set-default-source"), QStringLiteral("microphone")});
        for (const QString& module : modules) pulse_->pactl({QStringLiteral("unload-module"), module});
    });
    // Qt hears of the new sources from the server.
    ASSERT_TRUE(waitUntil([] { return QMediaDevices::audioInputs().size() >= 3; }));

    for (const char* name : {"first", "second", "first"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(pulse_->pactl({QStringLiteral("set-default-source"), QLatin1String(name)}));
        QtAudioEngine engine(makeMicrophoneSource());
        ASSERT_TRUE(engine.inputFormat().isUsable());
        ASSERT_FALSE(startAndWait(engine));
        QString source;
        EXPECT_TRUE(waitUntil([&] { return !(source = recordedSource(*pulse_)).isEmpty(); }));
        EXPECT_EQ(source, QLatin1String(name));
        engine.stop();
        ASSERT_TRUE(waitUntil([&] { return recordedSource(*pulse_).isEmpty(); }));
    }
}

// A suspended source (a headset switching profile, a USB microphone that hangs) holds a stream's
// start up until it resumes. Only the engine's audio thread waits for it: the engine can be
// stopped and let go meanwhile, the start then closes the stream it got, and a fresh engine
// records once the source is back.
TEST_F(PulseAudioMicrophone, ASuspendedSourceHoldsUpOnlyTheAudioThread) {
    const auto suspend = [](bool on) {
        return pulse_
            ->pactl({QStringLiteral("suspend-source"), QStringLiteral("microphone"),
                     on ? QStringLiteral("1") : QStringLiteral("0")})
            .has_value();
    };
    const auto resume = qScopeGuard([&] { suspend(false); });
    std::unique_ptr<QtAudioEngine> engine;
    std::atomic<int> buffers{0};
    std::shared_ptr<std::optional<std::exception_ptr>> outcome;
    // A loaded server now and then lets a start through although its source is suspended; that
    // engine simply runs, and is let go once the source is back, before the next try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        pulse_->settleMicrophone();
        ASSERT_TRUE(suspend(true));
        engine = std::make_unique<QtAudioEngine>(makeMicrophoneSource());
        engine->installTap(AudioEngine::defaultBufferSize, [&](const AudioBuffer&) { ++buffers; });
        outcome = std::make_shared<std::optional<std::exception_ptr>>();
        engine->start([outcome](std::exception_ptr failure) { *outcome = failure; });
        if (!waitUntil([&] { return outcome->has_value(); }, std::chrono::milliseconds(1500))) break;
        ASSERT_TRUE(suspend(false));
        engine->stop();
        engine.reset();
        buffers = 0;
    }
    ASSERT_TRUE(engine) << "the server held no start up";

    // Stopped and let go from a thread of its own, so a wait for the server shows as a failure
    // instead of a hang.
    std::atomic<bool> returned{false};
    std::thread user([&] {
        engine->stop();
        engine.reset();
        returned = true;
    });
    const bool atOnce = waitUntil([&] { return returned.load(); }, std::chrono::seconds(2));
    ASSERT_TRUE(suspend(false));
    user.join();
    EXPECT_TRUE(atOnce) << "the engine waited for the server";
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(**outcome) << "an engine let go reported a start";
    EXPECT_TRUE(waitUntil([] { return recordedSource(*pulse_).isEmpty(); })) << "the late start's stream is open";
    EXPECT_EQ(buffers.load(), 0);

    // A loaded server can take a while to bring the source back: the fresh engine hears it then.
    QtAudioEngine fresh(makeMicrophoneSource());
    std::atomic<int> heard{0};
    fresh.installTap(AudioEngine::defaultBufferSize, [&](const AudioBuffer&) { ++heard; });
    ASSERT_FALSE(startAndWait(fresh));
    EXPECT_TRUE(waitUntil([&] { return heard.load() > 0; }, std::chrono::seconds(10)));
    fresh.stop();
}

} // namespace
} // namespace ostrel::test
