#pragma once
// What the pasteboard holds, as one material: a copied image (written to a PNG file so it can
// travel as a file), copied files, one copied web address or other copied text. Also the
// file-kind tables and the small-text-file reader that the other material sources share.

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ostrel {

class Pasteboard;

// The pasteboard read by the payload reader; tests script the simulated desktop's.
using ClipboardPayloadReading = Pasteboard;

struct ClipboardPayload {
    enum class Kind { image, fileURLs, webURL, plainText, none };

    Kind kind = Kind::none;
    QList<QUrl> urls; // image and webURL: one; fileURLs: at least one
    QString text;     // plainText

    static ClipboardPayload image(const QUrl& file) { return {Kind::image, {file}, {}}; }
    static ClipboardPayload fileURLs(QList<QUrl> files) { return {Kind::fileURLs, std::move(files), {}}; }
    static ClipboardPayload webURL(const QUrl& url) { return {Kind::webURL, {url}, {}}; }
    static ClipboardPayload plainText(QString text) { return {Kind::plainText, {}, std::move(text)}; }
    static ClipboardPayload none() { return {}; }

    bool operator==(const ClipboardPayload&) const = default;

    // The first check that yields a payload wins: image (unless skipped), files, text. A
    // pasteboard marked concealed or transient (a password manager's copy) gives none.
    static ClipboardPayload read(const ClipboardPayloadReading& pasteboard, bool skipImage = false);
    static bool hasImageType(const ClipboardPayloadReading& pasteboard);
    static bool hasCapturableType(const ClipboardPayloadReading& pasteboard);
    // The marker a password manager or a transient writer sets.
    static bool isConcealed(const ClipboardPayloadReading& pasteboard);
    // Writes "paste_<UUID>.png" into the application's cache folder; nullopt when that failed.
    static std::optional<QUrl> writeImageToCache(const QImage& image);
    // Only webURL or plainText.
    static std::optional<ClipboardPayload> textOrWebURL(const ClipboardPayloadReading& pasteboard);
};

// The text as a web address when it is exactly one "http(s)://" address (lower-case scheme, no
// white space) that parses as a URL.
std::optional<QUrl> singleWebAddress(const QString& trimmedText);

// Pasteboard types offering an image.
const QStringList& clipboardImagePasteboardTypes();
// Lower-case path extensions of image and text files.
const QSet<QString>& imageFileExtensions();
const QSet<QString>& textFileExtensions();

constexpr qint64 smallTextFileMaxBytes = 262144;
constexpr qsizetype smallTextFileMaxCharacters = 12000;

// A small text file's text, cut to its first 12,000 characters and trimmed; nullopt for another
// kind of file, a large, unreadable or undecodable one, or an empty text.
std::optional<QString> smallTextFileContents(const QUrl& file);
// A small file's bytes, in a buffer of the file's size; nullopt for a large or unreadable one.
std::optional<QByteArray> smallFileBytes(const QUrl& file);
// The file exists and has at most 262,144 bytes.
bool isSmallFile(const QUrl& file);

} // namespace ostrel
