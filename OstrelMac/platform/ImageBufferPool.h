#pragma once
// The pixel memory of large window pictures, kept across captures. The program's heap maps every
// block from 8 MiB up afresh and unmaps it when freed (runtime/HeapSettings), so a window picture
// over about 2.1 million pixels (QHD, 4K) was faulted in page by page at each capture: three to
// four times the capture's time. Raising the threshold instead would keep that much free in
// each arena for every other user of the heap. Here only the capture's own pictures are kept: a
// few blocks, handed out again for a picture of about their size, and unmapped once no capture
// has asked for one for `idleRelease`. Pictures below the threshold come from the heap as usual.
// Safe to use from any thread; a picture may outlive the pool that made it.

#include "runtime/Clock.h"

#include <QImage>
#include <QRect>

#include <chrono>
#include <cstddef>
#include <memory>

namespace ostrel {

class ImageBufferPool {
public:
    // Blocks kept free for the next captures: a capture's picture and the two the recent
    // encodings hold.
    static constexpr std::size_t maxIdleBlocks = 3;
    static constexpr Clock::Duration idleRelease = std::chrono::seconds(10);
    // Pictures from this size up come from the pool.
    static std::size_t minimumBytes();

    static ImageBufferPool& shared();

    ImageBufferPool();
    ~ImageBufferPool();
    ImageBufferPool(const ImageBufferPool&) = delete;
    ImageBufferPool& operator=(const ImageBufferPool&) = delete;

    // A writable picture of that size and format (its pixels not set); a null one when no
    // memory could be had.
    QImage image(int width, int height, QImage::Format format);
    // `rect` of `source` (within it), as QImage::copy makes it.
    QImage copy(const QImage& source, const QRect& rect);

    // Unmaps the free blocks now.
    void release();

    struct Totals {
        std::size_t idleBlocks = 0;
        std::size_t busyBlocks = 0;
        std::size_t idleBytes = 0;
        std::size_t blocksMapped = 0; // since the pool was made
    };
    Totals totals() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace ostrel
