#include "platform/linux/IconThemeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace ostrel {

namespace {

constexpr qint64 kMaxIndexBytes = 1024 * 1024;
constexpr qint64 kMaxIconBytes = 4 * 1024 * 1024;
const QStringList kExtensions = {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("svgz"),
                                 QStringLiteral("xpm")};

QStringList listOf(const QString& value) {
    QStringList out;
    for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty()) out << trimmed;
    return out;
}

int bounded(const QString& value, int fallback, int low, int high) {
    bool ok = false;
    const int n = value.toInt(&ok);
    return std::clamp(ok ? n : fallback, low, high);
}

IconThemeFiles::Index readIndex(const QString& path) {
    QFile file(path);
    if (file.size() > kMaxIndexBytes || !file.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = file.read(kMaxIndexBytes + 1);
    if (text.size() > kMaxIndexBytes) return {};
    return IconThemeFiles::parseIndex(text);
}

// Each theme's index, read once per process.
IconThemeFiles::Index indexOf(const QString& theme, const QStringList& bases) {
    static std::mutex mutex;
    static QHash<QString, IconThemeFiles::Index> read;
    const QString key = theme + QLatin1Char('\n') + bases.join(QLatin1Char('\n'));
    {
        std::lock_guard lock(mutex);
        if (const auto found = read.constFind(key); found != read.constEnd()) return *found;
    }
    IconThemeFiles::Index index;
    for (const QString& base : bases) {
        const QString file = base + QLatin1Char('/') + theme + QStringLiteral("/index.theme");
        if (QFileInfo(file).isFile()) {
            index = readIndex(file);
            break;
        }
    }
    std::lock_guard lock(mutex);
    read.insert(key, index);
    return index;
}

// The icon's file in the folder, in any of the folders holding themes; empty when none has it.
QString fileIn(const QString& folder, const QString& icon, const QStringList& bases) {
    for (const QString& base : bases)
        for (const QString& extension : kExtensions)
            if (const QString file = base + u'/' + folder + u'/' + icon + u'.' + extension; QFileInfo(file).isFile())
                return file;
    return {};
}

// The icon in the one theme, nearest `pixels` (a larger one when two are as near).
QString findInTheme(const QString& icon, const QString& theme, const QStringList& bases, int pixels) {
    const IconThemeFiles::Index index = indexOf(theme, bases);
    if (!index.found) return {};
    QString best;
    int bestDistance = 0, bestSize = 0;
    for (const IconThemeFiles::Folder& dir : index.folders) {
        const int distance = dir.distance(pixels);
        const int size =
            dir.type == IconThemeFiles::Folder::Type::scalable ? dir.maxSize * dir.scale : dir.size * dir.scale;
        if (!best.isEmpty() && (distance > bestDistance || (distance == bestDistance && size <= bestSize))) continue;
        if (QString file = fileIn(theme + u'/' + dir.path, icon, bases); !file.isEmpty()) {
            best = std::move(file);
            bestDistance = distance;
            bestSize = size;
        }
    }
    return best;
}

} // namespace

int IconThemeFiles::Folder::distance(int pixels) const {
    switch (type) {
    case Type::fixed:
        return std::abs(size * scale - pixels);
    case Type::scalable:
        if (pixels < minSize * scale) return minSize * scale - pixels;
        if (pixels > maxSize * scale) return pixels - maxSize * scale;
        return 0;
    case Type::threshold:
        if (pixels < (size - threshold) * scale) return std::abs(minSize * scale - pixels);
        if (pixels > (size + threshold) * scale) return std::abs(pixels - maxSize * scale);
        return 0;
    }
    return 0;
}

IconThemeFiles::Index IconThemeFiles::parseIndex(const QByteArray& text) {
    QHash<QString, QHash<QString, QString>> groups;
    QString group;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) groups[group].insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    Index index;
    index.found = true;
    const QHash<QString, QString> theme = groups.value(QStringLiteral("Icon Theme"));
    index.inherits = listOf(theme.value(QStringLiteral("Inherits")));
    QStringList names =
        listOf(theme.value(QStringLiteral("Directories"))) + listOf(theme.value(QStringLiteral("ScaledDirectories")));
    names.removeDuplicates();
    for (const QString& name : std::as_const(names)) {
        const QHash<QString, QString> keys = groups.value(name);
        Folder folder;
        folder.path = name;
        folder.size = bounded(keys.value(QStringLiteral("Size")), 0, 0, 4096);
        if (folder.size <= 0 || name.split(QLatin1Char('/')).contains(QStringLiteral(".."))) continue;
        folder.scale = bounded(keys.value(QStringLiteral("Scale")), 1, 1, 16);
        folder.minSize = bounded(keys.value(QStringLiteral("MinSize")), folder.size, 1, 4096);
        folder.maxSize = bounded(keys.value(QStringLiteral("MaxSize")), folder.size, 1, 4096);
        folder.threshold = bounded(keys.value(QStringLiteral("Threshold")), 2, 0, 4096);
        const QString type = keys.value(QStringLiteral("Type"), QStringLiteral("Threshold"));
        folder.type = type == QLatin1String("Fixed")      ? Folder::Type::fixed
                      : type == QLatin1String("Scalable") ? Folder::Type::scalable
                                                          : Folder::Type::threshold;
        index.folders << folder;
    }
    return index;
}

IconThemeFiles IconThemeFiles::ofThisDesktop() {
    IconThemeFiles files;
    files.themeName = QIcon::themeName();
    files.fallbackThemeName = QIcon::fallbackThemeName();
    // Qt's own resource folders hold no desktop theme.
    for (const QString& path : QIcon::themeSearchPaths())
        if (!path.startsWith(QLatin1Char(':'))) files.themeSearchPaths << path;
    for (const QString& path : QIcon::fallbackSearchPaths())
        if (!path.startsWith(QLatin1Char(':'))) files.fallbackSearchPaths << path;
    if (!files.fallbackSearchPaths.contains(QStringLiteral("/usr/share/pixmaps")))
        files.fallbackSearchPaths << QStringLiteral("/usr/share/pixmaps");
    return files;
}

QString IconThemeFiles::find(const QString& icon, int pixels) const {
    if (icon.isEmpty()) return {};
    if (QDir::isAbsolutePath(icon)) return QFileInfo(icon).isFile() ? icon : QString();
    if (icon.contains(QLatin1Char('/'))) return {};
    // A name given with its extension is looked up without it.
    QString name = icon;
    for (const QString& extension : kExtensions)
        if (name.endsWith(u'.' + extension, Qt::CaseInsensitive)) name.chop(extension.size() + 1);

    QStringList chain;
    QStringList queue{themeName.isEmpty() ? QStringLiteral("hicolor") : themeName};
    while (!queue.isEmpty() && chain.size() < 16) {
        const QString theme = queue.takeFirst();
        if (theme.isEmpty() || theme.contains(QLatin1Char('/')) || chain.contains(theme)) continue;
        chain << theme;
        queue = indexOf(theme, themeSearchPaths).inherits + queue;
    }
    for (const QString& last : {fallbackThemeName, QStringLiteral("hicolor")})
        if (!last.isEmpty() && !last.contains(QLatin1Char('/')) && !chain.contains(last)) chain << last;
    for (const QString& theme : chain)
        if (QString found = findInTheme(name, theme, themeSearchPaths, pixels); !found.isEmpty()) return found;
    for (const QString& base : fallbackSearchPaths)
        for (const QString& extension : kExtensions)
            if (const QString file = base + QLatin1Char('/') + name + u'.' + extension; QFileInfo(file).isFile())
                return file;
    return {};
}

QImage IconThemeFiles::read(const QString& path, int pixels) {
    if (path.isEmpty() || pixels <= 0) return {};
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > kMaxIconBytes || !file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.read(kMaxIconBytes + 1);
    if (bytes.size() > kMaxIconBytes) return {};
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("svg") || suffix == QLatin1String("svgz")) {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid()) return {};
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSizeF drawn = renderer.defaultSize().isEmpty() ? QSizeF(pixels, pixels) : QSizeF(renderer.defaultSize());
        drawn.scale(pixels, pixels, Qt::KeepAspectRatio);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF((pixels - drawn.width()) / 2, (pixels - drawn.height()) / 2), drawn));
        painter.end();
        return image;
    }
    QImage image = QImage::fromData(bytes);
    if (image.isNull()) return {};
    if (image.width() > pixels || image.height() > pixels)
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace ostrel
