/*
 * Chooses the name the application shows: a text property of the application object if there is
 * one, otherwise a built-in constant.
 */
#include "Library/AppInfo.hpp"

#include <QCoreApplication>

namespace kestrune::AppInfo {

QString displayName(const QVariant& infoValue)
{
    if (infoValue.isValid() && infoValue.typeId() == QMetaType::QString)
        return infoValue.toString();
    return QStringLiteral("Kestrune");
}

QString displayName()
{
    // Before the application object exists there is nothing to ask, and the invalid variant leads
    // to the constant.
    const QCoreApplication* app = QCoreApplication::instance();
    return displayName(app ? app->property("CFBundleDisplayName") : QVariant());
}

} // namespace kestrune::AppInfo
