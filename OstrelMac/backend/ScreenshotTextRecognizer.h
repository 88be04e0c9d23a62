#pragma once
// On-device text recognition of screenshots and image files (Tesseract with Simplified and
// Traditional Chinese and English). Images whose longer side exceeds maxLongSide are scaled
// down first; the work runs on the utility pool, and any number of recognitions may overlap.
// A caller that keeps only the start of the text reads it band by band, several bands at once,
// up to the characters it keeps, with the bands read before taken from memory; its bands are
// scaled down only as far as their text stays legible, and read in English but for their Han
// characters, which are read in Simplified Chinese, or in Traditional Chinese where that reads
// them better.
//
//   ScreenshotTextRecognizer recognizer;                       // maxLongSide 1600
//   QString text = co_await recognizer.recognizeText(path);    // "" for a non-image
//   QString start = co_await recognizer.recognizeLeadingText(path, 2000, token);

#include "backend/DictalineOCRRecognizing.h"
#include "backend/RecognizedBandCache.h"
#include "runtime/Error.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>

namespace ostrel {

// The recognition engine could not start (language data missing) or failed on the image.
class ScreenshotTextRecognitionError : public Error {
public:
    enum class Kind { engineUnavailable, recognitionFailed };
    ScreenshotTextRecognitionError(Kind kind, QString detail);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ScreenshotTextRecognizer final : public DictalineOCRRecognizing {
public:
    // The capture method the backend expects on material events of recognised screenshot text.
    static inline const QString captureMethod = QStringLiteral("apple_vision_ocr");
    // Engine languages, in order of preference.
    static inline const char* const languages = "chi_sim+chi_tra+eng";
    // Those of the engines that read the bands without Han characters.
    static inline const char* const latinLanguages = "eng";
    // Those of the engines that read a start's bands of Han characters, one Chinese script each:
    // the English words among them that they misread are read again by an English engine.
    static inline const char* const simplifiedLanguages = "chi_sim";
    static inline const char* const traditionalLanguages = "chi_tra";
    // A start's band of Han characters whose reading is less sure than this (the engine's mean
    // word confidence, 0 to 100) is read in the other Chinese script too, and the surer reading
    // kept: Traditional text read in Simplified Chinese scores below it, Simplified text well above.
    static constexpr int kSureChineseReading = 80;
    // The typical line's height, in pixels, that a band is not scaled below: the engine misreads
    // a terminal's lines of 11 px fonts scaled to 8 px.
    static constexpr double kLegibleLineHeight = 12;

    explicit ScreenshotTextRecognizer(double maxLongSide = 1600) : maxLongSide_(maxLongSide) {}

    double maxLongSide() const { return maxLongSide_; }

    QCoro::Task<QString> recognizeText(QString path) override;
    QCoro::Task<QString> recognizeImageData(QByteArray image) override;
    QCoro::Task<QString> recognizeLeadingText(QString path, qsizetype characters, CancellationToken token,
                                              CancellationToken finish) override;
    QCoro::Task<QString> recognizeLeadingImage(QImage image, qsizetype characters, CancellationToken token,
                                               CancellationToken finish) override;

    // The same work on the calling thread (for worker threads and benchmarks).
    QString recognizeTextBlocking(const QString& path) const;
    QString recognizeImage(const QImage& image) const;
    // "" for bytes that are no image.
    QString recognizeImageDataBlocking(const QByteArray& image) const;
    // The start of the image's text: its bands in reading order, `leadingTextWorkers()` at once,
    // until the first `characters` are known (all of them below 0) or `finish` is cancelled,
    // from `cache` where a band was read before. Bands are found at the image's own size, each
    // scaled by readingScale.
    QString recognizeLeadingTextBlocking(const QString& path, qsizetype characters, CancellationToken token,
                                         std::shared_ptr<RecognizedBandCache> cache = RecognizedBandCache::shared(),
                                         CancellationToken finish = {}) const;
    QString recognizeLeadingImageBlocking(const QImage& image, qsizetype characters, CancellationToken token,
                                          std::shared_ptr<RecognizedBandCache> cache = RecognizedBandCache::shared(),
                                          CancellationToken finish = {}) const;

    // Bands read at once by a leading-text reading: half the processors, at most 4 (each holds
    // an engine, of over 100 MB when it reads Chinese).
    static int leadingTextWorkers();

    // How long idle engines are kept after the last recognition of their kind: well within the
    // half minute after a turn by which the program is back near its launch's memory.
    static constexpr std::chrono::seconds kEngineIdleKeep{10};

    // Engines kept for the next recognition; they end once none of their kind has run for
    // kEngineIdleKeep.
    static std::size_t idleEngineCount();
    // Those of them that read Chinese.
    static std::size_t idleChineseEngineCount();
    // Those of them that read Traditional Chinese.
    static std::size_t idleTraditionalEngineCount();

    // The scale a leading-text reading reads the bands of an image of `size` at, whose typical
    // line is `lineHeight` high: 1 unless the longer side exceeds maxLongSide, else the scale
    // that brings the longer side to maxLongSide, but never one that makes the line lower than
    // kLegibleLineHeight, and never above 1.
    static double readingScale(QSize size, int lineHeight, double maxLongSide);

    // The size an image is recognised at: unchanged unless its longer side exceeds
    // maxLongSide, else both sides scaled by maxLongSide / longer side, rounded down, at least 1.
    static QSize scaledSize(QSize size, double maxLongSide);

    // Drops the spaces the engine puts between two CJK characters, which the source text does
    // not have ("你 好" -> "你好"); spaces next to other text stay.
    static QString joinCjkRuns(const QString& line);

private:
    double maxLongSide_;
};

} // namespace ostrel
