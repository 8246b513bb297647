/*
 * Turns the learner's enum values, stored descriptor names and exceptions into display text. The
 * lookups are plain switches without shared state, so calls may come in any order. A stored list
 * is decoded name by name through the single descriptor lookup, and a captured exception is
 * rethrown to reach the overload that inspects its type. Enum values outside the lookup switches
 * give an empty string.
 */
#include "UI/Looks/LearnText.hpp"

#include "Ardenhue/Learning/LearningError.hpp"
#include "LUT/LookFileError.hpp"

#include <QCoreApplication>
#include <QStringList>

namespace kestrune::LearnText {

namespace {

// Looks in the fixed context "LearnText"; Qt hands back the English text itself when no installed
// translation matches, so the result stays readable.
QString tr(const char* text) { return QCoreApplication::translate("LearnText", text); }

} // namespace

QString kindName(ardenhue::LearnedLookKind kind)
{
    using K = ardenhue::LearnedLookKind;
    // There is no default label, so a compiler that checks switches can point out a kind added to
    // the enum but not listed here.
    switch (kind) {
    case K::balanced: return tr("Balanced");
    case K::colour: return tr("Color");
    case K::tone: return tr("Tone");
    case K::expressive: return tr("Expressive");
    case K::match: return tr("Match");
    case K::palette: return tr("Palette");
    case K::monochromeClassic: return tr("Classic B&W");
    case K::monochromePortrait: return tr("Portrait B&W");
    case K::monochromeDramatic: return tr("Dramatic B&W");
    case K::monochromeToned: return tr("Toned B&W");
    }
    return {};
}

QString kindDetail(ardenhue::LearnedLookKind kind)
{
    using K = ardenhue::LearnedLookKind;
    // A new kind needs a line here as well as in kindName, or it shows a name with no detail.
    switch (kind) {
    case K::balanced: return tr("Color and tone together, kept natural.");
    case K::colour: return tr("The color cast only. Brightness stays as it is.");
    case K::tone: return tr("Blacks, whites and contrast only. Colors stay as they are.");
    case K::expressive: return tr("A bolder take with more contrast and the reference’s main colors.");
    case K::match: return tr("Fitted to this photo so it looks closest to the reference.");
    case K::palette: return tr("Pulls colors toward the reference’s main colors.");
    case K::monochromeClassic: return tr("Even black and white.");
    case K::monochromePortrait: return tr("Softer black and white that flatters skin.");
    case K::monochromeDramatic: return tr("Deeper black and white with darker skies.");
    case K::monochromeToned: return tr("Black and white with the reference’s print tone.");
    }
    return {};
}

QString descriptor(ardenhue::LookDescriptor descriptor)
{
    using D = ardenhue::LookDescriptor;
    switch (descriptor) {
    case D::warmHighlights: return tr("Warm highlights");
    case D::coolHighlights: return tr("Cool highlights");
    case D::warmShadows: return tr("Warm shadows");
    case D::coolShadows: return tr("Cool shadows");
    case D::tealShadows: return tr("Teal shadows");
    case D::warmMidtones: return tr("Warm midtones");
    case D::coolMidtones: return tr("Cool midtones");
    case D::liftedBlacks: return tr("Lifted blacks");
    case D::softHighlights: return tr("Soft highlights");
    case D::higherContrast: return tr("More contrast");
    case D::lowerContrast: return tr("Less contrast");
    case D::mutedColours: return tr("Muted colors");
    case D::richColours: return tr("Rich colors");
    case D::mutedGreens: return tr("Muted greens");
    case D::monochrome: return tr("Black and white");
    case D::sepiaTone: return tr("Sepia tone");
    }
    return {};
}

QString descriptors(const std::vector<std::string>& rawValues)
{
    QStringList phrases;
    // A name that does not decode is skipped. Given three names where the first decodes to
    // warmShadows, the second to nothing and the third to liftedBlacks, the result is "Warm
    // shadows · Lifted blacks".
    for (const std::string& raw : rawValues)
        if (const auto known = ardenhue::lookDescriptorFromRawValue(raw))
            phrases.append(descriptor(*known));
    // Covers both an empty list and one whose names are all unknown.
    if (phrases.isEmpty())
        return tr("Subtle");
    return phrases.join(QStringLiteral(" \u00B7 "));
}

QString warning(ardenhue::LearningWarning warning)
{
    using W = ardenhue::LearningWarning;
    switch (warning) {
    case W::lowConfidence:
        return tr("This photo shows little sign of color editing, so the looks follow its overall mood.");
    case W::narrowPalette:
        return tr("A few colors fill most of the reference. Check the look on other kinds of photos before saving.");
    case W::monochromeReference: return tr("The reference looks like a black-and-white print.");
    case W::borderDetected: return tr("A border around the reference was left out.");
    case W::tinyImage: return tr("The reference is small. A larger one gives a steadier result.");
    case W::possibleLogFootage: return tr("The reference looks flat, like ungraded video or a hazy scene.");
    case W::reducedStrength: return tr("A safety check made this look gentler to avoid banding or clipping.");
    }
    return {};
}

QString error(const std::exception& error)
{
    // The pointer form of the cast gives null for an exception of another type, which then goes to
    // the last line.
    if (const auto* failure = dynamic_cast<const ardenhue::LearningFailure*>(&error)) {
        switch (failure->error()) {
        case ardenhue::LearningError::invalidImage:
        case ardenhue::LearningError::colourConversionFailed: return tr("This image can’t be read.");
        case ardenhue::LearningError::insufficientPixels:
            return tr("The reference has too few usable pixels. Try a larger photo.");
        case ardenhue::LearningError::invalidOptions:
            // The learner's error carries no words of its own and its description is the case
            // name, which is never shown.
            return tr("The look could not be learned.");
        }
    }
    // Also reached by a learning failure whose code is not among the cases above.
    return LookFileError::message(error);
}

QString error(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        // Rethrowing is the standard way to get at the object behind the pointer; catching by
        // reference keeps its real type, which the cast in the other overload depends on.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        // The qualified name is needed because the parameter error hides the functions of that
        // name.
        return LearnText::error(caught);
    } catch (...) {
        return LookFileError::message(error);
    }
}

} // namespace kestrune::LearnText
