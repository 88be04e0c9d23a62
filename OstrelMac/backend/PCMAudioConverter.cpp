#include "backend/PCMAudioConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

// Sinc resampling keeps speech below the new Nyquist frequency and filters what lies above it
// (a plain decimator would fold it back as noise); medium quality is cheap at 16 kHz.
constexpr int kResamplerType = SRC_SINC_MEDIUM_QUALITY;
constexpr double kMaxRatio = 256.0;

int bytesPerSample(PCMSampleFormat format) {
    switch (format) {
    case PCMSampleFormat::int16:
        return 2;
    case PCMSampleFormat::float32:
    case PCMSampleFormat::int32:
        return 4;
    }
    return 4;
}

template <class T>
T readSample(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double sampleValue(const char* p, PCMSampleFormat format) {
    switch (format) {
    case PCMSampleFormat::float32: {
        const float v = readSample<float>(p);
        return std::isfinite(v) ? v : 0.0;
    }
    case PCMSampleFormat::int16:
        return readSample<qint16>(p) / 32768.0;
    case PCMSampleFormat::int32:
        return readSample<qint32>(p) / 2147483648.0;
    }
    return 0.0;
}

// Full scale is 32768 so 16-bit input passes through unchanged; +1.0 clips to 32767.
qint16 toInt16(float v) {
    const double scaled = std::round(static_cast<double>(v) * 32768.0);
    return static_cast<qint16>(std::clamp(scaled, -32768.0, 32767.0));
}

std::vector<float> monoFloat(const PCMAudioBuffer& buffer, qint64 frames) {
    const PCMAudioFormat& f = buffer.format;
    const int sampleBytes = bytesPerSample(f.sampleFormat);
    const int frameBytes = f.bytesPerFrame();
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const char* base = buffer.data.constData();
    for (qint64 i = 0; i < frames; ++i) {
        const char* frame = base + i * frameBytes;
        double sum = 0;
        for (int c = 0; c < f.channelCount; ++c) sum += sampleValue(frame + c * sampleBytes, f.sampleFormat);
        mono[static_cast<std::size_t>(i)] = static_cast<float>(sum / f.channelCount);
    }
    return mono;
}

template <class T>
PCMAudioBuffer makeBuffer(double sampleRate, int channelCount, PCMSampleFormat format, const std::vector<T>& samples) {
    PCMAudioBuffer b;
    b.format = {sampleRate, channelCount, format};
    b.data =
        QByteArray(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(samples.size() * sizeof(T)));
    return b;
}

} // namespace

int PCMAudioFormat::bytesPerFrame() const { return channelCount > 0 ? channelCount * bytesPerSample(sampleFormat) : 0; }

bool PCMAudioFormat::isValid() const { return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0; }

qint64 PCMAudioBuffer::frameCount() const {
    const int frameBytes = format.bytesPerFrame();
    return frameBytes > 0 ? data.size() / frameBytes : 0;
}

PCMAudioBuffer PCMAudioBuffer::fromFloat(double sampleRate, int channelCount, const std::vector<float>& interleaved) {
    return makeBuffer(sampleRate, channelCount, PCMSampleFormat::float32, interleaved);
}

PCMAudioBuffer PCMAudioBuffer::fromInt16(double sampleRate, int channelCount, const std::vector<qint16>& interleaved) {
    return makeBuffer(sampleRate, channelCount, PCMSampleFormat::int16, interleaved);
}

PCMAudioBuffer PCMAudioBuffer::fromInt32(double sampleRate, int channelCount, const std::vector<qint32>& interleaved) {
    return makeBuffer(sampleRate, channelCount, PCMSampleFormat::int32, interleaved);
}

std::unique_ptr<PCMAudioConverter> PCMAudioConverter::make(const PCMAudioFormat& input, const PCMAudioFormat& output) {
    if (!input.isValid() || !output.isValid()) return nullptr;
    if (output.channelCount != 1 || output.sampleFormat != PCMSampleFormat::int16) return nullptr;
    const double ratio = output.sampleRate / input.sampleRate;
    if (ratio > kMaxRatio || ratio < 1.0 / kMaxRatio) return nullptr;
    void* resampler = nullptr;
    if (input.sampleRate != output.sampleRate) {
        int error = 0;
        resampler = src_new(kResamplerType, 1, &error);
        if (!resampler) return nullptr;
    }
    return std::unique_ptr<PCMAudioConverter>(new PCMAudioConverter(input, output, resampler));
}

PCMAudioConverter::PCMAudioConverter(const PCMAudioFormat& input, const PCMAudioFormat& output, void* resampler)
    : input_(input), output_(output), resampler_(resampler) {}

PCMAudioConverter::~PCMAudioConverter() {
    if (resampler_) src_delete(static_cast<SRC_STATE*>(resampler_));
}

std::optional<std::vector<qint16>> PCMAudioConverter::convert(const PCMAudioBuffer& buffer, quint32 capacityFrames) {
    if (buffer.format != input_) return std::nullopt;
    const qint64 frames = buffer.frameCount();
    if (frames == 0) return std::vector<qint16>{};

    if (!resampler_ && input_.channelCount == 1 && input_.sampleFormat == PCMSampleFormat::int16) {
        std::vector<qint16> out(static_cast<std::size_t>(frames));
        std::memcpy(out.data(), buffer.data.constData(), out.size() * sizeof(qint16));
        return out;
    }

    const std::vector<float> mono = monoFloat(buffer, frames);
    std::vector<float> resampled;
    if (!resampler_) {
        resampled = mono;
    } else {
        auto* state = static_cast<SRC_STATE*>(resampler_);
        const double ratio = output_.sampleRate / input_.sampleRate;
        resampled.resize(std::max<std::size_t>(capacityFrames, 1));
        std::size_t produced = 0;
        std::size_t consumed = 0;
        while (consumed < mono.size()) {
            if (produced == resampled.size()) resampled.resize(resampled.size() * 2);
            SRC_DATA d{};
            d.data_in = mono.data() + consumed;
            d.input_frames = static_cast<long>(mono.size() - consumed);
            d.data_out = resampled.data() + produced;
            d.output_frames = static_cast<long>(resampled.size() - produced);
            d.end_of_input = 0;
            d.src_ratio = ratio;
            if (src_process(state, &d) != 0) return std::nullopt;
            consumed += static_cast<std::size_t>(d.input_frames_used);
            produced += static_cast<std::size_t>(d.output_frames_gen);
            // Neither side moved with room left on both: the resampler is stuck, not full.
            if (d.input_frames_used == 0 && d.output_frames_gen == 0 && produced < resampled.size()) break;
        }
        resampled.resize(produced);
    }

    std::vector<qint16> out(resampled.size());
    std::transform(resampled.begin(), resampled.end(), out.begin(), toInt16);
    return out;
}

} // namespace ostrel
