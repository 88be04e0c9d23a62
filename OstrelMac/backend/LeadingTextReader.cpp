#include "backend/LeadingTextReader.h"

#include "backend/TextBands.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::LeadingTextReader {

namespace {

struct Reading {
    QImage image;
    QList<TextBands::Band> bands;
    MakeBandReader makeReader;
    qsizetype characters = -1;
    CancellationToken token;
    std::shared_ptr<RecognizedBandCache> cache;
    QByteArray keyPrefix;
    qsizetype ahead = 1;

    std::atomic<bool> enough{false};
    std::mutex mutex;
    std::condition_variable changed;
    qsizetype next = 0;     // the next band to claim
    qsizetype claimed = 0;  // bands claimed
    qsizetype finished = 0; // of them, those that ended (read, stopped or failed)
    std::vector<std::optional<QString>> texts;
    qsizetype readUpTo = 0;       // bands [0, readUpTo) are read
    qsizetype readCharacters = 0; // in the text they make
    bool readAnyText = false;
    std::exception_ptr error;

    bool stopped() const { return enough.load() || token.isCancelled(); }
    bool done() const { return next >= bands.size() && finished == claimed; } // under mutex

    // Under mutex: the read bands at the start, up to those that make enough text.
    void advance() {
        while (!enough && readUpTo < bands.size() && texts[std::size_t(readUpTo)]) {
            const QString& text = *texts[std::size_t(readUpTo)];
            if (!text.isEmpty()) {
                readCharacters += (readAnyText ? 1 : 0) + graphemeCount(text); // the "\n" before it
                readAnyText = true;
            }
            ++readUpTo;
            if (characters >= 0 && readCharacters >= characters) enough = true;
        }
    }

    // Claims bands in order and reads them until none is left or the reading stops. A band
    // further than `ahead` past the first one not yet read waits: once enough is known, what
    // was read beyond it was work for nothing. The caller's thread stops its band once enough
    // is known, to return; a helper reads its band to the end, for the cache.
    void work(bool caller) {
        BandReader reader;
        const std::function<bool()> isStopped = [this, caller] { return caller ? stopped() : token.isCancelled(); };
        for (;;) {
            qsizetype i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopped() || next >= bands.size() || next < readUpTo + ahead; });
                if (stopped() || next >= bands.size()) break;
                i = next++;
                ++claimed;
            }
            std::optional<QString> text;
            std::exception_ptr failure;
            try {
                const QImage band = TextBands::image(image, bands[i]);
                const QByteArray key = cache ? RecognizedBandCache::key(band, keyPrefix) : QByteArray();
                if (cache) text = cache->find(key);
                if (!text) {
                    if (!reader) reader = makeReader();
                    text = reader(band, isStopped);
                    if (!text && !isStopped()) text = QString(); // only a stopped band may end unread
                    // A band cut short holds part of its text: only a whole one is kept.
                    if (text && cache) cache->insert(key, *text);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            ++finished;
            if (failure) {
                if (!error) error = failure;
                enough = true;
            } else if (text) {
                texts[std::size_t(i)] = std::move(text);
                advance();
            }
            changed.notify_all();
        }
    }
};

} // namespace

QString read(const QImage& rgb, MakeBandReader makeReader, Options options) {
    if (options.characters == 0 || options.token.isCancelled()) return {};
    auto reading = std::make_shared<Reading>();
    reading->image = rgb;
    reading->bands = TextBands::find(rgb);
    reading->makeReader = std::move(makeReader);
    reading->characters = options.characters;
    reading->token = options.token;
    reading->cache = std::move(options.cache);
    reading->keyPrefix = options.keyPrefix;
    reading->texts.resize(std::size_t(reading->bands.size()));
    if (reading->bands.isEmpty()) return {};
    const int workers = int(std::min<qsizetype>(std::max(1, options.workers), reading->bands.size()));
    reading->ahead = 2 * workers;
    // A cancellation wakes the workers that wait for the bands before them.
    const CancellationToken::Registration wake = reading->token.onCancel([weak = std::weak_ptr<Reading>(reading)] {
        if (const auto r = weak.lock()) {
            const std::lock_guard lock(r->mutex);
            r->changed.notify_all();
        }
    });

    // A helper that starts once the reading is over finds nothing to claim and touches only the
    // shared reading.
    const int helpers = workers - 1;
    for (int h = 0; h < helpers; ++h) GlobalQueues::utility().async([reading] { reading->work(false); });
    reading->work(true);
    std::unique_lock lock(reading->mutex);
    // Until enough is read, or all of it, or the reading is cancelled (the bands still being
    // read then stop by themselves).
    reading->changed.wait(lock, [&] { return reading->stopped() || reading->done(); });
    // A band that failed after enough was read costs nothing of the text.
    const bool enough = reading->characters >= 0 && reading->readCharacters >= reading->characters;
    if (reading->error && !enough) std::rethrow_exception(reading->error);
    QStringList lines;
    for (qsizetype i = 0; i < reading->readUpTo; ++i)
        if (!reading->texts[std::size_t(i)]->isEmpty()) lines.append(*reading->texts[std::size_t(i)]);
    return lines.join(QLatin1Char('\n'));
}

} // namespace ostrel::LeadingTextReader
