/*
 * Builds the window's columns and overlays, then keeps them in step with the model through signals
 * wired in the constructor. Work that touches the router, undo group and recovery waits for
 * appear(), which runs at each show the program itself causes. Opened and dropped files take one
 * path: split by extension into a Routing, then startImports() hands looks and photos to the
 * model. Column widths live in the splitter, with the last nonzero sidebar and inspector widths
 * noted before hiding so that showing them again restores them. Title and subtitle are computed by
 * static functions from the model alone or with the catalog context.
 */
#include "UI/Main/MainView.hpp"

#include "Imaging/EditSession.hpp"
#include "Library/AppInfo.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/PhotoTypes.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "UI/Main/ContentArea.hpp"
#include "UI/Main/DropCatcher.hpp"
#include "UI/Main/ImportProgressBar.hpp"
#include "UI/Main/MainToolbar.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"

#include <QCoroTask>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QUndoGroup>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dropHighlight"));
    // The highlight covers the whole view, so without this attribute it would take the clicks
    // meant for the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropHighlight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Stroked along the inside of the frame: the pen's middle lies half a line inside it.
    const double half = lineWidth / 2;
    // With an inset of 6 and a line of 3, the path runs 7.5 inside the widget and the stroke
    // covers 6 to 9. The corner radius shrinks by the same 1.5, to 8.5, so that the outer edge of
    // the stroke has the full radius of 10.
    const QRectF frame = QRectF(rect()).adjusted(inset + half, inset + half, -inset - half, -inset - half);
    painter.setPen(QPen(palette().color(QPalette::Highlight), lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, radius - half, radius - half);
}

MainView::MainView(AppModel& model, CatalogContext* context, QUndoGroup* undoGroup, OpenRouter& router, QWidget* parent)
    : QWidget(parent), model_(model), context_(context), undoGroup_(undoGroup), router_(router)
{
    setObjectName(QStringLiteral("mainView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Made without a parent; adding it to the layout gives it to this view, which then deletes it.
    toolbar_ = new MainToolbar(model_, context);
    layout->addWidget(toolbar_);

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("mainSplitter"));
    splitter_->setChildrenCollapsible(true);
    sidebar_ = new SidebarView(model_, context);
    sidebar_->setMinimumWidth(sidebarMinimum);
    sidebar_->setMaximumWidth(sidebarMaximum);
    content_ = new ContentArea(model_, context);
    content_->setMinimumWidth(200);
    // The grid's search field (and Delete All) sits in the toolbar's library set.
    connect(content_, &ContentArea::pageChanged, this,
            [this] { toolbar_->setLibraryAccessory(content_->toolbarAccessory()); });
    // The connection above covers later page changes only; the page already showing needs its
    // accessory set here.
    toolbar_->setLibraryAccessory(content_->toolbarAccessory());
    inspector_ = content_->buildInspector();
    inspector_->setMinimumWidth(inspectorMinimum);
    inspector_->setMaximumWidth(inspectorMaximum);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(content_);
    splitter_->addWidget(inspector_);
    // The content column cannot be dragged to nothing, while the two side columns can. Their width
    // of 0 is a state of its own that splitterMoved(), showInspector() and sidebarShown() have to
    // tell from hidden.
    splitter_->setCollapsible(1, false);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    // The content starts with 1400 - 224 - 330 = 846. The splitter scales the three numbers to its
    // real width, and the stretch factors above then give later window growth to the content.
    splitter_->setSizes({sidebarStart, 1400 - sidebarStart - inspectorStart, inspectorStart});
    layout->addWidget(splitter_, 1);
    inspector_->setVisible(model_.showInspector());

    // The bar and the highlight are children of the view but not in its layout, so placeOverlays()
    // has to position them.
    progressBar_ = new ImportProgressBar(model_, this);
    highlight_ = new DropHighlight(this);
    highlight_->hide();
    connect(progressBar_, &ImportProgressBar::visibilityChanged, this, &MainView::placeOverlays);

    // The window-wide drop target: files dropped anywhere on the view, the highlight while an
    // accepted drag is over it, and the reception of image data.
    dropCatcher_ = new DropCatcher(this);
    connect(dropCatcher_, &DropCatcher::targetedChanged, this, &MainView::setDropTargeted);
    connect(dropCatcher_, &DropCatcher::dropped, this, [this](const Files& files, bool promised, int notReceived) {
        try {
            // An exception must not leave a slot and travel through Qt's event delivery, so it
            // ends here.
            dropFiles(files, promised, notReceived);
        } catch (...) {
        }
    });
    connect(dropCatcher_, &DropCatcher::receiving, this, &MainView::receive);

    connect(splitter_, &QSplitter::splitterMoved, this, &MainView::splitterMoved);
    connect(&model_, &AppModel::showInspectorChanged, this, &MainView::showInspector);
    // Connected before updateTitle() is connected to the same signal. Slots run in connection
    // order, so the title is computed after the selection has been cleared and the editor asked to
    // close.
    connect(&model_, &AppModel::sidebarChanged, this, &MainView::sidebarItemChanged);
    for (auto signal : {&AppModel::sessionChanged, &AppModel::sidebarChanged, &AppModel::visibleIDsChanged,
                        &AppModel::selectionChanged, &AppModel::editingIDChanged})
        connect(&model_, signal, this, &MainView::updateTitle);
    if (context)
        connect(context, &CatalogContext::changed, this, &MainView::updateTitle);
    // A run or recovery that added photos names the Last Import; queued, so that the row is built
    // once the coordinator has stored the batch.
    connect(&model_.importer(), &ImportCoordinator::lastBatchChanged, &sidebar_->sidebarModel(), &SidebarModel::refresh,
            Qt::QueuedConnection);
    updateTitle();
}

// The saveEdits hook may stay in the router: it captures guarded pointers to the model and the
// context, not this view.
MainView::~MainView()
{
    // The router outlives the view: what it holds of the view goes with it.
    if (router_.handler)
        router_.handler = nullptr;
}

// MARK: Title and subtitle

QString MainView::title(const AppModel& model, CatalogContext* context)
{
    if (EditSession* session = model.session())
        return session->fileName();
    if (!model.sidebar())
        return AppInfo::displayName();
    const SidebarItem& item = *model.sidebar();
    // A missing album and a failed read both fall through to the item's own title.
    if (item.kind() == SidebarItem::Kind::album && context) {
        try {
            if (Album* album = context->album(item.albumID()))
                return album->name();
        } catch (...) {
        }
    }
    // A device's name comes with the device centre; without one no device matches.
    return item.title();
}

QString MainView::subtitle(const AppModel& model)
{
    const std::vector<Uuid>& visible = model.visibleIDs();
    if (model.session() && model.editingID()) {
        // The position counts from 1: a photo at index 4 of 20 visible ones gives "5 of 20". A
        // photo the list does not hold, for instance one filtered out, falls through to the texts
        // below.
        const auto found = std::find(visible.begin(), visible.end(), *model.editingID());
        if (found != visible.end())
            return tr("%1 of %2").arg(qint64(found - visible.begin()) + 1).arg(qint64(visible.size()));
    }
    if (model.sidebar()) {
        switch (model.sidebar()->kind()) {
        case SidebarItem::Kind::device:
        case SidebarItem::Kind::folder:
        case SidebarItem::Kind::photosLibrary:
        case SidebarItem::Kind::looks: return {};
        default: break;
        }
    }
    const qint64 count = qint64(visible.size());
    const qint64 selected = qint64(model.selection().size());
    // A single selected photo does not change the text; from two on it reads, say, "3 of 12
    // selected".
    if (selected >= 2)
        return tr("%1 of %2 selected").arg(selected).arg(count);
    if (count == 1)
        return tr("1 photo");
    return tr("%1 photos").arg(count);
}

QString MainView::windowTitle(const QString& title, const QString& subtitle)
{
    return subtitle.isEmpty() ? title : title + QStringLiteral(" — ") + subtitle;
}

void MainView::updateTitle()
{
    // Without a parent, window() returns the view itself and there is no frame to name. appear()
    // calls this again once the view is shown.
    QWidget* frame = window();
    if (frame == this)
        return;
    frame->setWindowTitle(windowTitle(title(model_, context_), subtitle(model_)));
}

// MARK: Opened and dropped files

namespace {

bool isLook(const std::filesystem::path& file)
{
    // extension() includes the dot, and lower case makes "Warm.CUBE" a look. A file named just
    // ".cube" has no extension by the standard's rules and counts as a photo.
    return QString::fromStdString(file.extension().string()).toLower() == QLatin1String(".cube");
}

MainView::Routing split(const MainView::Files& files)
{
    // Each file lands in one of the two lists in its given order; the two flags stay false for the
    // callers to set.
    MainView::Routing routing;
    for (const auto& file : files)
        (isLook(file) ? routing.looks : routing.photos).push_back(file);
    return routing;
}

} // namespace

MainView::Routing MainView::routeOpened(const Files& files)
{
    Routing routing = split(files);
    routing.importPhotos = !routing.photos.empty();
    // Looks do not count here: one photo opened together with three ".cube" files still goes to
    // the editor. An unsupported file is not opened but still goes to the import.
    routing.open = routing.photos.size() == 1 && PhotoTypes::isSupported(routing.photos.front());
    return routing;
}

MainView::Routing MainView::routeDropped(const Files& files, int notReceived)
{
    Routing routing = split(files);
    if (routing.photos.size() == 1)
        routing.open = PhotoTypes::isSupported(routing.photos.front());
    // With no photo and two lost items this is true with an empty photo list. A lost item does not
    // stop the one photo that did arrive from being opened.
    routing.importPhotos = !routing.photos.empty() || notReceived >= 1;
    if (!routing.importPhotos)
        routing.open = false;
    return routing;
}

void MainView::openFiles(const Files& files) { startImports(routeOpened(files), nullptr, false, 0); }

void MainView::dropFiles(const Files& files, bool promised, int notReceived)
{
    // The album is the one shown at the moment of the drop, whatever the imports do later.
    Album* album = context_ ? model_.currentAlbum(*context_) : nullptr;
    startImports(routeDropped(files, notReceived), album, promised, notReceived);
}

void MainView::receive(const std::optional<AppModel::Receiving>& progress) { model_.setReceiving(progress); }

// MARK: The model's import actions and the recovery

namespace {

// The pointers are taken by value because the coroutine outlives the call that starts it; a
// reference parameter could dangle after the first suspension. Both must be non-null on entry.
QCoro::Task<> recover(QPointer<AppModel> model, QPointer<CatalogContext> context)
{
    try {
        // The model may be destroyed during this wait, so it is tested again before use.
        const int added = co_await model->importer().recoverInterrupted(*context);
        // Every thumbnail is asked for again when photos came back.
        if (added > 0 && model)
            model->setThumbnailEpoch(model->thumbnailEpoch() + 1);
    } catch (...) {
        // Recovery never fails as a whole; nothing is left to tell.
    }
}

} // namespace

void MainView::startImports(const Routing& routing, Album* album, bool temporary, int notReceived)
{
    // Emitted before any import starts, and also when there is nothing to import or no context.
    emit filesRouted(routing, album, temporary, notReceived);
    // Both start tasks and return at once: looks and photos of one request import side by side.
    if (!routing.looks.empty())
        model_.importLooks(routing.looks);
    // Photos need a catalog context and are dropped without one; looks do not depend on it.
    if (routing.importPhotos && context_)
        model_.importFiles(routing.photos, *context_, album, temporary, notReceived, routing.open);
}

void MainView::startRecovery()
{
    if (context_)
        recover(&model_, context_);
}

// MARK: Saving

bool MainView::saveEdits(AppModel* model, CatalogContext* context)
{
    if (!model)
        return true;
    // The session is saved first, so that changes this leaves in the context are seen by the test
    // below. If it fails, the context is not saved at all.
    if (EditSession* session = model->session(); session && !session->saveNow())
        return false;
    if (context && context->hasChanges())
        return model->save(*context);
    return true;
}

// MARK: Appearing

void MainView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window,
    // and do not repeat the appear steps.
    if (!event->spontaneous())
        appear();
}

// May run more than once, so each step has to bear repeating; the router's hooks are simply set
// anew and recovery is started again.
void MainView::appear()
{
    ++appearances_;
    updateTitle();
    QPointer<MainView> self(this);
    router_.installHandler([self](const Files& files) {
        if (self)
            self->openFiles(files);
    });
    QPointer<AppModel> model(&model_);
    QPointer<CatalogContext> context = context_;
    router_.saveEdits = [model, context] { return saveEdits(model.data(), context.data()); };
    model_.setMainContext(context_);
    // The camera and phone browser starts here once per run, with the device centre.
    model_.setUndoManager(undoGroup_);
    startRecovery();
    placeOverlays();
}

// MARK: Sidebar item

void MainView::sidebarItemChanged()
{
    const std::optional<SidebarItem>& item = model_.sidebar();
    // The targets must be taken before the steps below, which close the editor and clear the
    // selection they are read from. An open photo wins over the selection.
    if (item && item->kind() == SidebarItem::Kind::looks)
        model_.setLooksTargets(model_.editingID() ? AppModel::PhotoIDs{*model_.editingID()} : model_.selection());
    else
        model_.setLooksTargets({});
    if (model_.editingID() && item)
        model_.closeEditor(); // a failed save keeps the editor under the new item
    model_.setSelection({});
}

// MARK: Columns and overlays

void MainView::showInspector()
{
    const bool shown = model_.showInspector();
    // Visible at width 0 means the column was collapsed by dragging; that case goes on so that the
    // column gets its width back.
    if (shown == inspector_->isVisible() && (!shown || splitter_->sizes().value(2) > 0))
        return;
    QList<int> sizes = splitter_->sizes();
    if (!shown) {
        // Read before hide(), since a hidden column reports 0. A column collapsed by dragging is
        // at 0 already and leaves the remembered width alone.
        if (sizes.value(2) > 0)
            inspectorWidth_ = sizes[2];
        inspector_->hide();
        return;
    }
    inspector_->show();
    const int width = std::clamp(inspectorWidth_, inspectorMinimum, inspectorMaximum);
    // Read again because show() changes the splitter's distribution.
    sizes = splitter_->sizes();
    if (sizes.size() == 3) {
        // The content alone pays for the inspector, so the sum stays the same: 224, 1176, 0 with a
        // width of 330 becomes 224, 846, 330. The lower bound keeps a narrow window from producing
        // a negative size.
        sizes[1] = std::max(0, sizes[1] + sizes[2] - width);
        sizes[2] = width;
        splitter_->setSizes(sizes);
    }
}

// A sidebar collapsed by dragging is still visible to Qt, hence the second test.
bool MainView::sidebarShown() const { return sidebar_->isVisible() && splitter_->sizes().value(0) > 0; }

void MainView::setSidebarShown(bool shown)
{
    if (shown == sidebarShown())
        return;
    QList<int> sizes = splitter_->sizes();
    if (!shown) {
        if (sizes.value(0) > 0)
            sidebarWidth_ = sizes[0];
        sidebar_->hide();
    } else {
        sidebar_->show();
        sizes = splitter_->sizes();
        const int width = std::clamp(sidebarWidth_, sidebarMinimum, sidebarMaximum);
        // The same exchange as for the inspector: 0, 1070, 330 with a width of 224 becomes 224,
        // 846, 330.
        sizes[1] = std::max(0, sizes[1] + sizes[0] - width);
        sizes[0] = width;
        splitter_->setSizes(sizes);
    }
    emit sidebarShownChanged(shown);
}

void MainView::splitterMoved()
{
    // Setting the model's flag below leads back to showInspector() through its signal. At width 0
    // that hides the column and keeps the remembered width; at a nonzero width it finds nothing to
    // do.
    const QList<int> sizes = splitter_->sizes();
    // Collapsing the inspector with the splitter hides it for the model too.
    if (sizes.value(2) == 0 && model_.showInspector())
        model_.setShowInspector(false);
    else if (sizes.value(2) > 0 && !model_.showInspector())
        model_.setShowInspector(true);
    if (sizes.value(0) == 0 && sidebar_->isVisible())
        emit sidebarShownChanged(false);
}

void MainView::setDropTargeted(bool targeted)
{
    if (dropTargeted_ == targeted)
        return;
    dropTargeted_ = targeted;
    highlight_->setVisible(targeted);
    placeOverlays();
}

void MainView::placeOverlays()
{
    const QRect area(QPoint(0, 0), size());
    highlight_->setGeometry(area);
    progressBar_->setGeometry(progressBar_->placement(size()));
    // The order matters: the bar is raised last and so lies above the highlight.
    highlight_->raise();
    progressBar_->raise();
}

void MainView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

} // namespace kestrune
