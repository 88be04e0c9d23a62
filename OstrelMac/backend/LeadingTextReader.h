#pragma once
// Reads the first characters of a screenshot's text, and no more: the picture's bands
// (TextBands) in reading order, several at once, until the text of the bands read so far, in
// order, holds the characters asked for. Bands already read are taken from a cache of their
// pixels. The text is the bands' lines joined with "\n", as a reading of the whole gives them.
// Bands past those needed that other workers are reading when enough is known are read to
// their end and kept in the cache, after the reading has returned: a window that scrolls needs
// them at its next turn.
//
//   QString text = LeadingTextReader::read(image, makeReader, {.characters = 2064, .workers = 4});

#include "backend/RecognizedBandCache.h"
#include "runtime/Task.h"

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
    // Bands read at once, the calling thread's included; the others run on the utility pool.
    int workers = 1;
    // Cancelled, it stops the reading and every band still being read: the bands read so far,
    // in order, are what is returned.
    CancellationToken token;
    // Where bands read before are found and newly read ones kept; none keeps nothing.
    std::shared_ptr<RecognizedBandCache> cache;
    // Part of every band's key: what else than its pixels its text depends on.
    QByteArray keyPrefix;
};

// Blocks the calling thread (a pool thread) until it has the text or was cancelled. The band
// readers and the cache may still be used on pool threads after it returned.
QString read(const QImage& rgb, MakeBandReader makeReader, Options options);

} // namespace ostrel::LeadingTextReader
