#include "platform/ImageBufferPool.h"

#include "runtime/Error.h"
#include "runtime/Executor.h"
#include "runtime/HeapSettings.h"
#include "runtime/ServiceRegistry.h"

#include <QColorSpace>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/mman.h>

namespace ostrel {

namespace {

struct Block {
    void* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<ImageBufferPool::State> state;
};

void unmap(Block* block) {
    munmap(block->data, block->size);
    delete block;
}

} // namespace

struct ImageBufferPool::State {
    mutable std::mutex mutex;
    std::vector<Block*> idle; // oldest first
    std::size_t busy = 0;
    std::size_t mapped = 0;
    bool releaseArmed = false;
    Clock::Duration lastUse{}; // the last picture asked for
    std::size_t minimumBytes = 0;

    ~State() {
        for (Block* block : idle) unmap(block);
    }

    // The release runs once the pool has been left alone for `idleRelease`. Not under the lock:
    // the clock and the main executor are looked up in the service registry, which holds its own
    // lock while a pool goes.
    static void armRelease(const std::shared_ptr<State>& state) {
        const std::shared_ptr<Executor> main = Executor::main();
        if (!main) return;
        {
            const std::lock_guard lock(state->mutex);
            if (state->releaseArmed) return;
            state->releaseArmed = true;
        }
        std::weak_ptr<State> weak = state;
        main->post([weak] { scheduleRelease(weak, idleRelease); });
    }

    static void scheduleRelease(const std::weak_ptr<State>& weak, Clock::Duration after) {
        Clock::shared().after(after, nullptr, [weak] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state) return;
            const Clock::Duration now = Clock::shared().uptime();
            std::vector<Block*> freed;
            Clock::Duration left{};
            {
                const std::lock_guard lock(state->mutex);
                const Clock::Duration quiet = now - state->lastUse;
                if (state->idle.empty() || quiet >= idleRelease) {
                    freed.swap(state->idle);
                    state->releaseArmed = false;
                } else {
                    left = idleRelease - quiet;
                }
            }
            for (Block* block : freed) unmap(block);
            if (left > Clock::Duration::zero()) scheduleRelease(weak, left);
        });
    }
};

namespace {

void giveBack(void* info) {
    auto* block = static_cast<Block*>(info);
    const std::shared_ptr<ImageBufferPool::State> state = std::move(block->state);
    // A picture freed at exit, once the services have ended (a static's cached pictures), finds
    // no clock and must not throw out of the image's cleanup: its block just goes.
    std::optional<Clock::Duration> now;
    try {
        now = Clock::shared().uptime();
    } catch (const CancellationError&) {
    }
    Block* dropped = nullptr;
    bool kept = false;
    {
        const std::lock_guard lock(state->mutex);
        --state->busy;
        // A picture kept past the pool's quiet time (by the recent encodings) is not kept again.
        if (!now || *now - state->lastUse >= ImageBufferPool::idleRelease) {
            dropped = block;
        } else {
            kept = true;
            state->idle.push_back(block);
            if (state->idle.size() > ImageBufferPool::maxIdleBlocks) {
                dropped = state->idle.front();
                state->idle.erase(state->idle.begin());
            }
        }
    }
    if (dropped) unmap(dropped);
    if (kept) ImageBufferPool::State::armRelease(state);
}

} // namespace

ImageBufferPool& ImageBufferPool::shared() { return ServiceRegistry::instance().resolve<ImageBufferPool>(); }

ImageBufferPool::ImageBufferPool() : ImageBufferPool(HeapSettings::program.mmapThreshold) {}

ImageBufferPool::ImageBufferPool(std::size_t minimumBytes) : state_(std::make_shared<State>()) {
    state_->minimumBytes = minimumBytes;
}

// Pictures still out give their blocks back to the state they hold, which goes with the last.
ImageBufferPool::~ImageBufferPool() { release(); }

QImage ImageBufferPool::image(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = ((qsizetype(width) * depth + 31) / 32) * 4;
    const std::size_t need = std::size_t(bytesPerLine) * std::size_t(height);
    if (need < state_->minimumBytes) return QImage(width, height, format);

    const Clock::Duration now = Clock::shared().uptime();
    Block* block = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        state_->lastUse = now;
        // The smallest free block that holds it, if not more than twice its size; of equal ones
        // the last given back, whose pages are likeliest still in the caches.
        auto best = state_->idle.end();
        for (auto it = state_->idle.begin(); it != state_->idle.end(); ++it)
            if ((*it)->size >= need && (*it)->size / 2 <= need &&
                (best == state_->idle.end() || (*it)->size <= (*best)->size))
                best = it;
        if (best != state_->idle.end()) {
            block = *best;
            state_->idle.erase(best);
        }
        ++state_->busy;
    }
    if (!block) {
        void* data = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) {
            const std::lock_guard lock(state_->mutex);
            --state_->busy;
            return {};
        }
        block = new Block{data, need, nullptr};
        const std::lock_guard lock(state_->mutex);
        ++state_->mapped;
    }
    block->state = state_;
    return QImage(static_cast<uchar*>(block->data), width, height, bytesPerLine, format, giveBack, block);
}

QImage ImageBufferPool::copy(const QImage& source, const QRect& rect) {
    const QRect area = rect.intersected(source.rect());
    const int depth = source.depth();
    // Outside the source QImage fills in; packed bits off a byte boundary it shifts.
    if (source.isNull() || area != rect || rect.isEmpty() || (qsizetype(rect.x()) * depth) % 8 != 0)
        return source.copy(rect);
    QImage made = image(rect.width(), rect.height(), source.format());
    if (made.isNull()) return made;
    const qsizetype offset = qsizetype(rect.x()) * depth / 8;
    const qsizetype rowBytes = (qsizetype(rect.width()) * depth + 7) / 8;
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(made.scanLine(y), source.constScanLine(rect.y() + y) + offset, std::size_t(rowBytes));
    made.setColorTable(source.colorTable());
    made.setDevicePixelRatio(source.devicePixelRatio());
    made.setDotsPerMeterX(source.dotsPerMeterX());
    made.setDotsPerMeterY(source.dotsPerMeterY());
    made.setColorSpace(source.colorSpace());
    for (const QString& key : source.textKeys()) made.setText(key, source.text(key));
    return made;
}

void ImageBufferPool::release() {
    std::vector<Block*> freed;
    {
        const std::lock_guard lock(state_->mutex);
        freed.swap(state_->idle);
    }
    for (Block* block : freed) unmap(block);
}

ImageBufferPool::Totals ImageBufferPool::totals() const {
    const std::lock_guard lock(state_->mutex);
    Totals t;
    t.idleBlocks = state_->idle.size();
    t.busyBlocks = state_->busy;
    for (const Block* block : state_->idle) t.idleBytes += block->size;
    t.blocksMapped = state_->mapped;
    return t;
}

} // namespace ostrel
