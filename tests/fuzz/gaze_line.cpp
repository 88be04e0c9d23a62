// The gaze link's receive side on any stream: the line buffer cut whole and in chunks gives the
// same lines and never holds more than its cap, and every line decodes or is refused without a
// crash; a decoded message stamps into a sample with coordinates within [0, 1].
#include "FuzzInput.h"
#include "gaze/GazeLineBuffer.h"
#include "gaze/GazeSampleStore.h"
#include "gaze/SidecarMessage.h"

#include <QString>

using namespace ostrel;

namespace {

constexpr qsizetype kCap = 64;

struct Framed {
    QList<QByteArray> lines;
    bool overflowed = false;
};

Framed frame(const QList<QByteArrayView>& chunks) {
    GazeLineBuffer buffer(kCap);
    Framed out;
    for (QByteArrayView chunk : chunks) {
        if (!buffer.feed(chunk, out.lines)) {
            out.overflowed = true;
            break;
        }
        fuzz::check(buffer.buffered() <= kCap, "buffer grew past the cap");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArrayView stream = fuzz::view(data + 1, size - 1);
    const Framed whole = frame({stream});
    const Framed chunked = frame(fuzz::pieces(stream, data[0]));
    // Chunks may reach the cap at another place; without an overflow both agree.
    if (!whole.overflowed && !chunked.overflowed) fuzz::check(whole.lines == chunked.lines, "chunked framing differs");
    GazeWindowEpochTimeline epochs;
    epochs.publish(1, 10, 5, QStringLiteral("k"), CGRect(0, 0, 100, 100), CGRect(0, 0, 200, 200));
    for (const QByteArray& line : whole.lines) {
        const std::optional<SidecarMessage> m = SidecarMessage::decode(QString::fromUtf8(line).toUtf8());
        if (!m || !m->x || !m->y) continue;
        const StoredGazeSample s =
            StoredGazeSample::make(*m->x, *m->y, m->status, m->accuracy_px, m->seq, 1, 20, epochs);
        fuzz::check(s.screenNorm.x >= 0 && s.screenNorm.x <= 1 && s.screenNorm.y >= 0 && s.screenNorm.y <= 1,
                    "screen point outside [0, 1]");
        fuzz::check(!s.windowNorm || (s.windowNorm->x >= 0 && s.windowNorm->x <= 1), "window point outside [0, 1]");
    }
    return 0;
}
