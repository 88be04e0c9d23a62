#include "dictation/DictalineClipboardCaptureAdapter.h"

#include "platform/Pasteboard.h"
#include "runtime/Text.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QRegularExpression>

namespace ostrel {

namespace {
std::optional<QByteArray> firstItemData(const Pasteboard& pasteboard, const QString& type) {
    const auto types = pasteboard.itemTypes();
    if (!types || types->isEmpty() || !types->first().contains(type)) return std::nullopt;
    return pasteboard.data(0, type);
}

bool isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}
} // namespace

DictalineClipboardCaptureAdapter::DictalineClipboardCaptureAdapter(Pasteboard& pasteboard, int maxCharacters)
    : pasteboard_(pasteboard), maxCharacters_(maxCharacters), lastChangeCount_(pasteboard.changeCount()) {}

qint64 DictalineClipboardCaptureAdapter::currentChangeCount() const { return pasteboard_.changeCount(); }

void DictalineClipboardCaptureAdapter::noteInternalChange(qint64 changeCount) {
    QMutexLocker lock(&internalLock_);
    internalChanges_.insert(changeCount);
}

bool DictalineClipboardCaptureAdapter::isInternalChange(qint64 changeCount) const {
    QMutexLocker lock(&internalLock_);
    return internalChanges_.contains(changeCount);
}

void DictalineClipboardCaptureAdapter::resetBaseline() {
    lastChangeCount_ = pasteboard_.changeCount();
    lastAcceptedFingerprint_.reset();
}

std::optional<DictalineClipboardCaptureAdapter::CapturedKind> DictalineClipboardCaptureAdapter::clipboardMaterialText() const {
    const auto data = firstItemData(pasteboard_, PasteboardType::string);
    if (!data) return std::nullopt;
    const QString text = trimmedWhitespaceAndNewlines(QString::fromUtf8(*data));
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!text.contains(QRegularExpression(QStringLiteral("\\s"))) && isWebURL(url))
        return CapturedKind{CapturedKind::Kind::webURL, {}, url, {}, {}, {}};
    return CapturedKind{CapturedKind::Kind::plainText, text.left(maxCharacters_), {}, {}, {}, {}};
}

std::optional<DictalineClipboardCaptureAdapter::CapturedKind> DictalineClipboardCaptureAdapter::clipboardMaterial() const {
    if (const auto types = pasteboard_.itemTypes()) {
        QList<QUrl> files;
        for (int i = 0; i < types->size(); ++i) {
            if (!(*types)[i].contains(PasteboardType::fileURL)) continue;
            const auto data = pasteboard_.data(i, PasteboardType::fileURL);
            const QUrl url = data ? QUrl(QString::fromUtf8(*data)) : QUrl();
            if (url.isLocalFile()) files.append(url);
        }
        if (!files.isEmpty()) return CapturedKind{CapturedKind::Kind::fileURLs, {}, {}, files, {}, {}};
    }
    for (const QString& type : {PasteboardType::png, PasteboardType::tiff, PasteboardType::jpeg}) {
        if (auto data = firstItemData(pasteboard_, type); data && !data->isEmpty())
            return CapturedKind{CapturedKind::Kind::deferredImage, {}, {}, {}, *data, type};
    }
    return clipboardMaterialText();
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
