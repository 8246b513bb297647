/*
 * Lists the colour bands, turns raw numbers into bands and gives their translated names.
 */
#include "Model/HSLBandInfo.hpp"

#include <QCoreApplication>

namespace kestrune::hslbandinfo {

const std::array<HSLBandInfo, 8>& allCases()
{
    // Position i must hold the band with raw value i, the same order as EditRecipe::hsl.
    static const std::array<HSLBandInfo, 8> value = {HSLBandInfo::red,  HSLBandInfo::orange, HSLBandInfo::yellow,
                                                     HSLBandInfo::green, HSLBandInfo::aqua,  HSLBandInfo::blue,
                                                     HSLBandInfo::purple, HSLBandInfo::magenta};
    return value;
}

std::optional<HSLBandInfo> fromRawValue(int raw)
{
    // The check has to come before the cast, which does not validate its input: 7 gives magenta,
    // while 8 and -1 give nothing.
    if (raw < 0 || raw > 7)
        return std::nullopt;
    return static_cast<HSLBandInfo>(raw);
}

// Translated on each call rather than cached, so a name follows the translator installed at that
// moment.
QString name(HSLBandInfo band)
{
    switch (band) {
    case HSLBandInfo::red: return QCoreApplication::translate("HSLBandInfo", "Red");
    case HSLBandInfo::orange: return QCoreApplication::translate("HSLBandInfo", "Orange");
    case HSLBandInfo::yellow: return QCoreApplication::translate("HSLBandInfo", "Yellow");
    case HSLBandInfo::green: return QCoreApplication::translate("HSLBandInfo", "Green");
    case HSLBandInfo::aqua: return QCoreApplication::translate("HSLBandInfo", "Aqua");
    case HSLBandInfo::blue: return QCoreApplication::translate("HSLBandInfo", "Blue");
    case HSLBandInfo::purple: return QCoreApplication::translate("HSLBandInfo", "Purple");
    case HSLBandInfo::magenta: return QCoreApplication::translate("HSLBandInfo", "Magenta");
    }
    return {};
}

} // namespace kestrune::hslbandinfo
