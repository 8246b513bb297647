/*
 * Holds the adjust panel's sections and sliders as constant tables and answers questions about
 * them for a given recipe. Callers look up a section by its identifier, fetch its slider rows, and
 * turn a row into a session slider that reads and writes either a recipe field or one field of a
 * colour band. The edited tests compare the recipe's own fields with zero or ask whether an
 * optional part is present; they do not consult the tables, so a new slider needs an entry in both
 * places. English texts stay in the tables and are translated when asked for.
 */
#include "UI/Inspector/AdjustSectionTable.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace kestrune::AdjustTable {

namespace {

using RecipeChanges::Section;
using SliderTracks::Kind;
using VT = ValueText;

// Must equal the literal in the QT_TRANSLATE_NOOP entries below: Qt looks a text up by context and
// source together, so a mismatch would leave the titles and labels in English.
constexpr const char* context = "AdjustPanel";

// The order must match the SectionID enumerators, because section() uses the enumerator's value as
// the index: grading is 6 and must stay the seventh entry. Moving a row without its enumerator
// would hand out another section's title, key and reset.
const std::array<SectionRow, 11> sectionRows{{
    {SectionID::base, QT_TRANSLATE_NOOP("AdjustPanel", "Exposure & White Balance"), "base", true,
     Section::whiteBalance},
    {SectionID::look, QT_TRANSLATE_NOOP("AdjustPanel", "Look"), "look", true, std::nullopt},
    {SectionID::light, QT_TRANSLATE_NOOP("AdjustPanel", "Light"), "light", true, Section::light},
    {SectionID::colour, QT_TRANSLATE_NOOP("AdjustPanel", "Color"), "colour", true, Section::color},
    {SectionID::highlight, QT_TRANSLATE_NOOP("AdjustPanel", "Color Highlight"), "highlight", true,
     Section::colorHighlight},
    {SectionID::mix, QT_TRANSLATE_NOOP("AdjustPanel", "Color Mix"), "mix", false, Section::colorMix},
    {SectionID::grading, QT_TRANSLATE_NOOP("AdjustPanel", "Color Grading"), "grading", false, Section::colorGrading},
    {SectionID::curves, QT_TRANSLATE_NOOP("AdjustPanel", "Curves"), "curves", false, Section::curves},
    {SectionID::detail, QT_TRANSLATE_NOOP("AdjustPanel", "Detail"), "detail", false, Section::detail},
    {SectionID::effects, QT_TRANSLATE_NOOP("AdjustPanel", "Effects"), "effects", false, Section::effects},
    {SectionID::crop, QT_TRANSLATE_NOOP("AdjustPanel", "Crop & Rotate"), "crop", true, Section::crop},
}};

// Builds a row bound to a recipe field and leaves the band field null, which is how slider() tells
// the two kinds apart. The values fill SliderRow by position, so they must follow its member
// order.
SliderRow row(const char* label, double EditRecipe::*field, double lower, double upper, double defaultValue,
              ValueText text, std::optional<Kind> track = std::nullopt, const char* heading = nullptr,
              int spaceAbove = 0)
{
    return {label, field, nullptr, lower, upper, defaultValue, text, track, heading, spaceAbove};
}

// The counterpart for the colour mix: the recipe field is null and the range is the same for the
// three rows. The band itself is chosen later, in slider().
SliderRow bandRow(const char* label, double HSLBand::*field)
{
    return {label, nullptr, field, -100, 100, 0, VT::signedWhole, std::nullopt, nullptr, 0};
}

const std::array<SliderRow, 6> lightRows{{
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Brightness"), &EditRecipe::brightness, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Contrast"), &EditRecipe::contrast, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Highlights"), &EditRecipe::highlights, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Shadows"), &EditRecipe::shadows, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Whites"), &EditRecipe::whites, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Blacks"), &EditRecipe::blacks, -100, 100, 0, VT::signedWhole),
}};

const std::array<SliderRow, 2> colourRows{{
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Saturation"), &EditRecipe::saturation, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Vibrance"), &EditRecipe::vibrance, -100, 100, 0, VT::signedWhole),
}};

const std::array<SliderRow, 3> mixRows{{
    bandRow(QT_TRANSLATE_NOOP("AdjustPanel", "Hue"), &HSLBand::hue),
    bandRow(QT_TRANSLATE_NOOP("AdjustPanel", "Saturation"), &HSLBand::saturation),
    bandRow(QT_TRANSLATE_NOOP("AdjustPanel", "Luminance"), &HSLBand::luminance),
}};

// The two hue rows rest at 220 and 45 degrees rather than at zero, and isEdited() has to allow for
// that. A heading sits on the first row of a pair only, so the Amount row after it belongs to the
// same group.
const std::array<SliderRow, 5> gradingRows{{
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Hue"), &EditRecipe::shadowTintHue, 0, 360, 220, VT::degrees, Kind::hue,
        QT_TRANSLATE_NOOP("AdjustPanel", "Shadows")),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Amount"), &EditRecipe::shadowTintAmount, 0, 100, 0, VT::whole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Hue"), &EditRecipe::highlightTintHue, 0, 360, 45, VT::degrees, Kind::hue,
        QT_TRANSLATE_NOOP("AdjustPanel", "Highlights"), 4),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Amount"), &EditRecipe::highlightTintAmount, 0, 100, 0, VT::whole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Balance"), &EditRecipe::tintBalance, -100, 100, 0, VT::signedWhole,
        std::nullopt, nullptr, 4),
}};

const std::array<SliderRow, 4> detailRows{{
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Clarity"), &EditRecipe::clarity, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Dehaze"), &EditRecipe::dehaze, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Sharpen"), &EditRecipe::sharpen, 0, 100, 0, VT::whole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Noise Reduction"), &EditRecipe::noiseReduction, 0, 100, 0, VT::whole),
}};

const std::array<SliderRow, 3> effectsRows{{
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Vignette"), &EditRecipe::vignette, -100, 100, 0, VT::signedWhole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Grain"), &EditRecipe::grain, 0, 100, 0, VT::whole),
    row(QT_TRANSLATE_NOOP("AdjustPanel", "Fade"), &EditRecipe::fade, 0, 100, 0, VT::whole),
}};

// The comparison is exact, so a value of 0.01 that a whole-number text would show as zero still
// counts as edited. It suits only fields whose neutral value is zero.
bool anyNonZero(const EditRecipe& r, std::initializer_list<double EditRecipe::*> fields)
{
    return std::any_of(fields.begin(), fields.end(), [&r](double EditRecipe::*f) { return r.*f != 0; });
}

bool isGeometryNeutral(const Geometry& g)
{
    // Turns are taken modulo four, so 4 or -4 quarter turns are as neutral as none, while 5 leaves
    // a remainder of 1 and counts as an edit. The crop has to equal the unit rectangle exactly.
    return g.quarterTurns % 4 == 0 && g.straighten == 0 && g.crop == Rect{0, 0, 1, 1} && !g.flipHorizontal &&
           !g.flipVertical;
}

} // namespace

std::span<const SectionRow> sections() { return sectionRows; }

const SectionRow& section(SectionID id) { return sectionRows[static_cast<std::size_t>(id)]; }

std::span<const SliderRow> sliders(SectionID id)
{
    // The spans point into the constant arrays above, which live as long as the program, so
    // callers may keep them.
    switch (id) {
    case SectionID::light: return lightRows;
    case SectionID::colour: return colourRows;
    case SectionID::mix: return mixRows;
    case SectionID::grading: return gradingRows;
    case SectionID::detail: return detailRows;
    case SectionID::effects: return effectsRows;
    default: return {};
    }
}

bool isBandEdited(const HSLBand& band) { return band.hue != 0 || band.saturation != 0 || band.luminance != 0; }

bool isEdited(SectionID id, const EditRecipe& r)
{
    // There is no default case, so a compiler that checks enum switches can point out a section
    // that was added without an edited test.
    switch (id) {
    case SectionID::base: return anyNonZero(r, {&EditRecipe::exposure, &EditRecipe::temperature, &EditRecipe::tint});
    case SectionID::look: return r.lutHash.has_value();
    case SectionID::light:
        return anyNonZero(r, {&EditRecipe::contrast, &EditRecipe::highlights, &EditRecipe::shadows, &EditRecipe::whites,
                              &EditRecipe::blacks, &EditRecipe::brightness});
    case SectionID::colour: return anyNonZero(r, {&EditRecipe::saturation, &EditRecipe::vibrance});
    case SectionID::highlight: return r.colorHighlight.has_value();
    case SectionID::mix: return std::any_of(r.hsl.begin(), r.hsl.end(), isBandEdited);
    case SectionID::grading:
        // The two hues are left out: their defaults are 220 and 45, so a test against zero would
        // mark an untouched recipe as edited.
        return anyNonZero(r,
                          {&EditRecipe::shadowTintAmount, &EditRecipe::highlightTintAmount, &EditRecipe::tintBalance});
    case SectionID::curves: return !r.curves.isIdentity();
    case SectionID::detail:
        return anyNonZero(
            r, {&EditRecipe::clarity, &EditRecipe::dehaze, &EditRecipe::sharpen, &EditRecipe::noiseReduction});
    case SectionID::effects: return anyNonZero(r, {&EditRecipe::vignette, &EditRecipe::grain, &EditRecipe::fade});
    case SectionID::crop: return !isGeometryNeutral(r.geometry);
    }
    return false;
}

QString title(const SectionRow& row) { return QCoreApplication::translate(context, row.title); }

QString label(const SliderRow& row) { return QCoreApplication::translate(context, row.label); }

RecipeChanges::Slider slider(const SliderRow& row, int band)
{
    RecipeChanges::Slider s;
    s.title = label(row);
    s.lower = row.lower;
    s.upper = row.upper;
    s.defaultValue = row.defaultValue;
    // A recipe field is handed over directly. A band field cannot be, since it also needs a band
    // index, so it goes through a pair of accessors instead.
    if (row.field) {
        s.field = row.field;
    } else if (row.bandField) {
        double HSLBand::*f = row.bandField;
        // A band outside 0 to 7 is moved to the nearest end, so -1 becomes 0 and 9 becomes 7. The
        // accessors check the index again against the recipe's actual band count: reading a band
        // that is not there gives 0, the neutral value, and writing does nothing.
        const auto index = static_cast<std::size_t>(std::clamp(band, 0, 7));
        // The member pointer and index are captured by value, so the slider does not depend on the
        // row after this call.
        s.get = [f, index](const EditRecipe& r) { return index < r.hsl.size() ? r.hsl[index].*f : 0.0; };
        s.set = [f, index](EditRecipe& r, double v) {
            if (index < r.hsl.size())
                r.hsl[index].*f = v;
        };
    }
    return s;
}

} // namespace kestrune::AdjustTable
