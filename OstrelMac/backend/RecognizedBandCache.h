#pragma once
// The text read in bands of screenshots, by a digest of the band's pixels: a window whose text
// grew or stayed keeps most of its bands from one turn to the next, and they are not read
// again. In memory only, and bounded: the least recently used bands go first once there are
// more than the entries or bytes allowed, and a band unused for the age allowed goes at the
// next use of the cache. Thread-safe.
//
//   const QByteArray key = RecognizedBandCache::key(band);
//   if (auto text = cache.find(key)) return *text;
//   cache.insert(key, read(band));

#include "runtime/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class RecognizedBandCache {
public:
    struct Limits {
        qsizetype entries = 4096;
        qsizetype bytes = qsizetype(4) << 20;
        Clock::Duration age = std::chrono::minutes(10);
    };

    // Ages are read from `clock`, or from the shared clock at each use when none is given.
    explicit RecognizedBandCache(Limits limits, Clock* clock = nullptr);
    RecognizedBandCache() : RecognizedBandCache(Limits{}) {}
    RecognizedBandCache(const RecognizedBandCache&) = delete;
    RecognizedBandCache& operator=(const RecognizedBandCache&) = delete;

    // The one the screen text of dictation turns uses (never released: pool threads may still
    // fill it when static objects go).
    static const std::shared_ptr<RecognizedBandCache>& shared();

    // The digest of a band's size and pixels, after `prefix` (what else its text depends on).
    static QByteArray key(const QImage& band, const QByteArray& prefix = {});

    std::optional<QString> find(const QByteArray& key);
    void insert(const QByteArray& key, const QString& text);

    qsizetype count() const;
    qsizetype bytes() const;

private:
    struct Entry {
        QByteArray key;
        QString text;
        Clock::Duration usedAt;
    };
    using Entries = std::list<Entry>; // most recently used first

    Clock::Duration uptime() const;
    static qsizetype cost(const Entry& entry);
    void dropOverLimits(Clock::Duration now); // under mutex_
    void erase(Entries::iterator it);         // under mutex_

    const Limits limits_;
    Clock* const clock_;
    mutable std::mutex mutex_;
    Entries entries_;
    QHash<QByteArray, Entries::iterator> index_;
    qsizetype bytes_ = 0;
};

} // namespace ostrel
