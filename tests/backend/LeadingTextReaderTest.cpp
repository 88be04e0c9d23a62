#include "backend/LeadingTextReader.h"
#include "backend/TextBands.h"

#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "support/runtime/TestSupport.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace ostrel;

namespace {

// A picture of `count` lines, one band each. Line i reads as texts[i].
struct Page {
    QImage image;
    QStringList texts;
};

Page page(int count, int changedLine = -1) {
    QImage image(600, 40 * count + 20, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(Qt::black);
    Page p{image, {}};
    for (int i = 0; i < count; ++i) {
        const QString text =
            QStringLiteral("Line %1 of the page").arg(i) + (i == changedLine ? QStringLiteral(" changed") : QString());
        painter.drawText(10, 30 + 40 * i, text);
        p.texts << text;
    }
    painter.end();
    p.image = image;
    return p;
}

// Stands in for the engine: knows each band of the pages it was shown by its pixels, and counts
// the bands it was asked to read. `hold` runs before a band is answered.
struct StandIn {
    QHash<QByteArray, QString> texts;
    QList<QByteArray> keys; // of the last page learnt, by line
    std::atomic<int> reads{0};
    std::function<std::optional<QString>(int line, const std::function<bool()>& stopped)> hold;

    void learn(const Page& p) {
        const QList<TextBands::Band> bands = TextBands::find(p.image);
        ASSERT_EQ(bands.size(), p.texts.size());
        keys.clear();
        for (qsizetype i = 0; i < bands.size(); ++i) {
            keys << RecognizedBandCache::key(TextBands::image(p.image, bands[i]));
            texts.insert(keys.back(), p.texts[i]);
        }
    }
    LeadingTextReader::MakeBandReader maker() {
        return [this] {
            return [this](const QImage& band, const std::function<bool()>& stopped) -> std::optional<QString> {
                ++reads;
                const QString text = texts.value(RecognizedBandCache::key(band));
                if (hold) {
                    const int line = text.section(u' ', 1, 1).toInt();
                    if (auto held = hold(line, stopped); !held) return std::nullopt;
                }
                return text;
            };
        };
    }
};

LeadingTextReader::Options options(qsizetype characters, int workers = 1,
                                   std::shared_ptr<RecognizedBandCache> cache = nullptr, CancellationToken token = {}) {
    LeadingTextReader::Options o;
    o.characters = characters;
    o.workers = workers;
    o.cache = cache;
    o.token = std::move(token);
    return o;
}

// Whole lines from the start, as many as make `characters` (with the line breaks).
QString firstLines(const QStringList& texts, qsizetype characters) {
    QStringList out;
    qsizetype count = 0;
    for (const QString& t : texts) {
        if (characters >= 0 && count >= characters) break;
        count += (out.isEmpty() ? 0 : 1) + graphemeCount(t);
        out << t;
    }
    return out.join(u'\n');
}

} // namespace

TEST(LeadingTextReader, ReadsBandsOnlyUntilTheCharactersAskedForAreKnown) {
    const Page p = page(8);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(p));
    const qsizetype line = p.texts[0].size(); // every line has as many characters
    struct Case {
        qsizetype characters;
        int reads;
    };
    const Case cases[] = {{-1, 8}, {0, 0}, {1, 1}, {line, 1}, {line + 1, 2}, {3 * line + 2, 3}, {100 * line, 8}};
    for (const Case& c : cases) {
        standIn.reads = 0;
        const QString text = LeadingTextReader::readBlocking(p.image, standIn.maker(), options(c.characters));
        EXPECT_EQ(text, firstLines(p.texts, c.characters)) << c.characters;
        EXPECT_EQ(standIn.reads, c.reads) << c.characters;
        // What the request keeps of the whole text is all there.
        const QString whole = p.texts.join(u'\n');
        if (c.characters >= 0) {
            EXPECT_EQ(graphemePrefix(text, c.characters), graphemePrefix(whole, c.characters));
        }
    }
}

// Bands read at once come back in reading order, whichever finishes first.
TEST(LeadingTextReader, KeepsReadingOrderWhenLaterBandsFinishFirst) {
    const Page p = page(8);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(p));
    std::mutex mutex;
    std::condition_variable changed;
    int laterDone = 0;
    standIn.hold = [&](int line, const std::function<bool()>&) -> std::optional<QString> {
        std::unique_lock lock(mutex);
        if (line == 0) {
            changed.wait(lock, [&] { return laterDone >= 3; }); // the first band ends last
        } else {
            ++laterDone;
            changed.notify_all();
        }
        return QString();
    };
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(-1, 4)), p.texts.join(u'\n'));
    standIn.reads = 0;
    {
        const std::lock_guard lock(mutex);
        laterDone = 0;
    }
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(1, 4)), p.texts[0]);
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
}

// Bands past those needed that are being read when enough is known are read to their end and
// kept: a window that scrolls needs them next. The reading does not wait for them.
TEST(LeadingTextReader, BandsBeingReadWhenEnoughIsKnownAreKeptForTheNextTurn) {
    const Page p = page(8);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(p));
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool returned = false;
    QList<int> beyond;
    standIn.hold = [&](int line, const std::function<bool()>& stopped) -> std::optional<QString> {
        std::unique_lock lock(mutex);
        if (line == 0) {
            changed.wait(lock, [&] { return started >= 2; }); // the next two are being read
            return QString();
        }
        ++started;
        beyond << line;
        changed.notify_all();
        changed.wait(lock, [&] { return returned; }); // still being read once the reading returned
        if (stopped()) return std::nullopt;           // as the engine stops
        return QString();
    };
    auto cache = std::make_shared<RecognizedBandCache>();
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(1, 3, cache)), p.texts[0]);
    {
        const std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    }
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
    EXPECT_EQ(beyond.size(), 2);
    for (const int line : std::as_const(beyond)) EXPECT_TRUE(cache->find(standIn.keys[line])) << line;
    EXPECT_EQ(standIn.reads, 3); // nothing was claimed once enough was known
}

// Finished, the reading takes no new band and ends at once with the bands read in order up to
// the first one still being read (a later one read already is not part of it). The bands being
// read go on to their end into the cache, and the next reading takes them from there.
TEST(LeadingTextReader, AFinishedReadingEndsAtOnceAndKeepsTheBandsBeingRead) {
    const Page p = page(6);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(p));
    std::mutex mutex;
    std::condition_variable changed;
    QSet<int> holding;
    bool released = false;
    standIn.hold = [&](int line, const std::function<bool()>& stopped) -> std::optional<QString> {
        if (line == 0 || line == 2) return QString();
        std::unique_lock lock(mutex);
        holding << line;
        changed.notify_all();
        changed.wait(lock, [&] { return released || stopped(); });
        if (stopped()) return std::nullopt;
        return QString();
    };
    auto cache = std::make_shared<RecognizedBandCache>();
    LeadingTextReader::Options o = options(-1, 3, cache);
    CancellationToken finish;
    o.finish = finish;
    auto reading = LeadingTextReader::read(p.image, standIn.maker(), o);
    {
        // Bands 3 and 4 are claimed once 0 and 2 are read; 1 is still being read.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding.size() == 3; }));
        EXPECT_EQ(holding, (QSet<int>{1, 3, 4}));
    }
    finish.cancel();
    EXPECT_EQ(test::await(std::move(reading)), p.texts[0]);
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
    EXPECT_EQ(standIn.reads, 5); // band 5 was never taken
    EXPECT_EQ(cache->count(), 5);
    standIn.reads = 0;
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(-1, 3, cache)), p.texts.join(u'\n'));
    EXPECT_EQ(standIn.reads, 1);
    // A reading finished before it began reads nothing.
    o.cache = nullptr;
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), o), QString());
    EXPECT_EQ(standIn.reads, 1);
}

// A page read before is taken from the cache; a page whose one line changed has only that band
// read again.
TEST(LeadingTextReader, ReadsOnlyBandsItHasNotReadBefore) {
    const Page before = page(6);
    const Page after = page(6, 4);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(before));
    ASSERT_NO_FATAL_FAILURE(standIn.learn(after));
    auto cache = std::make_shared<RecognizedBandCache>();
    const struct {
        const Page* page;
        int reads;
    } turns[] = {{&before, 6}, {&before, 0}, {&after, 1}, {&after, 0}};
    for (const auto& turn : turns) {
        standIn.reads = 0;
        EXPECT_EQ(LeadingTextReader::readBlocking(turn.page->image, standIn.maker(), options(-1, 3, cache)),
                  turn.page->texts.join(u'\n'));
        EXPECT_EQ(standIn.reads, turn.reads);
    }
    EXPECT_EQ(cache->count(), 7);
}

// A cancelled reading stops the bands being read, reads no other and gives the bands read
// before, in order; bands cut short are not kept.
TEST(LeadingTextReader, ACancelledReadingStopsItsBandsAndKeepsWhatItReadInOrder) {
    const Page p = page(8);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(p));
    CancellationToken token;
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    const auto wake = token.onCancel([&] {
        const std::lock_guard lock(mutex);
        changed.notify_all();
    });
    standIn.hold = [&](int line, const std::function<bool()>& stopped) -> std::optional<QString> {
        if (line < 2) return QString();
        std::unique_lock lock(mutex);
        ++holding;
        changed.notify_all();
        changed.wait(lock, stopped); // a band the engine reads until it is told to stop
        return std::nullopt;
    };
    auto cache = std::make_shared<RecognizedBandCache>();
    auto reading = std::async(std::launch::async, [&] {
        return LeadingTextReader::readBlocking(p.image, standIn.maker(), options(-1, 2, cache, token));
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding == 2; });
    }
    token.cancel();
    EXPECT_EQ(reading.get(), p.texts[0] + u'\n' + p.texts[1]);
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
    EXPECT_EQ(standIn.reads, 4);
    EXPECT_EQ(cache->count(), 2);
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(-1, 1, nullptr, token)), QString());
}

TEST(LeadingTextReader, AFailedBandFailsTheReading) {
    const Page p = page(4);
    StandIn standIn;
    ASSERT_NO_FATAL_FAILURE(standIn.learn(p));
    standIn.hold = [](int line, const std::function<bool()>&) -> std::optional<QString> {
        if (line == 2) throw std::runtime_error("engine failed");
        return QString();
    };
    EXPECT_THROW(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(-1, 2)), std::runtime_error);
    // Enough text was read before the band that fails.
    EXPECT_EQ(LeadingTextReader::readBlocking(p.image, standIn.maker(), options(1)), p.texts[0]);
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
}
