/*
 * Builds the popup menu for one clicked photo and turns each choice into a call on the application
 * model. The items are thrown away and made again when the menu is about to show, so titles and
 * enabled states match the photo at that moment. Two layouts exist, one for a trashed photo and
 * one for the rest. Actions on the selection first pull the clicked photo into it, then let the
 * model work on whatever is selected. The photo and the context are held by guarded pointers and
 * checked again when an item fires.
 */
#include "UI/Library/PhotoContextMenu.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/PhotoRef.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/Reveal.hpp"

#include <utility>

namespace kestrune {

PhotoContextMenu::PhotoContextMenu(AppModel& model, CatalogContext& context, Photo& clicked,
                                   std::function<void(std::vector<Uuid>)> deletePermanently, QWidget* parent)
    : QMenu(parent), model_(model), context_(&context), photo_(&clicked),
      deletePermanently_(std::move(deletePermanently))
{
    setObjectName(QStringLiteral("photoContextMenu"));
    // A first build here lets action() find items before the menu has been opened.
    rebuild();
    connect(this, &QMenu::aboutToShow, this, &PhotoContextMenu::rebuild);
}

QAction* PhotoContextMenu::action(const QString& title) const
{
    // A lambda cannot name itself, so it receives itself as `self` to descend into submenus. The
    // search goes depth first in menu order, and the first matching title wins.
    const auto search = [&title](const QMenu* menu, const auto& self) -> QAction* {
        for (QAction* item : menu->actions()) {
            if (item->text() == title)
                return item;
            if (item->menu())
                if (QAction* found = self(item->menu(), self))
                    return found;
        }
        return nullptr;
    };
    return search(this, search);
}

void PhotoContextMenu::ensureSelected()
{
    const Uuid id = photo_->id();
    if (model_.selection().count(id))
        return;
    model_.setSelection({id});
    model_.setAnchorID(id);
}

// The callable lives in the connection and goes away with the item, so it has to capture values or
// `this`, not locals of the builder.
QAction* PhotoContextMenu::addItem(const QString& title, std::function<void()> run)
{
    QAction* item = addAction(title);
    connect(item, &QAction::triggered, this, [this, run = std::move(run)] {
        // The clicked record and the context may have gone while the menu was open. The actions
        // report their own failures; nothing may leave the slot.
        if (photo_ && context_ && !photo_->isDeleted()) {
            try {
                run();
            } catch (...) {
            }
        }
    });
    return item;
}

void PhotoContextMenu::rebuild()
{
    // This deletes the items made by addItem, so a pointer to one of them must not be kept across
    // a rebuild.
    clear();
    // With the photo or context gone the menu stays empty.
    if (!photo_ || !context_)
        return;
    if (photo_->isTrashed())
        buildTrashed();
    else
        buildRegular();
}

void PhotoContextMenu::buildTrashed()
{
    addItem(tr("Restore"), [this] {
        ensureSelected();
        model_.restore(*context_);
    });
    QAction* remove = addItem(tr("Delete Permanently…"), [this] {
        ensureSelected();
        // Ids are handed over instead of pointers, so the list stays valid if records go while the
        // user is being asked.
        std::vector<Uuid> ids;
        for (const Photo* photo : model_.selectedPhotos(context_))
            ids.push_back(photo->id());
        if (deletePermanently_ && !ids.empty())
            deletePermanently_(std::move(ids));
    });
    remove->setProperty("destructive", true);
}

void PhotoContextMenu::buildRegular()
{
    const Photo& photo = *photo_;
    // The editor action makes the photo the selection and the anchor itself.
    addItem(tr("Edit"), [this] { model_.openEditor(photo_, context_); });
    addSeparator();

    QMenu* rating = addMenu(tr("Rating"));
    for (int n = 0; n <= 5; ++n) {
        // The stars are shown as they are, in every language.
        const QString title = n == 0 ? tr("None") : QString(n, QChar(0x2605));
        QAction* item = rating->addAction(title);
        // These items sit in the submenu and bypass addItem, so they repeat its checks and its
        // catch. `n` is captured by value because the loop variable is gone when the item fires.
        connect(item, &QAction::triggered, this, [this, n] {
            if (!photo_ || !context_ || photo_->isDeleted())
                return;
            try {
                ensureSelected();
                model_.setRating(n, *context_);
            } catch (...) {
            }
        });
    }
    // The target value is fixed at build time to agree with the title. A flag of 1 goes to 0; 0
    // and -1 both go to 1, so a rejected photo becomes a pick in one step.
    const int pick = photo.flag() == 1 ? 0 : 1;
    addItem(photo.flag() == 1 ? tr("Unflag") : tr("Pick"), [this, pick] {
        ensureSelected();
        model_.setFlag(pick, *context_);
    });
    const int reject = photo.flag() == -1 ? 0 : -1;
    addItem(photo.flag() == -1 ? tr("Unreject") : tr("Reject"), [this, reject] {
        ensureSelected();
        model_.setFlag(reject, *context_);
    });
    addItem(photo.isFavorite() ? tr("Remove from Favorites") : tr("Add to Favorites"), [this] {
        ensureSelected();
        model_.toggleFavorite(*context_);
    });
    addSeparator();

    addItem(tr("Copy Adjustments"), [this] {
        // Only the clicked photo is copied from; the anchor stays where it was.
        model_.setSelection({photo_->id()});
        model_.copyAdjustments(*context_);
    });
    addItem(tr("Paste Adjustments"), [this] {
        ensureSelected();
        model_.pasteAdjustments(*context_);
    })->setEnabled(model_.copiedRecipe().has_value());
    addItem(tr("Revert to Original"), [this] {
        ensureSelected();
        model_.revertToOriginal(*context_);
    })->setEnabled(photo.isEdited());
    addSeparator();

    addItem(tr("Rotate Left"), [this] {
        ensureSelected();
        model_.rotate(-1, *context_);
    });
    addItem(tr("Rotate Right"), [this] {
        ensureSelected();
        model_.rotate(1, *context_);
    });
    addItem(tr("Duplicate"), [this] {
        ensureSelected();
        model_.duplicate(*context_);
    });
    addSeparator();

    addItem(tr("Export…"), [this] {
        ensureSelected();
        std::vector<Uuid> ids;
        for (const Photo* selected : model_.selectedPhotos(context_))
            ids.push_back(selected->id());
        // The ids are set before the sheet is requested, so they are in place when it opens.
        model_.setExportIDs(ids);
        model_.setShowExportSheet(true);
    });
    addItem(tr("Show in File Manager"), [this] {
        // The clicked photo alone, whatever the selection.
        if (const auto url = fileURL(*photo_))
            reveal::showInFileManager(QString::fromStdString(url->string()));
    });
    addSeparator();

    QAction* trash = addItem(tr("Move to Recently Deleted"), [this] {
        ensureSelected();
        model_.moveToTrash(*context_);
    });
    // Qt menus have no destructive role; the mark lets a style or a test tell these items apart.
    trash->setProperty("destructive", true);
}

} // namespace kestrune
