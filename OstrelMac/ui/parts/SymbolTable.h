#pragma once
// The symbol names the widgets draw ("checkmark.circle.fill") and the project's own SVG icon for
// each, under Resources/symbols/. Icons are drawn in one colour at a size in points.
//
// The files (and the agents' marks beside them) are read once, off the GUI thread, when the
// program starts (readAhead()): a widget painting in a turn never waits on the disk. Until they
// are in, a symbol draws as nothing (a clear image of its size); the widgets on screen are
// repainted once they arrive, and what made a picture once (a label's pixmap) makes it again
// through whenRead().

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

class QObject;
class QPainter;

namespace ostrel {

class SymbolTable {
public:
    // The icon's file name below Resources/symbols/; nothing for a name the table lacks.
    static std::optional<QString> fileName(const QString& symbolName);
    // Every symbol name the table knows.
    static QStringList names();

    // Starts reading every symbol's file on a background pool, once; later calls do nothing.
    static void readAhead();
    // Reads them on the calling thread unless they are in (or being read, then it waits): for
    // what draws at once, the widget gallery and the tests.
    static void readNow();
    // Whether the files have been read.
    static bool isRead();
    // Runs `fn` on the GUI thread now when the symbols are in, else once they are (not when
    // `context` is gone by then).
    static void whenRead(QObject* context, std::function<void()> fn);

    // The symbol tinted `color`, `points` high, centred in `box`; nothing for an unknown name or
    // a missing file, nor before the files are read. Rendered images are cached per name, size,
    // scale and colour. GUI thread only.
    static void paint(QPainter& painter, const QString& symbolName, double points, const QRectF& box,
                      const QColor& color);
    // The tinted image at `pixels` square; null for an unknown name or a missing file; clear
    // before the files are read. GUI thread only.
    static QImage image(const QString& symbolName, int pixels, const QColor& color);
    // An icon of image(symbolName, pixels, color) with `devicePixelRatio` that shows the symbol
    // from the moment it is read (a button drawn before shows it at its next paint); null for an
    // unknown name.
    static QIcon icon(const QString& symbolName, int pixels, const QColor& color, qreal devicePixelRatio = 1);

    // One of the other drawings read with the symbols, every SVG of Resources/marks/, by its name
    // below the resources ("marks/CodexMark.svg"); none before they are in, or when missing.
    static std::optional<QByteArray> drawing(const QString& name);

    // Tests: forgets the files read and the images drawn; the next read takes each symbol's bytes
    // from `read`, by its name below the resources ("symbols/xmark.svg"; nullopt: missing), or
    // every file from the disk when none is given.
    using FileReader = std::function<std::optional<QByteArray>(const QString& fileName)>;
    static void forgetForTesting(FileReader read = {});
};

} // namespace ostrel
