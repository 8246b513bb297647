/*
 * Supplies the menu text of a crop aspect and the fixed list of presets the aspect menu is built
 * from.
 */
#include "UI/Editor/CropAspect.hpp"

#include <QCoreApplication>

namespace kestrune {

QString CropAspect::id() const
{
    switch (kind) {
    case Kind::free: return QCoreApplication::translate("CropAspect", "Freeform");
    case Kind::original: return QCoreApplication::translate("CropAspect", "Original");
    case Kind::ratio: break;
    }
    return label;
}

const std::vector<CropAspect>& CropAspect::presets()
{
    // Built on the first call and then shared. The entries hold no translated text; `id`
    // translates at each call. `cropgeometry::aspectLabel` recognises a ratio within 0.001, so
    // presets must lie further apart than that.
    static const std::vector<CropAspect> list = {
        free(),
        original(),
        ratio(1.0, QStringLiteral("1:1")),
        ratio(0.8, QStringLiteral("4:5")),
        ratio(5.0 / 7.0, QStringLiteral("5:7")),
        ratio(0.75, QStringLiteral("3:4")),
        ratio(2.0 / 3.0, QStringLiteral("2:3")),
        ratio(0.5625, QStringLiteral("9:16")),
        ratio(1.25, QStringLiteral("5:4")),
        ratio(4.0 / 3.0, QStringLiteral("4:3")),
        ratio(1.5, QStringLiteral("3:2")),
        ratio(16.0 / 9.0, QStringLiteral("16:9")),
    };
    return list;
}

} // namespace kestrune
