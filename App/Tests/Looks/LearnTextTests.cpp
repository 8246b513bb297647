// The texts of learned looks: every kind, descriptor and warning has its words, descriptor lists
// join their known phrases, and errors are worded by kind.
#include "UI/Looks/LearnText.hpp"

#include "Ardenhue/Learning/LearningError.hpp"
#include "LUT/LookStore.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <system_error>

using namespace kestrune;
using ardenhue::LookDescriptor;

// Each text goes into a set, which drops duplicates. If two of the ten kinds shared a name, the
// set would hold nine and the size check would fail. A new kind, descriptor or warning needs its
// count raised here too.
TEST(LearnText, EveryCaseHasADistinctText)
{
    std::set<QString> names, details, phrases, warnings;
    for (auto kind : ardenhue::allLearnedLookKinds) {
        names.insert(LearnText::kindName(kind));
        details.insert(LearnText::kindDetail(kind));
    }
    for (auto d : ardenhue::allLookDescriptors)
        phrases.insert(LearnText::descriptor(d));
    for (auto w : ardenhue::allLearningWarnings)
        warnings.insert(LearnText::warning(w));
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(details.size(), 10u);
    EXPECT_EQ(phrases.size(), 16u);
    EXPECT_EQ(warnings.size(), 7u);
    // An empty text would still count as one distinct entry, so the sizes alone can't reveal it. A
    // null QString compares equal to an empty one, so this lookup finds both.
    EXPECT_FALSE(names.count(QString()) || details.count(QString()) || phrases.count(QString()));
    EXPECT_EQ(LearnText::kindName(ardenhue::LearnedLookKind::monochromeToned), "Toned B&W");
    EXPECT_EQ(LearnText::kindDetail(ardenhue::LearnedLookKind::colour),
              "The color cast only. Brightness stays as it is.");
    EXPECT_EQ(LearnText::warning(ardenhue::LearningWarning::reducedStrength),
              "A safety check made this look gentler to avoid banding or clipping.");
}

TEST(LearnText, DescriptorPhrases)
{
    struct Case {
        LookDescriptor descriptor;
        const char* text;
    };
    // Eleven of the sixteen phrases are spelled out here. The next test covers the words for
    // richColours and sepiaTone.
    for (const Case& c :
         {Case{LookDescriptor::warmHighlights, "Warm highlights"}, Case{LookDescriptor::warmShadows, "Warm shadows"},
          Case{LookDescriptor::coolShadows, "Cool shadows"}, Case{LookDescriptor::warmMidtones, "Warm midtones"},
          Case{LookDescriptor::liftedBlacks, "Lifted blacks"}, Case{LookDescriptor::softHighlights, "Soft highlights"},
          Case{LookDescriptor::lowerContrast, "Less contrast"}, Case{LookDescriptor::mutedColours, "Muted colors"},
          Case{LookDescriptor::mutedGreens, "Muted greens"}, Case{LookDescriptor::higherContrast, "More contrast"},
          Case{LookDescriptor::monochrome, "Black and white"}})
        EXPECT_EQ(LearnText::descriptor(c.descriptor), QString::fromUtf8(c.text));
}

TEST(LearnText, DescriptorListsJoinKnownPhrases)
{
    // The input is raw strings, not enum values, so a list can hold names that no descriptor has.
    struct Case {
        std::vector<std::string> raw;
        const char* line;
    };
    // Unknown names are skipped without leaving a separator: three names with a bad one in the
    // middle give two phrases and one dot. Matching is case-sensitive, so "RichColours" is
    // unknown. Order and repeats are kept, and a list with no known name reads "Subtle", just like
    // an empty one.
    for (const Case& c :
         {Case{{"richColours", "notADescriptor", "monochrome"}, "Rich colors · Black and white"}, Case{{}, "Subtle"},
          Case{{"unknown", "RichColours"}, "Subtle"}, Case{{"sepiaTone", "sepiaTone"}, "Sepia tone · Sepia tone"}})
        EXPECT_EQ(LearnText::descriptors(c.raw), QString::fromUtf8(c.line));
}

TEST(LearnText, ErrorsAreWordedByKind)
{
    using ardenhue::LearningError;
    using ardenhue::LearningFailure;
    struct Case {
        LearningError error;
        const char* text;
    };
    for (const Case& c :
         {Case{LearningError::invalidImage, "This image can’t be read."},
          Case{LearningError::colourConversionFailed, "This image can’t be read."},
          Case{LearningError::insufficientPixels, "The reference has too few usable pixels. Try a larger photo."},
          Case{LearningError::invalidOptions, "The look could not be learned."}}) {
        // The same failure is passed directly and then wrapped in an exception_ptr, and both forms
        // must give the same words.
        EXPECT_EQ(LearnText::error(LearningFailure(c.error)), QString::fromUtf8(c.text));
        EXPECT_EQ(LearnText::error(std::make_exception_ptr(LearningFailure(c.error))), QString::fromUtf8(c.text));
    }
    // Other errors speak for themselves.
    const std::system_error fileError(std::make_error_code(std::errc::permission_denied), "open");
    EXPECT_EQ(LearnText::error(fileError), QString::fromUtf8(fileError.what()));
    // The export test in LookActionsTests expects this same sentence when a look's cube can't be
    // found, so the two must change together.
    EXPECT_EQ(LearnText::error(LookStore::Failure::missingCube()), "The look’s file is missing.");
}
