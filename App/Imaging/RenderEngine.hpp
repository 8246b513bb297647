// The one renderer: opens an original as a `Source` (RAW files through the RAW decoder, other
// files through the image-file reader, at full size or reduced to a wanted long edge), decodes it
// for a recipe (the RAW decoder's exposure, white balance, lens correction, highlight recovery,
// boost and noise reduction) and applies the rest of the recipe in one fixed order:
//
//   1 geometry, 2 noise reduction (not RAW), 3 dehaze, 4 the look cube, 5 shadows and negative
//   highlights, 6 clarity, 7 sharpening, 8 colour highlight, 9 vignette, 10 grain, 11 final crop.
//
// Pixels are linear extended-range sRGB floats throughout; values may leave 0...1 between
// stages. A step whose operation yields no output leaves the image in place. The engine holds
// no per-photo state and no lock; a `Source` is used by one task at a time.
//
// A render may be abandoned between its steps (a `std::stop_token`), and a caller that renders
// the same picture again and again (a drag) may keep the picture before steps 8 to 10 in a
// `StageCache`, so that a change of the colour highlight, vignette or grain alone runs only those;
// `prepare` makes that picture ahead, before the drag's first frame.
#pragma once

#include "Imaging/RawDecoder.hpp"
#include "LUT/PreparedLook.hpp"
#include "Model/EditRecipe.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/Geometry.hpp"
#include "Platform/Image.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace kestrune {

class RenderEngine {
public:
    /// An opened original. Made only by `openSource`.
    class Source {
    public:
        /// The original that was opened.
        std::filesystem::path url;
        /// The flag the caller passed; it stays true when the RAW decoder could not open the file
        /// and the image-file reader was used instead.
        bool isRAW = false;
        /// Present only when the RAW decoder opened the file; `decoded` reconfigures it.
        std::unique_ptr<RawDecoder> raw;
        /// The decoded picture, orientation applied; present exactly when `raw` is absent.
        std::shared_ptr<const Image> image;
        /// The original's pixel size after orientation; (0, 0) when an image file gives none.
        Size fullSize;
        /// Decoded pixels per original pixel along the long edge.
        double scale = 1;
        /// The RAW decoder's neutral white point as opened; 6500 K and 0 for other files.
        float asShotTemperature = 6500;
        float asShotTint = 0;
    };

    /// Which steps of the fixed order run for a recipe, with the values their operations take.
    struct Plan {
        struct NoiseReduction {
            float noiseLevel;
            float sharpness;
        };
        struct HighlightShadow {
            float highlightAmount;
            float shadowAmount;
            float radius;
        };
        struct Sharpen {
            float sharpness;
            float radius;
        };
        struct Grain {
            double amount;
            double pixelScale;
        };
        std::optional<NoiseReduction> noiseReduction; ///< step 2
        std::optional<double> dehaze;                  ///< step 3, amount
        bool lookCube = false;                         ///< step 4
        std::optional<HighlightShadow> highlightShadow; ///< step 5
        std::optional<double> clarity;                 ///< step 6, amount
        std::optional<Sharpen> sharpen;                ///< step 7
        bool colorHighlight = false;                   ///< step 8
        std::optional<double> vignette;                ///< step 9, amount
        std::optional<Grain> grain;                    ///< step 10
        double longEdge = 0;                           ///< L, of the framed picture
    };

    /// The picture of steps 1 to 7 of the last render that kept one, with everything it was made
    /// from. Used by one render at a time; owned by its caller.
    class StageCache {
    public:
        StageCache();
        ~StageCache();
        StageCache(const StageCache&) = delete;
        StageCache& operator=(const StageCache&) = delete;
        /// Forgets the kept picture.
        void clear();
        /// True while a picture is kept.
        bool holds() const;
        /// How many renders started from the kept picture.
        long hits() const { return hits_; }
        /// The recipe a drag started from (none outside a drag). While every render of the drag
        /// reads this recipe's values in steps 1 to 7 from the same picture, the drag changes only
        /// the later steps, and a render keeps its picture at once instead of waiting for a second
        /// one with the same inputs; once one has read other values (a drag of an earlier step,
        /// even one that comes back to its start) or another picture, none keeps at once until
        /// another start is set. `clear` forgets it.
        void setDragStart(const std::optional<EditRecipe>& start);

    private:
        friend class RenderEngine;
        struct Entry;
        struct CubePlaces;
        std::unique_ptr<Entry> entry_;
        // The cube places of the last picture looked up first thing: a drag that changes only
        // the cube looks the same picture up again and again.
        std::unique_ptr<CubePlaces> cubePlaces_;
        // The drag start's recipe as steps 1 to 7 read it, and whether a render of the drag has
        // read other values there.
        std::optional<EditRecipe> dragStart_;
        bool dragChangesEarlierSteps_ = false;
        long hits_ = 0;
    };

    /// The shared engine, made on first use.
    static RenderEngine& shared();

    /// The working space of every stage, the space of cube lookups and 8-bit output, and the
    /// wide-gamut export space.
    const ColorSpace workingSpace = ColorSpace::extendedLinearSRGB;
    const ColorSpace srgb = ColorSpace::sRGB;
    const ColorSpace displayP3 = ColorSpace::displayP3;

    /// Opens an original. `maxPixel` is the long edge the caller needs (absent: full size). An
    /// image file more than 5 % larger than that is decoded reduced, otherwise whole. Nothing
    /// when the file cannot be read.
    std::shared_ptr<Source> openSource(const std::filesystem::path& url, bool isRAW,
                                       std::optional<double> maxPixel = std::nullopt) const;

    /// The source decoded for a recipe: the image itself without a RAW decoder; else the RAW
    /// decoder's output with the recipe's exposure, white balance, lens correction, highlight
    /// recovery, boost and noise reduction. Nothing when the RAW decoder yields no image.
    std::shared_ptr<const Image> decoded(Source& source, const EditRecipe& recipe) const;

    /// The recipe applied to a decoded image in the fixed order. `pixelScale` is the `scale` of
    /// the source that produced the image; `look` the cube that the look baker prepared for the
    /// same recipe and RAW flag, if any. Never fails.
    Image apply(const EditRecipe& recipe, const Image& image, bool isRAW, double pixelScale,
                const PreparedLook* look) const;
    /// The same over a shared picture (as `decoded` gives it): when every step is skipped the
    /// very same picture comes back, with no copy.
    std::shared_ptr<const Image> apply(const EditRecipe& recipe, std::shared_ptr<const Image> image, bool isRAW,
                                       double pixelScale, const PreparedLook* look) const;

    /// The same, abandoned as soon as `stop` is requested: it is asked before each step, and an
    /// abandoned render gives nothing (nullptr). With a `cache`, a render whose recipe, picture,
    /// RAW flag, pixel scale and look equal those of the kept picture in everything before the
    /// colour highlight starts from it; one with a colour highlight, vignette or grain whose
    /// inputs equal those of the render before, or whose recipe reads in steps 1 to 7 as the
    /// cache's drag start, keeps its picture of steps 1 to 7 there for the next (any other render
    /// with new inputs only notes them), together with the colour highlight's own work on it. The
    /// pixels are those of `apply` either way.
    std::shared_ptr<const Image> apply(const EditRecipe& recipe, std::shared_ptr<const Image> image, bool isRAW,
                                       double pixelScale, const PreparedLook* look, std::stop_token stop,
                                       StageCache* cache = nullptr) const;

    /// Keeps in `cache` the picture of steps 1 to 7 that a render of `recipe` over `image` makes,
    /// with the colour highlight's work on it, without running the later steps: a render with the
    /// same inputs in those steps (the first frame of a drag of the highlight, vignette or grain)
    /// then starts from it. Abandoned, keeping nothing, as soon as `stop` is requested. True when
    /// a picture is kept.
    bool prepare(const EditRecipe& recipe, std::shared_ptr<const Image> image, bool isRAW, double pixelScale,
                 const PreparedLook* look, std::stop_token stop, StageCache& cache) const;

    /// Whether steps 1 to 7 read the same values from both recipes.
    static bool sameEarlierSteps(const EditRecipe& a, const EditRecipe& b);

    /// The steps after the geometry for a part of a framed picture whose long edge is `longEdge`
    /// (the recipe's geometry is not applied again): the stages whose sizes follow the framed
    /// picture take that long edge in place of the part's, so the part's pixels equal those of a
    /// whole render wherever the part reaches beyond them by every stage's reach.
    std::shared_ptr<const Image> applyToPart(const EditRecipe& recipe, std::shared_ptr<const Image> part, bool isRAW,
                                             double pixelScale, const PreparedLook* look, double longEdge) const;

    /// The steps `apply` runs for a framed picture whose long edge is `longEdge` pixels.
    static Plan plan(const EditRecipe& recipe, bool isRAW, double pixelScale, bool hasLook, double longEdge);

    /// The RAW decoder's neutral temperature for a recipe temperature: the as-shot white point
    /// (at least 1500 K) in mired, lowered by 1.4 mired per unit; 50 000 K at or below 20 mired,
    /// else at least 2000 K; never above 50 000 K.
    static float neutralTemperature(float asShotTemperature, double temperature);
    /// The as-shot tint plus 1.5 per unit of the recipe's tint.
    static float neutralTint(float asShotTint, double tint);
    /// Sets the recipe on a RAW decoder: exposure, neutral temperature and tint, lens correction
    /// and highlight recovery where supported, boost, and noise reduction (luminance 0.8 × a,
    /// colour min(a + 0.25, 1), a = noiseReduction / 100).
    static void configure(RawDecoder& decoder, const EditRecipe& recipe, float asShotTemperature, float asShotTint);

private:
    RenderEngine() = default;
    enum class Outcome { unchanged, rendered, abandoned };
    // How a render may be stopped and where it keeps its picture of steps 1 to 7 (`shared` is
    // `image` as a shared picture, which the cache needs to know it again).
    struct Control {
        std::stop_token stop;
        StageCache* cache = nullptr;
        const std::shared_ptr<const Image>* shared = nullptr;
        // Only steps 1 to 7 and the colour highlight's work, kept in `cache` (`prepare`).
        bool prepareOnly = false;
    };
    // The fixed order over `image`: unchanged when every step was skipped (the picture is `image`
    // itself), rendered with the result in `owned`, or abandoned through `control.stop`.
    // `longEdge` > 0 stands in for the framed picture's long edge.
    static Outcome render(const EditRecipe& recipe, const Image& image, bool isRAW, double pixelScale,
                          const PreparedLook* look, Image& owned, double longEdge, const Control& control);
};

} // namespace kestrune
