/*
 * Builds the inspector's pages behind plain QWidget pointers, so that callers need no page class,
 * and lets an existing adjust panel change its session.
 */
#include "UI/Inspector/InspectorPages.hpp"

#include "AppModel/AppModel.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Inspector/AdjustPanel.hpp"
#include "UI/Library/InfoPanel.hpp"
#include "UI/Looks/LooksPanel.hpp"

namespace kestrune {

QWidget* makeAdjustPanel(AppModel& model, EditSession& session, QWidget* parent)
{
    return new AdjustPanel(model, session, parent);
}

bool moveAdjustPanel(QWidget* page, EditSession& session)
{
    // The cast gives null for another kind of page and for a null `page`; both return false with
    // nothing changed.
    auto* panel = qobject_cast<AdjustPanel*>(page);
    if (!panel)
        return false;
    panel->setSession(session);
    return true;
}

QWidget* makeInfoPanel(AppModel& model, QWidget* parent) { return new InfoPanel(model, model.mainContext(), parent); }

QWidget* makeLooksPanel(AppModel& model, QWidget* parent) { return new LooksPanel(model, nullptr, parent); }

QWidget* makeLookInspector(AppModel&, QWidget* parent)
{
    return new EmptyStateView(QObject::tr("No Look Selected"), QStringLiteral("camera.filters"), {}, parent);
}

} // namespace kestrune
