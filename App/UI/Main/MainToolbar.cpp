/*
 * Builds the buttons and menus for every page once, then shows or hides them according to the set
 * that chooseSet() derives from the model. A click changes the model or the edit session; their
 * change signals call the update methods, which read the current values again and set icons, check
 * marks and visibility from them. The open session and the open photo are watched through
 * connections that are replaced whenever another one opens. A page may also lend the toolbar one
 * accessory widget, which is shown in the library set and is never owned by the toolbar.
 */
#include "UI/Main/MainToolbar.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Main/AppCommands.hpp"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QSizePolicy>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace kestrune {

namespace {

// A key as the menus show it ("Ctrl+Shift+E").
QString keyText(int key, Qt::KeyboardModifiers modifiers)
{
    // NativeText gives the platform's own spelling of the keys. The result is only text for a
    // tooltip; no shortcut is registered here.
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::NativeText);
}

} // namespace

// Items appear in the order in which they are added. The update methods use the items without null
// checks, so they are connected and called only after everything has been built. The context may
// be null, in which case the import and favourite buttons change nothing.
MainToolbar::MainToolbar(AppModel& model, CatalogContext* context, QWidget* parent)
    : QToolBar(parent), model_(model), context_(context)
{
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setFloatable(false);
    setMinimumHeight(38);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(20, 20));

    // Navigation placement.
    back_ = addButton(QStringLiteral("back"), tr("Back to Library"), QStringLiteral("chevron.backward"),
                      tr("Back to Library (Esc)"));
    connect(back_, &QAction::triggered, this, [this] { model_.closeEditor(); });

    // Everything after the spacer stands at the trailing end, in the primary-action placement.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer_ = addWidget(spacer);
    spacer_->setObjectName(QStringLiteral("spacer"));

    // Library set: the thumbnail size slider, an item of its own.
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName(QStringLiteral("thumbnailSizeSlider"));
    slider_->setRange(sliderMinimum, sliderMaximum);
    // With tracking on, valueChanged arrives during the drag, so the model's size follows the
    // handle and does not wait for its release.
    slider_->setTracking(true);
    slider_->setFixedWidth(sliderWidth);
    slider_->setAccessibleName(tr("Thumbnail Size"));
    slider_->setToolTip(tr("Thumbnail Size"));
    // QToolBar controls an embedded widget through the action that addWidget() returns. Showing or
    // hiding must go through that action, as setting the widget's own visibility has no lasting
    // effect in a toolbar.
    sliderItem_ = addWidget(slider_);
    sliderItem_->setObjectName(QStringLiteral("thumbnailSize"));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!updating_)
            model_.setThumbnailSize(value);
    });
    addSeparator()->setObjectName(QStringLiteral("librarySeparator"));

    // Sort and Filter menu.
    sortFilterButton_ = new QToolButton;
    sortFilterButton_->setObjectName(QStringLiteral("sortFilterButton"));
    // The whole button opens the menu, unlike the import button below, where the main part runs
    // the default action and only the arrow opens the menu.
    sortFilterButton_->setPopupMode(QToolButton::InstantPopup);
    sortFilterButton_->setText(tr("Sort and Filter"));
    sortFilterButton_->setToolTip(tr("Sort and Filter"));
    sortFilterButton_->setAccessibleName(tr("Sort and Filter"));
    sortFilterButton_->setAutoRaise(true);
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    sortFilterMenu_ = new QMenu(tr("Sort and Filter"), sortFilterButton_);
    sortFilterMenu_->setObjectName(QStringLiteral("sortFilterMenu"));
    sortFilterButton_->setMenu(sortFilterMenu_);
    buildSortFilterMenu();
    sortFilterItem_ = addWidget(sortFilterButton_);
    sortFilterItem_->setObjectName(QStringLiteral("sortFilter"));

    // Import menu with a primary action.
    importButton_ = new QToolButton;
    importButton_->setObjectName(QStringLiteral("importButton"));
    importButton_->setPopupMode(QToolButton::MenuButtonPopup);
    importButton_->setAutoRaise(true);
    auto* importPhotos = new QAction(Symbols::icon(QStringLiteral("square.and.arrow.down")), tr("Import"), this);
    importPhotos->setObjectName(QStringLiteral("importPhotos"));
    importPhotos->setToolTip(tr("Import Photos (%1)").arg(keyText(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier)));
    connect(importPhotos, &QAction::triggered, this, [this] {
        if (context_)
            model_.choosePhotos(*context_);
    });
    // The button takes its icon, text and tooltip from this action. The action itself is not added
    // to the toolbar, so item() finds "import", the action of the embedded button, but not
    // "importPhotos".
    importButton_->setDefaultAction(importPhotos);
    importMenu_ = new QMenu(tr("Import"), importButton_);
    importMenu_->setObjectName(QStringLiteral("importMenu"));
    QAction* files = importMenu_->addAction(tr("Import Files or Folders…"));
    files->setObjectName(QStringLiteral("importFiles"));
    connect(files, &QAction::triggered, this, [this] {
        if (context_)
            model_.choosePhotos(*context_);
    });
    QAction* photosLibrary = importMenu_->addAction(tr("Import from Photos Library…"));
    photosLibrary->setObjectName(QStringLiteral("importFromPhotos"));
    // This only moves the sidebar. The photosLibrary kind falls into the default case of
    // chooseSet(), so the library set is shown unless a session is open.
    connect(photosLibrary, &QAction::triggered, this,
            [this] { model_.setSidebar(SidebarItem(SidebarItem::Kind::photosLibrary)); });
    importButton_->setMenu(importMenu_);
    importItem_ = addWidget(importButton_);
    importItem_->setObjectName(QStringLiteral("import"));

    // Editor set.
    showOriginal_ = addButton(QStringLiteral("showOriginal"), tr("Show Original"), QStringLiteral("square.split.2x1"),
                              tr("Show Original (hold \\)"));
    // The three editor toggles show their state as a pressed button too, whatever the icon theme.
    showOriginal_->setCheckable(true);
    // The signal is triggered, not toggled, because setChecked() does not emit triggered; the
    // update methods can therefore set the check mark without starting the action again. Qt flips
    // the mark itself on a click, so the update at the end brings it back in line with the
    // session, or clears it when there is none.
    connect(showOriginal_, &QAction::triggered, this, [this] {
        if (EditSession* session = model_.session())
            session->setShowOriginal(!session->showOriginal());
        updateEditorState();
    });
    crop_ = addButton(QStringLiteral("crop"), tr("Crop"), QStringLiteral("crop"), tr("Crop and Straighten (C)"));
    crop_->setCheckable(true);
    connect(crop_, &QAction::triggered, this, &MainToolbar::crop);
    favorite_ = addButton(QStringLiteral("favorite"), tr("Favorite"), QStringLiteral("heart"), tr("Favorite (.)"));
    favorite_->setCheckable(true);
    connect(favorite_, &QAction::triggered, this, [this] {
        if (context_)
            model_.toggleFavorite(*context_);
        // Without a context nothing was changed, yet the click has already flipped the check mark;
        // reading the state again corrects it.
        updateFavorite();
    });

    // Looks set.
    importLUTs_ = addButton(QStringLiteral("importLUTs"), tr("Import LUTs"), QStringLiteral("square.and.arrow.down"),
                            tr("Import .cube files or Hald CLUT images"));
    connect(importLUTs_, &QAction::triggered, this, [this] { model_.chooseLUTs(); });
    learn_ = addButton(QStringLiteral("learn"), tr("Learn from a Photo"), QStringLiteral("wand.and.stars"),
                       tr("Learn a Look from a Photo (%1)").arg(keyText(Qt::Key_L, Qt::ControlModifier)));
    connect(learn_, &QAction::triggered, this, [this] { model_.setShowLearnSheet(true); });

    // Shared by the editor, device and library sets.
    export_ = addButton(QStringLiteral("export"), tr("Export"), QStringLiteral("square.and.arrow.up"),
                        tr("Export (%1)").arg(keyText(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier)));
    connect(export_, &QAction::triggered, this, &MainToolbar::exportPhotos);
    inspector_ =
        addButton(QStringLiteral("inspector"), tr("Inspector"), QStringLiteral("sidebar.right"),
                  tr("Show or Hide the Inspector (%1)").arg(keyText(Qt::Key_I, Qt::ControlModifier | Qt::AltModifier)));
    connect(inspector_, &QAction::triggered, this, [this] { model_.setShowInspector(!model_.showInspector()); });

    // The page's accessory at the trailing end of the library set.
    accessoryHolder_ = new QWidget;
    // The holder keeps its place in the toolbar for good, while setLibraryAccessory() exchanges
    // only the widget inside it.
    accessoryHolder_->setObjectName(QStringLiteral("libraryAccessoryHolder"));
    accessoryLayout_ = new QHBoxLayout(accessoryHolder_);
    accessoryLayout_->setContentsMargins(6, 0, 0, 0);
    accessoryLayout_->setSpacing(6);
    accessoryItem_ = addWidget(accessoryHolder_);
    accessoryItem_->setObjectName(QStringLiteral("libraryAccessory"));

    // The update methods connected here take no values from the signals but read the model again,
    // so the same methods can also set up the initial state below.
    for (auto signal : {&AppModel::sessionChanged, &AppModel::sidebarChanged})
        connect(&model_, signal, this, &MainToolbar::updateSet);
    connect(&model_, &AppModel::sessionChanged, this, &MainToolbar::updateEditor);
    connect(&model_, &AppModel::editingIDChanged, this, &MainToolbar::watchOpenPhoto);
    connect(&model_, &AppModel::sessionChanged, this, &MainToolbar::watchOpenPhoto);
    for (auto signal : {&AppModel::editingIDChanged, &AppModel::selectionChanged})
        connect(&model_, signal, this, &MainToolbar::updateExport);
    connect(&model_, &AppModel::filterChanged, this, &MainToolbar::updateFilter);
    connect(&model_, &AppModel::sortChanged, this, &MainToolbar::updateSort);
    connect(&model_, &AppModel::thumbnailSizeChanged, this, &MainToolbar::updateSlider);
    // Signals report only later changes, so each method runs once to pick up what the model
    // already holds.
    updateSet();
    updateEditor();
    watchOpenPhoto();
    updateExport();
    updateFilter();
    updateSort();
    updateSlider();
}

MainToolbar::~MainToolbar()
{
    // The accessory belongs to its page: it leaves with the toolbar, never deleted by it.
    disconnect(accessoryGone_);
    // The accessory is a child of the holder and would be deleted with it. Clearing the parent
    // prevents that, and it is hidden first because a widget without a parent counts as a window
    // of its own.
    if (QWidget* accessory = accessory_.data()) {
        accessory->hide();
        accessory->setParent(nullptr);
    }
}

// Appends an action at the current end of the toolbar. The name is the key for item() and
// shownItems(), and the "symbol" property records which symbol is shown, since the icon itself
// does not tell; code that changes the icon must change the property too.
QAction* MainToolbar::addButton(const QString& name, const QString& title, const QString& symbol, const QString& help)
{
    auto* action = new QAction(Symbols::icon(symbol), title, this);
    action->setObjectName(name);
    action->setToolTip(help);
    action->setProperty("symbol", symbol);
    addAction(action);
    return action;
}

// updateSort() and updateFilter() find the choices by their position in the groups. The actions
// must therefore be added in the order of PhotoSorts::all, of the ratings 0 to 5 and of
// PhotoFilter::allKinds, with nothing else put into those groups.
void MainToolbar::buildSortFilterMenu()
{
    QMenu* menu = sortFilterMenu_;
    // The sort choices stand directly in the menu; the current one is marked.
    sortGroup_ = new QActionGroup(menu);
    sortGroup_->setExclusive(true);
    for (const PhotoSort sort : PhotoSorts::all) {
        QAction* choice = menu->addAction(PhotoSorts::title(sort));
        choice->setObjectName(QStringLiteral("sort.") + PhotoSorts::rawValue(sort));
        choice->setCheckable(true);
        sortGroup_->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
    }
    menu->addSeparator();

    QMenu* rating = menu->addMenu(tr("Rating"));
    rating->setObjectName(QStringLiteral("ratingMenu"));
    ratingGroup_ = new QActionGroup(rating);
    ratingGroup_->setExclusive(true);
    for (int stars = 0; stars <= 5; ++stars) {
        QAction* choice = rating->addAction(ratingTitle(stars));
        choice->setObjectName(QStringLiteral("rating%1").arg(stars));
        choice->setCheckable(true);
        ratingGroup_->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, stars] {
            // The filter is copied, changed in one field and set as a whole, so the other criteria
            // survive. Choosing four stars while Edited Only is on keeps Edited Only on.
            PhotoFilter filter = model_.filter();
            filter.minRating = stars;
            model_.setFilter(filter);
        });
    }

    QMenu* type = menu->addMenu(tr("Type"));
    type->setObjectName(QStringLiteral("typeMenu"));
    kindGroup_ = new QActionGroup(type);
    kindGroup_->setExclusive(true);
    for (const PhotoFilter::Kind kind : PhotoFilter::allKinds) {
        QAction* choice = type->addAction(PhotoFilter::title(kind));
        choice->setObjectName(QStringLiteral("kind.") + PhotoFilter::rawValue(kind));
        choice->setCheckable(true);
        kindGroup_->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, kind] {
            PhotoFilter filter = model_.filter();
            filter.kind = kind;
            model_.setFilter(filter);
        });
    }

    editedOnly_ = menu->addAction(tr("Edited Only"));
    editedOnly_->setObjectName(QStringLiteral("editedOnly"));
    editedOnly_->setCheckable(true);
    // For a checkable action, triggered carries the state after the click, so it can be stored as
    // it is.
    connect(editedOnly_, &QAction::triggered, this, [this](bool on) {
        PhotoFilter filter = model_.filter();
        filter.editedOnly = on;
        model_.setFilter(filter);
    });

    clearSeparator_ = menu->addSeparator();
    clearFilters_ = menu->addAction(tr("Clear Filters"));
    clearFilters_->setObjectName(QStringLiteral("clearFilters"));
    // Only the filter is replaced; the sort order is set separately and stays as chosen.
    connect(clearFilters_, &QAction::triggered, this, [this] { model_.setFilter(PhotoFilter{}); });
}

// MARK: Derived values

MainToolbar::Set MainToolbar::chooseSet(const AppModel& model)
{
    // An open session wins over the sidebar, so a photo being edited gets the editor set even
    // while the sidebar stands on looks or device. Without a session, no sidebar choice or any
    // other kind means the library set.
    if (model.session())
        return Set::editor;
    if (model.sidebar()) {
        switch (model.sidebar()->kind()) {
        case SidebarItem::Kind::looks: return Set::looks;
        case SidebarItem::Kind::device: return Set::device;
        default: break;
        }
    }
    return Set::library;
}

bool MainToolbar::filterActive(const AppModel& model)
{
    const PhotoFilter& filter = model.filter();
    // A minimum rating of 0 or less does not count as a filter. The result decides both the filled
    // icon and whether Clear Filters is offered.
    return filter.minRating > 0 || filter.kind != PhotoFilter::Kind::all || filter.editedOnly;
}

QString MainToolbar::ratingTitle(int stars)
{
    // 0 gives "Any Rating", 3 gives three stars followed by "or more", and 5 gives five stars
    // alone, as nothing ranks above them. Larger values are cut to five stars.
    if (stars <= 0)
        return tr("Any Rating");
    // The stars and the blank are the same in every language.
    const QString row(std::min(stars, 5), QChar(0x2605));
    if (stars >= 5)
        return row;
    return row + QLatin1Char(' ') + tr("or more");
}

bool MainToolbar::isFavorite() const
{
    if (!model_.editingID())
        return false;
    // The photo may not be found for the ID; that counts as not a favourite.
    Photo* photo = model_.fetch(*model_.editingID(), context_);
    return photo && photo->isFavorite();
}

// Searches only the toolbar's own actions, not the menu entries. An embedded widget is found by
// the name of its action, such as "thumbnailSize", not by that of the widget. An unknown name
// gives null.
QAction* MainToolbar::item(const QString& name) const
{
    for (QAction* action : actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// Names the visible items in toolbar order, leaving out separators and the spacer. In the library
// set without an accessory these are thumbnailSize, sortFilter, import, export and inspector.
QStringList MainToolbar::shownItems() const
{
    QStringList names;
    for (QAction* action : actions())
        if (action->isVisible() && !action->isSeparator() && action != spacer_)
            names << action->objectName();
    return names;
}

// MARK: Following the model

void MainToolbar::updateSet()
{
    // The set is stored because setLibraryAccessory() needs it later to decide whether a new
    // accessory may show.
    set_ = chooseSet(model_);
    const bool editor = set_ == Set::editor;
    const bool looks = set_ == Set::looks;
    const bool device = set_ == Set::device;
    const bool library = set_ == Set::library;
    back_->setVisible(editor);
    for (QAction* action : {showOriginal_, crop_, favorite_})
        action->setVisible(editor);
    for (QAction* action : {sliderItem_, sortFilterItem_, importItem_})
        action->setVisible(library);
    // No member holds the separator, so it is looked up by the name given in the constructor.
    if (QAction* separator = item(QStringLiteral("librarySeparator")))
        separator->setVisible(library);
    // Without an accessory the holder would still take up room with its margin, so its item is
    // hidden.
    accessoryItem_->setVisible(library && accessory_);
    importLUTs_->setVisible(looks);
    learn_->setVisible(looks);
    // Export is hidden in the device and looks sets, while the inspector button is missing only
    // from the looks set.
    export_->setVisible(editor || library);
    inspector_->setVisible(editor || device || library);
}

void MainToolbar::updateEditor()
{
    // The old session's connections go first, so that a session no longer open cannot update the
    // buttons. Disconnecting one whose session has already been destroyed merely returns false.
    for (const QMetaObject::Connection& connection : sessionConnections_)
        disconnect(connection);
    sessionConnections_.clear();
    session_ = model_.session();
    if (session_) {
        sessionConnections_ << connect(session_, &EditSession::showOriginalChanged, this,
                                       &MainToolbar::updateEditorState);
        sessionConnections_ << connect(session_, &EditSession::isCroppingChanged, this,
                                       &MainToolbar::updateEditorState);
    }
    updateEditorState();
}

void MainToolbar::updateEditorState()
{
    // Without a session both editor toggles are shown as off.
    const bool original = session_ && session_->showOriginal();
    const QString symbol = original ? QStringLiteral("square.split.2x1.fill") : QStringLiteral("square.split.2x1");
    showOriginal_->setIcon(Symbols::icon(symbol));
    showOriginal_->setProperty("symbol", symbol);
    showOriginal_->setChecked(original);
    crop_->setChecked(session_ && session_->isCropping());
}

void MainToolbar::watchOpenPhoto()
{
    // Only the open photo is watched, so the connection to the previous one is dropped before the
    // next is fetched. With no editing ID there is nothing to watch and the heart is shown empty.
    disconnect(openPhotoFavorite_);
    openPhoto_ = model_.editingID() ? model_.fetch(*model_.editingID(), context_) : nullptr;
    // A favourite change made anywhere (this button, the menu, the Info page) moves the heart.
    if (openPhoto_)
        openPhotoFavorite_ = connect(openPhoto_, &Photo::isFavoriteChanged, this, &MainToolbar::updateFavorite);
    updateFavorite();
}

void MainToolbar::updateFavorite()
{
    const bool favorite = isFavorite();
    const QString symbol = favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart");
    favorite_->setIcon(Symbols::icon(symbol));
    favorite_->setProperty("symbol", symbol);
    favorite_->setChecked(favorite);
}

// An open photo is enough, even when the selection is empty. This sets only the enabled state;
// updateSet() decides whether the button is visible.
void MainToolbar::updateExport() { export_->setEnabled(model_.editingID().has_value() || !model_.selection().empty()); }

void MainToolbar::updateFilter()
{
    const bool active = filterActive(model_);
    const QString symbol = active ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                  : QStringLiteral("line.3.horizontal.decrease.circle");
    sortFilterButton_->setIcon(Symbols::icon(symbol));
    sortFilterButton_->setProperty("symbol", symbol);
    const PhotoFilter& filter = model_.filter();
    const QList<QAction*> ratings = ratingGroup_->actions();
    // The position equals the number of stars, so a minimum of 3 checks the fourth entry, the one
    // for three stars or more.
    for (int stars = 0; stars < ratings.size(); ++stars)
        ratings[stars]->setChecked(filter.minRating == stars);
    // A stored minimum outside 0...5 marks no choice.
    if (filter.minRating < 0 || filter.minRating > 5)
        if (QAction* checked = ratingGroup_->checkedAction())
            checked->setChecked(false);
    const QList<QAction*> kinds = kindGroup_->actions();
    // Position k in the group stands for allKinds[k], as buildSortFilterMenu() added them.
    for (std::size_t k = 0; k < PhotoFilter::allKinds.size(); ++k)
        kinds[int(k)]->setChecked(filter.kind == PhotoFilter::allKinds[k]);
    editedOnly_->setChecked(filter.editedOnly);
    // The separator goes together with Clear Filters, so the menu does not end in a stray line.
    clearSeparator_->setVisible(active);
    clearFilters_->setVisible(active);
}

void MainToolbar::updateSort()
{
    const QList<QAction*> sorts = sortGroup_->actions();
    for (std::size_t s = 0; s < PhotoSorts::all.size(); ++s)
        sorts[int(s)]->setChecked(model_.sort() == PhotoSorts::all[s]);
}

void MainToolbar::updateSlider()
{
    // setValue() emits valueChanged at once, and the flag stops the slider's handler from writing
    // the rounded value back. Without it a size of 150.6 would be shown as 151 and then stored as
    // 151, and a size outside the slider's range would be replaced by the nearest limit.
    updating_ = true;
    slider_->setValue(int(std::lround(model_.thumbnailSize())));
    updating_ = false;
}

// MARK: Actions

void MainToolbar::crop()
{
    // The same button starts a crop and, pressed again, keeps it.
    if (EditSession* session = model_.session()) {
        if (session->isCropping())
            session->commitCrop();
        else
            session->beginCrop();
    }
    // The click has already flipped the button's check mark, so it is set again from the session's
    // real state.
    updateEditorState();
}

void MainToolbar::exportPhotos() { AppCommands::exportSelection(model_, context_); }

// MARK: The page's accessory

void MainToolbar::setLibraryAccessory(QWidget* accessory)
{
    // Setting the same accessory again only refreshes its visibility, without taking it out of the
    // layout and putting it back.
    if (accessory_ == accessory) {
        accessoryItem_->setVisible(set_ == Set::library && accessory_);
        return;
    }
    // The old accessory's destruction must no longer hide the slot, which may by then hold another
    // widget.
    disconnect(accessoryGone_);
    if (QWidget* old = accessory_.data()) {
        // The old widget is handed back without a parent and is not deleted; its page still owns
        // it.
        accessoryLayout_->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
    }
    accessory_ = accessory;
    if (accessory) {
        // Adding it to the layout makes the holder its parent, which is why it has to be released
        // here and in the destructor. The show() undoes the explicit hide() of an accessory that
        // was taken out earlier and now returns.
        accessoryLayout_->addWidget(accessory);
        accessory->show();
        // Deleted by its page: the slot empties.
        accessoryGone_ = connect(accessory, &QObject::destroyed, this, [this] { accessoryItem_->setVisible(false); });
    }
    // An accessory set while another set is showing stays out of sight until updateSet() switches
    // to the library set.
    accessoryItem_->setVisible(set_ == Set::library && accessory_);
}

} // namespace kestrune
