#include "support/recording/WavFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <mutex>

#include <gtest/gtest.h>

namespace ostrel::test {

namespace {

quint32 u32(const QByteArray& b, qsizetype at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}
quint16 u16(const QByteArray& b, qsizetype at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); }

void readSamples(const QByteArray& b, qsizetype at, quint32 size, std::vector<qint16>& out) {
    out.resize(size / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<qint16>(u16(b, at + 2 * static_cast<qsizetype>(i)));
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

QString fixture(const QString& name, const std::function<bool(const QString& path)>& make) {
    static std::mutex mutex;
    static QTemporaryDir folder;
    std::lock_guard locker(mutex);
    const QString path = folder.filePath(name);
    if (QFile::exists(path)) return path;
    return make(path) ? path : QString();
}

} // namespace

AudioChunks chunks(std::vector<AudioBuffer> buffers) {
    AudioChunks out;
    for (AudioBuffer& b : buffers) out.push_back(std::make_shared<const AudioBuffer>(std::move(b)));
    return out;
}

std::optional<WavFile> WavFile::parse(const QByteArray& bytes) {
    if (bytes.size() < 44) return std::nullopt;
    WavFile w;
    w.riff = bytes.mid(0, 4);
    w.chunkSize = u32(bytes, 4);
    w.wave = bytes.mid(8, 4);
    w.fmtId = bytes.mid(12, 4);
    w.fmtSize = u32(bytes, 16);
    w.audioFormat = u16(bytes, 20);
    w.channelCount = u16(bytes, 22);
    w.sampleRate = u32(bytes, 24);
    w.byteRate = u32(bytes, 28);
    w.blockAlign = u16(bytes, 32);
    w.bitsPerSample = u16(bytes, 34);
    w.dataId = bytes.mid(36, 4);
    w.dataSize = u32(bytes, 40);
    if (quint64(bytes.size()) != 44ull + w.dataSize) return std::nullopt;
    readSamples(bytes, 44, w.dataSize, w.samples);
    return w;
}

std::optional<WavFile> WavFile::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray b = file.readAll();
    if (b.size() < 12 || b.mid(0, 4) != "RIFF" || b.mid(8, 4) != "WAVE") return std::nullopt;
    WavFile w;
    w.riff = "RIFF";
    w.wave = "WAVE";
    bool haveFormat = false;
    for (qsizetype at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        quint32 size = u32(b, at + 4);
        const qsizetype body = at + 8;
        if (id == "data" && (size == 0xffffffffu || body + size > b.size()))
            size = static_cast<quint32>(b.size() - body); // streamed output leaves the size open
        if (body + size > b.size()) return std::nullopt;
        if (id == "fmt ") {
            w.fmtId = id;
            w.fmtSize = size;
            w.audioFormat = u16(b, body);
            w.channelCount = u16(b, body + 2);
            w.sampleRate = u32(b, body + 4);
            w.byteRate = u32(b, body + 8);
            w.blockAlign = u16(b, body + 12);
            w.bitsPerSample = u16(b, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            w.dataId = id;
            w.dataSize = size;
            readSamples(b, body, size, w.samples);
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || w.bitsPerSample != 16 || w.channelCount == 0) return std::nullopt;
    return w;
}

AudioChunks WavFile::buffers(qint64 framesPerBuffer) const {
    AudioChunks out;
    const qint64 frames = static_cast<qint64>(samples.size()) / channelCount;
    for (qint64 start = 0; start < frames; start += framesPerBuffer) {
        AudioBuffer buffer;
        buffer.format = {double(sampleRate), int(channelCount), false};
        buffer.frameLength = std::min(framesPerBuffer, frames - start);
        buffer.channels.assign(channelCount, std::vector<float>(buffer.frameLength));
        for (qint64 f = 0; f < buffer.frameLength; ++f) {
            for (int c = 0; c < channelCount; ++c)
                buffer.channels[c][f] = samples[(start + f) * channelCount + c] / 32768.0f;
        }
        out.push_back(std::make_shared<const AudioBuffer>(std::move(buffer)));
    }
    return out;
}

QString speechFixture(int sampleRate, int channels) {
    const QString name = QStringLiteral("speech_%1_%2.wav").arg(sampleRate).arg(channels);
    return fixture(name, [&](const QString& path) {
        const QString spoken = path + QStringLiteral(".espeak.wav");
        return run(QStringLiteral("espeak-ng"),
                   {QStringLiteral("-w"), spoken,
                    QStringLiteral("Please send the quarterly report to the whole team before Friday afternoon.")}) &&
               run(QStringLiteral("sox"),
                   {spoken, QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QString::number(channels),
                    QStringLiteral("-r"), QString::number(sampleRate), path});
    });
}

QString silenceFixture(int sampleRate) {
    return fixture(QStringLiteral("silence_%1.wav").arg(sampleRate), [&](const QString& path) {
        return run(QStringLiteral("sox"),
                   {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate), QStringLiteral("-c"),
                    QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("trim"),
                    QStringLiteral("0"), QStringLiteral("3")});
    });
}

QString noiseFixture(int sampleRate, NoiseKind kind) {
    const bool hiss = kind == NoiseKind::hiss;
    const QString name = QStringLiteral("%1_%2.wav").arg(hiss ? "hiss" : "rumble").arg(sampleRate);
    return fixture(name, [&](const QString& path) {
        // -R: the same noise on every run, so the fixture's verdict cannot change between runs.
        return run(QStringLiteral("sox"),
                   {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate),
                    QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path,
                    QStringLiteral("synth"), QStringLiteral("3"),
                    hiss ? QStringLiteral("whitenoise") : QStringLiteral("brownnoise"), QStringLiteral("vol"),
                    hiss ? QStringLiteral("0.002") : QStringLiteral("0.01")});
    });
}

} // namespace ostrel::test
