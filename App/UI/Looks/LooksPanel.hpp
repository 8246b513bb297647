// The Looks page of the inspector: every look of the looks library as a look cell, previewed on
// the current photo (the photo open in the editor, else the first selected photo in grid order)
// with that photo's recipe, in groups: "None", Favorites, Learned, My Looks and one group per
// built-in category. A click puts the look, or no look, on the open photo as one undo step or on
// the selected photos; the search field narrows the looks by name; the "Add Looks" menu opens
// the learn sheet, imports LUT files or saves the current edit as a new look.
#pragma once

#include "LUT/LookAsset.hpp"
#include "Model/EditRecipe.hpp"
#include "UI/Looks/LookGridModel.hpp"
#include "UI/Looks/LookPreview.hpp"

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;

namespace kestrune {

class AppModel;
class CatalogContext;
class EditSession;
class LookActions;
class LookGridView;

class LooksPanel : public QWidget {
    Q_OBJECT

public:
    /// One group as shown: its title (empty for the "None" group) and its items.
    struct Group {
        QString title;
        std::vector<LookGridModel::Item> items;
    };

    /// The panel over the model, applying looks through `context` (the model's main context when
    /// none is given).
    explicit LooksPanel(AppModel& model, CatalogContext* context = nullptr, QWidget* parent = nullptr);
    ~LooksPanel() override;

    // MARK: What the panel shows

    /// The open session's recipe, else the first selected photo's, else the default recipe.
    EditRecipe currentRecipe() const;
    /// Whether that recipe belongs to a RAW photo.
    bool isRAW() const;
    /// The identity of the base the panel should show: the open photo's develop inputs and
    /// whether it has rendered, else the first selected photo's identifier, else "none".
    std::string baseKey() const;
    /// The base the cells render on (the sample picture until one is made).
    const LookPreview::Base& base() const;
    /// The groups shown, in order.
    std::vector<Group> groups() const;
    /// The grids of the shown groups, in order.
    std::vector<LookGridView*> grids() const;
    /// Whether the hint "Select photos to apply a look to all of them." shows.
    bool isHintShown() const;

    QLineEdit* searchField() const { return search_; }
    QMenu* addMenu() const { return addMenu_; }
    LookActions& actions() const { return *actions_; }
    QScrollArea* scrollArea() const { return scroll_; }

    /// The looks of the list whose display name contains the trimmed search text, ignoring
    /// letter case and accents (all of them for an empty text).
    std::vector<LookAsset> filter(const std::vector<LookAsset>& looks) const;

    // MARK: Actions

    /// What a click on a cell does: the look (none: no look) applied through the model.
    void choose(const std::optional<LookAsset>& look);
    /// Saves the open session's edit, without exposure, white balance and geometry, as a new
    /// custom look "<file name> Look"; nothing without a session.
    void saveCurrentEdit();
    /// Rebuilds the "Add Looks" menu for the current state (what opening it does).
    void updateAddMenu();

signals:
    /// A new base arrived.
    void baseChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct GroupWidgets {
        QWidget* box = nullptr;
        QLabel* title = nullptr;
        LookGridView* grid = nullptr;
    };

    void build();
    void watchSession();
    /// Everything the page shows, from the model, the session and the looks store.
    void refresh();
    void restartBase();
    QCoro::Task<> refreshBase(std::uint64_t run);
    void setBase(std::optional<LookPreview::Base> base);
    void showMenu(const LookGridModel::Item& item, const QPoint& globalPos);
    void dropHiddenRequests();
    CatalogContext* context() const;

    AppModel& model_;
    QPointer<CatalogContext> context_;
    bool hasContext_ = false;
    LookActions* actions_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QMenu* addMenu_ = nullptr;
    QLabel* hint_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<GroupWidgets> groups_;
    std::optional<LookPreview::Base> base_;
    std::string startedKey_;
    bool baseStarted_ = false;
    std::uint64_t baseRun_ = 0;
    QPointer<EditSession> watched_;
    std::vector<QMetaObject::Connection> sessionConnections_;
};

} // namespace kestrune
