// The menu of a secondary click on a photo of the library grid: the library actions of the
// application model for the clicked photo and the selection around it. Before an action on the
// selection the clicked photo is made part of it: a click outside the selection acts on that
// photo alone, a click on a selected photo on the whole selection. A photo in Recently Deleted
// offers only Restore and Delete Permanently…. The menu is built from the clicked photo's state
// each time it opens; titles that depend on state look at the clicked photo only.
#pragma once

#include <QMenu>
#include <QPointer>

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "Platform/Uuid.hpp"

#ifndef Q_MOC_RUN
#include <functional>
#endif
#include <vector>

namespace kestrune {

class AppModel;
class CatalogContext;
class Photo;

class PhotoContextMenu : public QMenu {
    Q_OBJECT

public:
    /// `deletePermanently` receives the selection (in the grid's order) and asks before
    /// deleting; the grid passes its confirmation.
    PhotoContextMenu(AppModel& model, CatalogContext& context, Photo& clicked,
                     std::function<void(std::vector<Uuid>)> deletePermanently, QWidget* parent = nullptr);

    /// Builds the items again from the clicked photo's current state (also on every opening).
    void rebuild();
    /// The item with this title, searched in the submenus too; none when absent.
    QAction* action(const QString& title) const;

private:
    /// Makes the clicked photo part of the selection: when it is not selected it becomes the
    /// only selected photo and the anchor.
    void ensureSelected();
    void buildTrashed();
    void buildRegular();
    QAction* addItem(const QString& title, std::function<void()> run);

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QPointer<Photo> photo_;
    std::function<void(std::vector<Uuid>)> deletePermanently_;
};

} // namespace kestrune
