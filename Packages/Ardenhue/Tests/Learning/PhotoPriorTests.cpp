/*
 * Pins the numbers of a prior that predicts four typical values of a picture from its diversity
 * and texture. A prior is built from four cells or trained from a list of features, and expected()
 * then blends the cells and moves the base by a limited share of the difference. With too little
 * training material the result equals the fixed prior, which answers the base alone.
 */
#include "Ardenhue/Learning/PhotoPrior.hpp"

#include <gtest/gtest.h>

using namespace ardenhue;

namespace {

// The default quality and colour flag make a picture usable for training; the last two arguments
// exist to spoil that.
Features typical(float black, float white, float diversity, float texture, float quality = 0.8f, bool mono = false)
{
    Features f;
    f.lightness = {black, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, white};
    f.chroma = 0.07f;
    f.diversity = diversity;
    f.texture = texture;
    f.quality = quality;
    f.summary.isMonochrome = mono;
    return f;
}

} // namespace

TEST(PhotoPrior, FixedAnswersTheBase)
{
    const PhotoPrior::Cell expected = {0.175f, 0.93f, 0.61f, 0.06f};
    EXPECT_EQ(PhotoPrior::fixed().expected(typical(0.1f, 0.9f, 3, 0.2f)), expected);
    EXPECT_EQ(PhotoPrior::fixed().expected(Features{}), expected);
    EXPECT_TRUE(PhotoPrior::fixed().prototypes().empty());
}

TEST(PhotoPrior, DeviationIsClampedAndScaled)
{
    PhotoPrior::Cell far = PhotoPrior::base;
    for (float& v : far)
        v += 1;
    // Four equal cells take interpolation out of the result. An excess of 1 is far past the limit,
    // so the first value moves by 0.0275, which is 0.55 × 0.05.
    const PhotoPrior prior(std::vector<PhotoPrior::Cell>(4, far));
    const PhotoPrior::Cell e = prior.expected(typical(0.1f, 0.9f, 3, 0.2f));
    EXPECT_FLOAT_EQ(e[0], 0.175f + 0.0275f);
    EXPECT_FLOAT_EQ(e[1], 0.93f + 0.02475f);
    EXPECT_FLOAT_EQ(e[2], 0.61f + 0.055f);
    EXPECT_FLOAT_EQ(e[3], 0.06f + 0.0121f);
}

TEST(PhotoPrior, InterpolatesBetweenTheCorners)
{
    const PhotoPrior prior(std::vector<PhotoPrior::Cell>{{0.15f, 0.93f, 0.61f, 0.06f},
                                                         {0.19f, 0.93f, 0.61f, 0.06f},
                                                         {0.175f, 0.93f, 0.61f, 0.06f},
                                                         {0.175f, 0.93f, 0.61f, 0.06f}});
    // Diversity 1.5 and texture 0.175: halfway between the first two cells.
    EXPECT_NEAR(prior.expected(typical(0, 0, 1.5f, 0.175f))[0], 0.175f + 0.55f * (0.17f - 0.175f), 1e-6f);
    // Values below the grid stay at the first cell instead of extrapolating: 0.175 − 0.55 × 0.025
    // = 0.16125.
    EXPECT_NEAR(prior.expected(typical(0, 0, 0.5f, 0.0f))[0], 0.175f + 0.55f * (0.15f - 0.175f), 1e-6f);
}

TEST(PhotoPrior, TrainingNeedsTwelveUsablePictures)
{
    std::vector<Features> list;
    for (int i = 0; i < 11; ++i)
        list.push_back(typical(0.1f + 0.001f * i, 0.95f, 3, 0.2f));
    list.push_back(typical(0.1f, 0.95f, 3, 0.2f, 0.2f));       // quality too low
    list.push_back(typical(0.1f, 0.95f, 3, 0.2f, 0.8f, true)); // monochrome
    EXPECT_EQ(PhotoPrior(list), PhotoPrior::fixed());

    // Now 13 pictures count. The two outliers, 0.2004 and 0.3, would pull a mean upward but leave
    // the median at 0.106.
    list.push_back(typical(0.2004f, 0.95f, 3, 0.2f));
    list.push_back(typical(0.3f, 0.95f, 3, 0.2f));
    const PhotoPrior trained(list);
    ASSERT_EQ(trained.cells().size(), 4u);
    // Every entry weighs the same for each cell here: the plain median of black (the 7th of 13), rounded.
    for (const auto& cell : trained.prototypes()) {
        ASSERT_EQ(cell.size(), 4u);
        EXPECT_FLOAT_EQ(cell[0], 0.106f);
        EXPECT_FLOAT_EQ(cell[1], 0.95f);
        EXPECT_FLOAT_EQ(cell[2], 0.6f);
        EXPECT_FLOAT_EQ(cell[3], 0.07f);
    }
}
