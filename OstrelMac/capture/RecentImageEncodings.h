#pragma once
// The last window pictures encoded for upload. A window that has not changed since its last
// capture (a Quick Answer's first frame, its context and its final frame are often one picture)
// is not scaled and encoded again: each encoding takes milliseconds of the turn's road. Each entry
// keeps a whole window picture (8 MB for a full-screen window), so a turn's end clears them.
// Safe to call from any thread.

#include <QImage>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>

namespace ostrel {

class RecentImageEncodings {
public:
    static constexpr std::size_t capacity = 2;

    static RecentImageEncodings& shared();

    // The image with its longer side brought down to `maxDimension`, as JPEG at `quality`, in
    // base64; a recent encoding of the same pixels with the same settings when there is one.
    std::optional<QString> jpegBase64(const QImage& image, int maxDimension, double quality);

    void clear();
    std::size_t size();

private:
    struct Entry {
        QImage source;
        int maxDimension = 0;
        double quality = 0;
        QString base64;
    };
    std::optional<QString> lookUp(const QImage& image, int maxDimension, double quality);

    std::mutex mutex_;
    std::deque<Entry> entries_; // newest first
};

} // namespace ostrel
