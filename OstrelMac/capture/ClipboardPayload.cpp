#include "capture/ClipboardPayload.h"

#include "platform/Pasteboard.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Text.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>

namespace ostrel {

namespace {

// Placeholders Universal Clipboard leaves for rich text copied on another device.
const QStringList kUniversalClipboardFolders = {
    QStringLiteral("/group.com.apple.coreservices.useractivityd/shared-pasteboard/items/"),
    QStringLiteral("/shared-pasteboard/items/"),
};

bool isUniversalClipboardPlaceholder(const QUrl& url) {
    const QString path = url.toLocalFile();
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension != QLatin1String("rtf") && extension != QLatin1String("rtfd")) return false;
    for (const QString& folder : kUniversalClipboardFolders)
        if (path.contains(folder)) return true;
    return false;
}

bool hasAnyType(const ClipboardPayloadReading& pasteboard, const QStringList& wanted) {
    const auto types = pasteboard.types();
    if (!types) return false;
    for (const QString& type : *types)
        if (wanted.contains(type)) return true;
    return false;
}

std::optional<QString> decodeStrictly(const QByteArray& bytes, QStringConverter::Encoding encoding) {
    QStringDecoder decoder(encoding);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// UTF-8 first; UTF-16 only with a byte-order mark, since almost any even-sized run of bytes
// decodes as UTF-16 and a Latin-1 note would come out as CJK noise.
std::optional<QString> decodeText(const QByteArray& bytes) {
    if (auto text = decodeStrictly(bytes, QStringConverter::Utf8)) return text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return decodeStrictly(bytes, QStringConverter::Utf16);
    // What is not UTF-8 is not ASCII either.
    return std::nullopt;
}

} // namespace

const QStringList& clipboardImagePasteboardTypes() {
    static const QStringList types = {
        PasteboardType::tiff,
        PasteboardType::png,
        QStringLiteral("public.image"),
        QStringLiteral("public.jpeg"),
        QStringLiteral("public.heic"),
        QStringLiteral("public.heif"),
        QStringLiteral("com.compuserve.gif"),
    };
    return types;
}

const QSet<QString>& imageFileExtensions() {
    static const QSet<QString> extensions = {
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("webp"), QStringLiteral("gif"),
    };
    return extensions;
}

const QSet<QString>& textFileExtensions() {
    static const QSet<QString> extensions = {QStringLiteral("txt"), QStringLiteral("text"), QStringLiteral("md"),
                                             QStringLiteral("markdown")};
    return extensions;
}

bool ClipboardPayload::hasImageType(const ClipboardPayloadReading& pasteboard) {
    return hasAnyType(pasteboard, clipboardImagePasteboardTypes());
}

bool ClipboardPayload::hasCapturableType(const ClipboardPayloadReading& pasteboard) {
    QStringList capturable = clipboardImagePasteboardTypes();
    capturable << PasteboardType::fileURL << PasteboardType::url;
    return hasAnyType(pasteboard, capturable);
}

bool ClipboardPayload::isConcealed(const ClipboardPayloadReading& pasteboard) {
    // The Linux pasteboard reports the password-manager hint as the concealed type; the raw
    // hint name is checked too for a pasteboard that passes it through.
    static const QStringList markers = {PasteboardType::concealed, PasteboardType::transient,
                                        QStringLiteral("x-kde-passwordManagerHint")};
    return hasAnyType(pasteboard, markers);
}

ClipboardPayload ClipboardPayload::read(const ClipboardPayloadReading& pasteboard, bool skipImage) {
    // A secret copied from a password manager is never captured, uploaded or stored.
    if (isConcealed(pasteboard)) return none();

    if (!skipImage && hasImageType(pasteboard))
        if (const auto picture = pasteboard.image())
            if (const auto file = writeImageToCache(*picture)) return image(*file);

    const QList<QUrl> files = pasteboard.fileURLs();
    const std::optional<ClipboardPayload> text = textOrWebURL(pasteboard);
    if (files.isEmpty()) return text.value_or(none());

    QList<QUrl> kept;
    for (const QUrl& url : files)
        if (!isUniversalClipboardPlaceholder(url)) kept.append(url);
    if (kept.size() < files.size() && text) return *text;
    if (kept.isEmpty()) return text.value_or(none());
    return fileURLs(std::move(kept));
}

std::optional<ClipboardPayload> ClipboardPayload::textOrWebURL(const ClipboardPayloadReading& pasteboard) {
    const auto raw = pasteboard.string(PasteboardType::string);
    if (!raw) return std::nullopt;
    auto text = trimmedNonEmpty(raw);
    if (!text) return std::nullopt;
    if (const auto url = singleWebAddress(*text)) return webURL(*url);
    return plainText(std::move(*text));
}

std::optional<QUrl> singleWebAddress(const QString& trimmedText) {
    static const QRegularExpression webAddress(QStringLiteral("^https?://\\S+$"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    if (!webAddress.match(trimmedText).hasMatch()) return std::nullopt;
    QUrl url(trimmedText, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> ClipboardPayload::writeImageToCache(const QImage& picture) {
    const QString folder = AppPaths::shared().caches(); // made by the write when missing
    if (picture.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    const QString path =
        QDir(folder).filePath(QStringLiteral("paste_") + uuidUpper(QUuid::createUuid()) + QStringLiteral(".png"));
    if (AtomicFileWriter::tryWrite(path, png)) return std::nullopt;
    return QUrl::fromLocalFile(path);
}

bool isSmallFile(const QUrl& file) {
    const QFileInfo info(file.toLocalFile());
    return info.exists() && info.isFile() && info.size() <= smallTextFileMaxBytes;
}

std::optional<QByteArray> smallFileBytes(const QUrl& file) {
    if (!isSmallFile(file)) return std::nullopt;
    QFile handle(file.toLocalFile());
    if (!handle.open(QIODevice::ReadOnly)) return std::nullopt;
    // A buffer of the file's size, not of the limit (256 KB for a line of text). The file may
    // have grown since it was measured: the read stops one byte past the limit.
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min(handle.size(), smallTextFileMaxBytes)));
    char chunk[16384];
    while (bytes.size() <= smallTextFileMaxBytes) {
        const qint64 read =
            handle.read(chunk, std::min<qint64>(sizeof chunk, smallTextFileMaxBytes + 1 - bytes.size()));
        if (read < 0) return std::nullopt;
        if (read == 0) break;
        bytes.append(chunk, qsizetype(read));
    }
    if (bytes.size() > smallTextFileMaxBytes) return std::nullopt;
    return bytes;
}

std::optional<QString> smallTextFileContents(const QUrl& file) {
    if (!textFileExtensions().contains(QFileInfo(file.toLocalFile()).suffix().toLower())) return std::nullopt;
    const std::optional<QByteArray> bytes = smallFileBytes(file);
    if (!bytes) return std::nullopt;
    auto text = decodeText(*bytes);
    if (!text) return std::nullopt;
    return trimmedNonEmpty(graphemePrefix(*text, smallTextFileMaxCharacters));
}

} // namespace ostrel
