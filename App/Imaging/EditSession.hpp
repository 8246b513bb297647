// The observable state of the one photo open in the editor: its recipe, the rendered preview, the
// crop draft, colour picking, undo and saving. Main thread only; decoding, rendering, histograms
// and colour picks run in the background and are published back here.
//
// Rendering: `rebuild()` derives the render recipe from the fields and queues one background
// render; a newer request replaces one that has not started, and a finished render is shown only
// when no newer one has been shown and its source is still the one the session renders from.
// While a slider is dragged (between `live` and `endDrag`) a large preview renders from a
// reduced proxy of the decoded picture, so `displayImage` may then hold fewer pixels than the
// settled preview (`displayIsProxy()`); draw it scaled to `displayFullSize` either way. Nothing
// should ask for full resolution because of a proxy frame. The drag's end abandons a proxy frame
// still rendering (it is never shown), so the settled frame starts at once; and drag frames keep
// the picture before the colour highlight, vignette and grain, so a drag of those runs only them.
//
// Undo: the session keeps its own `QUndoStack`; assigning the window's `QUndoGroup` as
// `undoManager` adds the stack to it (dropping the session drops its steps). Without a group no
// step is recorded.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>

#include "Imaging/Histogram.hpp"
#include "Imaging/RecipeChanges.hpp"
#include "Imaging/RenderEngine.hpp"
#include "Model/EditRecipe.hpp"
#include "Model/Geometry.hpp"
#include "Platform/Geometry.hpp"
#include "Platform/Image.hpp"
#include "Platform/Uuid.hpp"

#include <QFuture>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class CatalogContext;
class Photo;

class EditSession : public QObject {
    Q_OBJECT

public:
    /// A picked colour: red, green and blue, sRGB-encoded, each 0...1.
    using Color = std::array<float, 3>;

    /// The session for a photo, or nothing when the photo has no file location. A RAW photo
    /// without a stored recipe takes its lens correction from the setting "raw.lensCorrection"
    /// (true unless it holds the Boolean false). `recipe` and `saved` start equal.
    static std::unique_ptr<EditSession> make(Photo* photo, CatalogContext* context, QObject* parent = nullptr);
    ~EditSession() override;

    /// The long-edge limit of the preview decode: the largest screen's long edge in device
    /// pixels (2560 without a screen), clamped to 2048...3600.
    static double previewMaxPixel();
    /// The rule behind it, for the long edges in device pixels of the screens.
    static double previewMaxPixel(const std::vector<double>& screenLongEdges);

    /// The text set in `loadError` when the original cannot be opened.
    static QString loadErrorText();

    // MARK: Constants

    const Uuid& photoID() const { return photoID_; }
    const std::filesystem::path& url() const { return url_; }
    bool isRAW() const { return isRAW_; }
    const QString& fileName() const { return fileName_; }

    // MARK: Loading

    /// Opens the preview source in the background; `finished` follows once `source` or
    /// `loadError` is set (and the first render has been queued).
    QFuture<void> load();
    const std::shared_ptr<RenderEngine::Source>& source() const { return source_; }
    const std::shared_ptr<RenderEngine::Source>& fullSource() const { return fullSource_; }
    bool loadingFull() const { return loadingFull_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    bool isLoading() const { return isLoading_; }

    /// Starts the full-resolution decode when none runs or is done, the preview has loaded and it
    /// was decoded below 0.999 of full size; returns at once. The canvas calls it whenever it
    /// draws at more than 1.05 device pixels per decoded pixel. A failed decode leaves nothing
    /// behind and is tried again at the next call.
    void requestFullResolution();

    /// The size in full-resolution pixels after quarter turns and straightening, before the crop,
    /// of `cropDraft` while cropping, else of the recipe's geometry; 3 × 2 before loading.
    Size straightenedSize() const;

    // MARK: Observed state

    const EditRecipe& recipe() const { return recipe_; }
    const std::optional<EditRecipe>& previewRecipe() const { return previewRecipe_; }
    bool showOriginal() const { return showOriginal_; }
    bool isCropping() const { return isCropping_; }
    bool isPickingColor() const { return isPickingColor_; }
    const Geometry& cropDraft() const { return cropDraft_; }
    /// The last finished render (linear extended-range sRGB), or none.
    const std::shared_ptr<const Image>& displayImage() const { return displayImage_; }
    /// The same picture as 8-bit sRGB, made in the background with it, for drawing.
    const QImage& displayBitmap() const { return displayBitmap_; }
    /// That bitmap scaled smoothly to the size set by `setFittedBitmapSize`, made in the
    /// background as well, when the picture has that shape; else none.
    const QImage& displayFittedBitmap() const { return displayFittedBitmap_; }
    /// The size in screen pixels the canvas draws a fitted picture at (empty when enlarged): the
    /// renders from now on also scale their bitmap to it, so that drawing takes no scaling.
    void setFittedBitmapSize(QSize size) { fittedBitmapSize_ = size; }
    /// True when `displayImage` is a reduced frame of a drag in progress.
    bool displayIsProxy() const { return displayIsProxy_; }
    /// The full-resolution size of what `displayImage` shows (after turns, straightening, crop).
    const Size& displayFullSize() const { return displayFullSize_; }
    const std::optional<Histogram>& histogram() const { return histogram_; }
    std::int64_t renderGeneration() const { return renderGeneration_; }
    bool isLookMissing() const { return isLookMissing_; }

    /// Every assignment re-renders.
    void setPreviewRecipe(const std::optional<EditRecipe>& value);
    /// Every assignment re-renders.
    void setShowOriginal(bool value);
    /// Turning it on turns colour picking off first; every assignment re-renders.
    void setIsCropping(bool value);
    /// Re-renders only when the value changes.
    void setIsPickingColor(bool value);
    /// Re-renders on every assignment made while cropping, none otherwise.
    void setCropDraft(const Geometry& value);

    // MARK: Undo and saving

    /// The window's undo group, held weakly; the session's stack joins it (and becomes active).
    QUndoGroup* undoManager() const { return undoManager_; }
    void setUndoManager(QUndoGroup* group);
    /// The session's own steps.
    QUndoStack& undoStack() { return undoStack_; }

    /// The recipe last known to be stored in the photo record.
    const EditRecipe& saved() const { return saved_; }
    /// The error of the last failed save; null after a success. `LookFileError::message` words it.
    const std::exception_ptr& saveError() const { return saveError_; }
    /// True while a debounced save waits.
    bool isSavePending() const { return saveTimer_.isActive(); }

    // MARK: Recipe changes

    /// A discrete change under an action name (English, translated for the step): one undo step,
    /// a render and a delayed save, or nothing at all when it leaves the recipe equal.
    void apply(const char* actionName, const RecipeChanges::Change& change);
    void apply(const QString& actionName, const RecipeChanges::Change& change);
    /// One step of a drag: renders, records nothing, saves nothing.
    void live(const RecipeChanges::Change& change);
    /// Ends a drag: one undo step when the recipe changed since its first live step, and a
    /// delayed save in any case; nothing without a drag in progress.
    void endDrag(const char* actionName);
    void endDrag(const QString& actionName);
    /// The whole recipe replaced under an action name.
    void replace(const EditRecipe& recipe, const char* actionName);
    /// A change of the recipe's geometry under an action name.
    void turn(const char* actionName, const RecipeChanges::GeometryChange& change);
    /// Leaves crop mode and makes the draft the recipe's geometry ("Crop"); renders in any case.
    void commitCrop();
    /// Sets the colour-highlight colour ("Color Highlight"), creating the highlight when needed.
    void highlight(const Color& color);
    /// Saves at once when the recipe differs from `saved`: the look cube made permanent, the
    /// recipe written into the record, the catalog saved. True when nothing needed saving or it
    /// succeeded (also when the record is gone).
    bool saveNow();

    // MARK: Named changes

    /// The section's reset button.
    void reset(RecipeChanges::Section section);
    /// A slider dragged to `value` (snapped to its default when close), as a live step.
    void slide(const RecipeChanges::Slider& slider, double value);
    /// The end of a slider drag, named after its title.
    void endSlide(const RecipeChanges::Slider& slider);
    /// A double-click on a slider's title or value.
    void resetSlider(const RecipeChanges::Slider& slider);
    /// A live step of the curve editor: the channel's points.
    void dragCurve(RecipeChanges::CurveChannel channel, const std::vector<Point>& points);
    /// The curve editor's release: an inner point dropped more than 20 points outside `bounds` is
    /// removed by one more live step; then the drag ends as "Curves".
    void endCurveDrag(RecipeChanges::CurveChannel channel, std::size_t index, const Point& dropLocation,
                      const Rect& bounds);
    /// A live step of the colour wheel ("Color Highlight" on release through `endDrag`).
    void dragHighlightColor(const Color& color);
    /// The "Similar Colors" / "This Color Only" picker.
    void setHighlightExact(bool exact);
    /// "Lens Correction" and "Highlight Recovery" toggles.
    void setRawLensCorrection(bool value);
    void setRawHighlightRecovery(bool value);
    /// "Rotate Left" (below one quarter) or "Rotate Right": the draft turns while cropping (no
    /// step), else the recipe.
    void rotate(int quarters);
    /// "Flip Horizontal": the draft while cropping (no step), else the recipe.
    void flipHorizontal();
    /// Enters crop mode on the recipe's geometry.
    void beginCrop();
    /// Leaves crop mode without touching the recipe.
    void cancelCrop();

    // MARK: Colour picking

    /// The colour under a point in normalised picture coordinates (x from the left, y from the
    /// top, both 0...1): the average over a small square of the photo as the recipe renders it
    /// without colour highlight, vignette and grain. Computed in the background (after the render
    /// in progress, since the source serves one task at a time); the future yields nothing for a
    /// point outside the picture or before loading.
    QFuture<std::optional<Color>> color(const Point& point);
    /// The same computation, synchronous, on any thread, for a source no other task is using.
    static std::optional<Color> pickColor(RenderEngine::Source& source, const EditRecipe& recipe, bool isRAW,
                                          const Point& point);
    /// The side of the averaged square for a rendered long edge: max(3, round(0.004 × edge)).
    static int pickSide(double longEdge);

    /// Runs `job` on a worker after the session's queued renders and picks, one at a time with
    /// them: the way for other background work (automatic enhancement, say) to use `source` or
    /// `fullSource`, which serve one task at a time.
    void runOnSourceQueue(std::function<void()> job);

    // MARK: Rendering

    /// Derives the render recipe and queues a background render of it.
    void rebuild();
    /// The render recipe for the current fields (preview recipe, original, crop and pick modes).
    EditRecipe renderRecipe() const;
    /// True while a render is queued or running.
    bool isRendering() const;
    /// How many renders `rebuild()` has queued so far; requests that follow each other closely
    /// are served by one render of the newest, so `renderGeneration` may rise by less.
    std::uint64_t renderRequestCount() const { return nextRequest_; }
    /// The request (counted as `renderRequestCount`) whose render `displayImage` shows.
    std::uint64_t shownRequest() const { return shownRequest_; }
    /// The longest a drag frame may take (25 ms unless set) for a release to show the drag's last
    /// value from the reduced picture before the settled frame; slower drag frames in flight are
    /// abandoned at the release instead.
    void setQuickDragFrameLimit(double ms);

signals:
    void sourceChanged();
    void loadErrorChanged();
    void isLoadingChanged();
    void recipeChanged();
    void previewRecipeChanged();
    void showOriginalChanged();
    void isCroppingChanged();
    void isPickingColorChanged();
    void cropDraftChanged();
    void displayImageChanged();
    void displayFullSizeChanged();
    void histogramChanged();
    void renderGenerationChanged();
    void isLookMissingChanged();
    /// A save of a changed recipe succeeded or failed; `saved` and `saveError` are already set.
    void saveFinished(bool success);
    /// The first failure of a run of failed saves (an alert's moment), with its error, just
    /// before its `saveFinished(false)`; the failures that follow it report `saveFinished` alone.
    void saveFailed(const std::exception_ptr& error);

private:
    struct RenderQueue;
    struct RenderResult;
    class RecipeCommand;

    EditSession(Photo* photo, CatalogContext* context, const std::filesystem::path& url, QObject* parent);
    void initRenderQueue();

    const std::shared_ptr<RenderEngine::Source>& renderSource() const;
    void setRecipe(const EditRecipe& value);
    void setRecipeForUndo(const EditRecipe& target, const QString& name);
    void registerUndo(const EditRecipe& before, const QString& name);
    void scheduleSave();
    void scheduleHistogram();
    void publish(const RenderResult& result);
    // `renderRecipe` as it would be with `recipe` as the session's recipe.
    EditRecipe renderRecipeFor(const EditRecipe& recipe) const;
    void setHistogram(const std::optional<Histogram>& value);

    Uuid photoID_;
    std::filesystem::path url_;
    bool isRAW_ = false;
    QString fileName_;

    std::shared_ptr<RenderEngine::Source> source_;
    std::shared_ptr<RenderEngine::Source> fullSource_;
    bool loadingFull_ = false;
    std::optional<QString> loadError_;
    bool isLoading_ = true;
    EditRecipe recipe_;
    std::optional<EditRecipe> previewRecipe_;
    bool showOriginal_ = false;
    bool isCropping_ = false;
    bool isPickingColor_ = false;
    Geometry cropDraft_;
    std::shared_ptr<const Image> displayImage_;
    QImage displayBitmap_;
    QImage displayFittedBitmap_;
    QSize fittedBitmapSize_;
    bool displayIsProxy_ = false;
    Size displayFullSize_;
    std::optional<Histogram> histogram_;
    std::int64_t renderGeneration_ = 0;
    bool isLookMissing_ = false;

    QPointer<QUndoGroup> undoManager_;
    QUndoStack undoStack_;
    std::optional<EditRecipe> dragStart_;
    QTimer saveTimer_;
    QTimer histogramTimer_;
    std::shared_ptr<const Image> histogramImage_;
    std::uint64_t histogramToken_ = 0;
    QPointer<Photo> photo_;
    QPointer<CatalogContext> context_;
    EditRecipe saved_;
    std::exception_ptr saveError_;

    std::shared_ptr<RenderQueue> queue_;
    std::uint64_t nextRequest_ = 0;
    std::uint64_t shownRequest_ = 0;
    /// The last queued render used the drag proxy, so the drag's end renders at full size.
    bool lastRequestProxy_ = false;
};

} // namespace kestrune
