// The model's state: initialisation, the fields and their change rules.
#include "AppModel/AppModel.hpp"

#include "Imaging/EditSession.hpp"
#include "LUT/LookBakerPersist.hpp"
#include "LUT/LookFileError.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Platform/Numbers.hpp"

#include <QCoreApplication>
#include <QSettings>

#include <cmath>

namespace kestrune {

namespace {

// Holds the model's observable fields and the start-up that fills them, reading thumbnail size and
// sort from the settings and connecting the looks store and the import coordinator. Setters share
// one pattern: compare, store, then emit, so a receiver already reads the new value. The two
// stored options also write their setting before the comparison, and the session, receiving and
// alert setters skip the comparison. The editor and import operations change state through these
// setters, so views need only the signals.
const QString thumbnailSizeKey = QStringLiteral("thumbnailSize");
const QString sortKey = QStringLiteral("sort");
const QString lastImportBatchKey = QStringLiteral("lastImportBatch");

// A stored thumbnail size: a number, or a text that reads as one in the C locale.
double storedThumbnailSize()
{
    const QVariant value = QSettings().value(thumbnailSizeKey);
    if (!value.isValid())
        return AppModel::defaultThumbnailSize;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toDouble();
    case QMetaType::QString: {
        const std::optional<double> number = numbers::parseDouble(value.toString().trimmed().toStdString());
        return number.value_or(AppModel::defaultThumbnailSize);
    }
    default: return AppModel::defaultThumbnailSize;
    }
}

} // namespace

AppModel::AppModel(QObject* parent) : QObject(parent)
{
    // The fields take their initial values in declaration order; the two stored ones read their
    // settings here. The services (canvas, looks) are members made at their places.
    thumbnailSize_ = storedThumbnailSize();
    // Reads back the raw value that setSort writes; text that matches no sort gives newest.
    sort_ = PhotoSorts::fromRawValue(QSettings().value(sortKey).toString()).value_or(PhotoSort::newest);
    staleTask_.setSingleShot(true);
    staleTask_.setTimerType(Qt::PreciseTimer);
    // thumbnailsStale starts this timer only while it is idle, so notes at 0, 400 and 900 ms all
    // go in the one pass at 1000 ms.
    staleTask_.setInterval(staleDelayMs);
    // The catch keeps exceptions out of Qt's event loop, which does not support a slot that
    // throws.
    connect(&staleTask_, &QTimer::timeout, this, [this] {
        try {
            removeStaleThumbnails();
        } catch (...) {
            // Thumbnails that stay on disk are harmless.
        }
    });

    try {
        // A failure does not stop construction. Nothing can be connected to the model yet, so the
        // alert's signal goes unheard here and a view has to read alert() once it attaches.
        LibraryPaths::ensure();
    } catch (const std::filesystem::filesystem_error& error) {
        raiseAlert(QCoreApplication::translate("AppModel", "The library folder could not be created"),
                   QString::fromStdString(LibraryPaths::describe(error, "created")));
    } catch (const std::exception& error) {
        raiseAlert(QCoreApplication::translate("AppModel", "The library folder could not be created"),
                   QString::fromUtf8(error.what()));
    }

    QPointer<AppModel> self(this);
    // Installed before load() so that an error reported during loading already has a handler. The
    // weak pointer turns a call after the model's end into a no-op.
    looks_.onError = [self](const std::exception& error) {
        if (!self)
            return;
        try {
            self->raiseAlert(QCoreApplication::translate("AppModel", "Your looks could not be saved"),
                             LookFileError::message(error));
        } catch (...) {
        }
    };
    connect(&importer_, &ImportCoordinator::lastBatchChanged, this, &AppModel::lastImportBatchChanged);
    looks_.load();
    LookBakerPersist::store = &looks_;
}

// The store is cleared only while it still points at this model's looks; otherwise destroying an
// older model would unregister the store of a newer one.
AppModel::~AppModel()
{
    // The process has one model for its whole run; a model made and dropped (tests) leaves no
    // dangling store behind.
    if (LookBakerPersist::store == &looks_)
        LookBakerPersist::store = nullptr;
    // Stale notes still gathering are dropped with the model; no last removal runs.
    staleTask_.stop();
}

// MARK: Navigation

EditSession* AppModel::session() const { return session_.data(); }
Album* AppModel::renamingAlbum() const { return renamingAlbum_.data(); }
CatalogContext* AppModel::mainContext() const { return mainContext_.data(); }

void AppModel::setSidebar(const std::optional<SidebarItem>& value)
{
    if (sidebar_ == value)
        return;
    sidebar_ = value;
    emit sidebarChanged();
}

// Leaves the anchor alone: callers that move both, such as step and openEditor, call setAnchorID
// themselves.
void AppModel::setSelection(const PhotoIDs& value)
{
    if (selection_ == value)
        return;
    selection_ = value;
    emit selectionChanged();
}

void AppModel::setLooksTargets(const PhotoIDs& value)
{
    if (looksTargets_ == value)
        return;
    looksTargets_ = value;
    emit looksTargetsChanged();
}

void AppModel::setAnchorID(const std::optional<Uuid>& value)
{
    if (anchorID_ == value)
        return;
    anchorID_ = value;
    emit anchorIDChanged();
}

// openEditor and closeEditor call this after setSession, so a receiver of sessionChanged still
// reads the previous editingID.
void AppModel::setEditingID(const std::optional<Uuid>& value)
{
    if (editingID_ == value)
        return;
    editingID_ = value;
    emit editingIDChanged();
}

// Saves nothing itself: callers run finishSession first, and replace the session only when that
// succeeds.
void AppModel::setSession(EditSession* value)
{
    EditSession* old = session_.data();
    // Assigning the session that is already open must not schedule its deletion, hence the second
    // test.
    if (old && old != value) {
        // Its steps leave the window's undo group now, not when the object finally goes.
        old->setUndoManager(nullptr);
        // Deletion waits for the event loop, so a call still running inside the old session can
        // return first.
        old->deleteLater();
    }
    if (value)
        value->setParent(this);
    session_ = value;
    emit sessionChanged();
}

// MARK: Browsing options

void AppModel::setThumbnailSize(double value)
{
    // Written even when the field already matches: choosing 190 while the default is in use still
    // stores 190, and replaces a stored value that could not be read.
    QSettings().setValue(thumbnailSizeKey, value);
    if (thumbnailSize_ == value && !std::isnan(value))
        return;
    thumbnailSize_ = value;
    emit thumbnailSizeChanged();
}

void AppModel::setSort(PhotoSort value)
{
    // Stored before the comparison for the same reason as the thumbnail size.
    QSettings().setValue(sortKey, PhotoSorts::rawValue(value));
    if (sort_ == value)
        return;
    sort_ = value;
    emit sortChanged();
}

void AppModel::setFilter(const PhotoFilter& value)
{
    if (filter_ == value)
        return;
    filter_ = value;
    emit filterChanged();
}

void AppModel::setSearchText(const QString& value)
{
    if (searchText_ == value)
        return;
    searchText_ = value;
    emit searchTextChanged();
}

// MARK: Panels and sheets

void AppModel::setShowInspector(bool value)
{
    if (showInspector_ == value)
        return;
    showInspector_ = value;
    emit showInspectorChanged();
}

void AppModel::setInspectorTab(InspectorTab value)
{
    if (inspectorTab_ == value)
        return;
    inspectorTab_ = value;
    emit inspectorTabChanged();
}

void AppModel::setShowFilmstrip(bool value)
{
    if (showFilmstrip_ == value)
        return;
    showFilmstrip_ = value;
    emit showFilmstripChanged();
}

void AppModel::setShowLearnSheet(bool value)
{
    if (showLearnSheet_ == value)
        return;
    showLearnSheet_ = value;
    emit showLearnSheetChanged();
}

void AppModel::setShowExportSheet(bool value)
{
    if (showExportSheet_ == value)
        return;
    showExportSheet_ = value;
    emit showExportSheetChanged();
}

void AppModel::setExportIDs(const std::vector<Uuid>& value)
{
    // The comparison respects order: the same photos in another order count as a change and
    // notify.
    if (exportIDs_ == value)
        return;
    exportIDs_ = value;
    emit exportIDsChanged();
}

void AppModel::setEditingLook(const std::optional<LookAsset>& value)
{
    if (editingLook_ == value)
        return;
    editingLook_ = value;
    emit editingLookChanged();
}

void AppModel::setSelectedLookID(const std::optional<QString>& value)
{
    if (selectedLookID_ == value)
        return;
    selectedLookID_ = value;
    emit selectedLookIDChanged();
}

void AppModel::setReceiving(const std::optional<Receiving>& value)
{
    receiving_ = value;
    emit receivingChanged();
}

void AppModel::setRenamingAlbum(Album* value)
{
    // A deleted album already reads as null here, so passing null afterwards returns without a
    // signal.
    if (renamingAlbum_.data() == value)
        return;
    renamingAlbum_ = value;
    emit renamingAlbumChanged();
}

// MARK: Alert, clipboard, thumbnails

void AppModel::setAlert(const std::optional<AppAlert>& value)
{
    // No comparison, so the same failure happening twice notifies twice and can be shown again.
    alert_ = value;
    emit alertChanged();
}

void AppModel::raiseAlert(const QString& title, const QString& message)
{
    setAlert(AppAlert(title, message));
}

void AppModel::setCopiedRecipe(const std::optional<EditRecipe>& value)
{
    if (copiedRecipe_ == value)
        return;
    copiedRecipe_ = value;
    emit copiedRecipeChanged();
}

void AppModel::setThumbnailEpoch(std::int64_t value)
{
    // photoChanged passes the current epoch plus one, so each saved change, say 7 to 8, gets past
    // this test.
    if (thumbnailEpoch_ == value)
        return;
    thumbnailEpoch_ = value;
    emit thumbnailEpochChanged();
}

// MARK: Window hand-over

void AppModel::setUndoManager(QUndoGroup* group)
{
    // The group and the session may arrive in either order: openEditor gives a new session the
    // stored group, and a session already open receives it here.
    undoManager_ = group;
    if (EditSession* session = session_.data())
        session->setUndoManager(group);
}

void AppModel::setMainContext(CatalogContext* context) { mainContext_ = context; }

// MARK: Services

std::optional<Uuid> AppModel::lastImportBatch() const
{
    // A batch added in this run wins over the stored setting.
    if (importer_.lastBatch())
        return importer_.lastBatch();
    const QVariant stored = QSettings().value(lastImportBatchKey);
    // A missing setting has neither type and gives none; text that is not a UUID gives none
    // through parse.
    if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return Uuid::parse(stored.toString().toStdString());
}

} // namespace kestrune
