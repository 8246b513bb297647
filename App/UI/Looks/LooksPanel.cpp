/*
 * Builds the widgets once, then sends model, session, store and search changes through refresh,
 * which sorts the looks into groups and gives all grids one shared context. While the panel is
 * visible and the base key differs from the one last started, refresh also starts a refreshBase
 * coroutine, whose result passes through setBase and so through refresh again, bringing the new
 * picture to the cells. The counter baseRun_ numbers these runs: a restart, hiding and destruction
 * raise it, and a run that wakes to a different number drops its result.
 */
#include "UI/Looks/LooksPanel.hpp"

#include "AppModel/AppModel.hpp"
#include "Ardenhue/StockLook.hpp"
#include "Imaging/EditSession.hpp"
#include "Imaging/PhotoRef.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "LUT/StockLookNames.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Photo.hpp"
#include "Platform/Background.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Looks/LookActions.hpp"
#include "UI/Looks/LookCell.hpp"
#include "UI/Looks/LookGridView.hpp"

#include <QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

// Size asked for when the base is read from a selected photo's file, with no session open.
constexpr int thumbnailPixels = 300;

bool isMine(const LookAsset& look)
{
    return look.kind == LookAsset::Kind::imported || look.kind == LookAsset::Kind::custom;
}

// Spaces and tabs trimmed from both ends; line breaks stay.
QString trimmedSearch(const QString& text)
{
    return textmatch::trimmedSpacesAndTabs(text);
}

} // namespace

LooksPanel::LooksPanel(AppModel& model, CatalogContext* context, QWidget* parent)
    : QWidget(parent), model_(model), context_(context), hasContext_(context != nullptr)
{
    actions_ = new LookActions(model_, this);
    // Has to come before the connections and the first refresh, which use search_, hint_ and
    // groups_.
    build();

    // The new session is watched before the refresh, so its own signals are already connected when
    // the cells are rebuilt.
    connect(&model_, &AppModel::sessionChanged, this, [this] {
        watchSession();
        refresh();
    });
    for (auto signal : {&AppModel::selectionChanged, &AppModel::visibleIDsChanged, &AppModel::thumbnailEpochChanged})
        connect(&model_, signal, this, &LooksPanel::refresh);
    connect(&model_.looks(), &LookStore::assetsChanged, this, &LooksPanel::refresh);
    connect(&model_.looks(), &LookStore::revisionChanged, this, &LooksPanel::refresh);
    connect(search_, &QLineEdit::textChanged, this, &LooksPanel::refresh);
    // A session may be open already when the panel is made, and no sessionChanged would announce
    // it.
    watchSession();
    refresh();
}

// Makes a base in progress stale. Once the panel is gone, the coroutine's QPointer stops it before
// it reads this counter.
LooksPanel::~LooksPanel() { ++baseRun_; }

// When a context was given and has since been deleted, this returns null instead of turning to the
// model's main context. The cleared QPointer alone could not tell that case from no context given,
// hence hasContext_. Callers test the result for null.
CatalogContext* LooksPanel::context() const { return hasContext_ ? context_.data() : model_.mainContext(); }

void LooksPanel::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(14, 10, 14, 10);
    header->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(tr("Search Looks"));
    search_->setAccessibleName(tr("Search Looks"));
    search_->setClearButtonEnabled(true);
    header->addWidget(search_, 1);
    addButton_ = new QToolButton(this);
    addButton_->setIcon(Symbols::icon(QStringLiteral("plus")));
    addButton_->setToolTip(tr("Add Looks"));
    addButton_->setAccessibleName(tr("Add Looks"));
    addButton_->setAutoRaise(true);
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    addMenu_ = new QMenu(addButton_);
    addButton_->setMenu(addMenu_);
    connect(addMenu_, &QMenu::aboutToShow, this, &LooksPanel::updateAddMenu);
    header->addWidget(addButton_);
    root->addLayout(header);

    hint_ = new QLabel(tr("Select photos to apply a look to all of them."), this);
    applyTextStyle(hint_, TextStyle::callout, LabelColor::secondary);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(14, 0, 14, 8);
    root->addWidget(hint_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    root->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);

    // The order is a contract with refresh, which fills the groups by index: 0 is "None", 1
    // Favorites, 2 Learned, 3 My Looks, and the built-in categories follow from 4 in the order of
    // allStockLookCategories.
    std::vector<QString> titles = {QString(), tr("Favorites"), tr("Learned"), tr("My Looks")};
    for (auto category : ardenhue::allStockLookCategories)
        titles.push_back(StockLookNames::category(QString::fromUtf8(
            ardenhue::rawValue(category).data(), static_cast<qsizetype>(ardenhue::rawValue(category).size()))));
    for (const QString& title : titles) {
        GroupWidgets group;
        group.box = new QWidget(content);
        auto* layout = new QVBoxLayout(group.box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        group.title = new QLabel(title, group.box);
        QFont font = textFont(TextStyle::subheadline);
        font.setWeight(QFont::DemiBold);
        group.title->setFont(font);
        QPalette palette = group.title->palette();
        palette.setColor(QPalette::WindowText, labelColor(LabelColor::secondary, palette));
        group.title->setPalette(palette);
        // The "None" group has an empty title, and hiding its label saves the empty line above the
        // cell.
        group.title->setVisible(!title.isEmpty());
        layout->addWidget(group.title);
        group.grid = new LookGridView(group.box);
        layout->addWidget(group.grid);
        connect(group.grid, &LookGridView::chosen, this, &LooksPanel::choose);
        connect(group.grid, &LookGridView::menuRequested, this, &LooksPanel::showMenu);
        column->addWidget(group.box);
        groups_.push_back(group);
    }
    column->addStretch(1);
    scroll_->setWidget(content);
    root->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &LooksPanel::dropHiddenRequests);
}

void LooksPanel::watchSession()
{
    // Drops the connections to the previous session, so it can no longer trigger a refresh and
    // watching the same session twice does not double them.
    for (const auto& connection : sessionConnections_)
        disconnect(connection);
    sessionConnections_.clear();
    watched_ = model_.session();
    if (!watched_)
        return;
    for (auto signal :
         {&EditSession::recipeChanged, &EditSession::renderGenerationChanged, &EditSession::sourceChanged})
        sessionConnections_.push_back(connect(watched_.data(), signal, this, &LooksPanel::refresh));
}

EditRecipe LooksPanel::currentRecipe() const
{
    if (const EditSession* session = model_.session())
        return session->recipe();
    if (CatalogContext* ctx = context()) {
        const QList<Photo*> photos = model_.selectedPhotos(ctx);
        if (!photos.isEmpty() && photos.front())
            return photos.front()->recipe();
    }
    return EditRecipe();
}

bool LooksPanel::isRAW() const
{
    // Picks the photo in the same order as currentRecipe, so the recipe and the RAW flag that
    // refresh combines belong to the same photo.
    if (const EditSession* session = model_.session())
        return session->isRAW();
    if (CatalogContext* ctx = context()) {
        const QList<Photo*> photos = model_.selectedPhotos(ctx);
        if (!photos.isEmpty() && photos.front())
            return photos.front()->isRAW();
    }
    return false;
}

// Names only what should cause a new base. A render generation going from 0 to 1 turns "false"
// into "true" and changes the key, while going from 1 to 2 does not. Exposure, temperature, tint,
// lens correction and geometry change it too; an edit to another recipe field leaves it alone, and
// the cells then keep their base and only get a new recipe.
std::string LooksPanel::baseKey() const
{
    if (const EditSession* session = model_.session()) {
        const EditRecipe& recipe = session->recipe();
        std::string geometry;
        // A geometry that cannot be written as text leaves its part empty, so the exception does
        // not reach refresh, which runs from signals.
        try {
            geometry = recipe.geometry.toJson().dump();
        } catch (...) {
            geometry.clear();
        }
        return session->photoID().toString() + "-" + (session->renderGeneration() >= 1 ? "true" : "false") + "-" +
               LookPreview::decimalText(recipe.exposure) + "-" + LookPreview::decimalText(recipe.temperature) + "-" +
               LookPreview::decimalText(recipe.tint) + "-" + (recipe.rawLensCorrection ? "true" : "false") + "-" +
               geometry;
    }
    // The photo the base is made from: the first selected photo in grid order.
    if (CatalogContext* ctx = context()) {
        const QList<Photo*> photos = model_.selectedPhotos(ctx);
        if (!photos.isEmpty() && photos.front())
            return photos.front()->id().toString();
    }
    return "none";
}

const LookPreview::Base& LooksPanel::base() const { return base_ ? *base_ : LookPreview::sample(); }

std::vector<LookAsset> LooksPanel::filter(const std::vector<LookAsset>& looks) const
{
    const QString needle = trimmedSearch(search_->text());
    if (needle.isEmpty())
        return looks;
    std::vector<LookAsset> kept;
    for (const LookAsset& look : looks)
        if (textmatch::contains(lookDisplayName(look), needle))
            kept.push_back(look);
    return kept;
}

std::vector<LooksPanel::Group> LooksPanel::groups() const
{
    std::vector<Group> shown;
    // isHidden reads the box's own flag, which refresh sets. isVisible would be false for every
    // group while the panel itself is off screen.
    for (const GroupWidgets& group : groups_)
        if (!group.box->isHidden())
            shown.push_back({group.title->text(), group.grid->gridModel().items()});
    return shown;
}

std::vector<LookGridView*> LooksPanel::grids() const
{
    std::vector<LookGridView*> shown;
    for (const GroupWidgets& group : groups_)
        if (!group.box->isHidden())
            shown.push_back(group.grid);
    return shown;
}

bool LooksPanel::isHintShown() const { return !hint_->isHidden(); }

// Reads everything anew from the current state, so any signal can call it in any order. It can run
// inside itself once, by way of restartBase and setBase.
void LooksPanel::refresh()
{
    const EditRecipe recipe = currentRecipe();
    const bool raw = isRAW();
    hint_->setVisible(!model_.session() && model_.selection().empty());

    LookStore& looks = model_.looks();
    const std::vector<LookAsset> all = filter(looks.assets());
    std::vector<std::vector<LookGridModel::Item>> items(groups_.size());
    // The empty item is the "None" cell. It is added whatever the search says, so the first group
    // stays on screen.
    items[0].push_back(std::nullopt);
    // A favorite normally appears twice, here and in the group of its kind. During a search this
    // group stays empty and is hidden, so a match is listed in its own group only.
    if (search_->text().isEmpty())
        for (const LookAsset& look : looks.favorites())
            items[1].push_back(look);
    for (const LookAsset& look : all) {
        if (look.kind == LookAsset::Kind::learned)
            items[2].push_back(look);
        else if (isMine(look))
            items[3].push_back(look);
        else if (look.category)
            for (std::size_t i = 0; i < ardenhue::allStockLookCategories.size(); ++i)
                if (*look.category == ardenhue::rawValue(ardenhue::allStockLookCategories[i]))
                    items[4 + i].push_back(look);
    }

    // Carries the base there is now. If a new one is started below, the cells go on with this
    // picture until setBase refreshes them.
    LookGridModel::Context shared{base(), recipe, raw, looks.revision()};
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        GroupWidgets& group = groups_[i];
        group.grid->gridModel().setItems(std::move(items[i]));
        group.grid->gridModel().setContext(shared);
        group.box->setHidden(group.grid->gridModel().rowCount() == 0);
    }

    // A hidden panel makes no base; showEvent does this check again when the panel comes back.
    if (isVisible() && (!baseStarted_ || startedKey_ != baseKey()))
        restartBase();
}

void LooksPanel::restartBase()
{
    // Key and flag must be set before the run starts. With no photo, refreshBase reaches setBase
    // without waiting, setBase calls refresh, and refresh would find the key still different and
    // start runs without end.
    startedKey_ = baseKey();
    baseStarted_ = true;
    refreshBase(++baseRun_);
}

QCoro::Task<> LooksPanel::refreshBase(std::uint64_t run)
{
    // Runs unawaited: nothing may leave this body, and after each wait the panel and the run are
    // checked before anything is written.
    QPointer<LooksPanel> self(this);
    try {
        if (EditSession* session = model_.session()) {
            QCoro::Task<std::optional<LookPreview::Base>> making = LookPreview::base(*session);
            std::optional<LookPreview::Base> made = co_await std::move(making);
            // self is tested first because baseRun_ is a member and can only be read while the
            // panel exists.
            if (!self || run != baseRun_)
                co_return;
            // No result keeps the base the cells have. The photo path below differs: a thumbnail
            // that cannot be read clears the base, and base() then gives the sample picture.
            if (made)
                setBase(std::move(made));
            co_return;
        }
        // The photo is copied into a PhotoRef before the wait, so the code after it needs no
        // catalog object that may have gone meanwhile.
        std::optional<PhotoRef> photo;
        if (CatalogContext* ctx = context()) {
            const QList<Photo*> photos = model_.selectedPhotos(ctx);
            if (!photos.isEmpty() && photos.front())
                photo = ref(*photos.front());
        }
        if (!photo) {
            setBase(LookPreview::sample());
            co_return;
        }
        QFuture<ThumbnailImage> reading =
            runInBackground([file = photo->url] { return ThumbnailService::fastThumbnail(file, thumbnailPixels); });
        const ThumbnailImage image = co_await std::move(reading);
        if (!self || run != baseRun_)
            co_return;
        if (image)
            setBase(LookPreview::base(*image, LookPreview::sessionMaxPixel, "thumb-" + photo->id.toString()));
        else
            setBase(std::nullopt);
    } catch (...) {
        // A base that cannot be made leaves the cells on the picture they have.
    }
}

void LooksPanel::setBase(std::optional<LookPreview::Base> base)
{
    // Stored before the refresh, which copies base() into the grids' context; baseChanged follows
    // once the cells have it.
    base_ = std::move(base);
    refresh();
    emit baseChanged();
}

void LooksPanel::choose(const std::optional<LookAsset>& look)
{
    if (CatalogContext* ctx = context())
        model_.applyLook(look, *ctx);
}

void LooksPanel::saveCurrentEdit()
{
    EditSession* session = model_.session();
    if (!session)
        return;
    // A copy is changed, so the open session keeps its exposure, white balance and geometry.
    EditRecipe recipe = session->recipe();
    recipe.temperature = 0;
    recipe.tint = 0;
    recipe.exposure = 0;
    recipe.geometry = Geometry();
    LookStore& looks = model_.looks();
    const ardenhue::CubeLUT cube = LookBaker::shared().compositeCube(recipe, session->isRAW(), LookStore::bakeSize);
    std::string hash;
    // The cube is written first because the look refers to it by hash. If the write fails, the
    // error goes to onError when one is set, and no look is added.
    try {
        hash = looks.write(cube);
    } catch (const std::exception& error) {
        if (looks.onError)
            looks.onError(error);
        return;
    }
    LookAsset look;
    look.id = Uuid::random().toString();
    look.name = tr("%1 Look").arg(session->fileName()).toStdString();
    look.kind = LookAsset::Kind::custom;
    look.cubeHash = hash;
    look.favorite = false;
    look.createdAt = LookAsset::now();
    looks.addExisting(look);
}

void LooksPanel::updateAddMenu()
{
    // Rebuilt on each opening because the last entry depends on the session. Clearing also deletes
    // the old actions, which the menu owns.
    addMenu_->clear();
    QPointer<AppModel> model(&model_);
    addMenu_->addAction(tr("Learn from a Photo…"), this, [model] {
        if (model)
            model->setShowLearnSheet(true);
    });
    addMenu_->addAction(tr("Import LUT Files…"), this, [model] {
        if (model)
            model->chooseLUTs();
    });
    // Offered only when there is an edit to save: a session is open and its recipe differs from
    // the identity recipe.
    if (const EditSession* session = model_.session(); session && !(session->recipe() == EditRecipe::identity()))
        addMenu_->addAction(tr("Save Current Edit as Look…"), this, &LooksPanel::saveCurrentEdit);
}

void LooksPanel::showMenu(const LookGridModel::Item& item, const QPoint& globalPos)
{
    // The "None" cell has no look to act on, so it gets no menu.
    if (!item)
        return;
    QMenu menu(this);
    actions_->fill(menu, *item);
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(globalPos);
}

// Runs on every scroll step and lets each shown grid drop the waiting requests of cells outside
// the scroll area. Cell rectangles are relative to their grid, so they are shifted first: for a
// grid starting 500 pixels above a 400 pixel high viewport, the offset is -500. A cell at 520 then
// lands at 20 and is kept, while a cell at 300 with height 100 ends above the top and its request
// is dropped.
void LooksPanel::dropHiddenRequests()
{
    const QRect shown = scroll_->viewport()->rect();
    for (const GroupWidgets& group : groups_) {
        if (group.box->isHidden())
            continue;
        LookGridView* grid = group.grid;
        const QPoint offset = grid->viewport()->mapTo(scroll_->viewport(), QPoint(0, 0));
        grid->gridModel().dropPendingExcept([&](int row) {
            const QRect cell = grid->visualRect(grid->gridModel().index(row)).translated(offset);
            return cell.intersects(shown);
        });
    }
}

void LooksPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches up on what refresh left out while hidden: no base started since the last hiding, or
    // another photo or edit in the meantime.
    if (!baseStarted_ || startedKey_ != baseKey())
        restartBase();
}

void LooksPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Leaving the screen cancels the base in progress; coming back starts it again.
    ++baseRun_;
    // Makes the next showEvent start a run even when the key has not changed, since the run in
    // progress was just made stale.
    baseStarted_ = false;
}

} // namespace kestrune
