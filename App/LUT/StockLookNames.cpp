/*
 * Turns the identifier of a built-in look into its translated name, and the raw value of a
 * category into its translated title. Look names come from a constant table scanned from the
 * front, category titles from a chain of comparisons. Both bring the incoming text to Unicode form
 * C before comparing it with ASCII literals. The translation is looked up at the time of the call
 * and nothing is cached, so newly installed translators take effect with the next call.
 */
#include "LUT/StockLookNames.hpp"

#include "Ardenhue/StockLooks.hpp"

#include <QCoreApplication>

#include <array>

namespace kestrune::StockLookNames {

namespace {

// The English names of the built-in looks, in the order of the looks; each is the key of its
// translation. The list is written out here so that translation tools find every text.
struct NameEntry {
    const char* id;
    // Filled by the braces that QT_TRANSLATE_NOOP3 expands to: the source text and the
    // disambiguating comment, in this order.
    struct {
        const char* source;
        const char* comment;
    } name;
};

// Change the count together with the list. A surplus entry does not compile, but a missing one
// would leave null pointers at the end, and an empty identifier would match them.
constexpr std::array<NameEntry, 20> names{{
    {"stock.clean", QT_TRANSLATE_NOOP3("StockLookNames", "Clean", "Look name")},
    {"stock.vivid", QT_TRANSLATE_NOOP3("StockLookNames", "Vivid", "Look name")},
    {"stock.goldenhour", QT_TRANSLATE_NOOP3("StockLookNames", "Golden Hour", "Look name")},
    {"stock.coastal", QT_TRANSLATE_NOOP3("StockLookNames", "Coastal", "Look name")},
    {"stock.fadedfilm", QT_TRANSLATE_NOOP3("StockLookNames", "Faded Film", "Look name")},
    {"stock.matte", QT_TRANSLATE_NOOP3("StockLookNames", "Matte", "Look name")},
    {"stock.evergreen", QT_TRANSLATE_NOOP3("StockLookNames", "Evergreen", "Look name")},
    {"stock.crossprocess", QT_TRANSLATE_NOOP3("StockLookNames", "Cross Process", "Look name")},
    {"stock.bleach", QT_TRANSLATE_NOOP3("StockLookNames", "Bleach", "Look name")},
    {"stock.tealamber", QT_TRANSLATE_NOOP3("StockLookNames", "Teal & Amber", "Look name")},
    {"stock.velvet", QT_TRANSLATE_NOOP3("StockLookNames", "Velvet", "Look name")},
    {"stock.nightcity", QT_TRANSLATE_NOOP3("StockLookNames", "Night City", "Look name")},
    {"stock.nordic", QT_TRANSLATE_NOOP3("StockLookNames", "Nordic", "Look name")},
    {"stock.softgold", QT_TRANSLATE_NOOP3("StockLookNames", "Soft Gold", "Look name")},
    {"stock.pastel", QT_TRANSLATE_NOOP3("StockLookNames", "Pastel", "Look name")},
    {"stock.monoclassic", QT_TRANSLATE_NOOP3("StockLookNames", "Mono Classic", "Look name")},
    {"stock.monocontrast", QT_TRANSLATE_NOOP3("StockLookNames", "Mono Contrast", "Look name")},
    {"stock.silversoft", QT_TRANSLATE_NOOP3("StockLookNames", "Silver Soft", "Look name")},
    {"stock.sepia", QT_TRANSLATE_NOOP3("StockLookNames", "Sepia", "Look name")},
    {"stock.selenium", QT_TRANSLATE_NOOP3("StockLookNames", "Selenium", "Look name")},
}};

QString lookName(const NameEntry& entry)
{
    // Context, source and comment together form the key, so the first and last must stay equal to
    // those in the table's macros. Without a translation the English source comes back.
    return QCoreApplication::translate("StockLookNames", entry.name.source, entry.name.comment);
}

} // namespace

QString name(const QString& id, const QString& fallback)
{
    const QString composed = id.normalized(QString::NormalizationForm_C);
    for (const NameEntry& entry : names) {
        if (composed == QLatin1String(entry.id))
            return lookName(entry);
    }
    return fallback;
}

QString name(std::string_view id, const QString& fallback)
{
    // The length is passed along because a string_view need not end in a null character.
    return name(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())), fallback);
}

QString category(const std::optional<QString>& rawValue)
{
    if (!rawValue)
        return {};
    const QString value = rawValue->normalized(QString::NormalizationForm_C);
    if (value == QLatin1String("natural"))
        return QCoreApplication::translate("StockLookNames", "Natural");
    if (value == QLatin1String("film"))
        return QCoreApplication::translate("StockLookNames", "Film");
    if (value == QLatin1String("cinematic"))
        return QCoreApplication::translate("StockLookNames", "Cinematic");
    if (value == QLatin1String("soft"))
        return QCoreApplication::translate("StockLookNames", "Soft");
    if (value == QLatin1String("mono"))
        return QCoreApplication::translate("StockLookNames", "Black & White");
    // An unknown value gets no title at all, unlike an unknown look, which gets the caller's
    // fallback.
    return {};
}

} // namespace kestrune::StockLookNames
