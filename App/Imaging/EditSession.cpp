// The edit session: creation from a photo record, loading the preview source, the decision to
// decode the full resolution, the straightened size and the view switches that re-render.
#include "Imaging/EditSession.hpp"

#include "Imaging/GeometryStage.hpp"
#include "Imaging/PhotoRef.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"
#include "Platform/Background.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace kestrune {

namespace {

// The user default "raw.lensCorrection": its value when it holds a Boolean (an INI file gives
// the texts "true" and "false" back), otherwise true.
bool lensCorrectionDefault()
{
    // A missing value or one of another type falls through to true, as does any text other than
    // exactly "false".
    const QVariant value = QSettings().value(QStringLiteral("raw.lensCorrection"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("false"))
            return false;
    }
    return true;
}

} // namespace

// The only way in from outside, as the constructor is private: it makes sure that the photo is not
// null and has a non-empty location, both of which the constructor relies on.
std::unique_ptr<EditSession> EditSession::make(Photo* photo, CatalogContext* context, QObject* parent)
{
    if (!photo)
        return nullptr;
    const auto url = fileURL(*photo);
    if (!url || url->empty())
        return nullptr;
    return std::unique_ptr<EditSession>(new EditSession(photo, context, *url, parent));
}

EditSession::EditSession(Photo* photo, CatalogContext* context, const std::filesystem::path& url, QObject* parent)
    : QObject(parent), photoID_(photo->id()), url_(url), isRAW_(photo->isRAW()), fileName_(photo->fileName()),
      photo_(photo), context_(context)
{
    // The default applies only while the record has no recipe data, so a stored choice is never
    // overridden. It goes into `recipe_` and `saved_` alike, so that merely opening a photo does
    // not count as an unsaved change.
    EditRecipe initial = photo->recipe();
    if (isRAW_ && !photo->recipeData())
        initial.rawLensCorrection = lensCorrectionDefault();
    recipe_ = initial;
    saved_ = initial;

    // Starting a running timer begins its interval again, so a series of starts less than 400 ms
    // apart leads to one save after the last of them.
    saveTimer_.setSingleShot(true);
    saveTimer_.setTimerType(Qt::PreciseTimer);
    saveTimer_.setInterval(400);
    connect(&saveTimer_, &QTimer::timeout, this, [this] { saveNow(); });

    histogramTimer_.setSingleShot(true);
    histogramTimer_.setTimerType(Qt::PreciseTimer);
    histogramTimer_.setInterval(120);
    connect(&histogramTimer_, &QTimer::timeout, this, [this] {
        // The image is taken out of the member, so the session does not keep it alive after the
        // computation; the background task holds its own reference.
        const auto image = std::move(histogramImage_);
        histogramImage_.reset();
        if (!image)
            return;
        // The token is noted before the work starts. If `histogramToken_` has moved on when the
        // result arrives, the result belongs to an outdated picture and is dropped.
        const std::uint64_t token = histogramToken_;
        // The session may be destroyed while the histogram is computed, so the continuation checks
        // a weak pointer instead of relying on `this`.
        QPointer<EditSession> self(this);
        runInBackground([image] { return Histogram::compute(*image); })
            .then(QCoreApplication::instance(), [self, token](std::optional<Histogram> result) {
                if (self && self->histogramToken_ == token)
                    self->setHistogram(result);
            });
    });
    initRenderQueue();
}

double EditSession::previewMaxPixel(const std::vector<double>& screenLongEdges)
{
    // With a list of 1920 and 3840 the largest wins and is limited to 3600; a single 1920 screen
    // is raised to 2048.
    double value = 2560;
    if (!screenLongEdges.empty())
        value = *std::max_element(screenLongEdges.begin(), screenLongEdges.end());
    return std::min(3600.0, std::max(2048.0, value));
}

double EditSession::previewMaxPixel()
{
    std::vector<double> edges;
    // Screens can be asked for only under a GUI application. Under a plain core application the
    // list stays empty and the rule falls back to 2560.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (const QScreen* screen : QGuiApplication::screens()) {
            // Screen geometry is in device-independent pixels, so the ratio is needed: a long edge
            // of 1512 at ratio 2 counts as 3024.
            const QRect frame = screen->geometry();
            edges.push_back(std::max(frame.width(), frame.height()) * screen->devicePixelRatio());
        }
    return previewMaxPixel(edges);
}

QString EditSession::loadErrorText()
{
    return QCoreApplication::translate("EditSession", "This photo could not be opened. The file may be missing, "
                                                      "damaged, or from a camera this computer does not support yet.");
}

QFuture<void> EditSession::load()
{
    // `isLoading_` starts out true, so the first load emits no signal here; only a later one does.
    if (!isLoading_) {
        isLoading_ = true;
        emit isLoadingChanged();
    }
    // The worker gets copies of what it needs and never touches the session, which belongs to the
    // main thread and may be gone before the decode ends.
    const std::filesystem::path url = url_;
    const bool isRAW = isRAW_;
    const double maxPixel = previewMaxPixel();
    // Continuations run on the main thread through the application object and check that the
    // session still exists: one whose context object is gone before it runs fails an assertion.
    return runInBackground([url, isRAW, maxPixel]() -> std::shared_ptr<RenderEngine::Source> {
               // A failed open is turned into a null source. An exception left in the future would
               // skip the continuation, and `isLoading_` would stay true.
               try {
                   return RenderEngine::shared().openSource(url, isRAW, maxPixel);
               } catch (const std::exception&) {
                   return nullptr;
               }
           })
        .then(QCoreApplication::instance(), [this, self = QPointer<EditSession>(this)](
                                                 std::shared_ptr<RenderEngine::Source> opened) {
            if (!self)
                return;
            // Loading is reported as finished before the source or the error is set, so a slot on
            // `isLoadingChanged` must wait for the other signals to see the outcome.
            isLoading_ = false;
            emit isLoadingChanged();
            if (opened) {
                // The source has to be in place before `rebuild()`, which renders from it.
                source_ = std::move(opened);
                emit sourceChanged();
                rebuild();
            } else {
                const QString text = loadErrorText();
                if (loadError_ != text) {
                    loadError_ = text;
                    emit loadErrorChanged();
                }
            }
        });
}

// Cheap to call on every draw: `loadingFull_` is set here and cleared in the continuation, both on
// the main thread, so repeated calls start a single decode.
void EditSession::requestFullResolution()
{
    // A reduced drag frame says nothing about the settled picture's need; the canvas asks again
    // when it draws that one.
    if (loadingFull_ || fullSource_ || !source_ || source_->scale >= 0.999 || displayIsProxy_)
        return;
    loadingFull_ = true;
    const std::filesystem::path url = url_;
    const bool isRAW = isRAW_;
    runInBackground([url, isRAW]() -> std::shared_ptr<RenderEngine::Source> {
        try {
            // No pixel limit is passed here, unlike in `load()`.
            return RenderEngine::shared().openSource(url, isRAW, std::nullopt);
        } catch (const std::exception&) {
            return nullptr;
        }
    }).then(QCoreApplication::instance(), [this, self = QPointer<EditSession>(this)](
                                              std::shared_ptr<RenderEngine::Source> opened) {
        if (!self)
            return;
        // A RAW decoder that cannot develop its picture counts as a failed decode.
        fullSource_ = std::move(opened);
        loadingFull_ = false;
        // Also reached after a failed decode; `fullSource_` is then null and `renderSource()`
        // still yields the preview source.
        rebuild();
    });
}

// The full-resolution source takes over as soon as it exists, so callers should ask here instead
// of reading `source_`.
const std::shared_ptr<RenderEngine::Source>& EditSession::renderSource() const
{
    return fullSource_ ? fullSource_ : source_;
}

Size EditSession::straightenedSize() const
{
    // The size comes from `fullSize`, not from the decoded pixels, so it means the same for the
    // preview source and the full one.
    const auto& src = renderSource();
    if (!src)
        return {3, 2};
    return GeometryStage::straightenedSize(src->fullSize, isCropping_ ? cropDraft_ : recipe_.geometry);
}

// The signal depends on a change but the render does not; `setShowOriginal` and `setIsCropping`
// follow the same pattern.
void EditSession::setPreviewRecipe(const std::optional<EditRecipe>& value)
{
    if (previewRecipe_ != value) {
        previewRecipe_ = value;
        emit previewRecipeChanged();
    }
    rebuild();
}

void EditSession::setShowOriginal(bool value)
{
    if (showOriginal_ != value) {
        showOriginal_ = value;
        emit showOriginalChanged();
    }
    rebuild();
}

void EditSession::setIsCropping(bool value)
{
    // Picking ends first so that both modes are never on together. If it was on, that call queues
    // a render of its own, followed by the one below.
    if (value)
        setIsPickingColor(false);
    if (isCropping_ != value) {
        isCropping_ = value;
        emit isCroppingChanged();
    }
    rebuild();
}

void EditSession::setIsPickingColor(bool value)
{
    if (isPickingColor_ == value)
        return;
    isPickingColor_ = value;
    emit isPickingColorChanged();
    rebuild();
}

void EditSession::setCropDraft(const Geometry& value)
{
    if (!(cropDraft_ == value)) {
        cropDraft_ = value;
        emit cropDraftChanged();
    }
    // Outside crop mode the draft does not affect the picture, so it is stored without a render.
    if (isCropping_)
        rebuild();
}

// Stores and announces the recipe only; rendering, saving and undo are left to the callers.
void EditSession::setRecipe(const EditRecipe& value)
{
    if (recipe_ == value)
        return;
    recipe_ = value;
    emit recipeChanged();
}

void EditSession::setHistogram(const std::optional<Histogram>& value)
{
    if (histogram_ == value)
        return;
    histogram_ = value;
    emit histogramChanged();
}

void EditSession::setUndoManager(QUndoGroup* group)
{
    if (undoManager_ == group)
        return;
    // The group is held weakly, so one that was already destroyed reads as null here and is not
    // touched.
    if (undoManager_)
        undoManager_->removeStack(&undoStack_);
    undoManager_ = group;
    // A null group leaves the stack detached, with its steps still held by the session.
    if (group) {
        group->addStack(&undoStack_);
        group->setActiveStack(&undoStack_);
    }
}

} // namespace kestrune
