// The main window's toolbar: one of four button sets, chosen by what the window shows (the editor
// set while a photo is open, the looks set on the looks page, the device set on a device page,
// the library set everywhere else). Every button calls the application model or the open edit
// session; the toolbar keeps no state of its own and has no keys of its own, its help texts name
// the key that does the same elsewhere. The library set ends with an accessory widget the page
// hands in (the grid's search field), which the toolbar shows but does not own.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QToolBar>

class QAction;
class QActionGroup;
class QHBoxLayout;
class QMenu;
class QSlider;
class QToolButton;

namespace kestrune {

class AppModel;
class CatalogContext;
class EditSession;
class Photo;

class MainToolbar : public QToolBar {
    Q_OBJECT

public:
    enum class Set { editor, looks, device, library };

    static constexpr int sliderMinimum = 110;
    static constexpr int sliderMaximum = 420;
    static constexpr int sliderWidth = 110;

    /// `context`: the window's catalog context; every operation that takes one gets it.
    MainToolbar(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);
    ~MainToolbar() override;

    /// The set for the model's state: the editor while a session is open whatever the sidebar
    /// holds, the looks set on the looks item, the device set on any device, else the library set.
    static Set chooseSet(const AppModel& model);
    /// True when the filter has a minimum rating, a kind other than all, or edited-only on.
    static bool filterActive(const AppModel& model);
    /// The Rating picker's choice for a minimum rating: "Any Rating", n stars and " or more", or
    /// five stars alone.
    static QString ratingTitle(int stars);

    Set set() const { return set_; }
    /// True when a photo is open in the editor, found in the context, and a favourite.
    bool isFavorite() const;

    /// Shows `accessory` at the trailing end of the library set (nothing for nullptr). The
    /// toolbar never deletes it: a replaced or remaining accessory is handed back unparented.
    void setLibraryAccessory(QWidget* accessory);
    QWidget* libraryAccessory() const { return accessory_; }

    /// Every item by its object name: "back", "showOriginal", "crop", "favorite", "export",
    /// "inspector", "importLUTs", "learn", "thumbnailSize", "sortFilter", "import",
    /// "libraryAccessory".
    QAction* item(const QString& name) const;
    /// The object names of the items shown now, in order.
    QStringList shownItems() const;

    QSlider* slider() const { return slider_; }
    QMenu* sortFilterMenu() const { return sortFilterMenu_; }
    QToolButton* sortFilterButton() const { return sortFilterButton_; }
    QMenu* importMenu() const { return importMenu_; }
    QToolButton* importButton() const { return importButton_; }

private:
    QAction* addButton(const QString& name, const QString& title, const QString& symbol, const QString& help);
    void buildSortFilterMenu();
    void updateSet();
    void updateEditor();
    void updateEditorState();
    void updateFavorite();
    void watchOpenPhoto();
    void updateFilter();
    void updateSort();
    void updateExport();
    void updateSlider();
    void crop();
    void exportPhotos();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    Set set_ = Set::library;
    QPointer<EditSession> session_;
    QPointer<Photo> openPhoto_;
    QMetaObject::Connection openPhotoFavorite_;
    QList<QMetaObject::Connection> sessionConnections_;

    QAction* back_ = nullptr;
    QAction* spacer_ = nullptr;
    QAction* sliderItem_ = nullptr;
    QAction* sortFilterItem_ = nullptr;
    QAction* importItem_ = nullptr;
    QAction* showOriginal_ = nullptr;
    QAction* crop_ = nullptr;
    QAction* favorite_ = nullptr;
    QAction* importLUTs_ = nullptr;
    QAction* learn_ = nullptr;
    QAction* export_ = nullptr;
    QAction* inspector_ = nullptr;
    QAction* accessoryItem_ = nullptr;

    QSlider* slider_ = nullptr;
    QToolButton* sortFilterButton_ = nullptr;
    QMenu* sortFilterMenu_ = nullptr;
    QActionGroup* sortGroup_ = nullptr;
    QActionGroup* ratingGroup_ = nullptr;
    QActionGroup* kindGroup_ = nullptr;
    QAction* editedOnly_ = nullptr;
    QAction* clearSeparator_ = nullptr;
    QAction* clearFilters_ = nullptr;
    QToolButton* importButton_ = nullptr;
    QMenu* importMenu_ = nullptr;
    QWidget* accessoryHolder_ = nullptr;
    QHBoxLayout* accessoryLayout_ = nullptr;
    QPointer<QWidget> accessory_;
    QMetaObject::Connection accessoryGone_;
    bool updating_ = false;
};

} // namespace kestrune
