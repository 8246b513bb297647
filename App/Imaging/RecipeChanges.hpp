// The named changes that the editor's controls and the application model make to the open
// photo's recipe: section resets, RAW switches, slider steps with their snapping, curve drags,
// the colour highlight, rotation and flipping, and the look fields. Each is a plain function of a
// recipe (or a geometry) in place; the edit session runs them under their action names.
#pragma once

#include "Model/EditRecipe.hpp"
#include "Model/Geometry.hpp"
#include "Platform/Geometry.hpp"

#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::RecipeChanges {

/// A change of a recipe in place.
using Change = std::function<void(EditRecipe&)>;
/// A change of a geometry in place.
using GeometryChange = std::function<void(Geometry&)>;

/// The action name in the current language (the English text is the key).
QString actionName(const char* englishName);

// MARK: Section resets

enum class Section { whiteBalance, light, color, colorMix, colorGrading, curves, detail, effects, crop, colorHighlight };

/// "Reset White Balance", "Reset Light", "Reset Color", "Reset Color Mix", "Reset Color Grading",
/// "Reset Curves", "Reset Detail", "Reset Effects", "Reset Crop", "Reset Color Highlight" (English).
const char* resetName(Section section);
/// The section's fields back at rest: white balance temperature, tint and exposure (not the RAW
/// switches or boost); light contrast, highlights, shadows, whites, blacks, brightness; colour
/// saturation and vibrance; the colour mix's eight bands; colour grading's two amounts and
/// balance (the hues stay); the four curves to (0, 0), (1, 1); detail clarity, dehaze, sharpen,
/// noise reduction; effects vignette, grain, fade; crop the whole `Geometry()`; the colour
/// highlight removed.
void reset(Section section, EditRecipe& recipe);

// MARK: Sliders

/// One inspector slider: its title, the recipe field it edits, its range and default. The field
/// is either a member of the recipe (`field`) or, for a value a member pointer cannot reach (one
/// band's hue, a computed amount), a getter and setter pair (`get`, `set`); `field` wins when both
/// are given.
struct Slider {
    QString title;
    double EditRecipe::*field = nullptr;
    double lower = -100;
    double upper = 100;
    double defaultValue = 0;
    std::function<double(const EditRecipe&)> get = {};
    std::function<void(EditRecipe&, double)> set = {};
};

/// True when the slider reaches a field (a member pointer, or both a getter and a setter).
bool hasField(const Slider& slider);
/// The slider's field in `recipe`; the default value when it reaches none.
double value(const Slider& slider, const EditRecipe& recipe);
/// Writes the slider's field in `recipe`; nothing when it reaches none.
void setValue(const Slider& slider, EditRecipe& recipe, double value);

/// The value a dragged slider writes: the default when |value − default| is below 0.6 % of the
/// range (strictly), else the value itself.
double snapped(double value, double defaultValue, double lower, double upper);
double snapped(const Slider& slider, double value);
/// "Reset " and the slider's title: the name of a double-click reset.
QString resetName(const Slider& slider);

// MARK: Curves

enum class CurveChannel { master, red, green, blue };

/// The curve of a channel.
CurvePoints& curve(EditRecipe& recipe, CurveChannel channel);
const CurvePoints& curve(const EditRecipe& recipe, CurveChannel channel);

/// How far outside the curve editor's bounds (in points) a dropped inner point must land to be
/// removed.
inline constexpr double removalDistance = 20;

/// The list without the point at `index` when that point is an inner one (neither the first nor
/// the last) and was dropped at `dropLocation` more than 20 points outside `bounds` (the editor's
/// view coordinates); nothing otherwise.
std::optional<std::vector<Point>> withoutDroppedPoint(const std::vector<Point>& points, std::size_t index,
                                                      const Point& dropLocation, const Rect& bounds);

// MARK: Colour highlight

/// Creates the colour highlight when there is none (`exact` false, highlight 40, dim 60), then
/// sets its colour to the three sRGB components (widened to 64-bit floats).
void setHighlightColor(EditRecipe& recipe, const std::array<float, 3>& color);
/// The "Similar Colors" / "This Color Only" choice: `exact` when a highlight exists, else nothing.
void setHighlightExact(EditRecipe& recipe, bool exact);

// MARK: Geometry

/// The flip that mirrors the picture left to right on screen: `flipHorizontal` toggled for an even
/// number of quarter turns, `flipVertical` for an odd one; the straighten angle negated; the
/// crop's x becomes 1 − (x + width).
void flipHorizontal(Geometry& geometry);
/// "Rotate Left" below one quarter turn, else "Rotate Right" (English).
const char* rotateName(int quarters);

// MARK: Looks

/// "Choose Look": the three look fields (all emptied when no look is chosen) and, when a look is
/// chosen, the strength set to 100 when it is 0 or less; removing the look keeps the strength.
void chooseLook(EditRecipe& recipe, const std::optional<std::string>& hash, const std::optional<std::string>& assetID,
                const std::optional<std::string>& name);
/// "Use Learned Look": the three look fields and the strength of the kept candidate.
void useLearnedLook(EditRecipe& recipe, const std::string& hash, const std::optional<std::string>& assetID,
                    const std::optional<std::string>& name, double intensity);

} // namespace kestrune::RecipeChanges
