#include "UI/Editor/FilmstripView.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/PhotoRef.hpp"
#include "Imaging/ThumbnailService.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "UI/Editor/FilmstripCell.hpp"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace kestrune {

// MARK: Model

FilmstripModel::FilmstripModel(AppModel& model, CatalogContext* context, QObject* parent)
    : QAbstractListModel(parent), model_(model), context_(context), marked_(model.editingID())
{
    connect(&model_, &AppModel::visibleIDsChanged, this, &FilmstripModel::listChanged);
    connect(&model_, &AppModel::editingIDChanged, this, &FilmstripModel::editingChanged);
}

int FilmstripModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(model_.visibleIDs().size());
}

const Uuid& FilmstripModel::id(int row) const { return model_.visibleIDs()[std::size_t(row)]; }

int FilmstripModel::row(const Uuid& id) const
{
    // A scan is cheaper than a map of a long list built anew for each strip.
    const std::vector<Uuid>& ids = model_.visibleIDs();
    const auto found = std::find(ids.begin(), ids.end(), id);
    return found == ids.end() ? -1 : int(found - ids.begin());
}

QVariant FilmstripModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Uuid& photo = id(index.row());
    switch (role) {
    case idRole: return QString::fromStdString(photo.toString());
    case currentRole: return model_.editingID() == photo;
    case Qt::AccessibleTextRole: {
        // Fetched when asked for: a photo that is gone has no name.
        Photo* record = model_.fetch(photo, context_);
        return record ? record->fileName() : QString();
    }
    default: return {};
    }
}

Qt::ItemFlags FilmstripModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void FilmstripModel::listChanged()
{
    beginResetModel();
    marked_ = model_.editingID();
    endResetModel();
}

void FilmstripModel::editingChanged()
{
    const std::optional<Uuid> previous = marked_;
    marked_ = model_.editingID();
    for (const std::optional<Uuid>& changed : {previous, marked_}) {
        if (!changed)
            continue;
        if (const int at = row(*changed); at >= 0)
            emit dataChanged(index(at), index(at), {currentRole});
    }
}

// MARK: View

namespace {

/// The picture scaled to fill a square of `side` pixels, cropped to it around its centre.
QImage fillSquare(const QImage& image, int side)
{
    if (image.isNull() || side <= 0)
        return {};
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}

/// The cells' squares of every strip of the run, by the thumbnail's key and the side: a strip
/// built for the next photo finds the squares of the last one instead of scaling them again.
/// Main thread only.
class Squares {
public:
    static constexpr std::size_t limit = 256;

    QImage square(const QString& source, const QImage& image, int side)
    {
        if (source.isEmpty())
            return fillSquare(image, side);
        const QString key = source + QLatin1Char('@') + QString::number(side);
        if (const auto found = squares_.find(key); found != squares_.end()) {
            order_.splice(order_.begin(), order_, found->second.second);
            return found->second.first;
        }
        QImage made = fillSquare(image, side);
        while (squares_.size() >= limit && !order_.empty()) {
            squares_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        squares_.emplace(key, std::pair{made, order_.begin()});
        return made;
    }

private:
    std::unordered_map<QString, std::pair<QImage, std::list<QString>::iterator>> squares_;
    std::list<QString> order_;
};

Squares& squares()
{
    static Squares shared;
    return shared;
}

} // namespace

FilmstripView::FilmstripView(AppModel& model, CatalogContext* context, QWidget* parent, ThumbnailService* thumbnails)
    : QListView(parent), app_(model), context_(context),
      thumbnails_(thumbnails ? thumbnails : &ThumbnailService::shared())
{
    setObjectName(QStringLiteral("filmstrip"));
    // Only Tab gives the strip the keyboard: a click on a cell leaves the keys with the editor.
    setFocusPolicy(Qt::TabFocus);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    // The list lays each cell `spacing` from its neighbours and from the row's start; the
    // margins make up the rest of the strip's padding.
    setSpacing(cellSpacing / 2);
    setViewportMargins(paddingX - cellSpacing / 2, paddingY - cellSpacing / 2, paddingX - cellSpacing / 2,
                       paddingY - cellSpacing / 2);
    // The strip's fill: the window colour one step towards the text, under the margins too.
    QPalette shades = palette();
    const QColor window = shades.color(QPalette::Window);
    const QColor ink = shades.color(QPalette::WindowText);
    const QColor fill =
        QColor::fromRgbF(window.redF() * 0.95f + ink.redF() * 0.05f, window.greenF() * 0.95f + ink.greenF() * 0.05f,
                         window.blueF() * 0.95f + ink.blueF() * 0.05f);
    shades.setColor(QPalette::Base, fill);
    shades.setColor(QPalette::Window, fill);
    setPalette(shades);
    setAutoFillBackground(true);

    model_ = new FilmstripModel(app_, context, this);
    setModel(model_);
    setItemDelegate(new FilmstripCell(this));

    animation_ = new QVariantAnimation(this);
    animation_->setDuration(scrollDurationMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { horizontalScrollBar()->setValue(value.toInt()); });

    // The strip starts on the photo open as it is made; a change that comes before its first
    // layout is animated from there once it has its size.
    centred_ = app_.editingID();
    markCurrent();
    connect(&app_, &AppModel::editingIDChanged, this, &FilmstripView::editingChanged);
    connect(&app_, &AppModel::visibleIDsChanged, this, &FilmstripView::listChanged);
    connect(&app_, &AppModel::thumbnailEpochChanged, viewport(), qOverload<>(&QWidget::update));
}

FilmstripView::~FilmstripView() = default;

QString FilmstripView::cellKey(const Uuid& id) const
{
    return QString::fromStdString(id.toString()) + QLatin1Char('-') + QString::number(app_.thumbnailEpoch());
}

bool FilmstripView::isScrolling() const { return animation_->state() == QAbstractAnimation::Running; }

int FilmstripView::scrollTarget() const
{
    return isScrolling() ? animation_->endValue().toInt() : horizontalScrollBar()->value();
}

// MARK: Keeping the open photo in view

bool FilmstripView::laidOut() const { return firstLayoutDone_ && isVisible(); }

void FilmstripView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    if (firstLayoutDone_)
        return;
    // Queued behind the layout requests of the page that shows the strip, so that the strip has
    // its size when it centres.
    QMetaObject::invokeMethod(this, &FilmstripView::applyFirstLayout, Qt::QueuedConnection);
}

void FilmstripView::applyFirstLayout()
{
    if (firstLayoutDone_ || !isVisible())
        return;
    firstLayoutDone_ = true;
    if (!centred_)
        centred_ = app_.editingID();
    centre(centred_, false);
    if (animateAfterLayout_) {
        animateAfterLayout_ = false;
        if (app_.editingID() && app_.editingID() != centred_)
            centre(app_.editingID(), true);
    }
}

void FilmstripView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    if (!laidOut())
        return;
    // A new width keeps the open photo in the middle; a scroll under way aims anew.
    centre(centred_, isScrolling());
}

void FilmstripView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // The cells all have the delegate's fixed size, so only a change that may reach the size
    // hint (or names no roles) needs the list's layout; QListView schedules it for every change,
    // a pass over all rows (some milliseconds for 100,000).
    if (!roles.isEmpty() && !roles.contains(Qt::SizeHintRole)) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

void FilmstripView::markCurrent()
{
    // The open photo's cell is the selected item for accessibility; the strip draws its own mark.
    const int row = app_.editingID() ? model_->row(*app_.editingID()) : -1;
    if (row < 0)
        selectionModel()->clear();
    else
        selectionModel()->select(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

void FilmstripView::editingChanged()
{
    markCurrent();
    const std::optional<Uuid> id = app_.editingID();
    if (!id)
        return; // closing the editor scrolls nothing
    if (!laidOut()) {
        if (!centred_)
            centred_ = id;
        else if (id != centred_)
            animateAfterLayout_ = true;
        return;
    }
    centre(id, true);
}

void FilmstripView::listChanged()
{
    markCurrent();
    animation_->stop();
    if (laidOut())
        centre(app_.editingID(), false);
}

void FilmstripView::centre(const std::optional<Uuid>& id, bool animated)
{
    if (!id)
        return;
    const int row = model_->row(*id);
    if (row < 0)
        return; // an open photo the grid does not list: no mark, no scroll
    centred_ = id;
    executeDelayedItemsLayout();
    QScrollBar* bar = horizontalScrollBar();
    const QRect cell = visualRect(model_->index(row));
    const int target =
        std::clamp(bar->value() + cell.center().x() - viewport()->width() / 2, bar->minimum(), bar->maximum());
    animation_->stop();
    if (!animated || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    animation_->setStartValue(bar->value());
    animation_->setEndValue(target);
    animation_->start();
}

// MARK: Clicks

void FilmstripView::mousePressEvent(QMouseEvent* event)
{
    // The strip keeps no selection of its own: a press only notes the cell.
    pressed_ = event->button() == Qt::LeftButton ? QPersistentModelIndex(indexAt(event->position().toPoint()))
                                                 : QPersistentModelIndex();
    event->accept();
}

void FilmstripView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void FilmstripView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void FilmstripView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex released = indexAt(event->position().toPoint());
    const bool click = pressed_.isValid() && released == QModelIndex(pressed_);
    pressed_ = QPersistentModelIndex();
    if (click)
        open(released);
}

void FilmstripView::wheelEvent(QWheelEvent* event)
{
    // A mouse wheel turns vertically; the strip scrolls sideways either way.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const int along = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                       : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) *
                                             (cellSide + cellSpacing) / 120;
    if (along == 0) {
        event->ignore();
        return;
    }
    animation_->stop();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - along);
    event->accept();
}

void FilmstripView::keyPressEvent(QKeyEvent* event)
{
    // The editor's keys work while the strip has the focus too.
    event->ignore();
}

void FilmstripView::open(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const Uuid id = model_->id(index.row());
    try {
        // A photo that can no longer be fetched ignores the click; the model does nothing for
        // the photo already open.
        if (Photo* photo = app_.fetch(id, context_))
            app_.openEditor(photo, context_);
    } catch (...) {
    }
}

// MARK: Pictures

void FilmstripView::touch(Picture& picture)
{
    if (picture.order != order_.begin())
        order_.splice(order_.begin(), order_, picture.order);
}

QImage FilmstripView::picture(int row, int side)
{
    if (row < 0 || row >= model_->rowCount())
        return {};
    const Uuid id = model_->id(row);
    while (pictures_.size() >= pictureLimit && !order_.empty() && order_.back() != id) {
        pictures_.erase(order_.back());
        order_.pop_back();
    }
    auto [found, added] = pictures_.try_emplace(id);
    Picture& picture = found->second;
    if (added) {
        order_.push_front(id);
        picture.order = order_.begin();
    } else {
        touch(picture);
    }
    const QString key = cellKey(id);
    if (picture.key != key) {
        // A new key (a new epoch) asks again; the picture of the old key stays until then.
        picture.key = key;
        Photo* record = nullptr;
        try {
            record = app_.fetch(id, context_);
        } catch (...) {
        }
        const std::optional<PhotoRef> reference = record ? ref(*record) : std::nullopt;
        if (reference) {
            const QString source = QString::fromStdString(reference->key());
            if (const ThumbnailImage hit = thumbnails_->cached(*reference)) {
                picture.image = ThumbnailService::qImage(hit);
                picture.source = source;
                picture.scaledSide = 0;
            } else {
                ++requests_;
                QPointer<FilmstripView> self(this);
                thumbnails_->thumbnail(*reference, this, [self, id, key, source](const ThumbnailImage& image) {
                    if (self)
                        self->arrived(id, key, source, image ? ThumbnailService::qImage(image) : QImage());
                });
            }
        }
    }
    if (picture.image.isNull())
        return {};
    if (picture.scaledSide != side) {
        picture.scaled = squares().square(picture.source, picture.image, side);
        picture.scaledSide = side;
    }
    return picture.scaled;
}

void FilmstripView::arrived(const Uuid& id, const QString& key, const QString& source, const QImage& image)
{
    const auto found = pictures_.find(id);
    // A result for a key the cell no longer has would put an older picture over a newer one.
    if (found == pictures_.end() || found->second.key != key)
        return;
    found->second.image = image;
    found->second.source = image.isNull() ? QString() : source;
    found->second.scaled = {};
    found->second.scaledSide = 0;
    if (const int row = model_->row(id); row >= 0)
        viewport()->update(visualRect(model_->index(row)));
}

void FilmstripView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    emit painted();
}

} // namespace kestrune
