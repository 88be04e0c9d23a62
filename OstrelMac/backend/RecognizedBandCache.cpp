#include "backend/RecognizedBandCache.h"

#include <QCryptographicHash>

namespace ostrel {

RecognizedBandCache::RecognizedBandCache(Limits limits, Clock* clock) : limits_(limits), clock_(clock) {}

const std::shared_ptr<RecognizedBandCache>& RecognizedBandCache::shared() {
    static auto* cache = new std::shared_ptr<RecognizedBandCache>(std::make_shared<RecognizedBandCache>());
    return *cache;
}

QByteArray RecognizedBandCache::key(const QImage& band, const QByteArray& prefix) {
    // A cryptographic digest: a band that merely collides with another must never read as it.
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    const qint32 prefixSize = qint32(prefix.size());
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&prefixSize), sizeof(prefixSize)));
    hash.addData(prefix);
    const qint32 shape[3] = {band.width(), band.height(), qint32(band.format())};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(shape), sizeof(shape)));
    const qsizetype rowBytes = (qsizetype(band.width()) * band.depth() + 7) / 8;
    for (int y = 0; y < band.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(band.constScanLine(y)), rowBytes));
    return hash.result();
}

Clock::Duration RecognizedBandCache::uptime() const { return (clock_ ? *clock_ : Clock::shared()).uptime(); }

qsizetype RecognizedBandCache::cost(const Entry& entry) {
    // The key, the text, and the list node and index slot they sit in.
    return entry.key.size() + entry.text.size() * qsizetype(sizeof(QChar)) + 96;
}

void RecognizedBandCache::erase(Entries::iterator it) {
    bytes_ -= cost(*it);
    index_.remove(it->key);
    entries_.erase(it);
}

void RecognizedBandCache::dropOverLimits(Clock::Duration now) {
    while (!entries_.empty()) {
        const Entries::iterator last = std::prev(entries_.end());
        const bool old = now - last->usedAt >= limits_.age;
        if (!old && entries_.size() <= std::size_t(limits_.entries) && bytes_ <= limits_.bytes) return;
        erase(last);
    }
}

std::optional<QString> RecognizedBandCache::find(const QByteArray& key) {
    const Clock::Duration now = uptime();
    const std::lock_guard lock(mutex_);
    dropOverLimits(now);
    const auto found = index_.constFind(key);
    if (found == index_.cend()) return std::nullopt;
    const Entries::iterator it = found.value();
    it->usedAt = now;
    entries_.splice(entries_.begin(), entries_, it);
    return it->text;
}

void RecognizedBandCache::insert(const QByteArray& key, const QString& text) {
    const Clock::Duration now = uptime();
    const std::lock_guard lock(mutex_);
    if (const auto found = index_.constFind(key); found != index_.cend()) erase(found.value());
    Entry entry{key, text, now};
    if (cost(entry) > limits_.bytes || limits_.entries < 1) {
        dropOverLimits(now);
        return;
    }
    bytes_ += cost(entry);
    entries_.push_front(std::move(entry));
    index_.insert(key, entries_.begin());
    dropOverLimits(now);
}

qsizetype RecognizedBandCache::count() const {
    const std::lock_guard lock(mutex_);
    return qsizetype(entries_.size());
}

qsizetype RecognizedBandCache::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

} // namespace ostrel
