// Geometry values with the platform's semantics: points, sizes, rectangles (origin at the
// minimum corner; with the y axis up that is the bottom-left) and affine transforms
// (x' = a·x + c·y + tx, y' = b·x + d·y + ty). Stored forms: a point is [x, y], a size
// [width, height], a rectangle [[x, y], [width, height]].
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrune {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    /// The null rectangle: what intersecting two disjoint rectangles gives.
    static Rect null();
    bool isNull() const;
    /// Null, or zero width or height.
    bool isEmpty() const;

    /// The same rectangle with non-negative width and height.
    Rect standardized() const;
    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    double width() const;
    double height() const;

    /// The common part, or the null rectangle when there is none.
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const { return !intersection(other).isNull(); }
    bool contains(const Point& p) const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    /// The smallest rectangle with integer corners that contains this one.
    Rect integral() const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    /// Counter-clockwise by `radians` with the y axis up.
    static AffineTransform rotation(double radians);

    /// This transform followed by `then`.
    AffineTransform concatenating(const AffineTransform& then) const;
    AffineTransform translatedBy(double x, double y) const;  // translation first, then this
    AffineTransform scaledBy(double sx, double sy) const;    // scale first, then this
    AffineTransform rotatedBy(double radians) const;         // rotation first, then this
    std::optional<AffineTransform> inverted() const;
    bool isIdentity() const { return *this == AffineTransform{}; }

    Point apply(const Point& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    /// The bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// The stored coded forms.
void to_json(nlohmann::json& j, const Point& p);
void from_json(const nlohmann::json& j, Point& p);
void to_json(nlohmann::json& j, const Size& s);
void from_json(const nlohmann::json& j, Size& s);
void to_json(nlohmann::json& j, const Rect& r);
void from_json(const nlohmann::json& j, Rect& r);
void to_json(nlohmann::ordered_json& j, const Point& p);
void from_json(const nlohmann::ordered_json& j, Point& p);
void to_json(nlohmann::ordered_json& j, const Size& s);
void from_json(const nlohmann::ordered_json& j, Size& s);
void to_json(nlohmann::ordered_json& j, const Rect& r);
void from_json(const nlohmann::ordered_json& j, Rect& r);

} // namespace kestrune
