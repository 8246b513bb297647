// Opening originals, decoding them for a recipe and the fixed render order.
#include "Imaging/RenderEngine.hpp"

#include "Imaging/Effects.hpp"
#include "Imaging/GeometryStage.hpp"
#include "Imaging/HighlightKernel.hpp"
#include "Platform/Filters.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace kestrune {

namespace {

double longEdge(const Size& size)
{
    return std::max(size.width, size.height);
}

// A copy of the whole picture, written over the cores.
Image copied(const Image& image)
{
    Image copy(image.width(), image.height(), image.extent().x, image.extent().y);
    parallelForRanges(static_cast<std::size_t>(image.height()), [&](std::size_t r0, std::size_t r1) {
        std::memcpy(copy.row(static_cast<int>(r0)), image.row(static_cast<int>(r0)),
                    (r1 - r0) * image.rowStride() * sizeof(float));
    }, 16);
    return copy;
}

// The effect stages (dehaze, clarity, colour highlight, vignette, grain), each an operation of
// its own module; an empty result counts as no output.
std::optional<Image> dehazed(const Image& image, double amount, double longEdge)
{
    return Effects::dehaze(image, amount, longEdge);
}
std::optional<Image> clarified(const Image& image, double amount, double longEdge, LuminancePlane* result)
{
    return Effects::clarity(image, amount, longEdge, result);
}
std::optional<Image> colourHighlighted(const Image& image, const ardenhue::ColorHighlight& setting, double longEdge,
                                       HighlightKernel::PictureWork* work, const std::stop_token& stop)
{
    // Both amounts ≤ 0 change nothing: no output rather than a copy of the picture. An abandoned
    // render stops the highlight between its stages (an empty image: no output).
    if (setting.highlight <= 0 && setting.dim <= 0)
        return std::nullopt;
    if (work)
        return HighlightKernel::apply(setting, image, longEdge, *work, stop);
    return HighlightKernel::apply(setting, image, longEdge, true, stop);
}
std::optional<Image> vignetted(const Image& image, double amount)
{
    return Effects::vignette(image, amount);
}
std::optional<Image> grained(const Image& image, double amount, double pixelScale)
{
    return Effects::grain(image, amount, pixelScale);
}

} // namespace

RenderEngine& RenderEngine::shared()
{
    static RenderEngine engine;
    return engine;
}

std::shared_ptr<RenderEngine::Source> RenderEngine::openSource(const std::filesystem::path& url, bool isRAW,
                                                              std::optional<double> maxPixel) const
{
    double wanted = 0;
    bool hasWanted = false;
    if (maxPixel.has_value()) {
        wanted = maxPixel.value();
        hasWanted = std::isfinite(wanted);
    }
    auto source = std::make_shared<Source>();
    source->url = url;
    source->isRAW = isRAW;

    if (isRAW) {
        if (auto decoder = RawDecoder::open(url)) {
            const bool swaps = decoder->orientation() >= 5 && decoder->orientation() <= 8;
            source->fullSize = swaps ? Size{double(decoder->nativeHeight()), double(decoder->nativeWidth())}
                                     : Size{double(decoder->nativeWidth()), double(decoder->nativeHeight())};
            const double edge = longEdge(source->fullSize);
            source->scale = (hasWanted && wanted < edge) ? wanted / edge : 1;
            decoder->settings.scaleFactor = static_cast<float>(source->scale);
            decoder->settings.extendedDynamicRangeAmount = 0;
            source->asShotTemperature = decoder->asShotTemperature();
            source->asShotTint = decoder->asShotTint();
            source->raw = std::move(decoder);
            return source;
        }
        // A RAW file the decoder rejects is read as an image file; the source stays RAW.
    }

    const auto properties = imagefile::readProperties(url);
    if (!properties)
        return nullptr;
    source->fullSize = {double(properties->orientedWidth()), double(properties->orientedHeight())};
    const double edge = longEdge(source->fullSize);
    try {
        if (hasWanted && edge > 1.05 * wanted) {
            imagefile::DecodeOptions options;
            options.applyOrientation = true;
            options.maxPixel = static_cast<int>(std::clamp(wanted, 1.0, 1e9));
            Image thumbnail = imagefile::decodeLinear(url, options);
            if (thumbnail.isEmpty())
                return nullptr;
            source->scale = std::max(thumbnail.width(), thumbnail.height()) / std::max(1.0, edge);
            source->image = std::make_shared<const Image>(std::move(thumbnail));
        } else {
            Image whole = imagefile::decodeLinear(url);
            if (whole.isEmpty())
                return nullptr;
            source->scale = 1;
            source->image = std::make_shared<const Image>(std::move(whole));
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    source->asShotTemperature = 6500;
    source->asShotTint = 0;
    return source;
}

float RenderEngine::neutralTemperature(float asShotTemperature, double temperature)
{
    const double m0 = 1'000'000.0 / std::max(1500.0, static_cast<double>(asShotTemperature));
    const double m = m0 - 1.4 * temperature;
    const double kelvin = m <= 20 ? 50'000.0 : std::max(2000.0, 1'000'000.0 / m);
    return static_cast<float>(std::min(kelvin, 50'000.0));
}

float RenderEngine::neutralTint(float asShotTint, double tint)
{
    return static_cast<float>(static_cast<double>(asShotTint) + 1.5 * tint);
}

void RenderEngine::configure(RawDecoder& decoder, const EditRecipe& recipe, float asShotTemperature, float asShotTint)
{
    RawDecoder::Settings& s = decoder.settings;
    s.exposure = static_cast<float>(recipe.exposure);
    s.neutralTemperature = neutralTemperature(asShotTemperature, recipe.temperature);
    s.neutralTint = neutralTint(asShotTint, recipe.tint);
    if (decoder.isLensCorrectionSupported())
        s.lensCorrectionEnabled = recipe.rawLensCorrection;
    // Highlight recovery is not tied to an operating-system version here: supported is enough.
    if (decoder.isHighlightRecoverySupported())
        s.highlightRecoveryEnabled = recipe.rawHighlightRecovery;
    s.boostAmount = static_cast<float>(recipe.rawBoost / 100);
    const double a = recipe.noiseReduction / 100;
    if (decoder.isLuminanceNoiseReductionSupported())
        s.luminanceNoiseReductionAmount = static_cast<float>(0.8 * a);
    if (decoder.isColorNoiseReductionSupported())
        s.colorNoiseReductionAmount = static_cast<float>(std::min(a + 0.25, 1.0));
}

std::shared_ptr<const Image> RenderEngine::decoded(Source& source, const EditRecipe& recipe) const
{
    if (!source.raw)
        return source.image;
    configure(*source.raw, recipe, source.asShotTemperature, source.asShotTint);
    std::optional<Image> output = source.raw->outputImage();
    if (!output)
        return nullptr;
    return std::make_shared<const Image>(std::move(*output));
}

RenderEngine::Plan RenderEngine::plan(const EditRecipe& r, bool isRAW, double pixelScale, bool hasLook, double L)
{
    Plan p;
    p.longEdge = L;
    if (!isRAW && r.noiseReduction > 0)
        p.noiseReduction = Plan::NoiseReduction{static_cast<float>(r.noiseReduction / 100 * 0.04), 0.4f};
    if (r.dehaze != 0)
        p.dehaze = r.dehaze / 100;
    p.lookCube = hasLook;
    if (r.highlights < 0 || r.shadows != 0)
        p.highlightShadow = Plan::HighlightShadow{static_cast<float>(1 + std::min(r.highlights, 0.0) / 100 * 0.9),
                                                  static_cast<float>(r.shadows / 100 * 0.9),
                                                  static_cast<float>(std::max(2.0, 0.004 * L))};
    if (r.clarity != 0)
        p.clarity = r.clarity / 100;
    if (r.sharpen > 0)
        p.sharpen = Plan::Sharpen{static_cast<float>(r.sharpen / 100 * 0.9), static_cast<float>(std::max(0.5, 1.4 * pixelScale))};
    p.colorHighlight = r.colorHighlight.has_value();
    if (r.vignette != 0)
        p.vignette = r.vignette / 100;
    if (r.grain > 0)
        p.grain = Plan::Grain{r.grain / 100, pixelScale};
    return p;
}

struct RenderEngine::StageCache::Entry {
    // What the kept picture was made from: the very picture (held, so that no other can take its
    // place), the recipe without its colour highlight, vignette and grain, and the rest.
    std::shared_ptr<const Image> input;
    EditRecipe recipe;
    bool isRAW = false;
    double pixelScale = 0;
    std::shared_ptr<const std::vector<float>> lookData;
    int lookSize = 0;
    double longEdge = 0;
    // The picture of steps 1 to 7 (`input` itself when none of them ran; none while only the
    // inputs are noted), its extent E after the geometry and the long edge L the later steps take.
    std::shared_ptr<const Image> output;
    IntRect extent;
    double L = 0;
    // What the colour highlight works out from `output` alone, from the first render that starts
    // from it on.
    HighlightKernel::PictureWork highlight;
};

struct RenderEngine::StageCache::CubePlaces {
    std::shared_ptr<const Image> input; // held, so that no other picture can take its place
    imageops::ColorCubeInput places;
};

RenderEngine::StageCache::StageCache() = default;
RenderEngine::StageCache::~StageCache() = default;

void RenderEngine::StageCache::clear()
{
    entry_.reset();
    cubePlaces_.reset();
    dragStart_.reset();
    dragChangesEarlierSteps_ = false;
}

bool RenderEngine::StageCache::holds() const { return entry_ && entry_->output; }

namespace {

// The recipe as steps 1 to 7 read it.
EditRecipe withoutLaterSteps(const EditRecipe& recipe)
{
    EditRecipe r = recipe;
    r.colorHighlight.reset();
    r.vignette = 0;
    r.grain = 0;
    return r;
}

} // namespace

void RenderEngine::StageCache::setDragStart(const std::optional<EditRecipe>& start)
{
    if (!start) {
        dragStart_.reset();
        dragChangesEarlierSteps_ = false;
        return;
    }
    EditRecipe earlier = withoutLaterSteps(*start);
    if (dragStart_ && earlier == *dragStart_)
        return;
    dragStart_ = std::move(earlier);
    dragChangesEarlierSteps_ = false;
}

RenderEngine::Outcome RenderEngine::render(const EditRecipe& recipe, const Image& image, bool isRAW, double pixelScale,
                                           const PreparedLook* look, Image& owned, double longEdge,
                                           const Control& control)
{
    const auto stopped = [&] { return control.stop.stop_requested(); };
    // The picture so far: the input itself until a step makes a new one, so that no step copies
    // the input only to change it.
    const Image* current = &image;
    auto replace = [&](Image&& output) {
        owned = std::move(output);
        current = &owned;
    };
    // The luminance of `current` while `luminance` holds it: the look cube, the shadows and the
    // clarity leave it for the shadows or the sharpening after them, which would read the whole
    // picture again for it.
    LuminancePlane luminance;
    // A step is skipped once the render is abandoned; the caller learns it at the end. A step
    // given the plane keeps it up to date itself (or leaves it holding nothing); any other step
    // that makes a new picture leaves it holding nothing.
    auto stepWith = [&](bool tracksLuminance, auto&& operation) {
        if (stopped())
            return;
        try {
            std::optional<Image> output = operation(*current);
            if (output && !output->isEmpty()) {
                replace(std::move(*output));
                if (!tracksLuminance)
                    luminance.setHolds(false);
                return;
            }
        } catch (const std::exception&) {
            // no output: the previous image stays
        }
        if (tracksLuminance)
            luminance.setHolds(false); // it may have been used up meanwhile
    };
    auto step = [&](auto&& operation) { stepWith(false, operation); };

    const bool hasLook = look && look->data && look->size >= 2 &&
                         look->data->size() == static_cast<std::size_t>(look->size) * look->size * look->size * 4;
    const bool laterSteps =
        control.prepareOnly || recipe.colorHighlight.has_value() || recipe.vignette != 0 || recipe.grain > 0;
    StageCache* const cache =
        control.cache && control.shared && *control.shared && control.shared->get() == &image ? control.cache : nullptr;
    EditRecipe earlier;
    if (cache)
        earlier = withoutLaterSteps(recipe);
    // The cache's entry with the same inputs: with its picture (kept), or without one yet, when
    // only the last render had them.
    StageCache::Entry* const last = cache ? cache->entry_.get() : nullptr;
    const bool sameInputs = last && last->input.get() == &image && last->isRAW == isRAW &&
                            last->pixelScale == pixelScale && last->lookData == (hasLook ? look->data : nullptr) &&
                            last->lookSize == (hasLook ? look->size : 0) && last->longEdge == longEdge &&
                            last->recipe == earlier;
    const StageCache::Entry* kept = sameInputs && last->output ? last : nullptr;
    // A drag whose render reads other values in steps 1 to 7 than at its start, or another
    // picture than the render before (a RAW file decoded anew for each frame), changes what those
    // steps make: from then on its renders keep a picture only by the rule of two in a row.
    if (cache && cache->dragStart_ && (!(*cache->dragStart_ == earlier) || (last && last->input.get() != &image)))
        cache->dragChangesEarlierSteps_ = true;

    IntRect E;
    double L = 0;
    std::shared_ptr<const Image> keptOutput;
    HighlightKernel::PictureWork* highlightWork = nullptr;
    if (kept) {
        // Steps 1 to 7 as the kept picture has them.
        keptOutput = kept->output;
        current = keptOutput.get();
        E = kept->extent;
        L = kept->L;
        highlightWork = &cache->entry_->highlight;
        if (!control.prepareOnly)
            ++cache->hits_;
    } else {
        // 1. Geometry; E is the extent every later step keeps.
        if (!GeometryStage::isIdentity(recipe.geometry))
            step([&](const Image& in) { return std::optional(GeometryStage::apply(recipe.geometry, in)); });
        E = current->extent();
        L = longEdge > 0 ? longEdge : std::max(E.width, E.height);
    }
    const Plan p = plan(recipe, isRAW, pixelScale, hasLook, L);

    if (!kept) {
        // 2. Noise reduction (RAW files reduce noise in the decoder).
        if (p.noiseReduction)
            step([&](const Image& in) {
                return std::optional(
                    filters::noiseReduction(in, p.noiseReduction->noiseLevel, p.noiseReduction->sharpness));
            });
        // 3. Dehaze.
        if (p.dehaze)
            step([&](const Image& in) { return dehazed(in, *p.dehaze, L); });
        // Who reads the luminance of the picture after the look cube and after the shadows.
        const bool luminanceAfterCube = p.highlightShadow || (!p.clarity && p.sharpen);
        const bool luminanceAfterShadows = !p.clarity && p.sharpen.has_value();
        LuminancePlane* const cubeLuminance = luminanceAfterCube ? &luminance : nullptr;
        // 4. The look cube, in sRGB encoding, trilinear, inputs clamped to the cube.
        if (p.lookCube && !stopped()) {
            if (current == &image && cache && !control.prepareOnly)
                stepWith(luminanceAfterCube, [&](const Image& in) {
                    // The input's places in the cube are kept: the next render of a drag looks
                    // the same picture up in another cube of the same size.
                    auto& kept = cache->cubePlaces_;
                    if (!kept || kept->input.get() != &in || kept->places.size != look->size) {
                        kept.reset();
                        auto made = std::make_unique<StageCache::CubePlaces>();
                        made->input = *control.shared;
                        made->places = imageops::colorCubeInput(in, look->size);
                        kept = std::move(made);
                    }
                    return std::optional(imageops::colorCubeApplied(kept->places, look->colorCube(), cubeLuminance));
                });
            else if (current == &image)
                stepWith(luminanceAfterCube, [&](const Image& in) {
                    return std::optional(imageops::colorCubeApplied(in, look->colorCube(), cubeLuminance));
                });
            else
                try {
                    imageops::applyColorCube(owned, look->colorCube(), cubeLuminance);
                    if (!luminanceAfterCube)
                        luminance.setHolds(false);
                } catch (const std::exception&) {
                    // no output: the image stays, but what the plane held of it may be gone
                    luminance.setHolds(false);
                }
        }
        // 5. Shadows and negative highlights.
        if (p.highlightShadow)
            stepWith(true, [&](const Image& in) {
                return std::optional(filters::highlightShadowAdjust(
                    in, p.highlightShadow->highlightAmount, p.highlightShadow->shadowAmount, p.highlightShadow->radius,
                    &luminance, luminanceAfterShadows ? &luminance : nullptr));
            });
        // 6. Clarity.
        if (p.clarity && p.sharpen)
            stepWith(true, [&](const Image& in) { return clarified(in, *p.clarity, L, &luminance); });
        else if (p.clarity)
            step([&](const Image& in) { return clarified(in, *p.clarity, L, nullptr); });
        // 7. Sharpening, its radius in pixels of the original.
        if (p.sharpen)
            stepWith(true, [&](const Image& in) {
                return std::optional(
                    filters::sharpenLuminance(in, p.sharpen->sharpness, p.sharpen->radius, &luminance));
            });
        // When a later step runs, the inputs are noted for the next render; the picture is kept
        // once a second render in a row has the same inputs (a drag of a later step), or at once
        // when steps 1 to 7 read as at the drag's start (the drag cannot change them), so that a
        // drag of an earlier step keeps none. A skipped step leaves `stopped` true, so no partial
        // picture is kept. The colour highlight's own work is kept with the picture, made by the
        // render that keeps it.
        if (cache && laterSteps && !stopped()) {
            StageCache::Entry* entry = last;
            const bool keep =
                sameInputs || control.prepareOnly || (cache->dragStart_ && !cache->dragChangesEarlierSteps_);
            if (!sameInputs) {
                auto made = std::make_unique<StageCache::Entry>();
                made->input = *control.shared;
                made->recipe = std::move(earlier);
                made->isRAW = isRAW;
                made->pixelScale = pixelScale;
                made->lookData = hasLook ? look->data : nullptr;
                made->lookSize = hasLook ? look->size : 0;
                made->longEdge = longEdge;
                entry = made.get();
                cache->entry_ = std::move(made);
            }
            if (keep) {
                if (current == &image) {
                    entry->output = *control.shared;
                } else {
                    keptOutput = std::make_shared<const Image>(std::move(owned));
                    owned = Image();
                    current = keptOutput.get();
                    entry->output = keptOutput;
                }
                entry->extent = E;
                entry->L = L;
                highlightWork = &entry->highlight;
            }
        }
    }

    if (control.prepareOnly) {
        // The colour highlight's work on the kept picture; the later steps are not run.
        if (cache && cache->holds() && !stopped())
            try {
                HighlightKernel::prepare(*cache->entry_->output, L, cache->entry_->highlight);
            } catch (const std::exception&) {
                cache->entry_->highlight = HighlightKernel::PictureWork(); // made by the first render instead
            }
        if (stopped() && cache)
            cache->clear();
        return Outcome::abandoned;
    }

    // 8. Colour highlight.
    if (p.colorHighlight)
        step([&](const Image& in) {
            return colourHighlighted(in, *recipe.colorHighlight, L, highlightWork, control.stop);
        });
    // 9. Vignette and 10. grain (its size in pixels of the original), in one pass when both are on.
    if (p.vignette && p.grain) {
        step([&](const Image& in) {
            return std::optional(Effects::vignetteThenGrain(in, *p.vignette, p.grain->amount, p.grain->pixelScale));
        });
    } else {
        if (p.vignette)
            step([&](const Image& in) { return vignetted(in, *p.vignette); });
        if (p.grain)
            step([&](const Image& in) { return grained(in, p.grain->amount, p.grain->pixelScale); });
    }
    if (stopped())
        return Outcome::abandoned;

    // 11. Final crop to E: whatever a filter spread beyond the framed picture goes.
    if (current == &image)
        return Outcome::unchanged;
    if (current != &owned)
        owned = copied(*current); // the kept picture, which no later step changed
    if (owned.extent() != E)
        owned = imageops::cropped(std::move(owned), E);
    return Outcome::rendered;
}

Image RenderEngine::apply(const EditRecipe& recipe, const Image& image, bool isRAW, double pixelScale,
                          const PreparedLook* look) const
{
    Image owned;
    if (render(recipe, image, isRAW, pixelScale, look, owned, 0, Control()) == Outcome::unchanged)
        return copied(image);
    return owned;
}

std::shared_ptr<const Image> RenderEngine::apply(const EditRecipe& recipe, std::shared_ptr<const Image> image,
                                                 bool isRAW, double pixelScale, const PreparedLook* look) const
{
    return apply(recipe, std::move(image), isRAW, pixelScale, look, std::stop_token());
}

std::shared_ptr<const Image> RenderEngine::apply(const EditRecipe& recipe, std::shared_ptr<const Image> image,
                                                 bool isRAW, double pixelScale, const PreparedLook* look,
                                                 std::stop_token stop, StageCache* cache) const
{
    if (!image)
        return image;
    Image owned;
    switch (render(recipe, *image, isRAW, pixelScale, look, owned, 0, Control{std::move(stop), cache, &image})) {
    case Outcome::unchanged: return image;
    case Outcome::abandoned: return nullptr;
    case Outcome::rendered: break;
    }
    return std::make_shared<const Image>(std::move(owned));
}

bool RenderEngine::prepare(const EditRecipe& recipe, std::shared_ptr<const Image> image, bool isRAW, double pixelScale,
                           const PreparedLook* look, std::stop_token stop, StageCache& cache) const
{
    if (!image)
        return false;
    Image owned;
    Control control{std::move(stop), &cache, &image};
    control.prepareOnly = true;
    render(recipe, *image, isRAW, pixelScale, look, owned, 0, control);
    return cache.holds();
}

bool RenderEngine::sameEarlierSteps(const EditRecipe& a, const EditRecipe& b)
{
    return withoutLaterSteps(a) == withoutLaterSteps(b);
}

std::shared_ptr<const Image> RenderEngine::applyToPart(const EditRecipe& recipe, std::shared_ptr<const Image> part,
                                                       bool isRAW, double pixelScale, const PreparedLook* look,
                                                       double longEdge) const
{
    if (!part)
        return part;
    EditRecipe rest = recipe;
    rest.geometry = Geometry();
    Image owned;
    if (render(rest, *part, isRAW, pixelScale, look, owned, longEdge, Control()) == Outcome::unchanged)
        return part;
    return std::make_shared<const Image>(std::move(owned));
}

} // namespace kestrune
