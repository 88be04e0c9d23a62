#include "capture/RecentImageEncodings.h"

#include "capture/ScreenCaptureManager.h"

#include <algorithm>

namespace ostrel {

RecentImageEncodings& RecentImageEncodings::shared() {
    static RecentImageEncodings encodings;
    return encodings;
}

std::optional<QString> RecentImageEncodings::lookUp(const QImage& image, int maxDimension, double quality) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->maxDimension != maxDimension || it->quality != quality) continue;
        // QImage compares pixels only within one format; another format is another picture here.
        if (it->source.format() != image.format() || it->source.size() != image.size() || !(it->source == image))
            continue;
        if (it != entries_.begin()) std::rotate(entries_.begin(), it, std::next(it));
        return entries_.front().base64;
    }
    return std::nullopt;
}

std::optional<QString> RecentImageEncodings::jpegBase64(const QImage& image, int maxDimension, double quality) {
    if (image.isNull() || maxDimension < 1) return std::nullopt;
    if (std::optional<QString> known = lookUp(image, maxDimension, quality)) return known;
    std::optional<QByteArray> jpeg;
    {
        const std::optional<QImage> scaled = ScreenCaptureManager::scaledImage(image, maxDimension);
        if (!scaled) return std::nullopt;
        jpeg = ScreenCaptureManager::jpegData(*scaled, quality);
    }
    if (!jpeg || jpeg->isEmpty()) return std::nullopt;
    QString base64 = QString::fromLatin1(jpeg->toBase64());
    const std::lock_guard lock(mutex_);
    entries_.push_front(Entry{image, maxDimension, quality, base64});
    while (entries_.size() > capacity) entries_.pop_back();
    return base64;
}

void RecentImageEncodings::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t RecentImageEncodings::size() {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace ostrel
