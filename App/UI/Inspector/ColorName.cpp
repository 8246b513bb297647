/*
 * Names a colour by converting it to OKLCh, settling near-neutral colours by lightness and the
 * others by the closest band centre on the hue circle. The neutral test comes first because hue
 * means little at very low chroma.
 */
#include "UI/Inspector/ColorName.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Model/HSLBandInfo.hpp"
#include "UI/Inspector/BandCentres.hpp"

#include <QCoreApplication>

#include <cmath>
#include <numbers>

namespace kestrune::ColorName {

QString of(const std::array<float, 3>& rgb)
{
    using namespace ardenhue;
    const Float3 lch = ColorMath::labToLch(ColorMath::srgbToOklab(Float3(rgb[0], rgb[1], rgb[2])));
    const double lightness = lch.x;
    const double chroma = lch.y;
    const double hue = lch.z;
    if (chroma < 0.03) {
        if (lightness > 0.85)
            return QCoreApplication::translate("ColorName", "White");
        if (lightness < 0.3)
            return QCoreApplication::translate("ColorName", "Black");
        return QCoreApplication::translate("ColorName", "Gray");
    }
    constexpr double pi = std::numbers::pi;
    HSLBandInfo best = HSLBandInfo::red;
    double bestDistance = INFINITY;
    for (HSLBandInfo band : hslbandinfo::allCases()) {
        // The difference is taken the short way round. A hue of 350 degrees lies 321 from the
        // centre at 29, which wraps to -39, but only 10 from the one at 340, so the latter wins.
        double d = hue - bandCentreHue(band) * pi / 180;
        if (d > pi)
            d -= 2 * pi;
        else if (d < -pi)
            d += 2 * pi;
        // Strictly nearer only: the earlier band wins a tie.
        if (std::abs(d) < bestDistance) {
            bestDistance = std::abs(d);
            best = band;
        }
    }
    return hslbandinfo::name(best);
}

} // namespace kestrune::ColorName
