#include "promptbuilder/T4CaptureRecords.h"

#include "runtime/RegularFileReader.h"

#include <charconv>
#include <system_error>

namespace ostrel {

double captureSeconds(const std::optional<Clock::Duration>& start, const Clock& clock) {
    if (!start) return 0;
    return std::chrono::duration<double>(clock.uptime() - *start).count();
}

QString formatCaptureSeconds(double seconds) {
    // As printf's "%.1f" rounds (a tie goes to the even digit), without the process locale.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return QStringLiteral("0.0");
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QString windowKey(const QString& processName, const QString& windowTitle) {
    return processName + QStringLiteral(" \u2014 ") + windowTitle;
}

ROICapture ROICapture::make(const QString& filePath, double capturedAt, const QDateTime& capturedDate) {
    ROICapture capture{filePath, std::nullopt, capturedAt, capturedDate};
    const RegularFileReader::Result read = RegularFileReader::read(filePath);
    if (read.ok()) capture.screenshotBase64 = QString::fromLatin1(read.bytes.toBase64());
    return capture;
}

} // namespace ostrel
