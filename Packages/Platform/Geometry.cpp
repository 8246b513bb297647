/*
 * Rectangle and affine-transform arithmetic, plus conversion of points, sizes and rectangles to
 * and from JSON arrays. A rectangle may carry a negative width or height, so the edge getters go
 * through standardized(), and the set operations and the bounding box build on those getters. The
 * null rectangle is marked by an infinite origin and is tested for before any arithmetic on edges.
 * The JSON overloads for both library types share one set of templates, which throw
 * std::invalid_argument on a wrong shape.
 */
#include "Platform/Geometry.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrune {

Rect Rect::null()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    return Rect(inf, inf, 0, 0);
}

// One infinite coordinate is enough, of either sign; the size plays no part.
bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

Rect Rect::standardized() const
{
    if (isNull())
        return *this;
    Rect r = *this;
    // A negative width means the origin is the right edge: x = 10, width = -4 becomes x = 6, width
    // = 4. The origin must move before the sign flips.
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

double Rect::minX() const { return standardized().origin.x; }
double Rect::minY() const { return standardized().origin.y; }
double Rect::maxX() const { const Rect r = standardized(); return r.origin.x + r.size.width; }
double Rect::maxY() const { const Rect r = standardized(); return r.origin.y + r.size.height; }
double Rect::width() const { return std::abs(size.width); }
double Rect::height() const { return std::abs(size.height); }

Rect Rect::intersection(const Rect& other) const
{
    if (isNull() || other.isNull())
        return null();
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Strict comparison, so rectangles that merely touch still intersect: x spans 0 to 2 and 2 to
    // 5 give x = 2 with width 0, which is empty but not null.
    if (x1 < x0 || y1 < y0)
        return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::contains(const Point& p) const
{
    // Half-open on both axes, so a point on an edge shared by two neighbours belongs to just one
    // of them, and a zero-sized rectangle contains nothing.
    return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    // Standardizing first makes a positive inset shrink whatever the stored signs; negative insets
    // grow. Width 10 with dx = 5 leaves width 0, while dx = 6 gives -2 and so null.
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    if (r.size.width < 0 || r.size.height < 0)
        return null();
    return r;
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

Rect Rect::integral() const
{
    if (isNull())
        return *this;
    // Rounds the edges, not the size: x = 0.5 with width 1 spans 0.5 to 1.5 and becomes 0 to 2,
    // width 2.
    const double x0 = std::floor(minX()), y0 = std::floor(minY());
    const double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

AffineTransform AffineTransform::rotation(double radians)
{
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
}

AffineTransform AffineTransform::concatenating(const AffineTransform& t) const
{
    // Matrix product with this transform on the left; its translation is carried through t as a
    // point. Translation (10, 0) followed by scale 2 gives tx = 20.
    return {a * t.a + b * t.c,       a * t.b + b * t.d,
            c * t.a + d * t.c,       c * t.b + d * t.d,
            tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::translatedBy(double x, double y) const { return translation(x, y).concatenating(*this); }
AffineTransform AffineTransform::scaledBy(double sx, double sy) const { return scale(sx, sy).concatenating(*this); }
AffineTransform AffineTransform::rotatedBy(double radians) const { return rotation(radians).concatenating(*this); }

std::optional<AffineTransform> AffineTransform::inverted() const
{
    const double det = a * d - b * c;
    // The finiteness test also rejects a NaN determinant, which compares unequal to 0.
    if (det == 0 || !std::isfinite(det))
        return std::nullopt;
    return AffineTransform{d / det, -b / det, -c / det, a / det,
                           (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const
{
    // Infinite corners times zero coefficients would turn into NaN.
    if (r.isNull())
        return r;
    const Point corners[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                              apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    // Rotation can make any corner the extreme one, so all four are folded in: the unit square
    // turned by 45 degrees spans x from about -0.707 to 0.707.
    for (const auto& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

namespace {
template <class Json>
double number(const Json& j)
{
    if (!j.is_number())
        throw std::invalid_argument("expected a number");
    return j.template get<double>();
}

template <class Json>
void pairFrom(const Json& j, double& first, double& second)
{
    // The array test comes first so that indexing below is valid; the exact size also rejects
    // extra elements.
    if (!j.is_array() || j.size() != 2)
        throw std::invalid_argument("expected an array of two numbers");
    first = number(j[0]);
    second = number(j[1]);
}

template <class Json>
void rectFrom(const Json& j, Rect& r)
{
    if (!j.is_array() || j.size() != 2)
        throw std::invalid_argument("expected [[x, y], [width, height]]");
    pairFrom(j[0], r.origin.x, r.origin.y);
    pairFrom(j[1], r.size.width, r.size.height);
}
} // namespace

void to_json(nlohmann::json& j, const Point& p) { j = nlohmann::json::array({p.x, p.y}); }
void from_json(const nlohmann::json& j, Point& p) { pairFrom(j, p.x, p.y); }
void to_json(nlohmann::json& j, const Size& s) { j = nlohmann::json::array({s.width, s.height}); }
void from_json(const nlohmann::json& j, Size& s) { pairFrom(j, s.width, s.height); }
void to_json(nlohmann::json& j, const Rect& r)
{
    j = nlohmann::json::array({nlohmann::json(r.origin), nlohmann::json(r.size)});
}
void from_json(const nlohmann::json& j, Rect& r) { rectFrom(j, r); }

void to_json(nlohmann::ordered_json& j, const Point& p) { j = nlohmann::ordered_json::array({p.x, p.y}); }
void from_json(const nlohmann::ordered_json& j, Point& p) { pairFrom(j, p.x, p.y); }
void to_json(nlohmann::ordered_json& j, const Size& s) { j = nlohmann::ordered_json::array({s.width, s.height}); }
void from_json(const nlohmann::ordered_json& j, Size& s) { pairFrom(j, s.width, s.height); }
void to_json(nlohmann::ordered_json& j, const Rect& r)
{
    j = nlohmann::ordered_json::array({nlohmann::ordered_json(r.origin), nlohmann::ordered_json(r.size)});
}
void from_json(const nlohmann::ordered_json& j, Rect& r) { rectFrom(j, r); }

} // namespace kestrune
