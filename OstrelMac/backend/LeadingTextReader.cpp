#include "backend/LeadingTextReader.h"

#include "backend/TextBands.h"
#include "runtime/AsyncChannel.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::LeadingTextReader {

namespace {

// Called once with the text, or with what a band reader threw.
using Done = std::function<void(QString text, std::exception_ptr error)>;

class Reading : public std::enable_shared_from_this<Reading> {
public:
    // Ends at once (calling `done` before it returns) when a token is already cancelled.
    static std::shared_ptr<Reading> make(QImage rgb, MakeBandReader makeReader, Options options, Done done) {
        auto reading = std::shared_ptr<Reading>(new Reading(std::move(rgb), std::move(makeReader), options));
        reading->done_ = std::move(done);
        // A cancellation or a finish ends the reading on the thread that asks for it, and wakes
        // the workers that wait for the bands before theirs.
        const auto wake = [weak = std::weak_ptr<Reading>(reading)] {
            if (const auto r = weak.lock()) r->wake();
        };
        reading->onToken_ = reading->token_.onCancel(wake);
        reading->onFinish_ = reading->finish_.onCancel(wake);
        return reading;
    }

    // On a pool thread: finds the bands and sets the workers going.
    void begin() {
        const bool wanted = characters_ != 0 && !token_.isCancelled() && !finish_.isCancelled();
        QList<TextBands::Band> bands;
        if (wanted) bands = foundBands_ ? std::move(*foundBands_) : TextBands::find(image_);
        foundBands_.reset();
        std::optional<Outcome> outcome;
        qsizetype workers = 0;
        {
            const std::lock_guard lock(mutex_);
            bands_ = std::move(bands);
            texts_.resize(std::size_t(bands_.size()));
            begun_ = true;
            outcome = settleLocked();
            workers = over_ ? 0 : std::min<qsizetype>(workers_, bands_.size());
            ahead_ = 2 * std::max<qsizetype>(1, workers);
        }
        hand(std::move(outcome));
        int posted = 0;
        for (qsizetype w = 0; w < workers; ++w)
            if (GlobalQueues::utility().executor()->post([self = shared_from_this()] { self->work(); })) ++posted;
        if (workers > 0 && posted == 0) { // the pool takes no more work: the program is ending
            {
                const std::lock_guard lock(mutex_);
                if (!over_) outcome = Outcome{QString(), nullptr};
                over_ = true;
            }
            hand(std::move(outcome));
        }
    }

private:
    struct Outcome {
        QString text;
        std::exception_ptr error;
    };

    Reading(QImage rgb, MakeBandReader makeReader, const Options& options)
        : image_(std::move(rgb)), makeReader_(std::move(makeReader)), characters_(options.characters),
          workers_(std::max(1, options.workers)), token_(options.token), finish_(options.finish), cache_(options.cache),
          keyPrefix_(options.keyPrefix), foundBands_(options.bands) {}

    void wake() {
        std::optional<Outcome> outcome;
        {
            const std::lock_guard lock(mutex_);
            outcome = settleLocked();
            changed_.notify_all();
        }
        hand(std::move(outcome));
    }

    void hand(std::optional<Outcome> outcome) {
        if (outcome) done_(std::move(outcome->text), outcome->error);
    }

    bool takesNoBand() const { return over_ || token_.isCancelled() || finish_.isCancelled(); } // under mutex_

    // Under mutex_: the read bands at the start, up to those that make enough text. Once the
    // reading is over its text stays as it was handed out.
    void advanceLocked() {
        while (!over_ && readUpTo_ < bands_.size() && texts_[std::size_t(readUpTo_)]) {
            if (characters_ >= 0 && readCharacters_ >= characters_) return;
            const QString& text = *texts_[std::size_t(readUpTo_)];
            if (!text.isEmpty()) {
                readCharacters_ += (readAnyText_ ? 1 : 0) + graphemeCount(text); // the "\n" before it
                readAnyText_ = true;
            }
            ++readUpTo_;
        }
    }

    // Under mutex_: ends the reading once enough is read, all of it, a band failed, or it was
    // cancelled or finished; the outcome to hand out, once.
    std::optional<Outcome> settleLocked() {
        if (over_) return std::nullopt;
        const bool enough = characters_ >= 0 && readCharacters_ >= characters_;
        const bool all = begun_ && readUpTo_ == bands_.size();
        const bool stopped = token_.isCancelled() || finish_.isCancelled();
        // A band that failed after enough was read costs nothing of the text.
        if (error_ && !enough) {
            over_ = true;
            return Outcome{QString(), error_};
        }
        if (!enough && !all && !stopped) return std::nullopt;
        over_ = true;
        QStringList lines;
        for (qsizetype i = 0; i < readUpTo_; ++i)
            if (!texts_[std::size_t(i)]->isEmpty()) lines.append(*texts_[std::size_t(i)]);
        return Outcome{lines.join(QLatin1Char('\n')), nullptr};
    }

    // Claims bands in order and reads them until none is left or the reading takes no more. A
    // band further than `ahead_` past the first one not yet read waits: once enough is known,
    // what was read beyond it was work for nothing. A band being read when the reading ends is
    // read to its end, for the cache, unless the reading was cancelled.
    void work() {
        BandReader reader;
        const std::function<bool()> isStopped = [this] { return token_.isCancelled(); };
        for (;;) {
            qsizetype i = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock,
                              [&] { return takesNoBand() || next_ >= bands_.size() || next_ < readUpTo_ + ahead_; });
                if (takesNoBand() || next_ >= bands_.size()) break;
                i = next_++;
            }
            std::optional<QString> text;
            std::exception_ptr failure;
            try {
                // Read only (at, not []): the list may share its data with the caller's, and a
                // detach here would write it under the other workers' reads.
                const QImage band = TextBands::image(image_, bands_.at(i));
                const QByteArray key = cache_ ? RecognizedBandCache::key(band, keyPrefix_) : QByteArray();
                if (cache_) text = cache_->find(key);
                if (!text) {
                    if (!reader) reader = makeReader_();
                    text = reader(band, isStopped);
                    if (!text && !isStopped()) text = QString(); // only a stopped band may end unread
                    // A band cut short holds part of its text: only a whole one is kept.
                    if (text && cache_) cache_->insert(key, *text);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            std::optional<Outcome> outcome;
            {
                const std::lock_guard lock(mutex_);
                if (failure) {
                    if (!error_) error_ = failure;
                } else if (text) {
                    texts_[std::size_t(i)] = std::move(text);
                    advanceLocked();
                }
                outcome = settleLocked();
                changed_.notify_all();
            }
            hand(std::move(outcome));
        }
    }

    const QImage image_;
    const MakeBandReader makeReader_;
    const qsizetype characters_;
    const int workers_;
    const CancellationToken token_;
    const CancellationToken finish_;
    const std::shared_ptr<RecognizedBandCache> cache_;
    const QByteArray keyPrefix_;
    std::optional<QList<TextBands::Band>> foundBands_; // until begin()
    Done done_;
    CancellationToken::Registration onToken_;
    CancellationToken::Registration onFinish_;

    std::mutex mutex_;
    std::condition_variable changed_;
    QList<TextBands::Band> bands_;
    bool begun_ = false;
    bool over_ = false; // the text was handed out: no band is claimed any more
    qsizetype ahead_ = 2;
    qsizetype next_ = 0; // the next band to claim
    std::vector<std::optional<QString>> texts_;
    qsizetype readUpTo_ = 0;       // bands [0, readUpTo_) are read
    qsizetype readCharacters_ = 0; // in the text they make
    bool readAnyText_ = false;
    std::exception_ptr error_;
};

} // namespace

QCoro::Task<QString> read(QImage rgb, MakeBandReader makeReader, Options options) {
    AsyncChannel<QString> result;
    auto reading =
        Reading::make(std::move(rgb), std::move(makeReader), std::move(options), [result](QString text, auto error) {
            if (error)
                result.finish(error);
            else
                result.send(std::move(text));
        });
    if (!GlobalQueues::utility().executor()->post([reading] { reading->begin(); }))
        co_return QString(); // the program is ending
    auto next = result.next();
    const std::optional<QString> text = co_await std::move(next);
    co_return text.value_or(QString());
}

QString readBlocking(const QImage& rgb, MakeBandReader makeReader, Options options) {
    auto promise = std::make_shared<std::promise<QString>>();
    std::future<QString> result = promise->get_future();
    auto reading = Reading::make(rgb, std::move(makeReader), std::move(options), [promise](QString text, auto error) {
        if (error)
            promise->set_exception(error);
        else
            promise->set_value(std::move(text));
    });
    reading->begin();
    reading.reset(); // the workers keep it while they read
    return result.get();
}

} // namespace ostrel::LeadingTextReader
