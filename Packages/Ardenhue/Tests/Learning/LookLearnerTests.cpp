/*
 * Runs LookLearner from pictures to finished cubes and checks which looks come out, in what order,
 * with which warnings, and how near they come to a known grade. Most tests paint a synthetic
 * landscape, sometimes through a Grade, and pass it to learn(); others hand features straight to
 * synthesize(), which skips extraction. Cubes are judged by sampling colours through them, or byte
 * by byte where serial and parallel runs must agree. Cancellation is tested by repeating runs
 * until a stop request from another thread lands in one.
 */
#include "CandidateTestFeatures.hpp"
#include "LearningTestPictures.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Grade.hpp"
#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/LearningError.hpp"
#include "Ardenhue/Learning/LookLearner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace ardenhue;
using learningtests::fromLab;
using learningtests::picture;

namespace {

using Kinds = std::vector<LearnedLookKind>;

// Keeps the order of the looks, so comparing the result with a list checks both which kinds came
// out and where each one stands.
Kinds kindsOf(const LearningResult& result)
{
    Kinds kinds;
    for (const LearnedLook& look : result.looks)
        kinds.push_back(look.kind);
    return kinds;
}

bool has(const std::vector<LearningWarning>& warnings, LearningWarning w)
{
    return std::find(warnings.begin(), warnings.end(), w) != warnings.end();
}

// A photo-like scene: a sky gradient above textured colourful ground, in linear sRGB.
Float3 landscape(int x, int y, int w, int h)
{
    // Positions are relative to the size, so scenes of different sizes show the same content
    // without sharing a pixel grid.
    const float fx = static_cast<float>(x) / static_cast<float>(w);
    const float fy = static_cast<float>(y) / static_cast<float>(h);
    Float3 lch;
    if (fy < 0.35f)
        lch = Float3(0.62f + 0.3f * fy, 0.07f * (1 - fy), 4.2f);
    else
        lch = Float3(0.12f + 0.78f * std::fabs(std::sin(fx * 23 + fy * 7)) * (0.4f + 0.6f * fy),
                     0.03f + 0.08f * std::fabs(std::cos(fx * 11)), 0.3f + 5.5f * fx + 0.4f * std::sin(fy * 19));
    return ardenhue::ColorMath::gamutMapToSrgb(ardenhue::ColorMath::lchToLab(lch));
}

// The grade works on encoded sRGB while pictures are linear, so a pixel is encoded, graded and
// made linear again. The pointer is used during the call alone; null leaves the scene ungraded.
AnalysisImage scene(int w, int h, const Grade::Prepared* grade = nullptr)
{
    return picture(w, h, [&](int x, int y) {
        const Float3 linear = landscape(x, y, w, h);
        if (!grade)
            return linear;
        return ColorMath::srgbToLinear(grade->apply(ColorMath::linearToSrgb(linear), true));
    });
}

// A chart of sRGB-encoded colours over the tonal range: greys and muted colours.
std::vector<Float3> chart()
{
    std::vector<Float3> colours;
    // Eleven lightness levels from 0.08 to 0.88, each with one grey and six hues 60 degrees apart
    // at chroma 0.04, make 77 colours.
    for (int i = 1; i < 12; ++i) {
        const float L = 0.08f * static_cast<float>(i);
        colours.push_back(ColorMath::oklabToSrgb(Float3(L, 0, 0)));
        for (int h = 0; h < 6; ++h)
            colours.push_back(ColorMath::linearToSrgb(
                ColorMath::gamutMapToSrgb(ColorMath::lchToLab(Float3(L, 0.04f, 1.047f * static_cast<float>(h))))));
    }
    return colours;
}

// Pairs colours by index, so both lists need the same length and at least one entry. The inputs
// are sRGB-encoded and are converted to OKLab for the difference.
float meanDeltaE(const std::vector<Float3>& a, const std::vector<Float3>& b)
{
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += ColorMath::deltaE(ColorMath::srgbToOklab(a[i]), ColorMath::srgbToOklab(b[i]));
    return sum / static_cast<float>(a.size());
}

bool sameBytes(const CubeLUT& a, const CubeLUT& b)
{
    // The size is compared first, so memcmp runs only on cubes of equal size. A byte comparison is
    // stricter than ==, which treats 0 and −0 as equal.
    return a.size() == b.size() && a.title == b.title
        && std::memcmp(a.table().data(), b.table().data(), a.table().size() * sizeof(Float3)) == 0;
}

// The two hues are 180 apart, so shadows and highlights are pushed in opposite directions and a
// learner that applied one overall tint could not reproduce both.
Grade splitTone()
{
    Grade grade;
    grade.shadowTintHue = 35;
    grade.shadowTintAmount = 45;
    grade.highlightTintHue = 215;
    grade.highlightTintAmount = 40;
    return grade;
}

} // namespace

TEST(LookLearner, ChecksItsOptionsBeforeReadingAnyPicture)
{
    const LookLearner learner;
    // Four pixels fail in any case, so the error that comes back tells which check ran first.
    const AnalysisImage tiny = picture(2, 2, [](int, int) { return Float3(0.5f); }); // too few pixels
    const auto error = [&](int cubeSize, int budget) -> std::optional<LearningError> {
        LearningOptions options;
        options.cubeSize = cubeSize;
        options.sampleBudget = budget;
        try {
            learner.learn(tiny, nullptr, options);
        } catch (const LearningFailure& failure) {
            return failure.error();
        }
        // Reached when learn() does not throw; the empty value then matches none of the expected
        // errors and the comparison fails.
        return std::nullopt;
    };
    // These four values lie just outside the accepted ranges: 17 to 65 for the cube size and 16 to
    // 1048576 for the sample budget.
    EXPECT_EQ(error(16, 49152), LearningError::invalidOptions);
    EXPECT_EQ(error(66, 49152), LearningError::invalidOptions);
    EXPECT_EQ(error(33, 15), LearningError::invalidOptions);
    EXPECT_EQ(error(33, 1048577), LearningError::invalidOptions);
    // In range, the options pass and the picture is what fails.
    for (const auto& [size, budget] : {std::pair{17, 16}, std::pair{65, 1048576}})
        EXPECT_EQ(error(size, budget), LearningError::insufficientPixels);
}

TEST(LookLearner, FiveCandidatesInOrderWithTargetOnlyOnMatch)
{
    const LookLearner learner;
    LearningOptions options;
    options.cubeSize = 17;
    options.sampleBudget = 8192;
    const AnalysisImage reference = scene(160, 120);
    const AnalysisImage target = scene(150, 130);

    const LearningResult alone = learner.learn(reference, nullptr, options);
    EXPECT_EQ(kindsOf(alone), (Kinds{LearnedLookKind::balanced, LearnedLookKind::colour, LearnedLookKind::tone,
                                     LearnedLookKind::expressive, LearnedLookKind::palette}));
    // The target changes the fifth place alone, from palette to match; the first four kinds stay
    // as they were.
    const LearningResult matched = learner.learn(reference, &target, options);
    EXPECT_EQ(kindsOf(matched), (Kinds{LearnedLookKind::balanced, LearnedLookKind::colour, LearnedLookKind::tone,
                                       LearnedLookKind::expressive, LearnedLookKind::match}));
    for (const LearningResult* result : {&alone, &matched}) {
        ASSERT_EQ(result->looks.size(), 5u);
        bool reduced = false;
        for (const LearnedLook& look : result->looks) {
            EXPECT_EQ(look.targetSpecific, look.kind == LearnedLookKind::match);
            EXPECT_EQ(look.learnerVersion, 3);
            EXPECT_EQ(look.cube.size(), 17);
            EXPECT_EQ(look.cube.title, rawValue(look.kind));
            // Confidence belongs to the run, so all its looks carry the same values.
            EXPECT_EQ(look.confidence, result->looks.front().confidence);
            // Each look's warnings end with the run's warnings.
            std::vector<LearningWarning> runWarnings = result->warnings;
            // In the run's list reducedStrength stands first and sums up the looks, so it is not
            // part of what they all share. For example, {reducedStrength, borderDetected} leaves
            // {borderDetected} as the ending expected on each look.
            if (!runWarnings.empty() && runWarnings.front() == LearningWarning::reducedStrength)
                runWarnings.erase(runWarnings.begin());
            // Stops the test before the iterator arithmetic below could step in front of the
            // list's beginning.
            ASSERT_GE(look.warnings.size(), runWarnings.size());
            EXPECT_TRUE(std::equal(runWarnings.begin(), runWarnings.end(), look.warnings.end() - runWarnings.size()));
            reduced = reduced || has(look.warnings, LearningWarning::reducedStrength);
        }
        // The run reports reduced strength exactly when at least one of its looks does.
        EXPECT_EQ(!result->warnings.empty() && result->warnings.front() == LearningWarning::reducedStrength, reduced);
        EXPECT_EQ(has(result->warnings, LearningWarning::lowConfidence),
                  result->looks.front().confidence.overall < 0.46f);
    }
    // The analysis describes the reference, so adding a target must not alter it.
    EXPECT_EQ(alone.analysis, matched.analysis);
}

TEST(LookLearner, MonochromeKindsOnlyForAMonochromeReference)
{
    const LookLearner learner;
    LearningOptions options;
    options.cubeSize = 17;
    options.sampleBudget = 8192;
    // A faded monochrome reference, graded by our own grade.
    Grade faded;
    faded.monochrome = 1;
    faded.fade = 60;
    const Grade::Prepared prepared = faded.prepared();
    const AnalysisImage mono = scene(200, 150, &prepared);
    const LearningResult result = learner.learn(mono, nullptr, options);
    EXPECT_TRUE(result.analysis.isMonochrome);
    EXPECT_EQ(kindsOf(result), (Kinds{LearnedLookKind::monochromeClassic, LearnedLookKind::monochromePortrait,
                                      LearnedLookKind::monochromeDramatic, LearnedLookKind::monochromeToned,
                                      LearnedLookKind::palette}));
    for (const LearnedLook& look : result.looks) {
        const auto& words = look.descriptors;
        const bool fullStrength = !has(look.warnings, LearningWarning::reducedStrength);
        // A look carries the monochrome descriptor exactly when its strength was not reduced,
        // hence a comparison of two conditions and not a plain expectation.
        EXPECT_EQ(std::find(words.begin(), words.end(), LookDescriptor::monochrome) != words.end(), fullStrength)
            << rawValue(look.kind);
        // Every cube renders grey (the palette candidate tones it slightly).
        const Float3 lab = ColorMath::srgbToOklab(look.cube.sample(Float3(0.8f, 0.3f, 0.2f)));
        // The sampled input is a strong orange-red, so a chroma below 0.03 shows that the cube
        // removed the colour.
        EXPECT_LT(std::hypot(lab.y, lab.z), 0.03f) << rawValue(look.kind);
    }
    EXPECT_TRUE(has(result.warnings, LearningWarning::monochromeReference));
    // The classic candidate keeps the reference's fade (lifted blacks) and moves the chart
    // toward the grade.
    const auto& classic = result.looks.front();
    EXPECT_NE(std::find(classic.descriptors.begin(), classic.descriptors.end(), LookDescriptor::liftedBlacks),
              classic.descriptors.end());
    const std::vector<Float3> colours = chart();
    std::vector<Float3> graded, learned;
    for (const Float3& c : colours) {
        graded.push_back(prepared.apply(c, true));
        learned.push_back(classic.cube.sample(c));
    }
    // The ungraded chart's distance from the grade is the baseline, and the learned look must
    // remove more than 30 percent of it: a baseline of 10 requires a result below 7.
    EXPECT_LT(meanDeltaE(learned, graded), 0.7f * meanDeltaE(colours, graded));

    // With monochrome looks switched off, the same grey reference yields the kinds that a
    // colourful one gets.
    options.allowMonochrome = false;
    EXPECT_EQ(kindsOf(learner.learn(mono, nullptr, options)),
              (Kinds{LearnedLookKind::balanced, LearnedLookKind::colour, LearnedLookKind::tone,
                     LearnedLookKind::expressive, LearnedLookKind::palette}));

    // A colourful reference never gets the monochrome kinds.
    options.allowMonochrome = true;
    for (const LearnedLook& look : learner.learn(scene(160, 120), nullptr, options).looks)
        EXPECT_FALSE(std::find(look.descriptors.begin(), look.descriptors.end(), LookDescriptor::monochrome)
                     != look.descriptors.end());
}

TEST(LookLearner, LearnedLooksMoveColoursLikeTheKnownGrade)
{
    const LookLearner learner;
    const Grade grade = splitTone();
    const Grade::Prepared prepared = grade.prepared();
    const AnalysisImage reference = scene(320, 240, &prepared);
    // The target is the same landscape ungraded and in another size, so the grade has to be found
    // from colour statistics, not from matching pixels.
    const AnalysisImage target = scene(300, 260);
    LearningOptions options;
    options.cubeSize = 17;

    const std::vector<Float3> colours = chart();
    std::vector<Float3> graded;
    for (const Float3& c : colours)
        graded.push_back(prepared.apply(c, true));
    const float before = meanDeltaE(colours, graded);
    // The later bound is a fraction of this value, so a grade that hardly moved the chart would
    // make the comparison meaningless.
    ASSERT_GT(before, 2.0f); // the grade changes the chart visibly

    const LearningResult result = learner.learn(reference, &target, options);
    const LearnedLook& match = result.looks.back();
    ASSERT_EQ(match.kind, LearnedLookKind::match);
    std::vector<Float3> learned;
    for (const Float3& c : colours)
        learned.push_back(match.cube.sample(c));
    // At the smallest baseline allowed above, just over 2, the learned chart has to come within
    // about 1.5 of the graded one.
    EXPECT_LT(meanDeltaE(learned, graded), 0.75f * before);
    // Warm shadows and cool highlights, like the grade.
    const Float3 shadow = ColorMath::srgbToOklab(match.cube.sample(ColorMath::oklabToSrgb(Float3(0.3f, 0, 0))));
    const Float3 highlight = ColorMath::srgbToOklab(match.cube.sample(ColorMath::oklabToSrgb(Float3(0.8f, 0, 0))));
    // z holds OKLab b, positive toward yellow and negative toward blue. The inputs are neutral
    // greys, so the sign comes from the cube.
    EXPECT_GT(shadow.z, 0.004f);
    EXPECT_LT(highlight.z, -0.004f);
    for (const LearnedLook& look : result.looks)
        EXPECT_TRUE(std::find(look.descriptors.begin(), look.descriptors.end(), LookDescriptor::monochrome)
                    == look.descriptors.end());
}

TEST(LookLearner, SameInputsGiveByteIdenticalCubesWhateverTheSchedule)
{
    const LookLearner learner;
    const AnalysisImage reference = scene(200, 150);
    const AnalysisImage target = scene(180, 160, nullptr);
    LearningOptions options;
    options.cubeSize = 25;
    // The serial run is the yardstick. Work split over threads must not change the result, not
    // even by the rounding of a sum taken in another order.
    const LearningResult serial = learner.learn(reference, &target, options, {}, LearningExecution::serial);
    // Parallel runs, two of them at once so the pool is shared differently.
    std::optional<LearningResult> other;
    std::thread second([&] { other = learner.learn(reference, &target, options); });
    const LearningResult parallel = learner.learn(reference, &target, options);
    // The other thread writes its result into a variable of this one, so it must have finished
    // before the loop reads it.
    second.join();
    // The cast gives both pointers the same const type, which the braced list needs to deduce its
    // element type.
    for (const LearningResult* result : {&parallel, static_cast<const LearningResult*>(&*other)}) {
        ASSERT_EQ(result->looks.size(), serial.looks.size());
        for (std::size_t i = 0; i < serial.looks.size(); ++i) {
            EXPECT_TRUE(sameBytes(result->looks[i].cube, serial.looks[i].cube)) << i;
            EXPECT_EQ(result->looks[i].descriptors, serial.looks[i].descriptors);
            EXPECT_EQ(result->looks[i].warnings, serial.looks[i].warnings);
        }
        EXPECT_EQ(result->warnings, serial.warnings);
    }
}

TEST(LookLearner, CancellationEndsTheRun)
{
    const LookLearner learner;
    const AnalysisImage reference = scene(256, 192);
    std::stop_source before;
    before.request_stop();
    // The stop was requested before the call, so the run has to throw instead of returning a
    // result.
    EXPECT_THROW(learner.learn(reference, nullptr, {}, before.get_token()), CancellationError);

    // Requested while a run is under way, at whatever stage: the run throws.
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        source.request_stop();
    });
    bool cancelled = false;
    // One run may end before the 15 milliseconds are over. The request stays set once made, so a
    // run started afterwards must throw as well.
    for (int run = 0; run < 1000 && !cancelled; ++run) {
        try {
            // The reference doubles as target, so the work for the match look can be interrupted
            // too.
            learner.learn(reference, &reference, {}, source.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }
    canceller.join();
    EXPECT_TRUE(cancelled);

    // From features on, too: the bakes stop.
    const Features features = Features::extract(reference);
    // A stop request cannot be withdrawn, so this part needs a fresh source. The features are
    // extracted beforehand, which leaves synthesis as the work being stopped.
    std::stop_source bakes;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bakes.request_stop();
    });
    cancelled = false;
    for (int run = 0; run < 1000 && !cancelled; ++run) {
        try {
            learner.synthesize(features, nullptr, {}, bakes.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }
    stopper.join();
    EXPECT_TRUE(cancelled);
}

TEST(LookLearner, RunWarningsFromTheConfidenceAndTheReference)
{
    const LookLearner learner;
    // A certain monochrome reference: overall = 0.94 × quality. Find a quality that gives
    // exactly 0.46.
    float quality = 0.46f / 0.94f;
    // Moves quality one float at a time toward the wanted product. Both numbers lie between 0.25
    // and 0.5, where floats are evenly spaced, and a step in quality moves the product by 0.94 of
    // a step, so no product value is skipped.
    for (int step = 0; step < 64 && 0.94f * quality != 0.46f; ++step)
        quality = std::nextafter(quality, 0.94f * quality < 0.46f ? 1.0f : 0.0f);
    ASSERT_EQ(0.94f * quality, 0.46f);

    Features f = learningtests::plainFeatures();
    // Set by hand, since synthesize() takes the features as they are and sees no picture.
    f.summary.isMonochrome = true;
    f.quality = quality;
    f.warnings = {LearningWarning::borderDetected, LearningWarning::monochromeReference};
    LearningOptions options;
    options.cubeSize = 17;
    const LearningResult atLine = learner.synthesize(f, nullptr, options);
    // The threshold itself still passes: lowConfidence is raised below 0.46, not at it, and the
    // run's warnings are then just those of the features.
    EXPECT_EQ(atLine.looks.front().confidence.overall, 0.46f);
    EXPECT_EQ(atLine.warnings, f.warnings);
    for (const LearnedLook& look : atLine.looks)
        EXPECT_EQ(look.warnings, f.warnings);
    EXPECT_EQ(atLine.analysis, f.summary);

    // The next smaller float is enough to bring the warning, which shows that the comparison has
    // no tolerance.
    f.quality = std::nextafter(quality, 0.0f);
    const LearningResult below = learner.synthesize(f, nullptr, options);
    const std::vector<LearningWarning> expected{LearningWarning::lowConfidence, LearningWarning::borderDetected,
                                                LearningWarning::monochromeReference};
    // lowConfidence goes ahead of the warnings that came with the features, and the looks receive
    // the same list in the same order.
    EXPECT_EQ(below.warnings, expected);
    for (const LearnedLook& look : below.looks)
        EXPECT_EQ(look.warnings, expected);
}
