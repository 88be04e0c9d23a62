#pragma once
// Core Graphics value types with Core Graphics rules: rectangles may have negative sizes (read
// through standardized()), a null rectangle is the "no rectangle" result of an empty intersection
// and the identity of union, and an infinite rectangle covers everything.
//
// Global coordinates are top-left, y down. Code ported from y-up window math converts through
// flipY() against the height of the area it is measured in.

namespace ostrel {

struct CGPoint {
    double x = 0;
    double y = 0;
    static CGPoint zero() { return {}; }
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    double width = 0;
    double height = 0;
    static CGSize zero() { return {}; }
    friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    CGRect() = default;
    CGRect(CGPoint o, CGSize s) : origin(o), size(s) {}
    CGRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    static CGRect zero() { return {}; }
    static CGRect null();
    static CGRect infinite();

    bool isNull() const;
    bool isInfinite() const;
    // Null, or zero width or height.
    bool isEmpty() const;

    // The same area with a non-negative size.
    CGRect standardized() const;

    // Non-negative extents (of the standardized rectangle).
    double width() const;
    double height() const;
    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;

    // Half-open: minX <= x < maxX and minY <= y < maxY. False for null and empty rectangles.
    bool contains(CGPoint p) const;
    // Every point of r lies inside; false when either is null.
    bool contains(const CGRect& r) const;
    // The areas overlap (edges that only touch do not count).
    bool intersects(const CGRect& r) const;
    // The common part; null when they are apart; zero-sized when edges only touch.
    CGRect intersection(const CGRect& r) const;
    // The smallest rectangle holding both; null is the identity.
    CGRect unionWith(const CGRect& r) const;
    // Shrinks by dx on the left and right, dy on top and bottom (negative grows); null when it
    // would invert.
    CGRect insetBy(double dx, double dy) const;
    CGRect offsetBy(double dx, double dy) const;

    // Equal areas: compares standardized rectangles, so (0,0,-10,10) == (-10,0,10,10).
    friend bool operator==(const CGRect& a, const CGRect& b);
};

// Mirrors a point or rectangle between y-up and y-down against a reference height (the screen
// or window the coordinates are measured in). Applying it twice gives the input back.
CGPoint flipY(CGPoint p, double referenceHeight);
CGRect flipY(const CGRect& r, double referenceHeight);

} // namespace ostrel
