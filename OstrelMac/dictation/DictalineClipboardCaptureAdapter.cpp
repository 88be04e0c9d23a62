#include "dictation/DictalineClipboardCaptureAdapter.h"

#include "delivery/DictalineInternalPasteboardChangeTracker.h"
#include "platform/Pasteboard.h"
#include "runtime/Text.h"

#include <QCryptographicHash>
#include <mutex>

#include <algorithm>

namespace ostrel {

namespace {
std::optional<QByteArray> firstItemData(const Pasteboard& pasteboard, const QString& type) {
    const auto types = pasteboard.itemTypes();
    if (!types || types->isEmpty() || !types->first().contains(type)) return std::nullopt;
    return pasteboard.data(0, type);
}
} // namespace

DictalineClipboardCaptureAdapter::DictalineClipboardCaptureAdapter(Pasteboard& pasteboard, int maxCharacters)
    : DictalineClipboardCaptureAdapter(pasteboard, DictalineInternalPasteboardChangeTracker::shared(), maxCharacters) {}

DictalineClipboardCaptureAdapter::DictalineClipboardCaptureAdapter(
    Pasteboard& pasteboard, const DictalineInternalPasteboardChangeReading& internalChanges, int maxCharacters)
    : pasteboard_(pasteboard), internalChanges_(internalChanges), maxCharacters_(maxCharacters),
      lastChangeCount_(pasteboard.changeCount()) {}

qint64 DictalineClipboardCaptureAdapter::currentChangeCount() const { return pasteboard_.changeCount(); }

void DictalineClipboardCaptureAdapter::noteInternalChange(qint64 changeCount) {
    std::lock_guard lock(internalLock_);
    noted_.insert(changeCount);
}

bool DictalineClipboardCaptureAdapter::isInternalChange(qint64 changeCount) const {
    {
        std::lock_guard lock(internalLock_);
        if (noted_.contains(changeCount)) return true;
    }
    return internalChanges_.contains(changeCount);
}

void DictalineClipboardCaptureAdapter::resetBaseline() {
    lastChangeCount_ = pasteboard_.changeCount();
    lastAcceptedFingerprint_.reset();
}

std::optional<DictalineClipboardCaptureAdapter::CapturedText>
DictalineClipboardCaptureAdapter::captureChange(const QDateTime& at, bool isActive, bool typedCapture,
                                                bool allowRichPayloads) {
    const qint64 changeCount = pasteboard_.changeCount();
    if (!isActive) {
        lastChangeCount_ = changeCount;
        return std::nullopt;
    }
    if (changeCount == lastChangeCount_) return std::nullopt;
    lastChangeCount_ = changeCount;
    if (isInternalChange(changeCount)) {
        // Our own write: the user's next copy of the same content counts again.
        lastAcceptedFingerprint_.reset();
        return std::nullopt;
    }
    const auto kind = typedCapture ? clipboardMaterial(changeCount, allowRichPayloads) : clipboardMaterialText();
    if (!kind) return std::nullopt;
    QString key = fingerprint(*kind);
    if (key == lastAcceptedFingerprint_) return std::nullopt;
    lastAcceptedFingerprint_ = std::move(key);
    return CapturedText{*kind, at};
}

std::optional<QString> DictalineClipboardCaptureAdapter::cutAndTrim(const QString& text) const {
    return trimmedNonEmpty(graphemePrefix(text, maxCharacters_));
}

std::optional<DictalineClipboardCaptureAdapter::CapturedKind>
DictalineClipboardCaptureAdapter::clipboardMaterialText() const {
    // A password manager's copy is never a material.
    if (ClipboardPayload::isConcealed(pasteboard_)) return std::nullopt;
    const auto types = pasteboard_.types();
    if (!types || !types->contains(PasteboardType::string)) return std::nullopt;
    const auto raw = pasteboard_.string(PasteboardType::string);
    if (!raw) return std::nullopt;
    auto text = cutAndTrim(*raw);
    if (!text) return std::nullopt;
    if (const auto url = singleWebAddress(*text)) return CapturedKind::webURL(*url);
    return CapturedKind::plainText(std::move(*text));
}

std::optional<DictalineClipboardCaptureAdapter::CapturedKind>
DictalineClipboardCaptureAdapter::clipboardMaterial() const {
    if (ClipboardPayload::isConcealed(pasteboard_)) return std::nullopt;
    if (const auto types = pasteboard_.itemTypes()) {
        QList<QUrl> files;
        for (int i = 0; i < types->size(); ++i) {
            if (!(*types)[i].contains(PasteboardType::fileURL)) continue;
            const auto data = pasteboard_.data(i, PasteboardType::fileURL);
            const QUrl url = data ? QUrl(QString::fromUtf8(*data)) : QUrl();
            if (url.isLocalFile()) files.append(url);
        }
        if (!files.isEmpty()) return CapturedKind::files(files);
    }
    for (const QString& type : {PasteboardType::png, PasteboardType::tiff, PasteboardType::jpeg}) {
        if (auto data = firstItemData(pasteboard_, type); data && !data->isEmpty()) {
            CapturedKind image = CapturedKind::deferredImage(pasteboard_.changeCount());
            image.imageData = *data;
            image.imageType = type;
            return image;
        }
    }
    return clipboardMaterialText();
}

std::optional<DictalineClipboardCaptureAdapter::CapturedKind>
DictalineClipboardCaptureAdapter::clipboardMaterial(qint64 changeCount, bool allowRichPayloads) const {
    if (auto text = clipboardMaterialText()) return text;
    if (!allowRichPayloads || ClipboardPayload::isConcealed(pasteboard_)) return std::nullopt;
    if (ClipboardPayload::hasImageType(pasteboard_) || ClipboardPayload::hasCapturableType(pasteboard_))
        return CapturedKind::deferredImage(changeCount);
    const ClipboardPayload payload = ClipboardPayload::read(pasteboard_, /*skipImage=*/true);
    switch (payload.kind) {
    case ClipboardPayload::Kind::fileURLs:
        if (payload.urls.isEmpty()) return std::nullopt;
        return CapturedKind::files(payload.urls);
    case ClipboardPayload::Kind::webURL:
        return CapturedKind::webURL(payload.urls.front());
    case ClipboardPayload::Kind::plainText:
        if (auto text = cutAndTrim(payload.text)) return CapturedKind::plainText(std::move(*text));
        return std::nullopt;
    case ClipboardPayload::Kind::image:
    case ClipboardPayload::Kind::none:
        return std::nullopt;
    }
    return std::nullopt;
}

QString DictalineClipboardCaptureAdapter::fingerprint(const CapturedKind& kind) {
    switch (kind.kind) {
    case CapturedKind::Kind::plainText:
        return collapsingWhitespace(kind.text);
    case CapturedKind::Kind::webURL:
        return QStringLiteral("url:") + kind.url.toString(QUrl::FullyEncoded).toLower();
    case CapturedKind::Kind::fileURLs: {
        QStringList paths;
        for (const QUrl& url : kind.fileURLs) paths << url.toLocalFile();
        std::sort(paths.begin(), paths.end());
        return QStringLiteral("files:") + paths.join(QLatin1Char('|'));
    }
    case CapturedKind::Kind::deferredImage:
        return QStringLiteral("image:") + QString::number(kind.changeCount);
    }
    return {};
}

QString DictalineClipboardCaptureAdapter::urlMaterialText(const CapturedKind& item) {
    switch (item.kind) {
    case CapturedKind::Kind::plainText:
        return QStringLiteral("text:") + item.text;
    case CapturedKind::Kind::webURL:
        return QStringLiteral("url:") + item.url.toString(QUrl::FullyEncoded);
    case CapturedKind::Kind::fileURLs: {
        QStringList paths;
        for (const QUrl& url : item.fileURLs) paths << url.toLocalFile();
        return QStringLiteral("files:") + paths.join(QLatin1Char('\n'));
    }
    case CapturedKind::Kind::deferredImage:
        return QStringLiteral("image:") +
               QString::fromLatin1(QCryptographicHash::hash(item.imageData, QCryptographicHash::Sha256).toHex());
    }
    return {};
}

} // namespace ostrel
