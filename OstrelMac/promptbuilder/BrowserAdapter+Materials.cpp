// The local side of a browser delivery: site limits, the enriched prompt, uploads and names.

#include "promptbuilder/BrowserAdapter.h"

#include "browserbridge/BrowserDeliveryFlow.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace ostrel {

namespace {

QSet<QString> textSetOf(std::initializer_list<const char*> items) { return textSet(items); }

// The text after the last dot of the last component; empty without one (or for "name.").
QString pathExtension(const QString& name) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? name : name.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QString();
    return last.mid(dot + 1);
}

QString lastComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Pieces of the text split at every newline character; an unreadable or non-UTF-8 file is 0.
int lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return 0;
    return int(std::count_if(text.cbegin(), text.cend(), isNewline)) + 1;
}

struct ListingEntry {
    QString relativePath;
    bool folder = false;
    quint64 size = 0;
    int lines = 0;
};

void collectDirectoryEntries(const QString& folder, const QString& relative, int depth, int maxDepth,
                             QList<ListingEntry>& entries, int maxEntries, quint64& totalBytes) {
    if (depth > maxDepth) return;
    QDir dir(folder);
    if (!dir.exists()) return;
    QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    for (const QString& name : std::as_const(names)) {
        if (entries.size() >= maxEntries) return;
        const QString path = folder + QLatin1Char('/') + name;
        const QString rel = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (info.isDir()) {
            entries << ListingEntry{rel, true, 0, 0};
            collectDirectoryEntries(path, rel, depth + 1, maxDepth, entries, maxEntries, totalBytes);
        } else {
            const quint64 size = info.exists() ? quint64(std::max<qint64>(info.size(), 0)) : 0;
            totalBytes += size;
            const bool counted =
                BrowserAdapter::lineCountedExtensions().contains(pathExtension(name).toLower()) && size < 100000;
            entries << ListingEntry{rel, false, size, counted ? lineCount(path) : 0};
        }
    }
}

} // namespace

const QHash<QString, BrowserAdapter::SiteUploadLimits>& BrowserAdapter::siteUploadLimits() {
    static const QHash<QString, SiteUploadLimits> limits = {
        {QStringLiteral("chatgpt"), {10, 5, 512, {}, QStringLiteral("Free plan: 3 files/day")}},
        {QStringLiteral("claude"), {5, 5, 30, {}, QStringLiteral("Max 20 files per conversation")}},
        {QStringLiteral("gemini"),
         {10, 10, 100, textSetOf({"pdf", "doc",  "docx", "txt",  "md",  "csv",   "tsv",  "png",  "jpg", "jpeg",
                                  "gif", "webp", "py",   "js",   "ts",  "swift", "java", "c",    "cpp", "go",
                                  "rs",  "rb",   "php",  "json", "xml", "yaml",  "yml",  "html", "css"}),
          QStringLiteral("Free plan may not support code files")}},
        {QStringLiteral("deepseek"), {50, 20, 100, {}, std::nullopt}},
        {QStringLiteral("grok"),
         {10, 10, 48, textSetOf({"pdf", "docx", "txt", "md", "csv", "png", "jpg", "jpeg", "gif", "webp", "zip"}),
          std::nullopt}},
    };
    return limits;
}

const QSet<QString>& BrowserAdapter::imageFileExtensions() {
    static const QSet<QString> set = textSetOf({"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "mpo"});
    return set;
}

const QSet<QString>& BrowserAdapter::lineCountedExtensions() {
    static const QSet<QString> set =
        textSetOf({"swift", "py",   "js",  "ts", "tsx",  "jsx", "go",   "rs",   "java", "kt",
                   "c",     "cpp",  "h",   "m",  "md",   "txt", "json", "yaml", "yml",  "toml",
                   "xml",   "html", "css", "sh", "bash", "zsh", "rb",   "php",  "sql",  "csv"});
    return set;
}

std::optional<QString> BrowserAdapter::siteKey(const PromptTarget& target) {
    if (target.mode != TargetMode::web) return std::nullopt;
    static const std::pair<const char*, const char*> prefixes[] = {
        {"ChatGPT", "chatgpt"}, {"Claude", "claude"}, {"DeepSeek", "deepseek"}, {"Gemini", "gemini"}, {"Grok", "grok"}};
    for (const auto& [prefix, key] : prefixes)
        if (target.label.startsWith(QLatin1String(prefix))) return QString::fromLatin1(key);
    return std::nullopt;
}

QString BrowserAdapter::formatFileSize(quint64 bytes) { return ::ostrel::formatFileSize(bytes); }

QString BrowserAdapter::directoryListing(const QUrl& folder, int maxDepth, int maxEntries) {
    const QString root = folder.toLocalFile();
    QList<ListingEntry> entries;
    quint64 total = 0;
    collectDirectoryEntries(root, QString(), 0, maxDepth, entries, maxEntries, total);
    const auto files = std::count_if(entries.cbegin(), entries.cend(), [](const ListingEntry& e) { return !e.folder; });
    QStringList lines;
    lines << QStringLiteral("📁 ") + lastComponent(root) + QStringLiteral("/ (") + QString::number(files) +
                 QStringLiteral(" files, ") + formatFileSize(total) + QLatin1Char(')');
    for (const ListingEntry& e : std::as_const(entries)) {
        const qsizetype level = e.relativePath.count(QLatin1Char('/'));
        QString line = QStringLiteral("│   ").repeated(level) + QStringLiteral("├── ") + lastComponent(e.relativePath);
        if (e.folder) {
            line += QLatin1Char('/');
        } else {
            line += QStringLiteral(" (");
            if (e.lines >= 1) line += QString::number(e.lines) + QStringLiteral(" lines, ");
            line += formatFileSize(e.size) + QLatin1Char(')');
        }
        lines << line;
    }
    if (entries.size() >= maxEntries)
        lines << QStringLiteral("... (") + QString::number(maxEntries) + QStringLiteral("+ files, listing truncated)");
    lines << QStringLiteral("If you need to see a specific file's contents, please ask.");
    return lines.join(QLatin1Char('\n'));
}

QString BrowserAdapter::sanitizedFileName(const QString& raw) {
    QString name = raw;
    for (const QChar c : QStringLiteral("/\\:*?\"<>|")) name.replace(c, QLatin1Char('_'));
    QStringList pieces;
    QString current;
    for (const QChar c : std::as_const(name)) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (!current.isEmpty()) pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) pieces << current;
    name = pieces.join(QLatin1Char(' '));
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    if (graphemeCount(name) > 100) {
        const QString extension = pathExtension(name);
        const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
        const qsizetype keep = std::max<qsizetype>(99 - graphemeCount(extension), 20);
        name = graphemePrefix(stem, keep) + QLatin1Char('.') + extension;
    }
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

QString BrowserAdapter::uploadLinkFolder(const QString& deliveryID, const QString& materialID) {
    return AppPaths::shared().temporary() + QLatin1Char('/') + uploadNamesFolderName + QLatin1Char('/') +
           AppPaths::safeComponent(deliveryID) + QLatin1Char('/') + AppPaths::safeComponent(materialID);
}

QUrl BrowserAdapter::uploadFileURL(const QUrl& fileURL, const QString& displayName, const QString& linkFolder) {
    const QString target = fileURL.toLocalFile();
    QString name = sanitizedFileName(displayName);
    const QString fileExtension = pathExtension(target);
    if (pathExtension(displayName).isEmpty() && !fileExtension.isEmpty()) name += QLatin1Char('.') + fileExtension;
    if (name == lastComponent(target)) return fileURL;
    AppPaths::ensureDirectory(linkFolder);
    const QString link = linkFolder + QLatin1Char('/') + name;
    QFile::remove(link);
    if (!QFile::link(target, link)) return fileURL;
    return QUrl::fromLocalFile(link);
}

BrowserAdapter::PreparedMaterials BrowserAdapter::prepareMaterials(const DeliveryPayload& payload, const QString& site,
                                                                   const QString& deliveryID) {
    const QString delivery = deliveryID.isEmpty() ? newUuidUpper() : deliveryID;
    PreparedMaterials out;
    out.prompt = payload.textToSend();
    const auto limitsIt = siteUploadLimits().constFind(site);
    const SiteUploadLimits* limits = limitsIt == siteUploadLimits().cend() ? nullptr : &*limitsIt;
    qint64 files = 0;
    qint64 images = 0;
    for (const PromptMaterial& m : payload.materials) {
        if (m.sourceType == QStringLiteral("url") && m.openURL && !out.prompt.contains(*m.openURL))
            out.prompt += QStringLiteral("\n\nReference URL: ") + *m.openURL;
        if (m.selectedTextFull)
            for (const QString& text : *m.selectedTextFull)
                out.prompt += QStringLiteral("\n\n[") + m.contextLabel + QStringLiteral(" \u2014 ") + m.name +
                              QStringLiteral("]\n") + text;
        if (!m.fileURL) continue;
        const QString path = m.fileURL->toLocalFile();
        const QFileInfo info(path);
        if (!info.exists()) continue;
        if (info.isDir()) {
            out.prompt += QStringLiteral("\n\n[Directory \u2014 ") + m.name + QStringLiteral("]\n") +
                          directoryListing(*m.fileURL, 3, 50);
            continue;
        }
        const QString extension = pathExtension(path).toLower();
        const bool image = imageFileExtensions().contains(extension);
        std::optional<QString> reason;
        if (limits) {
            const quint64 size = quint64(std::max<qint64>(info.size(), 0));
            if (files >= limits->maxFiles)
                reason = QStringLiteral("Exceeds ") + QString::number(limits->maxFiles) + QStringLiteral(" file limit");
            else if (image && images >= limits->maxImages)
                reason =
                    QStringLiteral("Exceeds ") + QString::number(limits->maxImages) + QStringLiteral(" image limit");
            else if (size > quint64(limits->maxFileSizeMB) * 1048576ULL)
                reason = QStringLiteral("File too large (") + formatFileSize(size) + QStringLiteral(", max ") +
                         QString::number(limits->maxFileSizeMB) + QStringLiteral("MB)");
            else if (!limits->supportedTypes.isEmpty() && !limits->supportedTypes.contains(extension))
                reason = QStringLiteral("File type .") + extension + QStringLiteral(" not supported");
        }
        if (reason) {
            out.skipped << SkippedFile{m.name, *reason};
            continue;
        }
        ++files;
        if (image) ++images;
        out.uploads << uploadFileURL(*m.fileURL, m.name, uploadLinkFolder(delivery, m.id));
    }
    if (!out.skipped.isEmpty()) {
        out.prompt += QStringLiteral("\n\n---\n📎 The following files were not uploaded (platform limits):");
        for (const SkippedFile& s : std::as_const(out.skipped))
            out.prompt += QStringLiteral("\n  • ") + s.name + QStringLiteral(" \u2014 ") + s.reason;
    }
    return out;
}

} // namespace ostrel
