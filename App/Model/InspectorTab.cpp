/*
 * Maps inspector pages to fixed identifiers and back, and to translated titles.
 */
#include "Model/InspectorTab.hpp"

#include <QCoreApplication>

namespace kestrune::InspectorTabs {

// Left untranslated, unlike title(), so that an identifier means the same page in every language.
QString rawValue(InspectorTab tab)
{
    switch (tab) {
    case InspectorTab::adjust: return QStringLiteral("adjust");
    case InspectorTab::looks: return QStringLiteral("looks");
    case InspectorTab::info: return QStringLiteral("info");
    }
    return {};
}

std::optional<InspectorTab> fromRawValue(QStringView text)
{
    // Comparing against rawValue keeps both directions in step. Matching is case-sensitive, so
    // "Looks" gives nothing.
    for (InspectorTab tab : all)
        if (text == rawValue(tab))
            return tab;
    return std::nullopt;
}

QString title(InspectorTab tab)
{
    switch (tab) {
    case InspectorTab::adjust: return QCoreApplication::translate("InspectorTab", "Adjust");
    case InspectorTab::looks: return QCoreApplication::translate("InspectorTab", "Looks");
    case InspectorTab::info: return QCoreApplication::translate("InspectorTab", "Info");
    }
    return {};
}

} // namespace kestrune::InspectorTabs
