#pragma once
// The pixel memory of large window pictures, kept across captures. The program's heap maps every
// block from 8 MiB up afresh and unmaps it when freed (runtime/HeapSettings), so a window picture
// over about 2.1 million pixels (QHD, 4K) was faulted in page by page at each capture: three to
// four times the capture's time. Raising the threshold instead would keep that much free at
// each arena's top for every other use of the heap, and glibc takes none above 32 MiB, less than a
// 3840 x 2400 picture. Here only the capture's own pictures are kept: a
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
    // Free blocks kept for the next captures: a turn frees a few together (the recent
    // encodings' pictures, the native frames').
    static constexpr std::size_t maxIdleBlocks = 3;
    // Free blocks are unmapped this long after the last picture was asked for.
    static constexpr Clock::Duration idleRelease = std::chrono::seconds(10);

    static ImageBufferPool& shared();

    // Pictures from the heap's mmap threshold up come from the pool.
    ImageBufferPool();
    explicit ImageBufferPool(std::size_t minimumBytes);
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
