// The evidence of a dictation memory: items and text from the turn's frames and materials, and
// the materials of a stored item for the backfill.

#include "history/HistoryStore.h"
#include "history/MemoryMirror.h"

#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace ostrel {

namespace {

using Item = MemoryPacket::Evidence::Item;

QString trimmed(const std::optional<QString>& text) { return trimmedWhitespaceAndNewlines(text); }

// Never through a link in the file's place.
bool writeFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    AppPaths::ensureDirectory(folder, 0700); // a failure shows in the write
    return !AtomicFileWriter::tryWrite(folder + QLatin1Char('/') + name, bytes);
}

std::optional<QString> frameSource(const DictalineFrame& frame) {
    return firstNonEmpty({frame.documentURL, frame.url});
}

QString lastPathComponent(const QString& path) { return QFileInfo(path).fileName(); }

QString absoluteFileURL(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

} // namespace

std::optional<QString> frameLabel(const DictalineFrame& frame) {
    const QString app = trimmed(frame.appName);
    const QString title = trimmed(frame.windowTitle);
    if (!app.isEmpty() && !title.isEmpty()) return app + QStringLiteral(" \u2014 ") + title;
    if (!app.isEmpty()) return app;
    if (!title.isEmpty()) return title;
    return std::nullopt;
}

QString copiedImageExtension(const QString& sourcePath) {
    QString extension;
    for (const QChar c : QFileInfo(sourcePath).suffix().toLower())
        if (c.isLetterOrNumber()) extension += c;
    return extension.isEmpty() ? QStringLiteral("png") : extension;
}

std::optional<QString> dictationEvidenceText(const QList<DictalineFrame>& frames, const QList<DLMaterial>& materials) {
    QStringList blocks;
    for (const DictalineFrame& frame : frames) {
        QStringList lines;
        if (const auto label = frameLabel(frame)) lines << QStringLiteral("Window: ") + *label;
        if (auto source = frameSource(frame)) {
            if (const auto name = fileNameOfFileURL(source)) source = name;
            lines << QStringLiteral("Source: ") + *source;
        }
        if (const QString selected = trimmed(frame.selectedText); !selected.isEmpty())
            lines << QStringLiteral("Selected text: ") + selected;
        if (!lines.isEmpty()) blocks << lines.join(QLatin1Char('\n'));
    }
    using K = DLMaterialType::Kind;
    for (const DLMaterial& material : materials) {
        const DLMaterialType& type = material.type;
        switch (type.kind) {
        case K::screenshot:
            blocks << QStringLiteral("Manual screenshot attached");
            break;
        case K::selectedText:
        case K::ocrText: {
            const QString text = trimmed(type.text);
            if (text.isEmpty()) break;
            const bool isOCR = type.kind == K::ocrText;
            const QString source = isOCR ? trimmed(type.sourceImageMaterialID) : trimmed(type.source);
            const QString lead = isOCR ? QStringLiteral("OCR text") : QStringLiteral("Selected text");
            blocks << (source.isEmpty() ? lead + QStringLiteral(": ") + text
                                        : lead + QStringLiteral(" (") + source + QStringLiteral("): ") + text);
            break;
        }
        case K::imageFile:
            blocks << QStringLiteral("Image file attached: ") + lastPathComponent(type.filePath);
            break;
        case K::fileReference:
            blocks << QStringLiteral("File referenced: ") + lastPathComponent(type.filePath);
            break;
        }
    }
    const QString text = trimmedWhitespaceAndNewlines(blocks.join(QStringLiteral("\n\n")));
    if (text.isEmpty()) return std::nullopt;
    return graphemePrefix(text, kMemoryEvidenceTextLimit);
}

QList<Item> HistoryStore::dictationEvidenceItems(const HistoryItem& item, const QList<DictalineFrame>& frames,
                                                 const QList<DLMaterial>& materials) const {
    return buildDictationEvidence(item, frames, materials, true);
}

QList<Item> HistoryStore::buildDictationEvidence(const HistoryItem& item, const QList<DictalineFrame>& frames,
                                                 const QList<DLMaterial>& materials, bool writeFiles) const {
    const QString folder = itemFolder(item.id);
    QList<Item> items;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const DictalineFrame& frame = frames[i];
        Item e;
        e.id = QStringLiteral("dl_frame_") + QString::number(i) + QLatin1Char('_') + frame.id;
        e.kind = Item::Kind::activeWindowFrame;
        e.label = frameLabel(frame);
        e.text = trimmedNonEmpty(frame.selectedText);
        if (writeFiles && !trimmed(frame.screenshotBase64).isEmpty()) {
            const QString name = QStringLiteral("dl_frame_") + QString::number(i) + QStringLiteral(".jpg");
            const auto bytes = decodeBase64Strict(trimmed(frame.screenshotBase64));
            if (bytes && writeFile(folder, name, *bytes)) e.imageRef = name;
        }
        e.provenance = Item::Provenance::windowFrame;
        e.sourceTitle = trimmedNonEmpty(frame.windowTitle);
        e.sourceURL = frameSource(frame);
        e.isUsed = true;
        items << e;
    }
    using K = DLMaterialType::Kind;
    for (qsizetype i = 0; i < materials.size(); ++i) {
        const DLMaterial& material = materials[i];
        const DLMaterialType& type = material.type;
        Item e;
        e.id = uuidUpper(material.id);
        e.isUsed = true;
        switch (type.kind) {
        case K::screenshot: {
            e.kind = Item::Kind::manualScreenshot;
            e.label = QStringLiteral("Dictaline Screenshot");
            e.provenance = Item::Provenance::manualScreenshot;
            const QString saved = QStringLiteral("screenshot_") + QString::number(i) + QStringLiteral(".png");
            const QString own = lastPathComponent(type.filePath);
            if (QFileInfo::exists(folder + QLatin1Char('/') + saved))
                e.imageRef = saved;
            else if (!own.isEmpty() && QFileInfo::exists(folder + QLatin1Char('/') + own))
                e.imageRef = own;
            break;
        }
        case K::selectedText:
        case K::ocrText: {
            const QString text = trimmed(type.text);
            if (text.isEmpty()) continue;
            const bool isOCR = type.kind == K::ocrText;
            const auto source =
                trimmedNonEmpty(isOCR ? std::optional<QString>(type.sourceImageMaterialID) : type.source);
            e.kind = Item::Kind::selectedText;
            e.label = source.value_or(isOCR ? QStringLiteral("OCR Text") : QStringLiteral("Selected Text"));
            e.text = text;
            e.provenance = Item::Provenance::selectedText;
            e.sourceTitle = source;
            break;
        }
        case K::imageFile: {
            e.kind = Item::Kind::manualScreenshot;
            e.label = lastPathComponent(type.filePath);
            e.provenance = Item::Provenance::manualScreenshot;
            e.sourceTitle = e.label;
            e.sourceURL = absoluteFileURL(type.filePath);
            if (writeFiles) {
                const RegularFileReader::Result source = RegularFileReader::read(type.filePath, kMaxImageBytes);
                const QString name = QStringLiteral("image_file_") + QString::number(i) + QLatin1Char('.') +
                                     copiedImageExtension(type.filePath);
                if (source.ok() && writeFile(folder, name, source.bytes)) e.imageRef = name;
            }
            break;
        }
        case K::fileReference:
            e.kind = Item::Kind::selectedText;
            e.label = lastPathComponent(type.filePath);
            e.text = QStringLiteral("File referenced: ") + *e.label;
            e.provenance = Item::Provenance::selectedText;
            e.sourceTitle = e.label;
            e.sourceURL = absoluteFileURL(type.filePath);
            break;
        }
        items << e;
    }
    return items;
}

QList<DLMaterial> HistoryStore::dictationMaterials(const HistoryItem& item) const {
    const QString folder = itemFolder(item.id);
    // Stored names are outside input: a screenshot is read only from the item's own folder.
    const auto inFolder = [&](const QString& path) { return AppPaths::joinInside(folder, path); };
    QList<DLMaterial> materials;
    for (const SerializedDLMaterial& stored : item.serializedMaterials.value_or(QList<SerializedDLMaterial>{})) {
        DLMaterial m;
        const QUuid parsed = stored.materialID ? QUuid::fromString(*stored.materialID) : QUuid();
        m.id = parsed.isNull() ? QUuid::createUuid() : parsed;
        m.capturedAt = stored.capturedAt;
        m.availableAt = stored.availableAt;
        const QString path = trimmed(stored.filePath);
        using SK = SerializedDLMaterial::Kind;
        switch (stored.kind) {
        case SK::screenshot:
            if (const std::optional<QString> inside = inFolder(path)) {
                m.type = DLMaterialType::screenshot(*inside);
                break;
            }
            continue;
        case SK::selectedText: {
            const QString text = trimmed(stored.text);
            if (text.isEmpty()) continue;
            m.type = DLMaterialType::selectedText(text, trimmedNonEmpty(stored.source));
            break;
        }
        case SK::imageFile:
        case SK::fileReference:
            if (path.isEmpty()) continue;
            m.type =
                stored.kind == SK::imageFile ? DLMaterialType::imageFile(path) : DLMaterialType::fileReference(path);
            break;
        }
        materials << m;
    }
    if (!materials.isEmpty()) return materials;

    const auto add = [&](DLMaterialType type, double capturedAt) {
        materials << DLMaterial{QUuid::createUuid(), capturedAt, std::nullopt, std::move(type)};
    };
    const QList<QString> screenshots = item.screenshotPaths.value_or(QList<QString>{});
    for (qsizetype i = 0; i < screenshots.size(); ++i)
        if (const std::optional<QString> inside = inFolder(screenshots[i]))
            add(DLMaterialType::screenshot(*inside), double(i));
    const QList<QString> imageFiles = item.imageFilePaths.value_or(QList<QString>{});
    for (qsizetype i = 0; i < imageFiles.size(); ++i) add(DLMaterialType::imageFile(imageFiles[i]), double(i));
    if (const QString selected = trimmed(item.selectedText); !selected.isEmpty())
        add(DLMaterialType::selectedText(selected, item.windowTitle), 0);
    return materials;
}

} // namespace ostrel
