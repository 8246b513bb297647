/*
 * Pins down the small value types of look learning: default options, the text and JSON forms of
 * the enums, the JSON fields of the summary and confidence, the lookup of a zone position, and the
 * defaults of a learned look. The enum tests walk the type's own list of values beside a list of
 * expected names, so names and order are both fixed.
 */
#include "Ardenhue/Learning/LearnedLookKind.hpp"
#include "Ardenhue/Learning/LearningResult.hpp"
#include "Ardenhue/Learning/LearningError.hpp"
#include "Ardenhue/Learning/LearningOptions.hpp"
#include "Ardenhue/Learning/LearningWarning.hpp"
#include "Ardenhue/Learning/LookConfidence.hpp"
#include "Ardenhue/Learning/LookDescriptor.hpp"
#include "Ardenhue/Learning/ReferenceSummary.hpp"
#include "Ardenhue/Learning/ZonePosition.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ardenhue;

TEST(LearningTypes, DefaultOptions)
{
    // Callers that pass empty braces for the options get these values, so changing one changes
    // their results.
    const LearningOptions options;
    EXPECT_EQ(options.cubeSize, 33);
    EXPECT_TRUE(options.protectSkinTones);
    EXPECT_TRUE(options.allowMonochrome);
    EXPECT_EQ(options.sampleBudget, 49152);
}

TEST(LearningTypes, RawValuesAreCaseNames)
{
    const std::vector<std::string> kinds = {"balanced", "colour", "tone", "expressive", "match", "palette",
                                            "monochromeClassic", "monochromePortrait", "monochromeDramatic",
                                            "monochromeToned"};
    // The loop indexes both lists, so unequal lengths must end the test here. A new kind needs its
    // name added above at the same position.
    ASSERT_EQ(allLearnedLookKinds.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(rawValue(allLearnedLookKinds[i]), kinds[i]);
        EXPECT_EQ(learnedLookKindFromRawValue(kinds[i]), allLearnedLookKinds[i]);
        EXPECT_EQ(nlohmann::json(allLearnedLookKinds[i]), nlohmann::json(kinds[i]));
    }
    EXPECT_EQ(learnedLookKindFromRawValue("monochromeToned"), LearnedLookKind::monochromeToned);
    // Lookup is case-sensitive and returns no value for an unknown name, whereas the JSON
    // conversion below throws, for wrong text and for a number alike.
    EXPECT_FALSE(learnedLookKindFromRawValue("MonochromeToned"));
    EXPECT_FALSE(learnedLookKindFromRawValue(""));
    EXPECT_THROW(nlohmann::json("Balanced").get<LearnedLookKind>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<LearnedLookKind>(), nlohmann::json::exception);

    const std::vector<std::string> descriptors = {"warmHighlights", "coolHighlights", "warmShadows", "coolShadows",
                                                  "tealShadows", "warmMidtones", "coolMidtones", "liftedBlacks",
                                                  "softHighlights", "higherContrast", "lowerContrast", "mutedColours",
                                                  "richColours", "mutedGreens", "monochrome", "sepiaTone"};
    ASSERT_EQ(allLookDescriptors.size(), descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        EXPECT_EQ(rawValue(allLookDescriptors[i]), descriptors[i]);
        EXPECT_EQ(nlohmann::json(descriptors[i]).get<LookDescriptor>(), allLookDescriptors[i]);
    }
    const std::vector<std::string> warnings = {"lowConfidence", "narrowPalette", "monochromeReference", "borderDetected",
                                               "tinyImage", "possibleLogFootage", "reducedStrength"};
    ASSERT_EQ(allLearningWarnings.size(), warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(rawValue(allLearningWarnings[i]), warnings[i]);
        EXPECT_EQ(learningWarningFromRawValue(warnings[i]), allLearningWarnings[i]);
    }
    // Differs from the valid "tinyImage" by the case of one letter.
    EXPECT_FALSE(learningWarningFromRawValue("tinyimage"));
}

TEST(LearningTypes, SummaryAndConfidenceRoundTripWithFieldNames)
{
    const ReferenceSummary summary{1234, 0.5f, 0.04f, true};
    const nlohmann::json s = summary;
    // Four keys in all, so a field added to the JSON form fails here until the test names it.
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.at("sampleCount"), 1234);
    EXPECT_EQ(s.at("isMonochrome"), true);
    // JSON holds the number as a double; widening a float and narrowing it again is exact, so
    // plain equality works.
    EXPECT_EQ(s.at("medianLightness").get<float>(), 0.5f);
    EXPECT_EQ(s.at("medianChroma").get<float>(), 0.04f);
    EXPECT_EQ(s.get<ReferenceSummary>(), summary);

    const LookConfidence confidence{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const nlohmann::json c = confidence;
    for (const char* key : {"tone", "tint", "saturation", "palette", "overall"})
        EXPECT_TRUE(c.contains(key)) << key;
    EXPECT_EQ(c.get<LookConfidence>(), confidence);
    nlohmann::json missing = c;
    missing.erase("palette");
    // A missing field is an error and is not filled with a default.
    EXPECT_THROW(missing.get<LookConfidence>(), nlohmann::json::exception);
}

TEST(LearningTypes, ZonePosition)
{
    struct Case {
        float L;
        int index;
        float fraction;
    };
    // Values outside the range clamp to its ends. The index stops at 3, so index + 1 still names
    // one of the five zones; L = 1 gives index 3 with fraction 1, which is wholly the last zone.
    for (const Case& c : {Case{0.0f, 0, 0.0f}, Case{0.05f, 0, 0.0f}, Case{-1.0f, 0, 0.0f}, Case{1.0f, 3, 1.0f},
                          Case{2.0f, 3, 1.0f}, Case{0.55f, 2, 0.25f}}) {
        const ZonePosition z = zonePosition(c.L);
        EXPECT_EQ(z.index, c.index) << c.L;
        EXPECT_NEAR(z.fraction, c.fraction, 1e-6f) << c.L;
    }
    const ZonePosition z = zonePosition(0.3f);
    // A lightness exactly on a boundary starts the next interval with fraction 0 instead of ending
    // the previous one with fraction 1.
    EXPECT_EQ(z.index, 1);
    EXPECT_NEAR(z.fraction, 0.0f, 1e-6f);
}

TEST(LearningTypes, ErrorCarriesItsCase)
{
    try {
        throw LearningFailure(LearningError::insufficientPixels);
    } catch (const LearningFailure& failure) {
        EXPECT_EQ(failure.error(), LearningError::insufficientPixels);
    }
}

TEST(LearningTypes, LearnedLookDefaults)
{
    const LearnedLook look{LearnedLookKind::match, CubeLUT::identity(17), LookConfidence{}, {}, {}};
    // None of the initialisers above supplies a 3, so the version has to come from the type's own
    // default.
    EXPECT_EQ(look.learnerVersion, 3);
    const LearningResult result{{look}, ReferenceSummary{}, {LearningWarning::reducedStrength}};
    EXPECT_EQ(result.looks.front().cube.size(), 17);
}
