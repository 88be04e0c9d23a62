#pragma once
// Microphone audio as it arrives (interleaved PCM in one of a few sample formats) and the
// converter that turns it into the mono signed 16-bit stream the backend takes.
//
//   auto converter = PCMAudioConverter::make(buffer.format, {16000, 1, PCMSampleFormat::int16});
//   std::optional<std::vector<qint16>> samples = converter->convert(buffer, capacityFrames);
//
// A converter keeps its resampler's filter state from one buffer to the next, so consecutive
// buffers of one stream join without clicks; make a new one when the input format changes.

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

enum class PCMSampleFormat { float32, int16, int32 };

struct PCMAudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    PCMSampleFormat sampleFormat = PCMSampleFormat::float32;

    int bytesPerFrame() const;
    // A finite rate above zero and at least one channel.
    bool isValid() const;
    friend bool operator==(const PCMAudioFormat&, const PCMAudioFormat&) = default;
};

// Interleaved samples in the machine's byte order; a trailing partial frame is ignored.
struct PCMAudioBuffer {
    PCMAudioFormat format{};
    QByteArray data{};

    qint64 frameCount() const;

    static PCMAudioBuffer fromFloat(double sampleRate, int channelCount, const std::vector<float>& interleaved);
    static PCMAudioBuffer fromInt16(double sampleRate, int channelCount, const std::vector<qint16>& interleaved);
    static PCMAudioBuffer fromInt32(double sampleRate, int channelCount, const std::vector<qint32>& interleaved);
};

class PCMAudioConverter {
public:
    // Null when the input format is unusable, the rate ratio is beyond what the resampler
    // handles (256:1 either way), or the output is not mono signed 16-bit.
    static std::unique_ptr<PCMAudioConverter> make(const PCMAudioFormat& input, const PCMAudioFormat& output);
    ~PCMAudioConverter();
    PCMAudioConverter(const PCMAudioConverter&) = delete;
    PCMAudioConverter& operator=(const PCMAudioConverter&) = delete;

    const PCMAudioFormat& inputFormat() const { return input_; }
    const PCMAudioFormat& outputFormat() const { return output_; }

    // Converts one buffer of the input format: channels are averaged, the rate is changed,
    // samples are clipped to 16 bits. `capacityFrames` sizes the first output block; input the
    // resampler could not take in one pass is fed again rather than lost. nullopt when the
    // buffer has another format or the resampler fails.
    std::optional<std::vector<qint16>> convert(const PCMAudioBuffer& buffer, quint32 capacityFrames);

private:
    PCMAudioConverter(const PCMAudioFormat& input, const PCMAudioFormat& output, void* resampler);

    PCMAudioFormat input_;
    PCMAudioFormat output_;
    void* resampler_; // SRC_STATE*, null when the rates are equal
};

} // namespace ostrel
