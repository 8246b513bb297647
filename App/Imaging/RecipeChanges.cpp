// The named recipe changes of the editor's controls.
#include "Imaging/RecipeChanges.hpp"

#include <QCoreApplication>

#include <cmath>

namespace kestrune::RecipeChanges {

// Qt gets the English text as the key and as the fallback, so without a translation it comes back
// unchanged. The context "EditSession" has to match the QT_TRANSLATE_NOOP marks in resetName and
// rotateName, or their entries are not found.
QString actionName(const char* englishName)
{
    return QCoreApplication::translate("EditSession", englishName);
}

// The macro marks each literal for translation but leaves it in English, so the result still has
// to go through actionName.
const char* resetName(Section section)
{
    switch (section) {
    case Section::whiteBalance:
        return QT_TRANSLATE_NOOP("EditSession", "Reset White Balance");
    case Section::light:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Light");
    case Section::color:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Color");
    case Section::colorMix:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Color Mix");
    case Section::colorGrading:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Color Grading");
    case Section::curves:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Curves");
    case Section::detail:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Detail");
    case Section::effects:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Effects");
    case Section::crop:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Crop");
    case Section::colorHighlight:
        return QT_TRANSLATE_NOOP("EditSession", "Reset Color Highlight");
    }
    return "";
}

void reset(Section section, EditRecipe& r)
{
    switch (section) {
    case Section::whiteBalance:
        // RenderEngine::neutralTemperature and neutralTint read these two as offsets from the
        // as-shot white balance, so zero stands for the file's own white point.
        r.temperature = 0;
        r.tint = 0;
        r.exposure = 0;
        break;
    case Section::light:
        r.contrast = 0;
        r.highlights = 0;
        r.shadows = 0;
        r.whites = 0;
        r.blacks = 0;
        r.brightness = 0;
        break;
    case Section::color:
        r.saturation = 0;
        r.vibrance = 0;
        break;
    case Section::colorMix:
        // The whole list is replaced, so a recipe with any other number of bands also ends up with
        // eight.
        r.hsl = std::vector<HSLBand>(8, HSLBand{0, 0, 0});
        break;
    case Section::colorGrading:
        r.shadowTintAmount = 0;
        r.highlightTintAmount = 0;
        r.tintBalance = 0;
        break;
    case Section::curves:
        r.curves.master.points = {{0, 0}, {1, 1}};
        r.curves.red.points = {{0, 0}, {1, 1}};
        r.curves.green.points = {{0, 0}, {1, 1}};
        r.curves.blue.points = {{0, 0}, {1, 1}};
        break;
    case Section::detail:
        r.clarity = 0;
        r.dehaze = 0;
        r.sharpen = 0;
        r.noiseReduction = 0;
        break;
    case Section::effects:
        r.vignette = 0;
        r.grain = 0;
        r.fade = 0;
        break;
    case Section::crop:
        r.geometry = Geometry();
        break;
    case Section::colorHighlight:
        // Emptying the optional also drops the highlight's strengths; the next setHighlightColor
        // starts again from its defaults.
        r.colorHighlight.reset();
        break;
    }
}

bool hasField(const Slider& slider)
{
    return slider.field != nullptr || (slider.get && slider.set);
}

double value(const Slider& slider, const EditRecipe& recipe)
{
    // The member pointer is tested first, and the getter before its call, since calling an empty
    // std::function throws.
    if (slider.field)
        return recipe.*slider.field;
    if (slider.get)
        return slider.get(recipe);
    return slider.defaultValue;
}

void setValue(const Slider& slider, EditRecipe& recipe, double value)
{
    // The value is written as given, with no clamping to the slider's range.
    if (slider.field)
        recipe.*slider.field = value;
    else if (slider.set)
        slider.set(recipe, value);
}

double snapped(double value, double defaultValue, double lower, double upper)
{
    // For a range of −100 to 100 the threshold is 200 · 0.006 = 1.2, so with a default of 0 a
    // value of 1.1 becomes 0 and 1.3 stays.
    if (std::abs(value - defaultValue) < (upper - lower) * 0.006)
        return defaultValue;
    return value;
}

double snapped(const Slider& slider, double value)
{
    return snapped(value, slider.defaultValue, slider.lower, slider.upper);
}

QString resetName(const Slider& slider)
{
    // The title is inserted after the lookup and is not translated here, so it must already be in
    // the display language.
    return QCoreApplication::translate("EditSession", "Reset %1").arg(slider.title);
}

CurvePoints& curve(EditRecipe& recipe, CurveChannel channel)
{
    switch (channel) {
    case CurveChannel::red:
        return recipe.curves.red;
    case CurveChannel::green:
        return recipe.curves.green;
    case CurveChannel::blue:
        return recipe.curves.blue;
    // Leaves the switch for the return below, which also serves a value outside the enumerators.
    case CurveChannel::master:
        break;
    }
    return recipe.curves.master;
}

const CurvePoints& curve(const EditRecipe& recipe, CurveChannel channel)
{
    // The cast only reuses the selection above. That overload must never write to the recipe,
    // because a const one reaches it here.
    return curve(const_cast<EditRecipe&>(recipe), channel);
}

std::optional<std::vector<Point>> withoutDroppedPoint(const std::vector<Point>& points, std::size_t index,
                                                      const Point& dropLocation, const Rect& bounds)
{
    // Fewer than three points have no inner one. The last test also turns away an index past the
    // end, before erase could use it.
    if (points.size() < 3 || index == 0 || index + 1 >= points.size())
        return std::nullopt;
    const Rect b = bounds.standardized();
    // Passing the margin on one side is enough: with bounds from 0 to 200 in x, a drop at 221 is
    // outside, one at 220 is not.
    const bool outside = dropLocation.x < b.minX() - removalDistance || dropLocation.x > b.maxX() + removalDistance ||
                         dropLocation.y < b.minY() - removalDistance || dropLocation.y > b.maxY() + removalDistance;
    if (!outside)
        return std::nullopt;
    std::vector<Point> result = points;
    result.erase(result.begin() + static_cast<std::ptrdiff_t>(index));
    return result;
}

void setHighlightColor(EditRecipe& recipe, const std::array<float, 3>& color)
{
    // An existing highlight keeps its exact choice and strengths; only its colour changes.
    if (!recipe.colorHighlight) {
        ardenhue::ColorHighlight created;
        created.exact = false;
        created.highlight = 40;
        created.dim = 60;
        recipe.colorHighlight = created;
    }
    recipe.colorHighlight->red = static_cast<double>(color[0]);
    recipe.colorHighlight->green = static_cast<double>(color[1]);
    recipe.colorHighlight->blue = static_cast<double>(color[2]);
}

void setHighlightExact(EditRecipe& recipe, bool exact)
{
    if (recipe.colorHighlight)
        recipe.colorHighlight->exact = exact;
}

void flipHorizontal(Geometry& geometry)
{
    // An odd number of quarter turns swaps the picture's axes, so the other flag gives the
    // left-to-right mirror. A negative odd count leaves −1, not 0, and so takes the odd branch
    // too.
    if (geometry.quarterTurns % 2 == 0)
        geometry.flipHorizontal = !geometry.flipHorizontal;
    else
        geometry.flipVertical = !geometry.flipVertical;
    geometry.straighten = -geometry.straighten;
    // The old right edge, measured from the right, becomes the new left edge: x 0.1 with width 0.3
    // gives 1 − 0.4 = 0.6, and a second flip leads back to 0.1.
    geometry.crop.origin.x = 1 - (geometry.crop.origin.x + geometry.crop.size.width);
}

const char* rotateName(int quarters)
{
    return quarters < 1 ? QT_TRANSLATE_NOOP("EditSession", "Rotate Left") : QT_TRANSLATE_NOOP("EditSession", "Rotate Right");
}

void chooseLook(EditRecipe& recipe, const std::optional<std::string>& hash, const std::optional<std::string>& assetID,
                const std::optional<std::string>& name)
{
    // The hash alone decides: without it, a given asset ID or name is ignored.
    if (hash) {
        recipe.lutHash = hash;
        recipe.lutAssetID = assetID;
        recipe.lutName = name;
    } else {
        recipe.lutHash.reset();
        recipe.lutAssetID.reset();
        recipe.lutName.reset();
    }
    // Removing the look leaves the strength as it was, so choosing one again restores it.
    if (hash && recipe.lutIntensity <= 0)
        recipe.lutIntensity = 100;
}

// Unlike chooseLook, this overwrites the strength every time, even with 0 or less.
void useLearnedLook(EditRecipe& recipe, const std::string& hash, const std::optional<std::string>& assetID,
                    const std::optional<std::string>& name, double intensity)
{
    recipe.lutHash = hash;
    recipe.lutAssetID = assetID;
    recipe.lutName = name;
    recipe.lutIntensity = intensity;
}

} // namespace kestrune::RecipeChanges
