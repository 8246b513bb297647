// Robertson's isotemperature lines and the camera-matrix white balance.
#include "Imaging/RawDecoderWhiteBalance.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::RawDecoderWhiteBalance {

namespace {

// Reciprocal megakelvin, (u, v) of the Planckian locus and the slope of the isotemperature line
// (Robertson 1968, as tabulated by Wyszecki and Stiles).
struct Isotherm {
    double mired, u, v, slope;
};
// Rows must stay in ascending mired, since both conversions walk upward and interpolate between
// neighbours. The spacing changes from 10 to 25 after 100, so fractions are taken over the actual
// gap. The last row, 600, is about 1667 K.
constexpr Isotherm isotherms[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};
constexpr int isothermCount = static_cast<int>(std::size(isotherms));

// Unit vector along isotherm i pointing to the green side of the locus (larger v).
void greenDirection(int i, double& du, double& dv)
{
    // Every slope in the table is negative, so -t / n is positive and the vector points to larger
    // v. For the first row, n is about 1.029 and the vector about (-0.972, 0.237).
    const double t = isotherms[i].slope;
    const double n = std::sqrt(1 + t * t);
    du = -1 / n;
    dv = -t / n;
}

// The locus point and green direction at a fraction f between isotherms j and j + 1.
void between(int j, double f, double& u, double& v, double& du, double& dv)
{
    // j may be at most isothermCount - 2, because the row after it is read too.
    const Isotherm& a = isotherms[j];
    const Isotherm& b = isotherms[j + 1];
    u = a.u + f * (b.u - a.u);
    v = a.v + f * (b.v - a.v);
    double du0, dv0, du1, dv1;
    greenDirection(j, du0, dv0);
    greenDirection(j + 1, du1, dv1);
    du = du0 + f * (du1 - du0);
    dv = dv0 + f * (dv1 - dv0);
    // A blend of two unit vectors is shorter than 1; without rescaling, the same tint would move
    // less between isotherms than on one.
    const double n = std::hypot(du, dv);
    du /= n;
    dv /= n;
}

} // namespace

Chromaticity chromaticity(TemperatureTint white)
{
    // Zero, negative and NaN temperatures take the warm end of the table. For 6500 K this gives
    // about 153.8 mired, which lies between rows 150 and 175 with f of about 0.154.
    double mired = white.kelvin > 0 ? 1e6 / white.kelvin : isotherms[isothermCount - 1].mired;
    mired = std::clamp(mired, 0.0, isotherms[isothermCount - 1].mired);
    int j = 0;
    // The bound stops j one short of the last row, so that j + 1 stays inside the table even at
    // 600 mired.
    while (j < isothermCount - 2 && mired > isotherms[j + 1].mired)
        ++j;
    const double f = (mired - isotherms[j].mired) / (isotherms[j + 1].mired - isotherms[j].mired);
    double u, v, du, dv;
    between(j, f, u, v, du, dv);
    // Tint moves the point along the isotherm, away from the locus, so it leaves the correlated
    // temperature as it is.
    const double offset = white.tint / tintScale;
    u += offset * du;
    v += offset * dv;
    // From CIE 1960 (u, v) back to (x, y); `temperatureTint` starts with the inverse of this step.
    const double d = 2 * u - 8 * v + 4;
    return {3 * u / d, 2 * v / d};
}

TemperatureTint temperatureTint(Chromaticity xy)
{
    const double d = -2 * xy.x + 12 * xy.y + 3;
    const double u = 4 * xy.x / d, v = 6 * xy.y / d;
    // Signed distance of (u, v) from each isotherm: positive for isotherms of lower mired.
    auto distance = [&](int i) {
        const Isotherm& iso = isotherms[i];
        // Dividing by the line's length factor makes this a true distance, so values from lines of
        // different slope can be compared and interpolated.
        return ((v - iso.v) - iso.slope * (u - iso.u)) / std::sqrt(1 + iso.slope * iso.slope);
    };
    int j = 0;
    double f = 0;
    double previous = distance(0);
    if (previous <= 0) {
        j = 0;
        f = 0; // bluer than infinitely hot: the hot end
    } else {
        bool found = false;
        for (int i = 1; i < isothermCount; ++i) {
            const double current = distance(i);
            if (current <= 0) {
                j = i - 1;
                // The sign change lies between rows i - 1 and i, and f divides the gap by the two
                // distances: 0.003 and -0.001 give 0.75.
                f = previous / (previous - current);
                found = true;
                break;
            }
            previous = current;
        }
        if (!found) {
            // The point is warmer than the last isotherm. Choosing the last pair with f = 1 lands
            // on the final row while `between` can still read j + 1.
            j = isothermCount - 2;
            f = 1;
        }
    }
    const double mired = isotherms[j].mired + f * (isotherms[j + 1].mired - isotherms[j].mired);
    double lu, lv, du, dv;
    between(j, f, lu, lv, du, dv);
    // Projecting onto the unit green direction gives the signed distance from the locus;
    // multiplying by tintScale undoes the division in `chromaticity`.
    const double offset = (u - lu) * du + (v - lv) * dv;
    // At the hot end mired reaches 0, so the result is capped at 1e6 K instead of dividing by
    // zero.
    return {mired > 1 ? 1e6 / mired : 1e6, offset * tintScale};
}

Vector3 xyz(Chromaticity xy)
{
    // Scaled to Y = 1; y must not be 0.
    return {xy.x / xy.y, 1, (1 - xy.x - xy.y) / xy.y};
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    // Matrices are row-major, with row i, column j at 3 * i + j. The product applies b first, then
    // a.
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

Vector3 multiply(const Matrix3& m, const Vector3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix3 inverse(const Matrix3& m)
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // A singular or non-finite matrix yields all zeros, which `isZero` recognises.
    if (det == 0 || !std::isfinite(det))
        return {};
    const double s = 1 / det;
    return {(m[4] * m[8] - m[5] * m[7]) * s, (m[2] * m[7] - m[1] * m[8]) * s, (m[1] * m[5] - m[2] * m[4]) * s,
            (m[5] * m[6] - m[3] * m[8]) * s, (m[0] * m[8] - m[2] * m[6]) * s, (m[2] * m[3] - m[0] * m[5]) * s,
            (m[3] * m[7] - m[4] * m[6]) * s, (m[1] * m[6] - m[0] * m[7]) * s, (m[0] * m[4] - m[1] * m[3]) * s};
}

bool isZero(const Matrix3& m)
{
    return std::all_of(m.begin(), m.end(), [](double v) { return v == 0; });
}

Matrix3 srgbFromBalancedCamera(const Matrix3& cameraFromXYZ)
{
    Matrix3 cameraFromSRGB = multiply(cameraFromXYZ, xyzFromSRGB);
    for (int i = 0; i < 3; ++i) {
        // Each row is scaled to sum to 1, so sRGB white (1, 1, 1) maps to camera (1, 1, 1) and
        // balanced neutrals stay neutral through the inverse. A row of 0.6, 0.3, 0.3 becomes 0.5,
        // 0.25, 0.25.
        const double sum = cameraFromSRGB[3 * i] + cameraFromSRGB[3 * i + 1] + cameraFromSRGB[3 * i + 2];
        if (sum != 0)
            for (int j = 0; j < 3; ++j)
                cameraFromSRGB[3 * i + j] /= sum;
    }
    return inverse(cameraFromSRGB);
}

Vector3 multipliers(const Matrix3& cameraFromXYZ, TemperatureTint white)
{
    // This is the camera's response to the chosen white; its reciprocals make that white neutral.
    // A response of (0.5, 1, 0.8) gives multipliers (2, 1, 1.25).
    const Vector3 neutral = multiply(cameraFromXYZ, xyz(chromaticity(white)));
    Vector3 m{};
    for (int c = 0; c < 3; ++c)
        m[c] = neutral[c] > 0 ? 1 / neutral[c] : 1;
    // Every entry is positive by now, so the division is defined and no multiplier ends up below
    // 1.
    const double smallest = std::min({m[0], m[1], m[2]});
    for (double& v : m)
        v /= smallest;
    return m;
}

TemperatureTint temperatureTint(const Matrix3& cameraFromXYZ, const Vector3& multipliers)
{
    // The reverse of `multipliers`. A common factor cancels when the sum is divided out below, so
    // (2, 1, 1.25) and (4, 2, 2.5) describe the same white.
    Vector3 neutral{};
    for (int c = 0; c < 3; ++c)
        neutral[c] = multipliers[c] > 0 ? 1 / multipliers[c] : 0;
    const Vector3 white = multiply(inverse(cameraFromXYZ), neutral);
    const double sum = white[0] + white[1] + white[2];
    // A singular matrix arrives here as a zero white and gets the default value; the negated tests
    // catch NaN as well.
    if (!(sum > 0) || !(white[1] > 0))
        return {};
    return temperatureTint(Chromaticity{white[0] / sum, white[1] / sum});
}

} // namespace kestrune::RawDecoderWhiteBalance
