#pragma once
// Reads the first characters of a screenshot's text, and no more: the picture's bands
// (TextBands) in reading order, several at once, until the text of the bands read so far, in
// order, holds the characters asked for. Bands already read are taken from a cache of their
// pixels. The text is the bands' lines joined with "\n", as a reading of the whole gives them.
// A caller that cannot wait longer finishes the reading: it ends at once with the bands read so
// far. Bands being read when the reading ends (enough was known, or it was finished) are read
// to their end and kept in the cache, after the reading has returned: the same window's next
// reading needs them.
//
//   auto reading = LeadingTextReader::read(image, makeReader, {.characters = 2064, .workers = 4});
//   QString text = co_await std::move(reading);

#include "backend/RecognizedBandCache.h"
#include "backend/TextBands.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel::LeadingTextReader {

// The text of one band (its lines joined with "\n"), or none when `stopped` turned true before
// the band was read whole. What it throws ends the reading and is rethrown to the caller.
using BandReader = std::function<std::optional<QString>(const QImage& band, const std::function<bool()>& stopped)>;
// Makes the reader one worker uses for all its bands (each worker has its own engine).
using MakeBandReader = std::function<BandReader()>;

struct Options {
    // User-perceived characters wanted from the start of the text; below 0 for the whole text.
    qsizetype characters = -1;
    // Bands read at once, each on a thread of the utility pool.
    int workers = 1;
    // Cancelled, it stops the reading and every band still being read: the bands read so far,
    // in order, are the text, and the bands cut short are not kept.
    CancellationToken token;
    // Cancelled, the reading takes no new band and ends at once: the bands read by then, in
    // order up to the first one not yet read, are the text. The bands being read go on to their
    // end, into the cache, unless `token` stops them.
    CancellationToken finish;
    // Where bands read before are found and newly read ones kept; none keeps nothing.
    std::shared_ptr<RecognizedBandCache> cache;
    // Part of every band's key: what else than its pixels its text depends on.
    QByteArray keyPrefix;
    // The picture's bands when the caller has found them already (TextBands::find); else they
    // are found on the pool.
    std::optional<QList<TextBands::Band>> bands;
};

// Finds the bands and reads them on the utility pool; the caller resumes on its own thread once
// the text is known. The band readers and the cache may still be used on pool threads after.
QCoro::Task<QString> read(QImage rgb, MakeBandReader makeReader, Options options);

// The same, blocking the calling thread until the text is known (for worker threads and
// benchmarks).
QString readBlocking(const QImage& rgb, MakeBandReader makeReader, Options options);

} // namespace ostrel::LeadingTextReader
