/*
 * Samples a tone curve into a table and converts its points to and from JSON. Sampling takes the
 * slope of each segment, derives a tangent for each point, limits the tangents, then walks the
 * samples and segments forward together. That walk relies on points ascending in x, which the
 * constructor establishes but assignment and decoding do not.
 */
#include "Ardenhue/ToneCurve.hpp"

#include "Ardenhue/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

ToneCurve::ToneCurve() : points{Float2{0, 0}, Float2{1, 1}} {}

ToneCurve::ToneCurve(std::vector<Float2> points_) : points(std::move(points_))
{
    // Stability matters for equal x, where the given order decides whether the jump goes up or
    // down.
    std::stable_sort(points.begin(), points.end(), [](Float2 a, Float2 b) { return a.x < b.x; });
}

bool ToneCurve::isIdentity() const
{
    return points.size() == 2 && points[0] == Float2{0, 0} && points[1] == Float2{1, 1};
}

std::vector<float> ToneCurve::table(std::size_t count) const
{
    std::vector<float> out(count);
    if (count == 0)
        return out;
    // One sample has no spacing; it is taken at x = 0.
    const float last = count > 1 ? static_cast<float>(count - 1) : 1.0f;
    // With no points at all, n - 1 below would wrap around.
    if (points.size() < 2 || isIdentity()) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(i) / last;
        return out;
    }

    const std::size_t n = points.size();
    const auto& p = points;
    std::vector<float> d(n - 1);
    std::vector<float> m(n);
    // The floor avoids division by zero at equal x: a jump from 0.2 to 0.8 gets a slope of about
    // 600000.
    for (std::size_t k = 0; k + 1 < n; ++k)
        d[k] = (p[k + 1].y - p[k].y) / std::max(1e-6f, p[k + 1].x - p[k].x);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    // A change of direction gets a level tangent, so the curve does not overshoot the point.
    for (std::size_t k = 1; k + 1 < n; ++k)
        m[k] = d[k - 1] * d[k] <= 0 ? 0.0f : (d[k - 1] + d[k]) * 0.5f;
    for (std::size_t k = 0; k + 1 < n; ++k)
        if (d[k] == 0) {
            m[k] = 0;
            m[k + 1] = 0;
        }
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (d[k] == 0)
            continue;
        const float alpha = m[k] / d[k];
        const float beta = m[k + 1] / d[k];
        const float sum = alpha * alpha + beta * beta;
        // Keeps alpha and beta within a radius of 3, which preserves monotonicity: 4 and 3 give
        // 25, tau is 0.6, and they become 2.4 and 1.8.
        if (sum > 9) {
            const float tau = 3 / std::sqrt(sum);
            m[k] = d[k] * (alpha * tau);
            m[k + 1] = (beta * tau) * d[k];
        }
    }

    // Kept across samples, since x only grows.
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i) / last;
        if (x <= p[0].x) {
            out[i] = p[0].y;
            continue;
        }
        if (x >= p[n - 1].x) {
            out[i] = p[n - 1].y;
            continue;
        }
        // The strict comparison leaves a joint to its lower segment and steps over zero-width
        // segments, so h is not 0 for sorted points.
        while (k < n - 2 && x > p[k + 1].x)
            ++k;
        const float h = p[k + 1].x - p[k].x;
        const float t = (x - p[k].x) / h;
        const float t2 = t * t;
        const float t3 = t2 * t;
        // Cubic Hermite form: t = 0 gives p[k].y and t = 1 gives p[k + 1].y; h scales the tangents
        // to the segment's width.
        const float v = p[k].y * (2 * t3 - 3 * t2 + 1) + h * m[k] * (t3 - 2 * t2 + t)
            + p[k + 1].y * (3 * t2 - 2 * t3) + h * m[k + 1] * (t3 - t2);
        out[i] = v <= 0 ? 0.0f : (v > 1 ? 1.0f : v);
    }
    return out;
}

namespace {
template <class Json>
void encodeCurve(Json& j, const ToneCurve& curve)
{
    Json list = Json::array();
    for (const Float2& point : curve.points)
        list.push_back(strictjson::array<Json>(point));
    Json out = Json::object(); // moved into `j` only when complete
    out["points"] = std::move(list);
    j = std::move(out);
}

template <class Json>
void decodeCurve(const Json& j, ToneCurve& curve)
{
    const Json& list = strictjson::key(j, "points");
    if (!list.is_array())
        strictjson::typeMismatch(list, "expected an array of points");
    // Filled separately, so a bad point throws before the curve is touched.
    std::vector<Float2> points;
    points.reserve(list.size());
    for (const auto& point : list)
        points.push_back(strictjson::readFloat2(point));
    curve.points = std::move(points); // stored order, not sorted
}
} // namespace

// nlohmann finds these overloads by argument-dependent lookup, so they must stay in ToneCurve's
// namespace.
void to_json(nlohmann::json& j, const ToneCurve& curve) { encodeCurve(j, curve); }
void to_json(nlohmann::ordered_json& j, const ToneCurve& curve) { encodeCurve(j, curve); }
void from_json(const nlohmann::json& j, ToneCurve& curve) { decodeCurve(j, curve); }
void from_json(const nlohmann::ordered_json& j, ToneCurve& curve) { decodeCurve(j, curve); }

} // namespace ardenhue
