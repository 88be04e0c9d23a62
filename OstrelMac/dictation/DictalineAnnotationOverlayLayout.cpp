#include "dictation/DictalineAnnotationOverlayLayout.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Window space is y up: a QRectF's y() is its bottom edge here.
double minX(const QRectF& r) { return r.x(); }
double maxX(const QRectF& r) { return r.x() + r.width(); }
double minY(const QRectF& r) { return r.y(); }
double maxY(const QRectF& r) { return r.y() + r.height(); }
double midX(const QRectF& r) { return r.x() + r.width() / 2; }
double midY(const QRectF& r) { return r.y() + r.height() / 2; }

QRectF inset(const QRectF& r, double by) {
    return QRectF(r.x() + by, r.y() + by, r.width() - 2 * by, r.height() - 2 * by);
}

// Unlike QRectF::intersected, keeps the arithmetic of the platform's rectangle intersection for
// rectangles that only touch (an empty result).
QRectF intersection(const QRectF& a, const QRectF& b) {
    const double x0 = std::max(minX(a), minX(b)), x1 = std::min(maxX(a), maxX(b));
    const double y0 = std::max(minY(a), minY(b)), y1 = std::min(maxY(a), maxY(b));
    if (x1 < x0 || y1 < y0) return {};
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

double DictalineAnnotationOverlayLayoutEngine::capsuleWidth(DictalineAnnotationDisplayState displayState,
                                                            double speechDuration) const {
    double w = minimumWaveformWidth;
    if (displayState == DictalineAnnotationDisplayState::frozen) {
        const double d = std::isfinite(speechDuration) && speechDuration > 0 ? speechDuration : 0;
        w = std::clamp(minimumWaveformWidth + d * waveformPointsPerSecond, minimumWaveformWidth,
                       std::max(minimumWaveformWidth, maximumWaveformWidth));
    }
    return accentRailWidth + capsuleLeadingInset + ordinalWidth + sectionGap + w + sectionGap + deleteSize +
           capsuleTrailingInset;
}

DictalineAnnotationOverlayLayoutEngine::CapsuleFrames
DictalineAnnotationOverlayLayoutEngine::capsuleFrames(const QRectF& c) const {
    CapsuleFrames f;
    f.ordinal = QRectF(minX(c) + accentRailWidth + capsuleLeadingInset, minY(c) + 5, ordinalWidth, c.height() - 10);
    f.deleteButton =
        QRectF(maxX(c) - capsuleTrailingInset - deleteSize, midY(c) - deleteSize / 2, deleteSize, deleteSize);
    // Measured from the badge's right edge, so the waveform ends at the delete button.
    const double width = std::max(1.0, minX(f.deleteButton) - sectionGap - maxX(f.ordinal));
    f.waveform = QRectF(maxX(f.ordinal) + sectionGap, minY(c) + 7, width, c.height() - 14);
    return f;
}

std::optional<QRectF> DictalineAnnotationOverlayLayoutEngine::screenFrame(const QRectF& r,
                                                                          const QList<QRectF>& frames) {
    if (!isUsableDictalineRect(r)) return std::nullopt;
    std::optional<QRectF> best;
    double bestArea = 0;
    for (const QRectF& f : frames) {
        const QRectF part = intersection(r, f);
        if (!isUsableDictalineRect(part)) continue;
        const double area = part.width() * part.height();
        if (!best || area > bestArea) {
            best = f;
            bestArea = area;
        }
    }
    if (!best || bestArea / (r.width() * r.height()) < 0.995) return std::nullopt;
    return best;
}

QRectF DictalineAnnotationOverlayLayoutEngine::clamp(const QRectF& r, const QRectF& b) {
    if (r.width() > b.width() || r.height() > b.height()) return r;
    const double x = std::min(std::max(minX(r), minX(b)), maxX(b) - r.width());
    const double y = std::min(std::max(minY(r), minY(b)), maxY(b) - r.height());
    return QRectF(x, y, r.width(), r.height());
}

QList<DictalineAnnotationOverlayFallbackPlacement>
DictalineAnnotationOverlayLayoutEngine::fallbackPlacements(const QList<DictalineAnnotationOverlayItem>& candidates,
                                                           const DictalineAnnotationOverlayViewState& state,
                                                           const QList<QRectF>& frames) const {
    QList<DictalineAnnotationOverlayFallbackPlacement> out;
    for (const DictalineAnnotationOverlayItem& item : candidates) {
        if (state.isSelectionInProgress && item.displayState != DictalineAnnotationDisplayState::frozen) continue;
        if (!item.selectionAnchorPoint || frames.isEmpty()) continue;
        const QPointF p = *item.selectionAnchorPoint;
        const QRectF* screen = nullptr;
        for (const QRectF& f : frames)
            if (minX(f) <= p.x() && p.x() < maxX(f) && minY(f) <= p.y() && p.y() < maxY(f)) {
                screen = &f;
                break;
            }
        if (!screen)
            for (const QRectF& f : frames)
                if (minX(f) <= p.x() && p.x() <= maxX(f) && minY(f) <= p.y() && p.y() <= maxY(f)) {
                    screen = &f;
                    break;
                }
        if (!screen) continue;
        const QRectF b = inset(*screen, edgeInset);
        const double w = capsuleWidth(item.displayState, item.speechDuration);
        const double h = capsuleHeight;
        const double g = fallbackAnchorGap;
        const double x = p.x() + g + w <= maxX(b) ? p.x() + g : p.x() - g - w;
        const double y = p.y() + g + h <= maxY(b) ? p.y() + g : p.y() - g - h;
        const QRectF c = clamp(QRectF(x, y, w, h), b);
        const CapsuleFrames parts = capsuleFrames(c);
        out.append({item.materialID, item.ordinal, item.displayState, c, parts.ordinal, parts.waveform,
                    state.isSelectionInProgress ? std::nullopt : std::optional(parts.deleteButton),
                    item.waveformLevels});
    }
    return out;
}

std::optional<QRectF>
DictalineAnnotationOverlayLayoutEngine::bottomWaveformScreenFrame(const DictalineAnnotationOverlayViewState& state,
                                                                  const QList<QRectF>& frames) {
    if (state.preferredScreenFrame)
        if (const auto s = screenFrame(*state.preferredScreenFrame, frames)) return s;
    for (const DictalineAnnotationOverlayItem& item : state.items)
        if (item.displayState == DictalineAnnotationDisplayState::active && item.geometry)
            if (const auto s = screenFrame(item.geometry->screenFrame, frames)) return s;
    if (!frames.isEmpty()) return frames.first();
    return std::nullopt;
}

DictalineAnnotationOverlayLayout
DictalineAnnotationOverlayLayoutEngine::layout(const DictalineAnnotationOverlayViewState& state,
                                               const QList<QRectF>& frames,
                                               const QSet<DictalineCaptureGeometry::Token>& invalidated) const {
    DictalineAnnotationOverlayLayout result;
    bool activeShown = false;
    QList<DictalineAnnotationOverlayItem> candidates;
    for (const DictalineAnnotationOverlayItem& item : state.items) {
        const bool active = item.displayState == DictalineAnnotationDisplayState::active;
        if (!item.geometry) {
            if (item.selectionAnchorPoint) candidates.append(item);
            continue;
        }
        if (state.isSelectionInProgress && active) continue;
        if (invalidated.contains(item.geometry->token)) continue;
        const QRectF a = item.geometry->globalRect;
        const auto screen = screenFrame(a, frames);
        if (!screen) continue;
        const QRectF b = inset(*screen, edgeInset);
        const double w = capsuleWidth(item.displayState, item.speechDuration);
        const double h = capsuleHeight;
        double x = maxX(a) + elementGap;
        if (x + w > maxX(b)) {
            x = minX(a) - elementGap - w;
            if (x < minX(b)) x = std::min(std::max(midX(a) - w / 2, minX(b)), maxX(b) - w);
        }
        const double y = std::min(std::max(maxY(a) - h, minY(b)), maxY(b) - h);
        const QRectF c(x, y, w, h);
        const CapsuleFrames parts = capsuleFrames(c);
        result.placements.append({item.materialID, item.ordinal, item.displayState, item.geometry->token, a, c,
                                  parts.ordinal, parts.waveform,
                                  state.isSelectionInProgress ? std::nullopt : std::optional(parts.deleteButton),
                                  item.waveformLevels});
        activeShown = activeShown || active;
    }
    result.fallbackPlacements = fallbackPlacements(candidates, state, frames);
    for (const auto& f : std::as_const(result.fallbackPlacements))
        if (f.displayState == DictalineAnnotationDisplayState::active && f.waveformFrame) activeShown = true;

    if (state.isSpeaking && (state.isSelectionInProgress || !activeShown))
        if (const auto s = bottomWaveformScreenFrame(state, frames))
            result.bottomWaveformFrame =
                QRectF(midX(*s) - bottomSize.width() / 2, minY(*s) + 18, bottomSize.width(), bottomSize.height());
    result.bottomWaveformLevels = state.bottomWaveformLevels;
    return result;
}

} // namespace ostrel
