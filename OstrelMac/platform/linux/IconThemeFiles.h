#pragma once
// Finds and reads an application's icon the way the desktop's icon theme lays it out (the
// freedesktop icon theme rules: the theme, the themes it inherits, hicolor, then the unthemed
// folders), on any thread. Qt's own theme lookup (QIcon::fromTheme) is for the GUI thread alone,
// and reads the theme's files there; this reads them where the caller is, and the image it gives
// is made into an icon on the GUI thread from memory.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {

struct IconThemeFiles {
    // One folder of a theme's icons (its group in index.theme). Sizes are held to 1..4096 and the
    // scale to 1..16, whatever the file says.
    struct Folder {
        enum class Type { fixed, scalable, threshold };
        QString path;
        Type type = Type::threshold;
        int size = 0, minSize = 0, maxSize = 0, threshold = 2, scale = 1;
        // How far its icons are from `pixels` (device pixels): 0 when they fit.
        int distance(int pixels) const;
    };
    // A theme's index.theme: the themes it inherits and its folders of icons.
    struct Index {
        bool found = false;
        QStringList inherits;
        QList<Folder> folders;
    };
    static Index parseIndex(const QByteArray& text);

    // The theme and folders Qt uses, taken on the GUI thread (QIcon::themeName() and the like).
    QString themeName;
    QString fallbackThemeName;
    QStringList themeSearchPaths;    // folders holding themes (…/icons)
    QStringList fallbackSearchPaths; // folders of unthemed icons (…/pixmaps)

    static IconThemeFiles ofThisDesktop();

    // The file of the icon named `icon` (a theme name, or an absolute path) nearest `pixels` in
    // size; empty when there is none.
    QString find(const QString& icon, int pixels) const;
    // The image in the file, an SVG drawn `pixels` square; null when it cannot be read (missing,
    // not a regular file, larger than a few megabytes, not an image).
    static QImage read(const QString& path, int pixels);
};

} // namespace ostrel
