#include "platform/PostedEventLedger.h"

#include <algorithm>

namespace ostrel {

bool PostedEventLedger::Reader::takeIfPosted(const Event& event) {
    std::lock_guard lock(mutex_);
    // Nothing of a batch not started yet can have come, nor of any after it.
    const auto unstarted = std::find_if(awaited_.begin(), awaited_.end(),
                                        [&](const Awaited& e) { return e.afterStart && e.batch > started_; });
    const auto it = std::find_if(awaited_.begin(), unstarted, [&](const Awaited& e) { return e.event == event; });
    if (it == unstarted) return false;
    awaited_.erase(awaited_.begin(), it + 1);
    return true;
}

void PostedEventLedger::Reader::batchEnded(quint64 batch) {
    std::lock_guard lock(mutex_);
    started_ = std::max(started_, batch);
    while (!awaited_.empty() && awaited_.front().batch <= batch) awaited_.pop_front();
}

void PostedEventLedger::Reader::batchStarted(quint64 batch) {
    std::lock_guard lock(mutex_);
    started_ = std::max(started_, batch);
}

quint64 PostedEventLedger::Reader::heardThrough() const {
    std::lock_guard lock(mutex_);
    return started_;
}

int PostedEventLedger::Reader::awaited() const {
    std::lock_guard lock(mutex_);
    return int(awaited_.size());
}

std::shared_ptr<PostedEventLedger::Reader> PostedEventLedger::addReader(quint32 tag, bool catches) {
    auto reader = std::shared_ptr<Reader>(new Reader(tag, catches));
    std::lock_guard lock(mutex_);
    std::erase_if(readers_, [](const auto& weak) { return weak.expired(); });
    readers_.push_back(reader);
    return reader;
}

void PostedEventLedger::expect(const Event& event) {
    std::lock_guard lock(mutex_);
    for (const auto& weak : readers_) {
        const auto reader = weak.lock();
        if (!reader) continue;
        std::lock_guard readerLock(reader->mutex_);
        if (int(reader->awaited_.size()) >= maxAwaited) reader->awaited_.pop_front();
        reader->awaited_.push_back({batch_, event, reader->toldOfStart_ == batch_});
    }
}

quint64 PostedEventLedger::lastBatch() const {
    std::lock_guard lock(mutex_);
    return batch_ - 1;
}

bool PostedEventLedger::caughtHeardThrough(quint64 batch) const {
    std::lock_guard lock(mutex_);
    for (const auto& weak : readers_) {
        const auto reader = weak.lock();
        if (!reader || !reader->catches_) continue;
        // What it still awaits of those batches has neither come nor been ended.
        std::lock_guard readerLock(reader->mutex_);
        if (!reader->awaited_.empty() && reader->awaited_.front().batch <= batch) return false;
    }
    return true;
}

PostedEventLedger::Opened PostedEventLedger::beginBatch() {
    std::lock_guard lock(mutex_);
    Opened opened;
    opened.batch = batch_;
    for (const auto& weak : readers_)
        if (auto reader = weak.lock()) {
            reader->toldOfStart_ = batch_;
            opened.readers.push_back(std::move(reader));
        }
    return opened;
}

PostedEventLedger::Closed PostedEventLedger::endBatch() {
    std::lock_guard lock(mutex_);
    Closed closed;
    closed.batch = batch_++;
    for (const auto& weak : readers_)
        if (auto reader = weak.lock(); reader && reader->awaited() > 0) closed.readers.push_back(std::move(reader));
    return closed;
}

} // namespace ostrel
