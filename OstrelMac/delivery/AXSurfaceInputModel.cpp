#include "delivery/AXSurfaceInputModel.h"

#include "runtime/Text.h"

#include <array>
#include <cmath>

namespace ostrel {

bool isUsableRect(const CGRect& rect) {
    if (rect.isNull() || rect.isInfinite()) return false;
    if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y)) return false;
    const double w = rect.width();
    const double h = rect.height();
    if (!std::isfinite(w) || !std::isfinite(h)) return false;
    return w > 0 && h > 0;
}

double usableRectArea(const CGRect& rect) { return isUsableRect(rect) ? rect.width() * rect.height() : 0; }

bool AXSurfaceInputTarget::isValid() const {
    if (pid < 1) return false;
    if (bundleIdentifier.isEmpty()) return false;
    if (windowID == 0) return false;
    if (!isUsableRect(windowFrame)) return false;
    if (!std::isfinite(anchorPoint.x) || !std::isfinite(anchorPoint.y)) return false;
    const CGRect grown(windowFrame.minX() - 1, windowFrame.minY() - 1, windowFrame.width() + 2,
                       windowFrame.height() + 2);
    return grown.contains(anchorPoint);
}

std::optional<AXSurfaceInputTarget> AXSurfaceInputTarget::rebased(const CGRect& newFrame) const {
    if (!isValid() || !isUsableRect(newFrame)) return std::nullopt;
    const double rx = (anchorPoint.x - windowFrame.minX()) / windowFrame.width();
    const double ry = (anchorPoint.y - windowFrame.minY()) / windowFrame.height();
    AXSurfaceInputTarget result;
    result.pid = pid;
    result.bundleIdentifier = trimmedWhitespaceAndNewlines(bundleIdentifier).toLower();
    result.windowID = windowID;
    result.windowFrame = newFrame;
    result.anchorPoint = {newFrame.minX() + rx * newFrame.width(), newFrame.minY() + ry * newFrame.height()};
    if (!result.isValid()) return std::nullopt;
    return result;
}

namespace {

template <typename E, std::size_t N>
std::optional<E> fromRaw(const QString& raw, const std::array<E, N>& cases) {
    for (E e : cases)
        if (toString(e) == raw) return e;
    return std::nullopt;
}

} // namespace

QString toString(AXSurfaceInputReadStage stage) {
    switch (stage) {
    case AXSurfaceInputReadStage::prepare:
        return QStringLiteral("prepare");
    case AXSurfaceInputReadStage::windows:
        return QStringLiteral("windows");
    case AXSurfaceInputReadStage::frame:
        return QStringLiteral("frame");
    case AXSurfaceInputReadStage::ancestry:
        return QStringLiteral("ancestry");
    case AXSurfaceInputReadStage::traversal:
        return QStringLiteral("traversal");
    }
    return {};
}

std::optional<AXSurfaceInputReadStage> readStageFromString(const QString& raw) {
    using S = AXSurfaceInputReadStage;
    return fromRaw(raw, std::array{S::prepare, S::windows, S::frame, S::ancestry, S::traversal});
}

QString toString(AXSurfaceInputCandidateSafety safety) {
    switch (safety) {
    case AXSurfaceInputCandidateSafety::safe:
        return QStringLiteral("safe");
    case AXSurfaceInputCandidateSafety::blocker:
        return QStringLiteral("blocker");
    case AXSurfaceInputCandidateSafety::ineligible:
        return QStringLiteral("ineligible");
    }
    return {};
}

std::optional<AXSurfaceInputCandidateSafety> candidateSafetyFromString(const QString& raw) {
    using S = AXSurfaceInputCandidateSafety;
    return fromRaw(raw, std::array{S::safe, S::blocker, S::ineligible});
}

QString toString(AXSurfaceInputCandidateProvenance provenance) {
    switch (provenance) {
    case AXSurfaceInputCandidateProvenance::exactWindowGraph:
        return QStringLiteral("exactWindowGraph");
    case AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner:
        return QStringLiteral("detachedFocusedExactOwner");
    }
    return {};
}

std::optional<AXSurfaceInputCandidateProvenance> candidateProvenanceFromString(const QString& raw) {
    using P = AXSurfaceInputCandidateProvenance;
    return fromRaw(raw, std::array{P::exactWindowGraph, P::detachedFocusedExactOwner});
}

AXSurfaceInputCandidateProvenance mergedProvenance(AXSurfaceInputCandidateProvenance recorded,
                                                   bool newFindingIsDetached) {
    if (recorded == AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner && newFindingIsDetached)
        return AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner;
    return AXSurfaceInputCandidateProvenance::exactWindowGraph;
}

QString AXSurfaceInputReadBreakpoint::description() const {
    QString text = toString(stage);
    if (axErrorCode) text += QLatin1Char('#') + QString::number(*axErrorCode);
    return text;
}

namespace {

QString failureName(AXSurfaceInputTreeReadFailure::Kind kind) {
    using K = AXSurfaceInputTreeReadFailure::Kind;
    switch (kind) {
    case K::incompleteTraversal:
        return QStringLiteral("incompleteTraversal");
    case K::invalidTarget:
        return QStringLiteral("invalidTarget");
    case K::processMissing:
        return QStringLiteral("processMissing");
    case K::processIdentityMismatch:
        return QStringLiteral("processIdentityMismatch");
    case K::exactWindowMissing:
        return QStringLiteral("exactWindowMissing");
    case K::accessibilityUnavailable:
        return QStringLiteral("accessibilityUnavailable");
    case K::timedOut:
        return QStringLiteral("timedOut");
    case K::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace

AXSurfaceInputTreeReadFailure::AXSurfaceInputTreeReadFailure(Kind kind) : Error(failureName(kind)), kind_(kind) {}

AXSurfaceInputTreeReadFailure AXSurfaceInputTreeReadFailure::incompleteTraversal(AXSurfaceInputReadBreakpoint at) {
    AXSurfaceInputTreeReadFailure failure(Kind::incompleteTraversal);
    failure.setDescription(QStringLiteral("incompleteTraversal@") + at.description());
    failure.breakpoint_ = at;
    return failure;
}

} // namespace ostrel
