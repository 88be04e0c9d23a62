#pragma once
// Where on screen a material was captured. Rectangles reported by the window server and the
// accessibility interface are in display space (origin at the top-left of the main screen, y
// down; Qt's global coordinates); what is stored and drawn for the annotation overlay is in
// window space (origin at the bottom-left of the main screen, y up). A rectangle belongs to
// the one screen that holds at least 99.5 % of it, and is converted through that screen.
// flipDictalineSpace() is the one conversion between the two spaces.
//
//   auto g = DictalineCaptureGeometry::make(rect, Source::roiScreenshot, pixelSize,
//                                           DictalineScreenGeometry::currentScreens(), token);

#include "backend/SelectionSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace ostrel {

// Maps a rectangle between display space and window space against the main screen's display
// frame; applying it twice gives the rectangle back.
QRectF flipDictalineSpace(const QRectF& rect, const QRectF& mainScreenDisplayFrame);

// All four components finite, a positive width and height.
bool isUsableDictalineRect(const QRectF& rect);

struct DictalineScreenGeometry {
    quint32 displayID = 0;
    QRectF quartzFrame; // display space
    QRectF appKitFrame; // window space
    double backingScaleFactor = 1;

    // The platform's screens in its order (the main one first); a screen without a display
    // identifier (0) is left out.
    static QList<DictalineScreenGeometry> currentScreens();
    friend bool operator==(const DictalineScreenGeometry&, const DictalineScreenGeometry&) = default;
};

struct DictalineGeometryWindowIdentity {
    qint32 pid = 0;
    QString windowKey;
    friend bool operator==(const DictalineGeometryWindowIdentity&, const DictalineGeometryWindowIdentity&) = default;
};

struct DictalineCaptureGeometry {
    enum class Source { roiScreenshot, accessibilitySelection, activeWindow };
    // One placement: a new token for every geometry resolved.
    struct Token {
        QUuid rawValue;
        static Token make() { return {QUuid::createUuid()}; }
        friend bool operator==(const Token&, const Token&) = default;
    };

    QRectF globalRect; // window space
    Source source = Source::roiScreenshot;
    quint32 screenID = 0;
    QRectF screenFrame; // window space
    double backingScaleFactor = 1;
    std::optional<DictalineGeometryWindowIdentity> windowIdentity;
    Token token;

    // The geometry of a display-space rectangle, or none when it is not usable, lies on no
    // screen or less than 99.5 % on one, or (a region screenshot with its image's pixel size)
    // does not match the screen's pixel density.
    static std::optional<DictalineCaptureGeometry> make(const QRectF& quartzRect, Source source,
                                                        const std::optional<QSizeF>& pixelSize,
                                                        const QList<DictalineScreenGeometry>& screens, Token token);
    // The raw bytes of a file's extended attribute, or none.
    static std::optional<QByteArray> readExtendedAttribute(const QString& name, const QString& path);

    // The rectangle in Qt's global (display) space, for drawing.
    QRectF topLeftRect(const QList<DictalineScreenGeometry>& screens) const;

    friend bool operator==(const DictalineCaptureGeometry&, const DictalineCaptureGeometry&) = default;
};

inline size_t qHash(const DictalineCaptureGeometry::Token& token, size_t seed = 0) {
    return qHash(token.rawValue, seed);
}

// A geometry kept in a selection snapshot; two are the same placement whatever their tokens.
class DictalineSelectionGeometry final : public SelectionGeometry {
public:
    explicit DictalineSelectionGeometry(DictalineCaptureGeometry geometry) : geometry(std::move(geometry)) {}
    bool samePlacement(const SelectionGeometry& other) const override {
        const auto* o = dynamic_cast<const DictalineSelectionGeometry*>(&other);
        if (!o) return false;
        DictalineCaptureGeometry a = geometry, b = o->geometry;
        a.token = b.token;
        return a == b;
    }
    DictalineCaptureGeometry geometry;
};

struct DictalineScreenshotCaptureResult {
    QString filePath;
    std::optional<DictalineCaptureGeometry> geometry;
    QDateTime capturedAt;
    friend bool operator==(const DictalineScreenshotCaptureResult&, const DictalineScreenshotCaptureResult&) = default;
};

// The capture rectangle a screenshot tool stores with its file: a property list (XML or
// binary) holding an array of exactly four numbers, x, y, width and height in display space.
std::optional<QRectF> screenCaptureGlobalRect(const QByteArray& propertyList);
// The pixel size of the screenshot file, or none; a file the program keeps, so one a link, a FIFO
// or a device stands in for, or one over kMaxStoredImageBytes, has none. Any thread.
std::optional<QSizeF> screenshotPixelSize(const QString& path);

// Where the focused element's selected text lies, as a geometry of the selection.
struct AXSelectionBoundsResolver {
    std::function<std::optional<QRectF>(qint32 pid)> boundsProvider = focusedSelectionBounds;
    std::function<QList<DictalineScreenGeometry>()> screenProvider = DictalineScreenGeometry::currentScreens;

    // Blocks while the application answers (up to 0.8 s a message): call it off the GUI thread.
    std::optional<DictalineCaptureGeometry> geometry(qint32 pid, const QString& windowKey) const;
    // The display-space bounds of the selected text of the application's focused element; none
    // for a caret, an error or a value of the wrong kind.
    static std::optional<QRectF> focusedSelectionBounds(qint32 pid);
};

} // namespace ostrel
