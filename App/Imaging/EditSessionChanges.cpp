// Recipe changes of the edit session: discrete changes and drags with their undo steps, the
// delayed save and saving, and the named changes of the editor's controls.
#include "Imaging/EditSession.hpp"

#include "LUT/LookBakerPersist.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

#include <QUndoCommand>

namespace kestrune {

// One undo step: the recipe to restore and the step's name. Undo and redo swap the session
// between two recipes; each run keeps the recipe it replaced for the opposite run, so the step
// always returns to the recipe that was current when it last ran.
class EditSession::RecipeCommand : public QUndoCommand {
public:
    RecipeCommand(EditSession* session, EditRecipe restore, const QString& name)
        : QUndoCommand(name), session_(session), other_(std::move(restore))
    {
    }

    void undo() override { swap(); }
    void redo() override
    {
        // Pushing a step runs `redo` once; the change it records has already been made.
        if (first_) {
            first_ = false;
            return;
        }
        swap();
    }

private:
    void swap()
    {
        if (!session_)
            return;
        // Taken before the restore, because `setRecipeForUndo` overwrites the session's recipe and
        // the opposite run needs this value.
        EditRecipe current = session_->recipe();
        session_->setRecipeForUndo(other_, text());
        other_ = std::move(current);
    }

    // Becomes null when the session is destroyed, after which `swap` does nothing.
    QPointer<EditSession> session_;
    EditRecipe other_;
    bool first_ = true;
};

// `before` is the recipe from before the change, which the caller has already made. Without an
// undo manager the change stands but cannot be undone.
void EditSession::registerUndo(const EditRecipe& before, const QString& name)
{
    if (!undoManager_)
        return;
    undoStack_.push(new RecipeCommand(this, before, name));
}

// Sets the recipe without going through `apply`, which would push a new step while the stack is
// running this one.
void EditSession::setRecipeForUndo(const EditRecipe& target, const QString&)
{
    setRecipe(target);
    rebuild();
    scheduleSave();
}

void EditSession::apply(const char* actionName, const RecipeChanges::Change& change)
{
    apply(RecipeChanges::actionName(actionName), change);
}

// The change runs on a copy, so one that leaves the recipe equal, such as resetting a slider
// already at its default, causes no undo step, render or save.
void EditSession::apply(const QString& actionName, const RecipeChanges::Change& change)
{
    const EditRecipe old = recipe_;
    EditRecipe next = recipe_;
    change(next);
    if (next == old)
        return;
    setRecipe(next);
    registerUndo(old, actionName);
    rebuild();
    scheduleSave();
}

// The first call of a drag keeps the recipe it started from. While `dragStart_` is set, `rebuild`
// asks for drag frames, and neither a step nor a save is made until `endDrag`.
void EditSession::live(const RecipeChanges::Change& change)
{
    if (!dragStart_)
        dragStart_ = recipe_;
    EditRecipe next = recipe_;
    change(next);
    setRecipe(next);
    rebuild();
}

void EditSession::endDrag(const char* actionName)
{
    endDrag(RecipeChanges::actionName(actionName));
}

void EditSession::endDrag(const QString& actionName)
{
    if (!dragStart_)
        return;
    const EditRecipe start = std::move(*dragStart_);
    // Must come before the `rebuild` below, which would otherwise ask for another drag frame
    // instead of the settled one.
    dragStart_.reset();
    // A drag taking exposure from 0 through 0.3 to 0.7 gives one step, which restores 0; a drag
    // that returns to 0 gives none.
    if (!(recipe_ == start))
        registerUndo(start, actionName);
    // The drag's frames may have come from the reduced proxy; the settled frame is full size.
    if (lastRequestProxy_)
        rebuild();
    // Needed even when the drag ended where it began: a save that ran meanwhile may have stored a
    // value from the middle of it.
    scheduleSave();
}

void EditSession::replace(const EditRecipe& recipe, const char* actionName)
{
    apply(actionName, [&recipe](EditRecipe& r) { r = recipe; });
}

void EditSession::turn(const char* actionName, const RecipeChanges::GeometryChange& change)
{
    apply(actionName, [&change](EditRecipe& r) { change(r.geometry); });
}

void EditSession::commitCrop()
{
    const Geometry g = cropDraft_;
    // Crop mode has to end before the render, since `renderRecipeFor` replaces the crop with the
    // full frame while `isCropping_` is set.
    setIsCropping(false);
    apply(QT_TRANSLATE_NOOP("EditSession", "Crop"), [&g](EditRecipe& r) { r.geometry = g; });
    // `apply` renders nothing when the geometry is unchanged, yet the frame made in crop mode
    // shows the uncropped picture and has to be replaced.
    rebuild();
}

void EditSession::highlight(const Color& color)
{
    apply(QT_TRANSLATE_NOOP("EditSession", "Color Highlight"),
          [&color](EditRecipe& r) { RecipeChanges::setHighlightColor(r, color); });
}

void EditSession::scheduleSave()
{
    // Starting a running timer restarts it, so a quick series of changes is saved once, after the
    // last.
    saveTimer_.start();
}

// Returns true also when there is nothing to save, including for a missing or deleted photo.
// `saved_` advances only after every stage has succeeded, so after a failure the next call with
// the same recipe tries again.
bool EditSession::saveNow()
{
    saveTimer_.stop();
    Photo* photo = photo_.data();
    if (!photo || photo->isDeleted())
        return true;
    if (recipe_ == saved_)
        return true;

    // `saveFailed` is emitted for the first failure only; repeated ones just update the error and
    // emit `saveFinished(false)`, until a successful save clears `saveError_`.
    const auto fail = [this](const std::exception_ptr& error) {
        const bool first = !saveError_;
        saveError_ = error;
        if (first)
            emit saveFailed(error);
        emit saveFinished(false);
        return false;
    };

    // The look is stored before the recipe that refers to it by hash, so a failure here leaves the
    // photo's recipe untouched.
    if (recipe_.lutHash && LookBakerPersist::store) {
        try {
            LookBakerPersist::store->persist(*recipe_.lutHash);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
    // A recipe that cannot be stored (a number that is not finite) fails the save; the record
    // keeps its last stored recipe.
    try {
        // Already equal when an earlier attempt failed only in the catalog's save; the retry then
        // goes straight on to that.
        if (!(photo->recipe() == recipe_))
            photo->setRecipe(recipe_);
    } catch (...) {
        return fail(std::current_exception());
    }
    if (CatalogContext* context = context_.data()) {
        try {
            context->save();
        } catch (...) {
            return fail(std::current_exception());
        }
    }
    saveError_ = nullptr;
    saved_ = recipe_;
    emit saveFinished(true);
    return true;
}

// MARK: Named changes

void EditSession::reset(RecipeChanges::Section section)
{
    apply(RecipeChanges::resetName(section), [section](EditRecipe& r) { RecipeChanges::reset(section, r); });
}

void EditSession::slide(const RecipeChanges::Slider& slider, double value)
{
    if (!RecipeChanges::hasField(slider))
        return;
    const double v = RecipeChanges::snapped(slider, value);
    live([&slider, v](EditRecipe& r) { RecipeChanges::setValue(slider, r, v); });
}

// Needs no `hasField` check: `slide` opens no drag for a slider without a field, and `endDrag`
// does nothing without one.
void EditSession::endSlide(const RecipeChanges::Slider& slider)
{
    endDrag(slider.title);
}

void EditSession::resetSlider(const RecipeChanges::Slider& slider)
{
    if (!RecipeChanges::hasField(slider))
        return;
    apply(RecipeChanges::resetName(slider),
          [&slider](EditRecipe& r) { RecipeChanges::setValue(slider, r, slider.defaultValue); });
}

void EditSession::dragCurve(RecipeChanges::CurveChannel channel, const std::vector<Point>& points)
{
    live([channel, &points](EditRecipe& r) { RecipeChanges::curve(r, channel).points = points; });
}

void EditSession::endCurveDrag(RecipeChanges::CurveChannel channel, std::size_t index, const Point& dropLocation,
                               const Rect& bounds)
{
    // Removing the dropped point goes through `live`, so it joins the drag in progress and one
    // undo step brings back both the point and its old position.
    if (auto without = RecipeChanges::withoutDroppedPoint(RecipeChanges::curve(recipe_, channel).points, index,
                                                          dropLocation, bounds))
        live([channel, &without](EditRecipe& r) { RecipeChanges::curve(r, channel).points = *without; });
    endDrag(QT_TRANSLATE_NOOP("EditSession", "Curves"));
}

void EditSession::dragHighlightColor(const Color& color)
{
    live([&color](EditRecipe& r) { RecipeChanges::setHighlightColor(r, color); });
}

void EditSession::setHighlightExact(bool exact)
{
    apply(QT_TRANSLATE_NOOP("EditSession", "Color Highlight"),
          [exact](EditRecipe& r) { RecipeChanges::setHighlightExact(r, exact); });
}

void EditSession::setRawLensCorrection(bool value)
{
    apply(QT_TRANSLATE_NOOP("EditSession", "Lens Correction"), [value](EditRecipe& r) { r.rawLensCorrection = value; });
}

void EditSession::setRawHighlightRecovery(bool value)
{
    apply(QT_TRANSLATE_NOOP("EditSession", "Highlight Recovery"),
          [value](EditRecipe& r) { r.rawHighlightRecovery = value; });
}

void EditSession::rotate(int quarters)
{
    // While cropping, only the draft turns and no step is recorded; `commitCrop` later records the
    // turn and the crop together as one.
    if (isCropping_) {
        Geometry g = cropDraft_;
        g.rotate(quarters);
        setCropDraft(g);
        return;
    }
    turn(RecipeChanges::rotateName(quarters), [quarters](Geometry& g) { g.rotate(quarters); });
}

void EditSession::flipHorizontal()
{
    if (isCropping_) {
        Geometry g = cropDraft_;
        RecipeChanges::flipHorizontal(g);
        setCropDraft(g);
        return;
    }
    turn(QT_TRANSLATE_NOOP("EditSession", "Flip Horizontal"), [](Geometry& g) { RecipeChanges::flipHorizontal(g); });
}

void EditSession::beginCrop()
{
    // Set before crop mode starts, because rendering takes its geometry from the draft once
    // `isCropping_` is set.
    setCropDraft(recipe_.geometry);
    setIsCropping(true);
}

// The recipe's geometry was not touched by the draft, so there is nothing to restore or undo.
void EditSession::cancelCrop()
{
    setIsCropping(false);
}

} // namespace kestrune
