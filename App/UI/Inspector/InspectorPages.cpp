#include "UI/Inspector/InspectorPages.hpp"

#include "UI/Common/EmptyStateView.hpp"

namespace kestrune {

QWidget* makeAdjustPanel(AppModel&, EditSession&, QWidget* parent)
{
    return new EmptyStateView(QObject::tr("Adjust"), QStringLiteral("slider.horizontal.3"), {}, parent);
}

QWidget* makeInfoPanel(AppModel&, QWidget* parent)
{
    return new EmptyStateView(QObject::tr("Info"), QStringLiteral("info.circle"), {}, parent);
}

QWidget* makeLooksPanel(AppModel&, QWidget* parent)
{
    return new EmptyStateView(QObject::tr("Looks"), QStringLiteral("camera.filters"), {}, parent);
}

QWidget* makeLookInspector(AppModel&, QWidget* parent)
{
    return new EmptyStateView(QObject::tr("No Look Selected"), QStringLiteral("camera.filters"), {}, parent);
}

} // namespace kestrune
