#include "backend/ScreenshotTextRecognizer.h"

#include "backend/LeadingTextReader.h"
#include "backend/TextBands.h"
#include "foundation/StoreFolder.h"

#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/HeapTrim.h"
#include "runtime/Text.h"

#include <QPainter>
#include <QStringList>
#include <QThread>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

namespace {

// Starting an engine loads its language models (the better part of a second for the three), so
// engines are kept for reuse. Each one serves one recognition at a time; a burst of parallel calls
// makes extra engines, and only as many as a leading-text reading uses at once stay idle
// afterwards. An engine that reads Chinese holds over 100 MB after a reading, an English one
// about 30 MB, so there is a pool of each, and idle ones are kept only while turns follow each
// other: once none of a pool has run for kIdleKeep they end, and the threads' arenas they were
// made in give their memory back. Turns in a row come seconds apart, and an English engine
// starts in a tenth of a second, during the recording that needs it.
class EnginePool {
public:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;
    static constexpr std::size_t kIdleLimit = 4;
    static constexpr Clock::Duration kIdleKeep = ScreenshotTextRecognizer::kEngineIdleKeep;

    // Never destroyed: the engine's own globals may be gone by the time static objects die.
    // Chinese (simplified and traditional) and English.
    static EnginePool& allScripts() {
        static EnginePool* pool = new EnginePool(ScreenshotTextRecognizer::languages);
        return *pool;
    }
    // English alone.
    static EnginePool& latin() {
        static EnginePool* pool = new EnginePool(ScreenshotTextRecognizer::latinLanguages);
        return *pool;
    }

    Engine take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                Engine engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        return start();
    }

    void give(Engine engine) {
        engine->Clear();
        quint64 use = 0;
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kIdleLimit) idle_.push_back(std::move(engine));
            use = ++uses_;
        }
        engine.reset(); // one beyond the limit ends here, outside the lock
        // What the reading freed stays in the arena of the thread it ran on until trimmed: with
        // a few engines reading at once, that is more than the engines themselves hold.
        trimHeap();
        Clock::shared().after(kIdleKeep, nullptr,
                              [this, use] { GlobalQueues::utility().async([this, use] { endIdle(use); }); });
    }

    std::size_t idleCount() {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

private:
    explicit EnginePool(const char* languages) : languages_(languages) {}

    // Ends the idle engines unless one was given back after `use`.
    void endIdle(quint64 use) {
        std::vector<Engine> ending;
        {
            std::lock_guard lock(mutex_);
            if (use != uses_ || idle_.empty()) return;
            ending.swap(idle_);
        }
        ending.clear();
        // The engines' word lists stay cached for the next engine of their language; with no
        // engine left to read, they go too (the cache keeps those another pool's engines use).
        tesseract::TessBaseAPI::ClearPersistentCache();
        trimHeap();
    }

    Engine start() const {
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        if (engine->Init(nullptr, languages_, tesseract::OEM_LSTM_ONLY) != 0)
            throw ScreenshotTextRecognitionError(
                ScreenshotTextRecognitionError::Kind::engineUnavailable,
                QStringLiteral("language data for %1 not found").arg(QLatin1String(languages_)));
        // The engine's progress and resolution notes are not for the application's stderr.
        engine->SetVariable("debug_file", "/dev/null");
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        return engine;
    }

    const char* const languages_;
    std::mutex mutex_;
    std::vector<Engine> idle_;
    quint64 uses_ = 0;
};

// The engine parallelises with OpenMP, whose spinning workers make overlapping recognitions on a
// busy machine many times slower (seconds become tens of seconds). Recognitions already run on
// pool threads, so each one stays on its own thread. OpenMP comes in with the engine's library;
// it is looked up rather than linked so the build does not depend on it.
void useOneEngineThread() {
    using SetThreads = void (*)(int);
    static const auto setThreads = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1); // per thread: called on the worker before each run
    // The engine asks for its own thread count on its hottest loops, which overrides the call
    // above; letting the runtime size teams by the machine's load caps those too.
    using SetDynamic = void (*)(int);
    static const auto setDynamic = reinterpret_cast<SetDynamic>(::dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    if (setDynamic) setDynamic(1);
}

// Returns the engine to its pool however the recognition ends.
class EngineLease {
public:
    explicit EngineLease(EnginePool& pool = EnginePool::allScripts()) : pool_(pool), engine_(pool.take()) {}
    ~EngineLease() { pool_.give(std::move(engine_)); }
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;
    tesseract::TessBaseAPI* operator->() const { return engine_.get(); }
    tesseract::TessBaseAPI& operator*() const { return *engine_; }

private:
    EnginePool& pool_;
    EnginePool::Engine engine_;
};

bool isCjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x2FDF)       // radicals
           || (c >= 0x3000 && c <= 0x303F)    // CJK punctuation
           || (c >= 0x3040 && c <= 0x30FF)    // kana
           || (c >= 0x3100 && c <= 0x312F)    // bopomofo
           || (c >= 0x3400 && c <= 0x4DBF)    // extension A
           || (c >= 0x4E00 && c <= 0x9FFF)    // unified ideographs
           || (c >= 0xF900 && c <= 0xFAFF)    // compatibility ideographs
           || (c >= 0xFF00 && c <= 0xFFEF)    // full-width forms
           || (c >= 0x20000 && c <= 0x3134F); // extensions B-G
}

bool isHan(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3134F);
}

bool holdsHan(const QString& text) {
    for (const char32_t c : text.toUcs4())
        if (isHan(c)) return true;
    return false;
}

// The image the engine reads: at `target`, drawn over white so transparent pixels read as
// background rather than black, 8-bit RGB.
QImage preparedImage(const QImage& image, QSize target) {
    if (target == image.size() && !image.hasAlphaChannel()) {
        QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        return rgb.isNull() ? image : rgb;
    }
    QImage canvas(target, QImage::Format_RGB888);
    if (canvas.isNull()) return image.convertToFormat(QImage::Format_RGB888); // no memory for the copy
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), target), image);
    painter.end();
    return canvas;
}

// Scaled down when too large.
QImage preparedImage(const QImage& image, double maxLongSide) {
    return preparedImage(image, ScreenshotTextRecognizer::scaledSize(image.size(), maxLongSide));
}

} // namespace

ScreenshotTextRecognitionError::ScreenshotTextRecognitionError(Kind kind, QString detail)
    : Error(QStringLiteral("Text recognition failed: ") + detail), kind_(kind) {}

double ScreenshotTextRecognizer::readingScale(QSize size, int lineHeight, double maxLongSide) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= 0 || longer <= maxLongSide) return 1.0;
    const double limit = maxLongSide / double(longer);
    if (lineHeight <= 0) return limit;
    return std::clamp(kLegibleLineHeight / double(lineHeight), limit, 1.0);
}

QSize ScreenshotTextRecognizer::scaledSize(QSize size, double maxLongSide) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= 0 || longer <= maxLongSide) return size;
    // Multiplying before dividing keeps the longer side exact (3201 * 1600 / 3201 == 1600).
    auto scale = [&](int side) { return std::max(1, int(std::floor(double(side) * maxLongSide / double(longer)))); };
    return QSize(scale(size.width()), scale(size.height()));
}

QString ScreenshotTextRecognizer::joinCjkRuns(const QString& line) {
    const QList<uint> cps = line.toUcs4();
    QList<uint> out;
    out.reserve(cps.size());
    for (qsizetype i = 0; i < cps.size(); ++i) {
        if (cps[i] == U' ' && !out.isEmpty() && isCjk(out.back())) {
            qsizetype j = i;
            while (j < cps.size() && cps[j] == U' ') ++j;
            if (j < cps.size() && isCjk(cps[j])) {
                i = j - 1;
                continue;
            }
        }
        out.push_back(cps[i]);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
}

namespace {

// The engine's lines of an image it was given, trimmed, without empty ones, in its order; none
// when `stopped` turned true before the engine was done.
std::optional<QString> readLines(tesseract::TessBaseAPI& engine, const QImage& prepared,
                                 const std::function<bool()>& stopped) {
    engine.SetImage(prepared.constBits(), prepared.width(), prepared.height(), 3, int(prepared.bytesPerLine()));
    // Screenshots carry no resolution; this is a typical screen's, which also keeps the engine
    // from guessing.
    engine.SetSourceResolution(96);
    tesseract::ETEXT_DESC monitor;
    if (stopped) {
        monitor.cancel = [](void* stop, int) { return (*static_cast<const std::function<bool()>*>(stop))(); };
        monitor.cancel_this = const_cast<std::function<bool()>*>(&stopped);
    }
    const int status = engine.Recognize(stopped ? &monitor : nullptr);
    if (stopped && stopped()) return std::nullopt;
    if (status != 0)
        throw ScreenshotTextRecognitionError(ScreenshotTextRecognitionError::Kind::recognitionFailed,
                                             QStringLiteral("the engine could not read the image"));

    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            const QString line =
                ScreenshotTextRecognizer::joinCjkRuns(trimmedWhitespaceAndNewlines(QString::fromUtf8(text.get())));
            if (!line.isEmpty()) lines.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString ScreenshotTextRecognizer::recognizeImage(const QImage& image) const {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    const QImage prepared = preparedImage(image, maxLongSide_);
    if (prepared.width() < 1 || prepared.height() < 1) return {};

    useOneEngineThread();
    EngineLease engine;
    return readLines(*engine, prepared, nullptr).value_or(QString());
}

int ScreenshotTextRecognizer::leadingTextWorkers() { return std::clamp(QThread::idealThreadCount() / 2, 1, 4); }

namespace {

// What a leading-text reading of one image reads: the picture at its own size in 8-bit RGB,
// its bands, the band reader of a worker, and what else than a band's pixels its text depends on.
struct LeadingReading {
    QImage rgb;
    QList<TextBands::Band> bands;
    LeadingTextReader::MakeBandReader makeReader;
    QByteArray keyPrefix;
};

// One worker's engines, each leased the first time a band needs it and kept for its later bands.
struct WorkerEngines {
    tesseract::TessBaseAPI& latin() {
        if (!latin_) latin_.emplace(EnginePool::latin());
        return **latin_;
    }
    tesseract::TessBaseAPI& allScripts() {
        if (!all_) all_.emplace(EnginePool::allScripts());
        return **all_;
    }

private:
    std::optional<EngineLease> latin_;
    std::optional<EngineLease> all_;
};

// Off the GUI thread: the conversion of a large picture takes tens of milliseconds.
std::optional<LeadingReading> leadingReading(const QImage& image, double maxLongSide) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
    // The bands are found in the picture at its own size and scaled one by one: a window draws
    // a line in the same pixels wherever it draws it, so one that scrolled finds its lines read
    // before.
    QImage rgb = preparedImage(image, image.size());
    if (rgb.width() < 1 || rgb.height() < 1) return std::nullopt;
    QList<TextBands::Band> bands = TextBands::find(rgb);
    // Scaled by the size of the picture's text, not by the picture's: the lines of a large
    // screen are read at a scale where they stay legible.
    const double factor =
        ScreenshotTextRecognizer::readingScale(image.size(), TextBands::lineHeight(bands), maxLongSide);
    const int width = factor == 1.0 ? image.width() : std::max(1, int(std::floor(double(image.width()) * factor)));

    // English engines read what is not Chinese: they hold a fraction of the memory of those that
    // read both, and read faster. A band that may hold Han characters is read by an engine of
    // both; once one held some, the picture's later bands are read by such engines too, which
    // read its English lines as well and its lines of a few Han characters better.
    auto hanSeen = std::make_shared<std::atomic<bool>>(false);
    // Each worker leases its engines for all the bands it reads, and only once it has one to read.
    LeadingTextReader::MakeBandReader makeReader = [factor, width, hanSeen] {
        useOneEngineThread();
        auto engines = std::make_shared<WorkerEngines>();
        return [engines, factor, width, hanSeen](const QImage& band, const std::function<bool()>& stopped) {
            const bool han = hanSeen->load() || TextBands::mayHoldHan(band);
            tesseract::TessBaseAPI& engine = han ? engines->allScripts() : engines->latin();
            std::optional<QString> text;
            if (factor == 1.0) {
                text = readLines(engine, band, stopped);
            } else {
                const QSize size(width, std::max(1, int(std::lround(double(band.height()) * factor))));
                text = readLines(engine, preparedImage(band, size), stopped);
            }
            if (han && text && holdsHan(*text)) hanSeen->store(true);
            return text;
        };
    };
    // The same pixels read at another size are another band.
    QByteArray keyPrefix = QByteArray::number(image.width()) + '>' + QByteArray::number(width);
    return LeadingReading{std::move(rgb), std::move(bands), std::move(makeReader), std::move(keyPrefix)};
}

std::optional<LeadingReading> leadingReadingOfFile(const QString& path, double maxLongSide) {
    // The program's own screenshot: read through no link and within bounds, never waiting on a
    // FIFO or a device in its place.
    const RegularFileReader::Result read = readStoredFile(path, QStringLiteral("screenshot"), kMaxStoredImageBytes);
    if (!read.ok()) return std::nullopt;
    return leadingReading(QImage::fromData(read.bytes), maxLongSide); // the first image of the file
}

LeadingTextReader::Options leadingOptions(const LeadingReading& reading, qsizetype characters, CancellationToken token,
                                          CancellationToken finish, std::shared_ptr<RecognizedBandCache> cache) {
    LeadingTextReader::Options options;
    options.characters = characters;
    options.workers = ScreenshotTextRecognizer::leadingTextWorkers();
    options.token = std::move(token);
    options.finish = std::move(finish);
    options.cache = std::move(cache);
    options.keyPrefix = reading.keyPrefix;
    options.bands = reading.bands;
    return options;
}

QCoro::Task<QString> readLeading(std::optional<LeadingReading> reading, qsizetype characters, CancellationToken token,
                                 CancellationToken finish) {
    if (!reading) co_return QString();
    LeadingTextReader::Options options =
        leadingOptions(*reading, characters, std::move(token), std::move(finish), RecognizedBandCache::shared());
    auto read = LeadingTextReader::read(std::move(reading->rgb), std::move(reading->makeReader), std::move(options));
    QString text = co_await std::move(read);
    co_return text;
}

QString readLeadingBlocking(const std::optional<LeadingReading>& reading, qsizetype characters, CancellationToken token,
                            std::shared_ptr<RecognizedBandCache> cache, CancellationToken finish) {
    if (!reading) return {};
    return LeadingTextReader::readBlocking(
        reading->rgb, reading->makeReader,
        leadingOptions(*reading, characters, std::move(token), std::move(finish), std::move(cache)));
}

} // namespace

QString ScreenshotTextRecognizer::recognizeLeadingImageBlocking(const QImage& image, qsizetype characters,
                                                                CancellationToken token,
                                                                std::shared_ptr<RecognizedBandCache> cache,
                                                                CancellationToken finish) const {
    if (token.isCancelled() || finish.isCancelled()) return {};
    return readLeadingBlocking(leadingReading(image, maxLongSide_), characters, std::move(token), std::move(cache),
                               std::move(finish));
}

std::size_t ScreenshotTextRecognizer::idleEngineCount() {
    return EnginePool::allScripts().idleCount() + EnginePool::latin().idleCount();
}

std::size_t ScreenshotTextRecognizer::idleChineseEngineCount() { return EnginePool::allScripts().idleCount(); }

QString ScreenshotTextRecognizer::recognizeTextBlocking(const QString& path) const {
    // The program's own screenshot: read through no link and within bounds, never waiting on a
    // FIFO or a device in its place.
    const RegularFileReader::Result read = readStoredFile(path, QStringLiteral("screenshot"), kMaxStoredImageBytes);
    if (!read.ok()) return {};
    const QImage image = QImage::fromData(read.bytes); // the first image of the file
    if (image.isNull()) return {};
    return recognizeImage(image);
}

QString ScreenshotTextRecognizer::recognizeLeadingTextBlocking(const QString& path, qsizetype characters,
                                                               CancellationToken token,
                                                               std::shared_ptr<RecognizedBandCache> cache,
                                                               CancellationToken finish) const {
    if (token.isCancelled() || finish.isCancelled()) return {};
    return readLeadingBlocking(leadingReadingOfFile(path, maxLongSide_), characters, std::move(token), std::move(cache),
                               std::move(finish));
}

QString ScreenshotTextRecognizer::recognizeImageDataBlocking(const QByteArray& image) const {
    return recognizeImage(QImage::fromData(image)); // the first image of the data
}

QCoro::Task<QString> ScreenshotTextRecognizer::recognizeImageData(QByteArray image) {
    const double maxLongSide = maxLongSide_;
    auto job = GlobalQueues::utility().run(
        [maxLongSide, image] { return ScreenshotTextRecognizer(maxLongSide).recognizeImageDataBlocking(image); });
    QString text = co_await job;
    co_return text;
}

QCoro::Task<QString> ScreenshotTextRecognizer::recognizeLeadingText(QString path, qsizetype characters,
                                                                    CancellationToken token, CancellationToken finish) {
    const double maxLongSide = maxLongSide_;
    // The file is read and its picture prepared on the pool; the bands are read there too, and
    // nothing waits for them but this coroutine, which a finish ends at once.
    auto prepare = GlobalQueues::utility().run([maxLongSide, path] { return leadingReadingOfFile(path, maxLongSide); });
    std::optional<LeadingReading> reading = co_await std::move(prepare);
    auto read = readLeading(std::move(reading), characters, std::move(token), std::move(finish));
    QString text = co_await std::move(read);
    co_return text;
}

QCoro::Task<QString> ScreenshotTextRecognizer::recognizeLeadingImage(QImage image, qsizetype characters,
                                                                     CancellationToken token,
                                                                     CancellationToken finish) {
    const double maxLongSide = maxLongSide_;
    auto prepare = GlobalQueues::utility().run([maxLongSide, image] { return leadingReading(image, maxLongSide); });
    std::optional<LeadingReading> reading = co_await std::move(prepare);
    auto read = readLeading(std::move(reading), characters, std::move(token), std::move(finish));
    QString text = co_await std::move(read);
    co_return text;
}

QCoro::Task<QString> ScreenshotTextRecognizer::recognizeText(QString path) {
    const double maxLongSide = maxLongSide_; // the work must not depend on this object's life
    // The job is a named local: GCC 12 destroys a capturing lambda temporary that shares an
    // expression with co_await twice (its captured path was freed twice).
    auto job = GlobalQueues::utility().run(
        [maxLongSide, path] { return ScreenshotTextRecognizer(maxLongSide).recognizeTextBlocking(path); });
    QString text = co_await job;
    co_return text;
}

} // namespace ostrel
