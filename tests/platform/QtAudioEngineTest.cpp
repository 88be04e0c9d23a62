#include "platform/linux/QtAudioEngine.h"

#include "runtime/MainActor.h"

#include <QIODevice>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

using namespace ostrel;

namespace {

// Bytes the test pushes, read like a microphone's: readyRead on the engine's audio thread.
class ScriptedDevice final : public QIODevice {
public:
    explicit ScriptedDevice(QObject* parent) : QIODevice(parent) { open(QIODevice::ReadOnly); }
    void push(const QByteArray& bytes) {
        buffer_ += bytes;
        emit readyRead();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return buffer_.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, buffer_.size());
        std::memcpy(data, buffer_.constData(), size_t(n));
        buffer_.remove(0, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray buffer_;
};

class ScriptedSource final : public AudioCaptureSource {
public:
    explicit ScriptedSource(QAudioFormat format) : format_(format) {}
    QAudioFormat format() override { return format_; }
    QIODevice* start(QObject* context) override {
        device = new ScriptedDevice(context);
        return device;
    }
    void stop() override { device = nullptr; }
    void push(const QByteArray& bytes) {
        QMetaObject::invokeMethod(
            device, [d = device.load(), bytes] { d->push(bytes); }, Qt::BlockingQueuedConnection);
    }
    std::atomic<ScriptedDevice*> device{nullptr};

private:
    QAudioFormat format_;
};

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
    engine.start();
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
    EXPECT_THROW(engine.start(), AudioEngineError); // engines are not restarted
}

TEST(QtAudioEngine, NoInputMeansAnUnusableFormatAndAStartThatThrows) {
    QtAudioEngine engine(std::make_unique<ScriptedSource>(QAudioFormat{}));
    EXPECT_FALSE(engine.inputFormat().isUsable());
    EXPECT_THROW(engine.start(), AudioEngineError);
    EXPECT_FALSE(engine.isRunning());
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
