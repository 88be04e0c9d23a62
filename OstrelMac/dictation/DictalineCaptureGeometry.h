#pragma once
// Where on screen a material was captured, in window space (origin at the main screen's
// bottom-left corner, y upwards). The session coordinator keeps one per material; the overlay
// anchors a material's annotation to it.

#include <QRectF>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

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
        friend bool operator==(const Token&, const Token&) = default;
    };

    QRectF globalRect;
    Source source = Source::roiScreenshot;
    quint32 screenID = 0;
    QRectF screenFrame;
    double backingScaleFactor = 1;
    std::optional<DictalineGeometryWindowIdentity> windowIdentity;
    Token token;

    friend bool operator==(const DictalineCaptureGeometry&, const DictalineCaptureGeometry&) = default;
};

} // namespace ostrel
