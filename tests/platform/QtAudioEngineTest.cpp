#include "platform/linux/QtAudioEngine.h"

#include "runtime/MainActor.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using namespace ostrel;

namespace {

// An audio server's hold on a stream's start (a suspended source): the source's start waits in
// it until the test lets it through.
struct StartGate {
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return opened; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, opened = false;
    std::atomic<int> stops{0}; // of the source, which may outlive the engine
};

// `opened` is the format the server really opened the input in (the asked one when invalid);
// `refusal` makes the start fail with that reason; a `gate` holds the start up.
class ScriptedSource final : public AudioCaptureSource {
public:
    explicit ScriptedSource(QAudioFormat format, QAudioFormat opened = {}, QString refusal = {},
                            std::shared_ptr<StartGate> gate = nullptr)
        : format_(format), opened_(opened), refusal_(std::move(refusal)), gate_(std::move(gate)) {}
    QAudioFormat format() override { return format_; }
    Started start(QObject* context, std::function<void(const QString&)> failed) override {
        if (gate_) gate_->pass();
        if (!refusal_.isEmpty()) return {nullptr, {}, refusal_};
        device = new CaptureBuffer(context);
        failed_ = std::move(failed);
        return {device, opened_.isValid() ? opened_ : format_, {}};
    }
    void stop() override {
        device = nullptr;
        if (gate_) ++gate_->stops;
    }
    void push(const QByteArray& bytes) {
        QMetaObject::invokeMethod(
            device, [d = device.load(), bytes] { d->write(bytes); }, Qt::BlockingQueuedConnection);
    }
    // The server ends the capture by itself.
    void fail() {
        QMetaObject::invokeMethod(
            device, [this] { failed_(QStringLiteral("unplugged")); }, Qt::BlockingQueuedConnection);
    }
    std::atomic<CaptureBuffer*> device{nullptr};

private:
    QAudioFormat format_, opened_;
    QString refusal_;
    std::shared_ptr<StartGate> gate_;
    std::function<void(const QString&)> failed_;
};

// Asks for the start and waits for its outcome on the GUI thread: null when capture started.
std::exception_ptr startAndWait(AudioEngine& engine) {
    auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
    engine.start([outcome](std::exception_ptr failure) { *outcome = failure; });
    if (!test::waitUntil([&] { return outcome->has_value(); }, std::chrono::seconds(5)))
        return std::make_exception_ptr(std::runtime_error("the start's outcome never came"));
    return **outcome;
}

// What a failed start says.
QString failureText(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const AudioEngineError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QAudioFormat stereo16(int rate) {
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(2);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

// Interleaved 16-bit frames: left counts up from 0, right is its negative.
QByteArray frames(int first, int count) {
    QByteArray out;
    for (int i = first; i < first + count; ++i)
        for (qint16 v : {qint16(i), qint16(-i)}) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

} // namespace

TEST(QtAudioEngine, ScriptedBytesArriveAsFloatBuffersOfTheTapSizeOnTheAudioThread) {
    auto owned = std::make_unique<ScriptedSource>(stereo16(16000));
    ScriptedSource* source = owned.get();
    QtAudioEngine engine(std::move(owned));
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{16000, 2, false}));

    std::mutex mutex;
    std::vector<AudioBuffer> buffers;
    std::atomic<bool> offMain{true};
    engine.installTap(AudioEngine::defaultBufferSize, [&](const AudioBuffer& b) {
        offMain = offMain && !isMainThread();
        std::lock_guard lock(mutex);
        buffers.push_back(b);
    });
    ASSERT_FALSE(startAndWait(engine));
    ASSERT_TRUE(engine.isRunning());

    // 2500 frames, split in the middle of a sample.
    const QByteArray bytes = frames(0, 2500);
    source->push(bytes.left(1001));
    source->push(bytes.mid(1001));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(buffers.size(), 2u);
        for (const AudioBuffer& b : buffers) {
            EXPECT_EQ(b.frameLength, 1024);
            ASSERT_EQ(b.channels.size(), 2u);
            EXPECT_EQ(b.format, (AudioFormat{16000, 2, false}));
        }
        EXPECT_FLOAT_EQ(buffers[1].channels[0][0], 1024.0f / 32768.0f);
        EXPECT_FLOAT_EQ(buffers[1].channels[1][1023], -2047.0f / 32768.0f);
    }
    EXPECT_TRUE(offMain);

    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(startAndWait(engine)); // engines are not restarted
}

TEST(QtAudioEngine, NoInputMeansAnUnusableFormatAndAStartThatFails) {
    QtAudioEngine engine(std::make_unique<ScriptedSource>(QAudioFormat{}));
    EXPECT_FALSE(engine.inputFormat().isUsable());
    EXPECT_TRUE(startAndWait(engine));
    EXPECT_FALSE(engine.isRunning());
}

TEST(QtAudioEngine, AStartTheServerRefusesSaysWhy) {
    QtAudioEngine engine(std::make_unique<ScriptedSource>(
        stereo16(48000), QAudioFormat{}, QStringLiteral("Microphone: the audio server did not open it")));
    const QString why = failureText(startAndWait(engine));
    EXPECT_TRUE(why.contains(QLatin1String("Microphone: the audio server did not open it"))) << why.toStdString();
    EXPECT_FALSE(engine.isRunning());
}

// The server may hold a stream's start up for as long as it likes: the start is asked of the
// audio thread, and nothing else waits for it.
TEST(QtAudioEngine, AStartTheServerHoldsUpKeepsNoOneWaiting) {
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go while held" : "let through");
        auto gate = std::make_shared<StartGate>();
        auto owned = std::make_unique<ScriptedSource>(stereo16(16000), QAudioFormat{}, QString{}, gate);
        ScriptedSource* source = owned.get();
        auto engine = std::make_unique<QtAudioEngine>(std::move(owned));
        std::atomic<int> buffers{0};
        engine->installTap(1, [&](const AudioBuffer&) { ++buffers; });
        auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
        engine->start([outcome](std::exception_ptr failure) { *outcome = failure; });
        ASSERT_TRUE(gate->waitEntered());
        // The format is known without the audio thread, which the start holds.
        EXPECT_EQ(engine->inputFormat(), (AudioFormat{16000, 2, false}));
        EXPECT_FALSE(engine->isRunning());

        if (letGo) {
            // Stopped and let go from a thread of its own, so a wait for the held start shows
            // as a failure instead of a hang.
            std::atomic<bool> returned{false};
            std::thread user([&] {
                engine->stop();
                engine.reset();
                returned = true;
            });
            const bool atOnce = test::waitUntil([&] { return returned.load(); }, std::chrono::seconds(2));
            gate->open();
            user.join();
            EXPECT_TRUE(atOnce) << "the stop waited for the start";
            // Back from the server, the start closes what it opened and says it did not start.
            ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, std::chrono::seconds(5)));
            EXPECT_TRUE(**outcome);
            EXPECT_TRUE(test::waitUntil([&] { return gate->stops == 1; }, std::chrono::seconds(5)));
            EXPECT_EQ(buffers.load(), 0);
            continue;
        }
        test::drainMain();
        EXPECT_FALSE(outcome->has_value());
        gate->open();
        ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(**outcome);
        EXPECT_TRUE(engine->isRunning());
        source->push(frames(0, 3));
        EXPECT_EQ(buffers.load(), 3);
        engine->stop();
        EXPECT_EQ(gate->stops, 1);
    }
}

// Threads of this process running an engine's audio queue.
int audioThreads() {
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "com.ostrel.audi") ++count;
    }
    return count;
}

// The program's end: a running capture is closed, an engine never started and one whose start is
// still queued end too, all with their threads; a start the server holds is waited for only the
// grace, and ends at a later call once the server lets go. Engines let go afterwards wait for
// nothing.
TEST(QtAudioEngine, TheProgramsEndEndsEveryAudioThreadButAStartTheServerHolds) {
    test::drainMain();
    const int before = audioThreads();
    auto running = std::make_unique<QtAudioEngine>(std::make_unique<ScriptedSource>(stereo16(16000)));
    ASSERT_FALSE(startAndWait(*running));
    auto idle = std::make_unique<QtAudioEngine>(std::make_unique<ScriptedSource>(stereo16(16000)));
    auto gate = std::make_shared<StartGate>();
    auto held = std::make_unique<QtAudioEngine>(
        std::make_unique<ScriptedSource>(stereo16(16000), QAudioFormat{}, QString{}, gate));
    auto heldOutcome = std::make_shared<std::optional<std::exception_ptr>>();
    held->start([heldOutcome](std::exception_ptr failure) { *heldOutcome = failure; });
    ASSERT_TRUE(gate->waitEntered());
    // A thread takes its name as it starts.
    EXPECT_TRUE(test::waitUntil([&] { return audioThreads() == before + 3; }, std::chrono::seconds(5)));

    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(QtAudioEngine::endAudioThreads(std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_FALSE(running->isRunning());
    EXPECT_TRUE(test::waitUntil([&] { return audioThreads() == before + 1; }, std::chrono::seconds(5)));
    // An ended engine does not start again.
    EXPECT_TRUE(startAndWait(*idle));

    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return heldOutcome->has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(**heldOutcome) << "a start that came back after the end reported a capture";
    EXPECT_EQ(gate->stops, 1);
    EXPECT_TRUE(QtAudioEngine::endAudioThreads(std::chrono::milliseconds(200)));
    EXPECT_TRUE(test::waitUntil([&] { return audioThreads() == before; }, std::chrono::seconds(5)));

    std::atomic<bool> returned{false};
    std::thread user([&] {
        running.reset();
        idle.reset();
        held.reset();
        returned = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return returned.load(); }, std::chrono::seconds(2)));
    user.join();
}

TEST(QtAudioEngine, ACaptureThatEndsByItselfIsNoLongerRunningAndStillStops) {
    auto owned = std::make_unique<ScriptedSource>(stereo16(16000));
    ScriptedSource* source = owned.get();
    QtAudioEngine engine(std::move(owned));
    std::atomic<int> buffers{0};
    engine.installTap(1, [&](const AudioBuffer&) { ++buffers; });
    ASSERT_FALSE(startAndWait(engine));
    source->fail();
    EXPECT_FALSE(engine.isRunning());
    engine.stop();
    EXPECT_EQ(source->device.load(), nullptr);
    EXPECT_EQ(buffers.load(), 0);
}

TEST(QtAudioEngine, BuffersKeepTheAnnouncedFormatWhenTheServerOpensAnother) {
    QAudioFormat asked;
    asked.setSampleRate(48000);
    asked.setChannelCount(1);
    asked.setSampleFormat(QAudioFormat::Float);
    auto owned = std::make_unique<ScriptedSource>(asked, stereo16(16000));
    ScriptedSource* source = owned.get();
    QtAudioEngine engine(std::move(owned));
    std::mutex mutex;
    std::vector<AudioBuffer> buffers;
    engine.installTap(AudioEngine::defaultBufferSize, [&](const AudioBuffer& b) {
        std::lock_guard lock(mutex);
        buffers.push_back(b);
    });
    ASSERT_FALSE(startAndWait(engine));
    source->push(frames(0, 1000)); // 1000 frames at 16 kHz: 3000 at 48 kHz
    engine.stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].format, (AudioFormat{48000, 1, false}));
    // Left and right cancel out in the mix.
    EXPECT_FLOAT_EQ(buffers[1].channels[0][1000], 0.0f);
}

// A ramp whose value is the time of its frame stays one through any rate and channel change, so
// every output frame must hold its own time.
TEST(AudioFramer, ResamplesAndMixesToTheOutputFormat) {
    struct Case {
        int inRate, inChannels, outRate, outChannels;
    };
    for (const Case& c : std::vector<Case>{{8000, 1, 16000, 1},
                                           {48000, 2, 16000, 1},
                                           {44100, 1, 48000, 2},
                                           {16000, 2, 16000, 2},
                                           {22050, 2, 22050, 1}}) {
        const std::string what = std::to_string(c.inRate) + "x" + std::to_string(c.inChannels) + " -> " +
                                 std::to_string(c.outRate) + "x" + std::to_string(c.outChannels);
        QAudioFormat in, out;
        in.setSampleRate(c.inRate);
        in.setChannelCount(c.inChannels);
        in.setSampleFormat(QAudioFormat::Float);
        out = in;
        out.setSampleRate(c.outRate);
        out.setChannelCount(c.outChannels);
        AudioFramer framer(in, out, 100);
        const int inFrames = c.inRate / 10; // 0.1 s, fed in uneven pieces
        QByteArray bytes;
        for (int i = 0; i < inFrames; ++i)
            for (int ch = 0; ch < c.inChannels; ++ch) {
                const float t = float(i) / float(c.inRate);
                bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
            }
        std::vector<AudioBuffer> buffers;
        for (qsizetype at = 0; at < bytes.size(); at += 333)
            for (AudioBuffer& b : framer.append(bytes.mid(at, 333))) buffers.push_back(std::move(b));
        if (auto rest = framer.flush()) buffers.push_back(std::move(*rest));
        qint64 frame = 0;
        for (const AudioBuffer& b : buffers) {
            ASSERT_EQ(b.format, (AudioFormat{double(c.outRate), c.outChannels, false})) << what;
            for (qint64 f = 0; f < b.frameLength; ++f, ++frame)
                for (const auto& channel : b.channels)
                    ASSERT_NEAR(channel[size_t(f)], double(frame) / c.outRate, 1e-6) << what << " frame " << frame;
        }
        EXPECT_NEAR(double(frame), double(c.outRate) / 10, 1.0 + double(c.outRate) / c.inRate) << what;
    }
}

TEST(AudioFramer, ConvertsEachSampleFormatToFloats) {
    struct Case {
        QAudioFormat::SampleFormat format;
        QByteArray bytes;
        float expected;
    };
    const qint16 i16 = -16384;
    const qint32 i32 = 1073741824;
    const float f = 0.25f;
    const std::vector<Case> cases = {
        {QAudioFormat::UInt8, QByteArray(1, char(192)), 0.5f},
        {QAudioFormat::Int16, QByteArray(reinterpret_cast<const char*>(&i16), 2), -0.5f},
        {QAudioFormat::Int32, QByteArray(reinterpret_cast<const char*>(&i32), 4), 0.5f},
        {QAudioFormat::Float, QByteArray(reinterpret_cast<const char*>(&f), 4), 0.25f},
    };
    for (const Case& c : cases) {
        QAudioFormat format;
        format.setSampleRate(8000);
        format.setChannelCount(1);
        format.setSampleFormat(c.format);
        AudioFramer framer(format, 1);
        const auto out = framer.append(c.bytes);
        ASSERT_EQ(out.size(), 1u) << int(c.format);
        EXPECT_FLOAT_EQ(out[0].channels[0][0], c.expected) << int(c.format);
        EXPECT_FALSE(framer.flush());
    }
}
