#pragma once
// Clipboard materials of a dictation turn: the baseline a turn starts from (copies before it are
// not materials), the change counts this application wrote itself (its own pastes are never
// materials), the fingerprint of the last accepted item, and the reading of one clipboard item.

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

class Pasteboard;

class DictalineClipboardCaptureAdapter {
public:
    static constexpr int defaultMaxCharacters = 12000;

    // What one clipboard item is, as a material source.
    struct CapturedKind {
        enum class Kind { plainText, webURL, fileURLs, deferredImage };
        Kind kind = Kind::plainText;
        QString text;          // plainText
        QUrl url;              // webURL
        QList<QUrl> fileURLs;  // fileURLs
        QByteArray imageData;  // deferredImage
        QString imageType;     // deferredImage: the pasteboard type it was read as
    };
    struct Captured {
        CapturedKind item;
        QString fingerprint;
        QDateTime capturedAt;
    };

    // Starts from the pasteboard's change count now.
    explicit DictalineClipboardCaptureAdapter(Pasteboard& pasteboard, int maxCharacters = defaultMaxCharacters);

    int maxCharacters() const { return maxCharacters_; }
    qint64 lastChangeCount() const { return lastChangeCount_; }
    void setLastChangeCount(qint64 count) { lastChangeCount_ = count; }
    const std::optional<QString>& lastAcceptedFingerprint() const { return lastAcceptedFingerprint_; }
    void setLastAcceptedFingerprint(std::optional<QString> fingerprint) { lastAcceptedFingerprint_ = std::move(fingerprint); }
    qint64 currentChangeCount() const;

    // Change counts of writes this application made itself; any thread.
    void noteInternalChange(qint64 changeCount);
    bool isInternalChange(qint64 changeCount) const;

    // The pasteboard's current change count becomes the baseline; the fingerprint is forgotten.
    void resetBaseline();

    // Typed reading: file URLs, then images, then text and single web URLs.
    std::optional<CapturedKind> clipboardMaterial() const;
    // Plain reading: text and single web URLs only.
    std::optional<CapturedKind> clipboardMaterialText() const;
    // Tells one item from another: equal items give equal fingerprints.
    static QString urlMaterialText(const CapturedKind& item);

private:
    Pasteboard& pasteboard_;
    int maxCharacters_;
    qint64 lastChangeCount_ = 0;
    std::optional<QString> lastAcceptedFingerprint_;
    mutable QMutex internalLock_;
    QSet<qint64> internalChanges_;
};

} // namespace ostrel
