#include "gaze/GazeCenteredCrop.h"

#include "runtime/Text.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

bool inUnit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

// Rounded half away from zero.
qint64 rounded(double v) { return qint64(std::round(v)); }

} // namespace

std::optional<GazeCenteredCrop> makeGazeCenteredCropJPEG(const QuickAnswerFrame& frame, CGPoint center,
                                                         CGSize sizeFraction, CGSize minimumSize) {
    if (!inUnit(center.x) || !inUnit(center.y)) return std::nullopt;
    const std::optional<QByteArray> bytes = decodeBase64Strict(frame.imageBase64);
    if (!bytes) return std::nullopt;
    const QImage image = QImage::fromData(*bytes);
    const qint64 w = image.width(), h = image.height();
    if (image.isNull() || w < 1 || h < 1) return std::nullopt;
    const qint64 cw = std::min(std::max(rounded(double(w) * sizeFraction.width), qint64(minimumSize.width)), w);
    const qint64 ch = std::min(std::max(rounded(double(h) * sizeFraction.height), qint64(minimumSize.height)), h);
    if (cw < 1 || ch < 1) return std::nullopt;
    const qint64 px = std::clamp(rounded(double(w) * center.x), qint64(0), w - 1);
    const qint64 py = std::clamp(rounded(double(h) * center.y), qint64(0), h - 1);
    const qint64 x0 = std::clamp(px - cw / 2, qint64(0), w - cw);
    const qint64 y0 = std::clamp(py - ch / 2, qint64(0), h - ch);
    const QImage cut = image.copy(int(x0), int(y0), int(cw), int(ch));
    if (cut.isNull()) return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!cut.save(&buffer, "JPEG", 84) || jpeg.isEmpty()) return std::nullopt;
    return GazeCenteredCrop{jpeg, {double(px - x0) / double(cw), double(py - y0) / double(ch)}};
}

} // namespace ostrel
