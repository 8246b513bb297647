// The sliders and sections of the adjust panel as data: every section's title, identifier,
// default expanded state, edited test and reset, and every slider of the light, colour, colour
// mix, colour grading, detail and effects sections with its field, range, neutral value, value
// text and track. The panel builds its sections from these tables.
#pragma once

#include "Imaging/RecipeChanges.hpp"
#include "Model/EditRecipe.hpp"
#include "Model/HSLBand.hpp"
#include "UI/Common/SliderTracks.hpp"

#include <QString>

#include <optional>
#include <span>

namespace kestrune::AdjustTable {

/// The sections of the panel, in display order.
enum class SectionID { base, look, light, colour, highlight, mix, grading, curves, detail, effects, crop };

/// The value texts of the sliders.
enum class ValueText { signedWhole, whole, degrees, percent, exposure, temperature };

struct SliderRow {
    /// The label (English; translated when shown).
    const char* label;
    /// A recipe field, or for the colour mix one field of the chosen band.
    double EditRecipe::*field;
    double HSLBand::*bandField;
    double lower;
    double upper;
    double defaultValue;
    ValueText text;
    std::optional<SliderTracks::Kind> track;
    /// A sub-heading shown above the row (English), or none.
    const char* heading = nullptr;
    /// Extra space above the row (or its heading), in points.
    int spaceAbove = 0;
};

struct SectionRow {
    SectionID id;
    /// The title (English; translated when shown).
    const char* title;
    /// The key below "inspector." of the stored expanded flag.
    const char* key;
    bool defaultExpanded;
    /// The section reset, or none (the look's reset goes through the application model).
    std::optional<RecipeChanges::Section> reset;
};

/// The eleven sections in display order.
std::span<const SectionRow> sections();
const SectionRow& section(SectionID id);
/// The sliders of a section in display order; empty for the sections whose controls are built
/// elsewhere (base, look, highlight, curves, crop).
std::span<const SliderRow> sliders(SectionID id);

/// Whether the section counts as edited for a recipe.
bool isEdited(SectionID id, const EditRecipe& recipe);
/// Whether a band has a hue, saturation or luminance shift.
bool isBandEdited(const HSLBand& band);

/// The translated title or label.
QString title(const SectionRow& row);
QString label(const SliderRow& row);
/// The session slider of a row; for a band field, of band `band`. Named after the label.
RecipeChanges::Slider slider(const SliderRow& row, int band = 0);

} // namespace kestrune::AdjustTable
