#include "backend/ScreenshotTextRecognizer.h"

#include "backend/LeadingTextReader.h"
#include "backend/TextBands.h"
#include "foundation/StoreFolder.h"

#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/HeapTrim.h"
#include "runtime/Text.h"

#include <QLocale>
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
// afterwards. Each language of an engine holds its own copy of its data, a Chinese one over 50 MB
// (half of it classifier tables the engine makes for each of its characters and never uses in
// this mode), besides the buffers its longest line left: an engine of both Chinese scripts and
// English holds about 160 MB after reading a screen's lines, one of one Chinese script about
// 70 MB, an English one about 30 MB. So there is a pool of each kind, and idle ones are kept only
// while turns follow each other: once none of a pool has run for kIdleKeep they end, and the threads' arenas they were
// made in give their memory back. Turns in a row come seconds apart, and an English engine
// starts in a tenth of a second, during the recording that needs it.
class EnginePool {
public:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;
    static constexpr std::size_t kIdleLimit = 4;
    static constexpr Clock::Duration kIdleKeep = ScreenshotTextRecognizer::kEngineIdleKeep;
    // The layout the engines that read a start's bands look for: a band is a line or a few, one
    // block of text. Left to find the page's blocks itself, the engine takes a glyph or two of a
    // long line for a block of their own now and then, and reads them apart or not at all
    // ("下午三点，" became "下午:" and a line of its own).
    static constexpr tesseract::PageSegMode kBandLayout = tesseract::PSM_SINGLE_BLOCK;

    // Never destroyed: the engine's own globals may be gone by the time static objects die.
    // Chinese (simplified and traditional) and English.
    static EnginePool& allScripts() {
        static EnginePool* pool = new EnginePool(ScreenshotTextRecognizer::languages);
        return *pool;
    }
    // English alone.
    static EnginePool& latin() {
        static EnginePool* pool = new EnginePool(ScreenshotTextRecognizer::latinLanguages, kBandLayout);
        return *pool;
    }
    // One Chinese script each.
    static EnginePool& simplified() {
        static EnginePool* pool = new EnginePool(ScreenshotTextRecognizer::simplifiedLanguages, kBandLayout);
        return *pool;
    }
    static EnginePool& traditional() {
        static EnginePool* pool = new EnginePool(ScreenshotTextRecognizer::traditionalLanguages, kBandLayout);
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
    EnginePool(const char* languages, tesseract::PageSegMode layout = tesseract::PSM_AUTO)
        : languages_(languages), layout_(layout) {}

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
        engine->SetPageSegMode(layout_);
        return engine;
    }

    const char* const languages_;
    const tesseract::PageSegMode layout_;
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

// Recognises an image given to the engine; false when `stopped` turned true before the engine was
// done.
bool recognize(tesseract::TessBaseAPI& engine, const QImage& prepared, const std::function<bool()>& stopped) {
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
    if (stopped && stopped()) return false;
    if (status != 0)
        throw ScreenshotTextRecognitionError(ScreenshotTextRecognitionError::Kind::recognitionFailed,
                                             QStringLiteral("the engine could not read the image"));
    return true;
}

// The engine's lines of an image it was given, trimmed, without empty ones, in its order; none
// when `stopped` turned true before the engine was done.
std::optional<QString> readLines(tesseract::TessBaseAPI& engine, const QImage& prepared,
                                 const std::function<bool()>& stopped) {
    if (!recognize(engine, prepared, stopped)) return std::nullopt;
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

// What an engine read of a band, word by word, and how sure it was.
struct EngineReading {
    struct Word {
        int left = 0; // the word's columns in the image: [left, right)
        int right = 0;
        QString text;
        float confidence = 0; // 0 to 100
        bool startsLine = false;
    };
    QList<Word> words;
    int confidence = 0; // the engine's mean word confidence

    // The lines the words make, as readLines() gives them.
    QString text() const {
        QStringList lines;
        QString line;
        const auto endLine = [&] {
            line = ScreenshotTextRecognizer::joinCjkRuns(trimmedWhitespaceAndNewlines(line));
            if (!line.isEmpty()) lines.append(line);
            line.clear();
        };
        for (const Word& word : words) {
            if (word.startsLine) endLine();
            if (!line.isEmpty()) line += QLatin1Char(' ');
            line += word.text;
        }
        endLine();
        return lines.join(QLatin1Char('\n'));
    }

    // These words, each of those at `at` in place of the words of `other` whose middles are in its
    // columns, when `better` says so of them.
    EngineReading merged(const QList<qsizetype>& at, const EngineReading& other,
                         const std::function<bool(const Word&, const QList<Word>&)>& better) const {
        EngineReading out{{}, confidence};
        for (qsizetype i = 0; i < words.size(); ++i) {
            const Word& word = words[i];
            QList<Word> instead;
            if (at.contains(i))
                for (const Word& o : other.words)
                    if ((o.left + o.right) / 2 >= word.left && (o.left + o.right) / 2 < word.right) instead.append(o);
            if (instead.isEmpty() || !better(word, instead)) {
                out.words.append(word);
                continue;
            }
            instead.first().startsLine = word.startsLine;
            for (qsizetype k = 1; k < instead.size(); ++k) instead[k].startsLine = false;
            out.words.append(instead);
        }
        return out;
    }
};

// The engine's reading of a band it was given, word by word; none when `stopped` turned true
// before the engine was done.
std::optional<EngineReading> readWords(tesseract::TessBaseAPI& engine, const QImage& prepared,
                                       const std::function<bool()>& stopped) {
    if (!recognize(engine, prepared, stopped)) return std::nullopt;
    EngineReading reading;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
            const QString word = trimmedWhitespaceAndNewlines(QString::fromUtf8(text.get()));
            if (word.isEmpty()) continue;
            reading.words.append(
                {left, right, word, it->Confidence(tesseract::RIL_WORD), it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    if (!reading.words.isEmpty()) reading.confidence = engine.MeanTextConf();
    return reading;
}

// A word the English engine reads with less confidence than this may be no English: it reads
// Han characters as a few Latin ones at 0 to 75, while most English words score over 90.
constexpr float kDoubtfulWord = 80;
// Read alone at twice the size, an English word the engine misread at first scores over this.
constexpr int kSureWordAlone = 80;
// An English word a Chinese engine reads with less confidence than this is read again in English:
// it misreads the letters of small fonts ("1azy", "putL") at 45 to 89, and reads most at 91 to 97.
constexpr float kSureLatinInChinese = 90;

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
    tesseract::TessBaseAPI& chinese(bool traditional) {
        std::optional<EngineLease>& lease = traditional ? traditional_ : simplified_;
        if (!lease) lease.emplace(traditional ? EnginePool::traditional() : EnginePool::simplified());
        return **lease;
    }

private:
    std::optional<EngineLease> latin_;
    std::optional<EngineLease> simplified_;
    std::optional<EngineLease> traditional_;
};

// Whether the locale writes Chinese in its Traditional script (Taiwan's, Hong Kong's, Macau's).
bool writesTraditionalChinese(const QLocale& locale) {
    if (locale.language() != QLocale::Chinese) return false;
    if (locale.script() != QLocale::AnyScript) return locale.script() == QLocale::TraditionalChineseScript;
    const QLocale::Territory territory = locale.territory();
    return territory == QLocale::Taiwan || territory == QLocale::HongKong || territory == QLocale::Macao;
}

// What the bands of one picture tell its later ones: whether one held Han characters, and which
// Chinese script read the last one that needed both better.
class PictureScripts {
public:
    std::atomic<bool> hanSeen{false};
    // The user's own script first: read in the other, large Traditional text reads surely as the
    // Simplified characters nearest it.
    std::atomic<bool> traditional{writesTraditionalChinese(QLocale())};

    // Counts a Simplified reading, unsure or not; true when it is unsure and the picture's unsure
    // ones are three or more and a quarter of its Simplified readings or more. Simplified text
    // reads unsurely now and then (a line's prefix of digits, a blurred glyph); Traditional text,
    // read as the Simplified characters nearest it, in a third of its lines to all of them. The
    // bands are read at once and end in any order: two unsure ones of a Simplified terminal's
    // sixteen halves could end among its first eight.
    bool countSimplified(bool unsure) {
        const std::lock_guard lock(mutex_);
        ++simplifiedReadings_;
        unsureReadings_ += unsure;
        return unsure && unsureReadings_ >= 3 && unsureReadings_ * 4 >= simplifiedReadings_;
    }

private:
    std::mutex mutex_;
    int simplifiedReadings_ = 0;
    int unsureReadings_ = 0;
};

// Whether a word the English engine doubted in `image` is Han characters it cannot read: a glyph
// of a Han character's shape is in it, and read alone at twice the size the word reads as
// something else, no surer. English the engine misread at first reads the same, or surely; the
// few Latin letters it makes of Han characters change with the size. False when `stopped`.
bool readsAsHan(tesseract::TessBaseAPI& latin, const QImage& image, const EngineReading::Word& word,
                const std::function<bool()>& stopped) {
    if (word.confidence >= kDoubtfulWord || !TextBands::holdsSquareGlyph(image, word.left, word.right)) return false;
    const QImage alone = TextBands::isolated(image, word.left, word.right);
    if (alone.isNull()) return false;
    const QImage larger = alone.scaled(alone.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    // A word alone is one line, which the engine's own analysis of the page can miss.
    latin.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    std::optional<EngineReading> again;
    try {
        again = readWords(latin, larger, stopped);
    } catch (...) {
        latin.SetPageSegMode(EnginePool::kBandLayout);
        throw;
    }
    latin.SetPageSegMode(EnginePool::kBandLayout);
    if (!again || sameShare(again->text(), word.text, Qt::CaseInsensitive) > 0.5) return false;
    // A glyph or none read alone says little of how sure the engine is of the word.
    QString read = again->text();
    read.remove(QLatin1Char(' '));
    return read.size() < 2 || again->confidence < kSureWordAlone;
}

// Whether a Chinese engine's word is English it may have misread: three Latin letters or more and
// nothing but Latin, read with less than kSureLatinInChinese.
bool isDoubtfulLatin(const EngineReading::Word& word) {
    if (word.confidence >= kSureLatinInChinese) return false;
    int letters = 0;
    for (const QChar c : word.text) {
        if (c.unicode() >= 0x250) return false;
        letters += c.isLetter();
    }
    return letters >= 3;
}

// A band of Han characters read by the script that read the picture's last one better, and by the
// other too when that one is unsure of it (Simplified, when it often was); the surer reading.
// None when `stopped`.
std::optional<EngineReading> readChinese(WorkerEngines& engines, PictureScripts& scripts, const QImage& image,
                                         const std::function<bool()>& stopped) {
    const bool traditional = scripts.traditional.load();
    std::optional<EngineReading> reading = readWords(engines.chinese(traditional), image, stopped);
    if (!reading || reading->words.isEmpty()) return reading;
    const bool unsure = reading->confidence < ScreenshotTextRecognizer::kSureChineseReading;
    // A Simplified screen starts no Traditional engine for the odd unsure band.
    if (traditional ? !unsure : !scripts.countSimplified(unsure)) return reading;
    std::optional<EngineReading> other = readWords(engines.chinese(!traditional), image, stopped);
    if (!other) return std::nullopt;
    if (other->confidence <= reading->confidence) return reading;
    scripts.traditional.store(!traditional);
    return other;
}

// A line of Han characters wider than this many times its height is read in two halves, one
// after the other, and a half still wider in halves again: the buffers an engine keeps grow with
// the widest line it read, over 25 MB for a Chinese one reading across a 1920 pixel terminal, and
// four engines read at once.
constexpr int kHalvedLineWidthPerHeight = 80;

// A band of Han characters read as readChinese() reads it, in halves cut between glyphs while it
// is a long line (no higher than one and a half `lineHeight`s). None when `stopped`.
std::optional<EngineReading> readHan(WorkerEngines& engines, PictureScripts& scripts, const QImage& image,
                                     int lineHeight, const std::function<bool()>& stopped) {
    const int height = TextBands::textHeight(image);
    const std::optional<std::pair<int, int>> text = TextBands::textColumns(image);
    const bool longLine = text && height > 0 && height * 2 <= lineHeight * 3 &&
                          text->second - text->first > kHalvedLineWidthPerHeight * height;
    const std::optional<int> cut = longLine ? TextBands::middleCut(image) : std::nullopt;
    if (!cut) return readChinese(engines, scripts, image, stopped);
    const int middle = *cut;
    EngineReading whole;
    qsizetype counted = 0;
    double confidence = 0;
    const std::pair<int, int> halves[] = {{text->first, middle}, {middle, text->second}};
    for (const auto& [left, right] : halves) {
        int margin = 0;
        const QImage half = TextBands::isolated(image, left, right, &margin);
        std::optional<EngineReading> reading = readHan(engines, scripts, half, lineHeight, stopped);
        if (!reading) return std::nullopt;
        const bool second = left == middle;
        for (EngineReading::Word word : reading->words) {
            word.left += left - margin;
            word.right += left - margin;
            if (second) word.startsLine = false; // the rest of the first half's line
            whole.words.append(std::move(word));
        }
        counted += reading->words.size();
        confidence += double(reading->confidence) * double(reading->words.size());
    }
    if (counted > 0) whole.confidence = int(std::lround(confidence / double(counted)));
    return whole;
}

// A band read by the engine of its script, and the words that engine read of the other script
// (Han characters the English engine made Latin letters of, English a Chinese engine misread) by
// the other's engine. None when `stopped`.
std::optional<QString> readBand(WorkerEngines& engines, PictureScripts& scripts, const QImage& band,
                                const QImage& image, int lineHeight, const std::function<bool()>& stopped) {
    const auto isStopped = [&] { return stopped && stopped(); };
    QList<qsizetype> others; // the words the other script's engine reads
    if (!scripts.hanSeen.load() && !TextBands::mayHoldHan(band)) {
        tesseract::TessBaseAPI& latin = engines.latin();
        std::optional<EngineReading> reading = readWords(latin, image, stopped);
        if (!reading) return std::nullopt;
        for (qsizetype i = 0; i < reading->words.size() && !isStopped(); ++i)
            if (readsAsHan(latin, image, reading->words[i], stopped)) others.append(i);
        if (isStopped()) return std::nullopt;
        if (others.isEmpty()) return reading->text();
        const std::optional<EngineReading> chinese = readHan(engines, scripts, image, lineHeight, stopped);
        if (!chinese) return std::nullopt;
        return reading->merged(others, *chinese, [](const auto&, const auto&) { return true; }).text();
    }
    std::optional<EngineReading> reading = readHan(engines, scripts, image, lineHeight, stopped);
    if (!reading) return std::nullopt;
    const QString text = reading->text();
    if (holdsHan(text)) scripts.hanSeen.store(true);
    for (qsizetype i = 0; i < reading->words.size(); ++i)
        if (isDoubtfulLatin(reading->words[i])) others.append(i);
    if (others.isEmpty()) return text;
    const std::optional<EngineReading> english = readWords(engines.latin(), image, stopped);
    if (!english) return std::nullopt;
    const auto surer = [](const EngineReading::Word& word, const QList<EngineReading::Word>& instead) {
        float sum = 0;
        for (const EngineReading::Word& w : instead) sum += w.confidence;
        return sum / float(instead.size()) > word.confidence;
    };
    return reading->merged(others, *english, surer).text();
}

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

    // English engines read what is not Chinese: they hold a fraction of the memory of Chinese
    // ones, and read faster. A band dense with Han characters is read by a Chinese engine at once,
    // and once one held some, the picture's later bands are read by such engines too, which read
    // its English lines as well. The Han characters of a band the English engine read (a name in
    // an English line) are read by a Chinese engine in its place.
    auto scripts = std::make_shared<PictureScripts>();
    // Each worker leases its engines for all the bands it reads, and only once it has one to read.
    const int lineHeight = std::max(1, int(std::lround(double(TextBands::lineHeight(bands)) * factor)));
    LeadingTextReader::MakeBandReader makeReader = [factor, lineHeight, scripts] {
        useOneEngineThread();
        auto engines = std::make_shared<WorkerEngines>();
        return [engines, factor, lineHeight, scripts](const QImage& band, const std::function<bool()>& stopped) {
            const QSize size(std::max(1, int(std::floor(double(band.width()) * factor))),
                             std::max(1, int(std::lround(double(band.height()) * factor))));
            return readBand(*engines, *scripts, band, factor == 1.0 ? band : preparedImage(band, size), lineHeight,
                            stopped);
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
    return EnginePool::allScripts().idleCount() + EnginePool::latin().idleCount() +
           EnginePool::simplified().idleCount() + EnginePool::traditional().idleCount();
}

std::size_t ScreenshotTextRecognizer::idleChineseEngineCount() {
    return EnginePool::allScripts().idleCount() + EnginePool::simplified().idleCount() +
           EnginePool::traditional().idleCount();
}

std::size_t ScreenshotTextRecognizer::idleTraditionalEngineCount() {
    return EnginePool::allScripts().idleCount() + EnginePool::traditional().idleCount();
}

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
