#include "runtime/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
} // namespace

CGRect CGRect::null() { return CGRect(kInf, kInf, 0, 0); }
CGRect CGRect::infinite() { return CGRect(-kMax / 2, -kMax / 2, kMax, kMax); }

bool CGRect::isNull() const { return origin.x == kInf || origin.y == kInf; }

bool CGRect::isInfinite() const {
    const CGRect inf = infinite();
    return origin == inf.origin && size == inf.size;
}

bool CGRect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

CGRect CGRect::standardized() const {
    if (isNull()) return null();
    CGRect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

double CGRect::width() const { return isNull() ? 0 : std::abs(size.width); }
double CGRect::height() const { return isNull() ? 0 : std::abs(size.height); }
double CGRect::minX() const { return standardized().origin.x; }
double CGRect::minY() const { return standardized().origin.y; }
double CGRect::maxX() const {
    const CGRect s = standardized();
    return s.origin.x + s.size.width;
}
double CGRect::maxY() const {
    const CGRect s = standardized();
    return s.origin.y + s.size.height;
}
double CGRect::midX() const {
    const CGRect s = standardized();
    return s.origin.x + s.size.width / 2;
}
double CGRect::midY() const {
    const CGRect s = standardized();
    return s.origin.y + s.size.height / 2;
}

bool CGRect::contains(CGPoint p) const {
    if (isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool CGRect::contains(const CGRect& r) const {
    if (isNull() || r.isNull()) return false;
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool CGRect::intersects(const CGRect& r) const {
    if (isNull() || r.isNull()) return false;
    return minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() && r.minY() < maxY();
}

CGRect CGRect::intersection(const CGRect& r) const {
    if (isNull() || r.isNull()) return null();
    const double x0 = std::max(minX(), r.minX());
    const double x1 = std::min(maxX(), r.maxX());
    const double y0 = std::max(minY(), r.minY());
    const double y1 = std::min(maxY(), r.maxY());
    if (x1 < x0 || y1 < y0) return null();
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRect::unionWith(const CGRect& r) const {
    if (isNull()) return r.standardized();
    if (r.isNull()) return standardized();
    const double x0 = std::min(minX(), r.minX());
    const double x1 = std::max(maxX(), r.maxX());
    const double y0 = std::min(minY(), r.minY());
    const double y1 = std::max(maxY(), r.maxY());
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRect::insetBy(double dx, double dy) const {
    if (isNull()) return null();
    CGRect s = standardized();
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    if (s.size.width < 0 || s.size.height < 0) return null();
    return s;
}

CGRect CGRect::offsetBy(double dx, double dy) const {
    if (isNull()) return null();
    return CGRect(origin.x + dx, origin.y + dy, size.width, size.height);
}

bool operator==(const CGRect& a, const CGRect& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    const CGRect sa = a.standardized();
    const CGRect sb = b.standardized();
    return sa.origin == sb.origin && sa.size == sb.size;
}

CGPoint flipY(CGPoint p, double referenceHeight) { return {p.x, referenceHeight - p.y}; }

CGRect flipY(const CGRect& r, double referenceHeight) {
    if (r.isNull()) return CGRect::null();
    const CGRect s = r.standardized();
    return CGRect(s.origin.x, referenceHeight - s.maxY(), s.size.width, s.size.height);
}

} // namespace ostrel
