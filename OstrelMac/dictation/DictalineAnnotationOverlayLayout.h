#pragma once
// Where the annotation overlay draws: a capsule (badge, waveform, delete button) beside every
// annotated material that has a usable capture geometry, a capsule hung on an anchor point for
// a material without one, and a bottom waveform while the user speaks with no live capsule on
// screen. Pure geometry: the caller supplies the screens. Every rectangle is in window space
// (origin at the bottom left of the main screen, y up), as capture geometries are; "top" is the
// larger y.

#include "dictation/DictalineAnnotationTurn.h"
#include "dictation/DictalineCaptureGeometry.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QUuid>
#include <optional>

namespace ostrel {

struct DictalineAnnotationOverlayItem {
    QUuid materialID;
    int ordinal = 0;
    DictalineAnnotationDisplayState displayState = DictalineAnnotationDisplayState::active;
    std::optional<DictalineCaptureGeometry> geometry;
    std::optional<QPointF> selectionAnchorPoint;
    QList<double> waveformLevels;
    double speechDuration = 0; // seconds

    friend bool operator==(const DictalineAnnotationOverlayItem&, const DictalineAnnotationOverlayItem&) = default;
};

struct DictalineAnnotationOverlayViewState {
    QList<DictalineAnnotationOverlayItem> items;
    bool isSpeaking = false;
    bool isSelectionInProgress = false;
    QList<double> bottomWaveformLevels;
    std::optional<QRectF> preferredScreenFrame; // window space

    friend bool operator==(const DictalineAnnotationOverlayViewState&,
                           const DictalineAnnotationOverlayViewState&) = default;
};

struct DictalineAnnotationOverlayPlacement {
    QUuid materialID;
    int ordinal = 0;
    DictalineAnnotationDisplayState displayState = DictalineAnnotationDisplayState::active;
    DictalineCaptureGeometry::Token geometryToken;
    QRectF anchorRect;
    QRectF decorationFrame;
    QRectF ordinalFrame;
    std::optional<QRectF> waveformFrame;
    std::optional<QRectF> deleteFrame; // none while a selection is in progress
    QList<double> waveformLevels;

    friend bool operator==(const DictalineAnnotationOverlayPlacement&,
                           const DictalineAnnotationOverlayPlacement&) = default;
};

struct DictalineAnnotationOverlayFallbackPlacement {
    QUuid materialID;
    int ordinal = 0;
    DictalineAnnotationDisplayState displayState = DictalineAnnotationDisplayState::active;
    QRectF decorationFrame;
    QRectF ordinalFrame;
    std::optional<QRectF> waveformFrame;
    std::optional<QRectF> deleteFrame;
    QList<double> waveformLevels;

    friend bool operator==(const DictalineAnnotationOverlayFallbackPlacement&,
                           const DictalineAnnotationOverlayFallbackPlacement&) = default;
};

struct DictalineAnnotationOverlayLayout {
    QList<DictalineAnnotationOverlayPlacement> placements;
    QList<DictalineAnnotationOverlayFallbackPlacement> fallbackPlacements;
    std::optional<QRectF> bottomWaveformFrame;
    QList<double> bottomWaveformLevels;

    friend bool operator==(const DictalineAnnotationOverlayLayout&, const DictalineAnnotationOverlayLayout&) = default;
};

struct DictalineAnnotationOverlayLayoutEngine {
    double edgeInset = 8;
    double elementGap = 8;
    double capsuleHeight = 38;
    double accentRailWidth = 4;
    double ordinalWidth = 28;
    double minimumWaveformWidth = 72;
    double maximumWaveformWidth = 156;
    double waveformPointsPerSecond = 12;
    double sectionGap = 6;
    double deleteSize = 28;
    double capsuleLeadingInset = 8;
    double capsuleTrailingInset = 5;
    QSizeF bottomSize{172, 28};
    double fallbackAnchorGap = 12;

    // The parts of one capsule.
    struct CapsuleFrames {
        QRectF ordinal;
        QRectF waveform;
        QRectF deleteButton;
    };

    DictalineAnnotationOverlayLayout
    layout(const DictalineAnnotationOverlayViewState& state, const QList<QRectF>& visibleScreenFrames,
           const QSet<DictalineCaptureGeometry::Token>& invalidatedGeometryTokens) const;

    // An active capsule keeps the least waveform; a frozen one grows with its speech.
    double capsuleWidth(DictalineAnnotationDisplayState displayState, double speechDuration) const;
    CapsuleFrames capsuleFrames(const QRectF& capsule) const;
    // The frame holding at least 99.5 % of the rectangle (the first of equals), or none.
    static std::optional<QRectF> screenFrame(const QRectF& rect, const QList<QRectF>& frames);
    // Moved inside the bounds with its size kept; a rectangle larger than them is left alone.
    static QRectF clamp(const QRectF& rect, const QRectF& bounds);
    QList<DictalineAnnotationOverlayFallbackPlacement>
    fallbackPlacements(const QList<DictalineAnnotationOverlayItem>& candidates,
                       const DictalineAnnotationOverlayViewState& state,
                       const QList<QRectF>& visibleScreenFrames) const;
    static std::optional<QRectF> bottomWaveformScreenFrame(const DictalineAnnotationOverlayViewState& state,
                                                           const QList<QRectF>& visibleScreenFrames);
};

} // namespace ostrel
