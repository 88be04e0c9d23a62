#pragma once
// Clipboard materials of a dictation turn: the baseline a turn starts from (copies before it are
// not materials), the change counts this application wrote itself (its own pastes are never
// materials), the fingerprint of the last accepted item, and the reading of one clipboard item.
// captureChange() is one whole poll: the same content copied again is refused too.

#include "capture/ClipboardPayload.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

namespace ostrel {

class Pasteboard;
class DictalineInternalPasteboardChangeReading;

class DictalineClipboardCaptureAdapter {
public:
    static constexpr int defaultMaxCharacters = 12000;

    // What one clipboard item is, as a material source.
    struct CapturedKind {
        enum class Kind { plainText, webURL, fileURLs, deferredImage };
        Kind kind = Kind::plainText;
        QString text;           // plainText
        QUrl url;               // webURL
        QList<QUrl> fileURLs;   // fileURLs, never empty
        QByteArray imageData;   // deferredImage read at once (clipboardMaterial())
        QString imageType;      // deferredImage: the pasteboard type it was read as
        qint64 changeCount = 0; // deferredImage left on the pasteboard: the change to read later

        static CapturedKind plainText(QString text) { return {Kind::plainText, std::move(text), {}, {}, {}, {}, 0}; }
        static CapturedKind webURL(const QUrl& url) { return {Kind::webURL, {}, url, {}, {}, {}, 0}; }
        static CapturedKind files(QList<QUrl> urls) { return {Kind::fileURLs, {}, {}, std::move(urls), {}, {}, 0}; }
        static CapturedKind deferredImage(qint64 changeCount) {
            return {Kind::deferredImage, {}, {}, {}, {}, {}, changeCount};
        }
        bool operator==(const CapturedKind&) const = default;
    };
    struct Captured {
        CapturedKind item;
        QString fingerprint;
        QDateTime capturedAt;
    };
    struct CapturedText {
        CapturedKind kind;
        QDateTime capturedAt;
        bool operator==(const CapturedText&) const = default;
    };

    // Starts from the pasteboard's change count now; own writes are also asked of the shared tracker.
    explicit DictalineClipboardCaptureAdapter(Pasteboard& pasteboard, int maxCharacters = defaultMaxCharacters);
    DictalineClipboardCaptureAdapter(Pasteboard& pasteboard,
                                     const DictalineInternalPasteboardChangeReading& internalChanges,
                                     int maxCharacters = defaultMaxCharacters);

    int maxCharacters() const { return maxCharacters_; }
    qint64 lastChangeCount() const { return lastChangeCount_; }
    void setLastChangeCount(qint64 count) { lastChangeCount_ = count; }
    const std::optional<QString>& lastAcceptedFingerprint() const { return lastAcceptedFingerprint_; }
    void setLastAcceptedFingerprint(std::optional<QString> fingerprint) {
        lastAcceptedFingerprint_ = std::move(fingerprint);
    }
    qint64 currentChangeCount() const;

    // Change counts of writes this application made itself; any thread.
    void noteInternalChange(qint64 changeCount);
    bool isInternalChange(qint64 changeCount) const;

    // The pasteboard's current change count becomes the baseline; the fingerprint is forgotten.
    void resetBaseline();

    // One poll. While inactive every change is passed over for good. With typed capture off only
    // text and web addresses are taken; files and images only while rich payloads are allowed.
    std::optional<CapturedText> captureChange(const QDateTime& at, bool isActive, bool typedCapture,
                                              bool allowRichPayloads);
    // Typed reading: file URLs, then images (their data read now), then text and single web URLs.
    std::optional<CapturedKind> clipboardMaterial() const;
    // Text first; then, with rich payloads allowed, images and files left on the pasteboard.
    std::optional<CapturedKind> clipboardMaterial(qint64 changeCount, bool allowRichPayloads) const;
    // Plain reading: text and single web URLs only.
    std::optional<CapturedKind> clipboardMaterialText() const;
    // The duplicate key of captureChange(): text ignoring case and spacing, files in any order.
    static QString fingerprint(const CapturedKind& kind);
    // Tells one item from another: equal items give equal fingerprints.
    static QString urlMaterialText(const CapturedKind& item);

private:
    std::optional<QString> cutAndTrim(const QString& text) const;

    Pasteboard& pasteboard_;
    const DictalineInternalPasteboardChangeReading& internalChanges_;
    int maxCharacters_;
    qint64 lastChangeCount_ = 0;
    std::optional<QString> lastAcceptedFingerprint_;
    mutable std::mutex internalLock_;
    QSet<qint64> noted_;
};

} // namespace ostrel
