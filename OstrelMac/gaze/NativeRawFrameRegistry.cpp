#include "gaze/NativeRawFrameRegistry.h"

namespace ostrel {

NativeRawFrameRegistry::NativeRawFrameRegistry(qint64 maxFrames, qint64 maxBytes)
    : maxFrames_(maxFrames), maxBytes_(maxBytes) {}

void NativeRawFrameRegistry::removeEntry(const QString& frameID) {
    const auto it = entries_.find(frameID);
    if (it == entries_.end()) return;
    totalBytes_ -= it->byteCount;
    entries_.erase(it);
    order_.removeOne(frameID);
}

bool NativeRawFrameRegistry::store(const QImage& image, const QString& frameID, quint64 generation) {
    const qint64 byteCount = qint64(image.height()) * qint64(image.bytesPerLine());
    std::lock_guard lock(lock_);
    removeEntry(frameID);
    entries_.insert(frameID, Entry{image, generation, byteCount});
    order_.append(frameID);
    totalBytes_ += byteCount;
    while (qint64(order_.size()) > maxFrames_ || (!order_.isEmpty() && totalBytes_ > maxBytes_))
        removeEntry(order_.first());
    return entries_.contains(frameID);
}

std::optional<QImage> NativeRawFrameRegistry::claimForEncoding(const QString& frameID, quint64 generation) {
    std::lock_guard lock(lock_);
    const auto it = entries_.constFind(frameID);
    if (it == entries_.constEnd() || it->generation != generation) return std::nullopt;
    const Entry entry = *it;
    removeEntry(frameID);
    inFlightEntries_.insert(frameID, entry);
    inFlightTotalBytes_ += entry.byteCount;
    return entry.image;
}

void NativeRawFrameRegistry::releaseInFlight(const QString& frameID) {
    std::lock_guard lock(lock_);
    const auto it = inFlightEntries_.find(frameID);
    if (it == inFlightEntries_.end()) return;
    inFlightTotalBytes_ -= it->byteCount;
    inFlightEntries_.erase(it);
}

void NativeRawFrameRegistry::removeAll() {
    std::lock_guard lock(lock_);
    entries_.clear();
    order_.clear();
    totalBytes_ = 0;
}

void NativeRawFrameRegistry::remove(const QSet<QString>& frameIDs) {
    std::lock_guard lock(lock_);
    for (const QString& id : frameIDs) removeEntry(id);
}

void NativeRawFrameRegistry::setLiveGeneration(quint64 generation) {
    std::lock_guard lock(lock_);
    liveGeneration_ = generation;
}

quint64 NativeRawFrameRegistry::liveGeneration() const {
    std::lock_guard lock(lock_);
    return liveGeneration_;
}

NativeRawFrameRegistry::Totals NativeRawFrameRegistry::totals() const {
    std::lock_guard lock(lock_);
    return {entries_.size(), totalBytes_, inFlightEntries_.size(), inFlightTotalBytes_, order_};
}

} // namespace ostrel
