#include "UI/Library/PhotoGridView.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/KeyGate.hpp"
#include "UI/Library/PhotoCell.hpp"
#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridQuery.hpp"
#include "UI/Library/PhotoGridThumbnails.hpp"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace kestrune {

namespace {

constexpr int spinnerIntervalMs = 100;
constexpr int spinnerPhases = 8;
constexpr int scrollAnimationMs = 150;

} // namespace

PhotoGridView::ScrollBar::Look PhotoGridView::ScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void PhotoGridView::ScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderValueChange && painted_ && *painted_ == look())
        return; // the bar on screen shows the new value already
    // Any other change, or a new look, repaints; until then nothing is known to be on screen.
    painted_.reset();
    QScrollBar::sliderChange(change);
}

void PhotoGridView::ScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    painted_ = look();
}

PhotoGridView::PhotoGridView(AppModel& model, CatalogContext& context, PhotoGridQuery& query, ThumbnailService& service,
                             QWidget* parent)
    : QListView(parent), app_(model), context_(&context), query_(query)
{
    setObjectName(QStringLiteral("photoGrid"));
    model_ = new PhotoGridModel(app_, query_, this);
    thumbnails_ = new PhotoGridThumbnails(app_, service, this);
    cell_ = new PhotoCell(app_, *thumbnails_, this);
    setModel(model_);
    setItemDelegate(cell_);

    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setMovement(QListView::Static);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBar(new ScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setMouseTracking(false);
    setDragEnabled(false); // drags are started here, with the payload of the click rules
    // The padding around the viewport shows the same background as the grid.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Base));
    setPalette(colours);
    setAutoFillBackground(true);
    // The viewport's background is filled by the paint event, around the tiles that cover theirs.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    spinner_.setInterval(spinnerIntervalMs);
    connect(&spinner_, &QTimer::timeout, this, &PhotoGridView::tickSpinner);
    scroll_.setDuration(scrollAnimationMs);
    scroll_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });

    connect(&query_, &PhotoGridQuery::shownChanged, this, &PhotoGridView::publish);
    painted_ = app_.selection();
    connect(&app_, &AppModel::selectionChanged, this, &PhotoGridView::selectionMoved);
    connect(&app_, &AppModel::thumbnailEpochChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&app_, &AppModel::thumbnailSizeChanged, this, &PhotoGridView::relayout);
    connect(&app_, &AppModel::anchorIDChanged, this, &PhotoGridView::scrollToAnchor);
    // A photo's own fields (rating, flag, edits) change what its tile shows: its tile is painted
    // again when on screen; the others are painted when they come into view.
    connect(&context, &CatalogContext::changed, this, &PhotoGridView::recordsChanged);
    connect(thumbnails_, &PhotoGridThumbnails::arrived, this, &PhotoGridView::repaintPhoto);
    publish();
}

PhotoGridView::~PhotoGridView() { delete confirmation_.data(); }

// MARK: Layout

double PhotoGridView::usableTileSize(double thumbnailSize)
{
    return std::isfinite(thumbnailSize) && thumbnailSize > 0 ? thumbnailSize : fallbackTileSize;
}

int PhotoGridView::columnCount(double width, double thumbnailSize)
{
    const double quotient = (width - 2 * padding + spacing) / (usableTileSize(thumbnailSize) + spacing);
    if (!(quotient >= 1))
        return 1;
    return static_cast<int>(std::min(quotient, 100000.0));
}

double PhotoGridView::tileSide(double width, int columns)
{
    columns = std::max(columns, 1);
    return std::max(1.0, (width - 2 * padding - spacing * (columns - 1)) / columns);
}

int PhotoGridView::gridWidth() const
{
    // The margins are the padding, inside the width offered.
    const QMargins margins = viewportMargins();
    return viewport()->width() + margins.left() + margins.right();
}

void PhotoGridView::relayout()
{
    const QMargins margins = viewportMargins();
    const int width = gridWidth();
    const int columns = columnCount(width, app_.thumbnailSize());
    const double tile = tileSide(width, columns);
    // Qt lays out whole pixels: each tile sits centred in a slot of its side plus the spacing,
    // and what is left of the width becomes the side margins, split evenly. The list view wraps
    // a row that would reach its last pixel, so the slots leave that one free.
    const int slot = std::max(1, static_cast<int>(std::floor(tile + spacing)));
    const int inner = static_cast<int>(padding - spacing / 2);
    const int sides = std::max(0, width - columns * slot - 1);
    const QMargins wanted(sides / 2, inner, sides - sides / 2, inner);
    tile_ = tile;
    slot_ = slot;
    cell_->setTileSize(tile, slot);
    if (gridSize() != QSize(slot, slot))
        setGridSize(QSize(slot, slot));
    if (wanted != margins)
        setViewportMargins(wanted);
    columns_ = columns;
}

void PhotoGridView::resizeEvent(QResizeEvent* event)
{
    relayout();
    QListView::resizeEvent(event);
}

void PhotoGridView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    relayout();
    setFocus(Qt::OtherFocusReason);
}

std::pair<int, int> PhotoGridView::visibleRows() const
{
    const int count = model_->rowCount();
    if (count == 0 || slot_ <= 0)
        return {-1, -1};
    const int top = verticalScrollBar()->value();
    const int firstLine = top / slot_;
    const int lastLine = (top + viewport()->height()) / slot_;
    const int first = std::min(count - 1, firstLine * columns_);
    const int last = std::min(count - 1, (lastLine + 1) * columns_ - 1);
    return {first, last};
}

void PhotoGridView::pruneThumbnails()
{
    const auto [first, last] = visibleRows();
    if (first < 0) {
        thumbnails_->keepRows(0, -1);
        return;
    }
    // Half a screen above and below stays (about a screen around the viewport in all), so that
    // scrolling back a little shows pictures at once; further back the service's memory answers.
    const int margin = ((last - first + 1) / 2 + columns_ - 1) / columns_ * columns_;
    thumbnails_->keepRows(first - margin, last + margin);
}

void PhotoGridView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    pruneThumbnails();
}

void PhotoGridView::paintEvent(QPaintEvent* event)
{
    // The viewport fills its own background (it is marked as painting every pixel): where a
    // tile writes every pixel of its square the fill is left out, since the tile's opaque plate
    // already holds the background colour there. At a pixel ratio of 2 the fill under the tiles
    // was a quarter of a frame.
    QWidget* port = viewport();
    const QBrush brush = port->palette().brush(port->backgroundRole());
    const QColor background =
        brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 ? brush.color() : QColor();
    {
        QPainter painter(port);
        QRegion fill = event->region();
        if (PhotoCell::paintsWholeTile(painter, tile_, background))
            fill -= tileInteriors(event->rect());
        for (const QRect& part : fill)
            painter.fillRect(part, brush);
    }
    cell_->setBackground(background);
    QListView::paintEvent(event);
    cell_->setBackground(QColor());
    // Only the tiles that painted a spinner are painted again while it turns.
    const std::set<int> rows = cell_->takeSpinnerRows();
    spinnerRows_.assign(rows.begin(), rows.end());
    if (spinnerRows_.empty())
        spinner_.stop();
    else if (!spinner_.isActive())
        spinner_.start();
}

QRegion PhotoGridView::tileInteriors(const QRect& area) const
{
    QRegion interiors;
    const auto [first, last] = visibleRows();
    for (int row = std::max(first, 0); row <= last; ++row) {
        const QRect slot = visualRect(model_->index(row));
        if (!slot.intersects(area) || !model_->photoAt(row))
            continue;
        // The whole points inside the tile centred in its slot (its plate reaches a point beyond).
        const QPointF centre = QRectF(slot).center();
        const double half = tile_ / 2;
        const QPoint topLeft(int(std::ceil(centre.x() - half)), int(std::ceil(centre.y() - half)));
        const QPoint bottomRight(int(std::floor(centre.x() + half)) - 1, int(std::floor(centre.y() + half)) - 1);
        interiors += QRect(topLeft, bottomRight);
    }
    return interiors;
}

void PhotoGridView::tickSpinner()
{
    spinnerPhase_ = (spinnerPhase_ + 1) % spinnerPhases;
    cell_->setSpinnerPhase(spinnerPhase_);
    for (const int row : spinnerRows_)
        viewport()->update(visualRect(model_->index(row)));
}

void PhotoGridView::repaintPhoto(const Uuid& id)
{
    const auto [first, last] = visibleRows();
    for (int row = std::max(first, 0); row <= last; ++row)
        if (Photo* photo = model_->photoAt(row); photo && photo->id() == id) {
            viewport()->update(visualRect(model_->index(row)));
            return;
        }
}

void PhotoGridView::recordsChanged()
{
    if (!context_)
        return;
    const CatalogContext::PhotoChanges& changes = context_->photoChanges();
    if (changes.everything) {
        viewport()->update();
        return;
    }
    if (changes.records.empty())
        return; // a save alone: no tile shows anything else
    const auto [first, last] = visibleRows();
    for (int row = std::max(first, 0); row <= last; ++row)
        if (Photo* photo = model_->photoAt(row); photo && changes.records.count(photo))
            viewport()->update(visualRect(model_->index(row)));
}

void PhotoGridView::selectionMoved()
{
    // Only the tiles on screen whose photo joined or left the selection are painted again.
    const AppModel::PhotoIDs& now = app_.selection();
    const auto [first, last] = visibleRows();
    for (int row = std::max(first, 0); row <= last; ++row)
        if (Photo* photo = model_->photoAt(row); photo && now.contains(photo->id()) != painted_.contains(photo->id()))
            viewport()->update(visualRect(model_->index(row)));
    painted_ = now; // shared, not copied
}

void PhotoGridView::scrollToAnchor()
{
    const std::optional<Uuid>& anchor = app_.anchorID();
    if (!anchor)
        return;
    const int row = model_->rowOf(*anchor);
    if (row < 0)
        return;
    // As little as needed, eased out.
    const QRect rect = visualRect(model_->index(row));
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    int target = bar->value();
    if (rect.top() < 0)
        target += rect.top();
    else if (rect.bottom() >= height)
        target += std::min(rect.top(), rect.bottom() + 1 - height);
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value())
        return;
    scroll_.stop();
    if (!isVisible()) {
        bar->setValue(target);
        return;
    }
    scroll_.setStartValue(bar->value());
    scroll_.setEndValue(target);
    scroll_.start();
}

// MARK: The shown order

std::vector<Uuid> PhotoGridView::shownIDs() const
{
    std::vector<Uuid> ids;
    ids.reserve(static_cast<std::size_t>(model_->photos().size()));
    for (const Photo* photo : model_->photos())
        ids.push_back(photo->id());
    return ids;
}

void PhotoGridView::publish()
{
    // The first rows of a result not read whole yet would cut the selection to them.
    if (query_.isPartial())
        return;
    const QList<Photo*>& rows = model_->photos();
    if (published_ && samePhotos(rows, publishedRows_))
        return;
    if (!published_) {
        published_ = shownIDs();
    } else {
        // Only the identifiers between the unchanged ends are read from their records.
        const auto oldSize = static_cast<std::size_t>(publishedRows_.size());
        const auto newSize = static_cast<std::size_t>(rows.size());
        std::size_t prefix = 0;
        while (prefix < oldSize && prefix < newSize && publishedRows_[qsizetype(prefix)] == rows[qsizetype(prefix)])
            ++prefix;
        std::size_t suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix &&
               publishedRows_[qsizetype(oldSize - 1 - suffix)] == rows[qsizetype(newSize - 1 - suffix)])
            ++suffix;
        std::vector<Uuid>& ids = *published_;
        const auto first = ids.begin() + static_cast<std::ptrdiff_t>(prefix);
        ids.erase(first, ids.end() - static_cast<std::ptrdiff_t>(suffix));
        std::vector<Uuid> entering;
        entering.reserve(newSize - prefix - suffix);
        for (std::size_t row = prefix; row < newSize - suffix; ++row)
            entering.push_back(rows[qsizetype(row)]->id());
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(prefix), entering.begin(), entering.end());
    }
    publishedRows_ = rows; // shared with the model's list
    app_.show(*published_);
    pruneThumbnails();
}

// MARK: Mouse

Photo* PhotoGridView::photoAt(const QPoint& globalPos) const
{
    const QPoint local = viewport()->mapFromGlobal(globalPos);
    if (!viewport()->rect().contains(local))
        return nullptr;
    const QModelIndex index = indexAt(local);
    return index.isValid() ? model_->photoAt(index.row()) : nullptr;
}

void PhotoGridView::click(Photo& photo, Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    const Uuid id = photo.id();
    if (modifiers & Qt::ControlModifier) {
        AppModel::PhotoIDs selection = app_.selection();
        if (!selection.erase(id))
            selection.insert(id);
        app_.setSelection(selection);
        app_.setAnchorID(id);
        return;
    }
    if ((modifiers & Qt::ShiftModifier) && app_.anchorID()) {
        const int anchor = model_->rowOf(*app_.anchorID());
        const int clicked = model_->rowOf(id);
        if (anchor >= 0 && clicked >= 0) {
            AppModel::PhotoIDs run;
            for (int row = std::min(anchor, clicked); row <= std::max(anchor, clicked); ++row)
                run.insert(model_->photoAt(row)->id());
            app_.setSelection(run);
            return;
        }
    }
    app_.setSelection({id});
    app_.setAnchorID(id);
}

void PhotoGridView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Photo* photo = photoAt(event->globalPosition().toPoint());
    pressed_ = nullptr;
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        if (photo)
            emit contextMenuRequested(photo, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (!photo) {
        // Empty space: nothing selected; the anchor stays.
        setFocus(Qt::MouseFocusReason);
        app_.setSelection({});
        return;
    }
    click(*photo, event->modifiers());
    pressed_ = photo;
    pressPos_ = event->globalPosition().toPoint();
}

void PhotoGridView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->globalPosition().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
        return;
    Photo* photo = pressed_.data();
    pressed_ = nullptr;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The text is made as the drag starts; the picture cannot change once the drag runs, so a
    // photo without a thumbnail in memory is dragged as its plate and spinner.
    data->setText(dragPayload(*photo));
    drag->setMimeData(data);
    const QPixmap picture = dragPicture(*photo);
    drag->setPixmap(picture);
    drag->setHotSpot(QPoint(int(PhotoCell::dragSize / 2), int(PhotoCell::dragSize / 2)));
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

void PhotoGridView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    pressed_ = nullptr;
}

void PhotoGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // The first click has already selected the photo by the click rules.
    if (Photo* photo = photoAt(event->globalPosition().toPoint()))
        app_.openEditor(photo, context_);
}

bool PhotoGridView::viewportEvent(QEvent* event)
{
    // The item view's own tooltips and hover handling have nothing to add here.
    if (event->type() == QEvent::ContextMenu)
        return true;
    return QListView::viewportEvent(event);
}

QString PhotoGridView::dragPayload(const Photo& photo) const
{
    const AppModel::PhotoIDs& selection = app_.selection();
    if (!selection.count(photo.id()))
        return QString::fromStdString(photo.id().toString());
    QStringList ids;
    for (const Uuid& id : selection)
        ids << QString::fromStdString(id.toString());
    return ids.join(QLatin1Char(','));
}

QPixmap PhotoGridView::dragPicture(Photo& photo) const
{
    const qreal ratio = devicePixelRatioF();
    const int side = static_cast<int>(std::ceil(PhotoCell::dragSize * ratio));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QImage image = thumbnails_->inMemory(photo, PhotoCell::pictureBox(PhotoCell::dragSize, ratio));
    PhotoCell::paintTile(painter, QRectF(0, 0, PhotoCell::dragSize, PhotoCell::dragSize), photo, false, image, 0,
                         palette());
    return pixmap;
}

// MARK: Keys

bool PhotoGridView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The same answer the press will get: what the grid handles never triggers a menu's
        // shortcut, and what it ignores reaches the menus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && handleKey(*key, false))
            key->accept();
        else
            key->ignore();
        return true;
    }
    return QListView::event(event);
}

void PhotoGridView::keyPressEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    if (handleKey(*event, true)) {
        event->accept();
        return;
    }
    // No menu took Select All: the grid selects every shown photo itself.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    event->ignore();
}

bool PhotoGridView::handleKey(const QKeyEvent& event, bool act)
{
    const bool extend = event.modifiers() & Qt::ShiftModifier;
    switch (event.key()) {
    case Qt::Key_Left:
        if (act)
            move(-1, extend);
        return true;
    case Qt::Key_Right:
        if (act)
            move(1, extend);
        return true;
    case Qt::Key_Up:
        if (act)
            move(-columns_, extend);
        return true;
    case Qt::Key_Down:
        if (act)
            move(columns_, extend);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (act)
            openTarget();
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (app_.selection().empty())
            return false;
        if (act) {
            if (query_.item().kind() == SidebarItem::Kind::trash)
                confirmDeletePermanently(std::vector<Uuid>(app_.selection().begin(), app_.selection().end()));
            else if (context_)
                app_.moveToTrash(*context_);
        }
        return true;
    default: break;
    }
    if (!keys::passesSingleKeyGate(event))
        return false;
    const keys::SingleKeyCommand command = keys::singleKeyCommand(event);
    using Kind = keys::SingleKeyCommand::Kind;
    if (command.kind != Kind::none) {
        if (act && context_) {
            switch (command.kind) {
            case Kind::rating: app_.setRating(command.rating, *context_); break;
            case Kind::pick: app_.setFlag(1, *context_); break;
            case Kind::reject: app_.setFlag(-1, *context_); break;
            case Kind::unflag: app_.setFlag(0, *context_); break;
            case Kind::favorite: app_.toggleFavorite(*context_); break;
            case Kind::none: break;
            }
        }
        return true;
    }
    if (event.text().toLower() == QLatin1String("e")) {
        if (act)
            openTarget();
        return true;
    }
    return false;
}

void PhotoGridView::move(int delta, bool extend)
{
    const int count = model_->rowCount();
    if (count == 0)
        return;
    const int anchor = app_.anchorID() ? model_->rowOf(*app_.anchorID()) : -1;
    const long long wanted = static_cast<long long>(anchor) + delta;
    const int target = static_cast<int>(std::clamp<long long>(wanted, 0, count - 1));
    const Uuid id = model_->photoAt(target)->id();
    if (extend) {
        AppModel::PhotoIDs selection = app_.selection();
        selection.insert(id);
        app_.setSelection(selection);
    } else {
        app_.setSelection({id});
    }
    app_.setAnchorID(id);
}

void PhotoGridView::openTarget()
{
    std::optional<Uuid> target = app_.anchorID();
    if (!target) {
        // No anchor: the first selected photo in grid order.
        const AppModel::PhotoIDs& selection = app_.selection();
        for (const Photo* photo : model_->photos())
            if (selection.count(photo->id())) {
                target = photo->id();
                break;
            }
    }
    if (!target)
        return;
    const int row = model_->rowOf(*target);
    if (row >= 0)
        app_.openEditor(model_->photoAt(row), context_);
}

void PhotoGridView::selectAll()
{
    // The identifiers last published are the rows' own, read from one array rather than from
    // every photo record; a result of only the first rows is read whole first.
    query_.complete();
    if (!published_)
        publish();
    app_.setSelection(AppModel::PhotoIDs(published_->begin(), published_->end()));
}

// MARK: Deleting for good

void PhotoGridView::confirmDeletePermanently(std::vector<Uuid> ids)
{
    if (ids.empty())
        return;
    if (QMessageBox* old = confirmation_.data()) {
        confirmation_ = nullptr;
        old->disconnect(this);
        old->close();
    }
    deleting_ = std::move(ids);
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(tr("Delete %1 photos permanently?").arg(deleting_.size()));
    box->setInformativeText(tr("The original files move to the Trash. This can’t be undone in Kestrune."));
    QPushButton* confirm = box->addButton(tr("Delete Permanently"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("deletePermanently"));
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        if (confirmation_ != box)
            return;
        confirmation_ = nullptr;
        // Dismissed in any way, nothing waits any more.
        const std::vector<Uuid> ids = std::move(deleting_);
        deleting_.clear();
        if (box->clickedButton() == confirm)
            deleteNow(ids);
    });
    box->open();
}

void PhotoGridView::deleteNow(const std::vector<Uuid>& ids)
{
    if (!context_)
        return;
    // Photos that left the query meanwhile are not deleted.
    const std::unordered_set<Uuid> wanted(ids.begin(), ids.end());
    QList<Photo*> photos;
    for (Photo* photo : query_.results())
        if (wanted.count(photo->id()))
            photos.push_back(photo);
    if (!photos.isEmpty())
        app_.deletePermanently(photos, *context_);
}

} // namespace kestrune
