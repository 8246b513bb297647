/*
 * Makes the small sRGB pictures that looks are previewed on and applies colour cubes to them on
 * the processor. A base comes from a generated sample, the newest library photo or the photo open
 * in the editor; both photo paths end in the Bitmap8 overload of base, which fits the size and
 * makes the pixels opaque. For the open photo, the session is read first, developedBase then runs
 * on the session's source queue, and a future carries the result back. A missing photo, source or
 * picture gives an empty result.
 */
#include "UI/Looks/LookPreview.hpp"

#include "Ardenhue/CubeLUT.hpp"
#include "Imaging/EditSession.hpp"
#include "Imaging/GeometryStage.hpp"
#include "Imaging/PhotoRef.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Photo.hpp"
#include "Platform/Background.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/Numbers.hpp"

#include <QByteArray>
#include <QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kestrune::LookPreview {

namespace {

// A base delivered once whatever happens to the job that makes it: a job dropped unrun (its
// session closed) still answers, with nothing.
class BaseAnswer {
public:
    BaseAnswer() : promise_(std::make_shared<QPromise<std::optional<Base>>>()) { promise_->start(); }
    BaseAnswer(const BaseAnswer&) = delete;
    BaseAnswer& operator=(const BaseAnswer&) = delete;
    // Runs when the last shared owner lets go, and changes nothing if an answer was already given.
    ~BaseAnswer() { give(std::nullopt); }

    QFuture<std::optional<Base>> future() { return promise_->future(); }
    // The first call wins. given_ is a plain flag, so two threads must not call this at the same
    // time.
    void give(std::optional<Base> base)
    {
        if (given_)
            return;
        given_ = true;
        promise_->addResult(std::move(base));
        promise_->finish();
    }

private:
    std::shared_ptr<QPromise<std::optional<Base>>> promise_;
    bool given_ = false;
};

// For each byte value: the table offset of the lower lattice point along one axis and the weight
// of the upper one, for a cube of `size` points, as `CubeLUT::sampleTrilinear` finds them for
// v / 255.
struct Axis {
    std::array<std::uint32_t, 256> offset{};
    std::array<float, 256> fraction{};
};

// For size 33, v = 128 lies at 128 / 255 * 32 = 16.06, giving lower point 16 and weight 0.06 for
// point 17. The stride turns the point into a table offset: 1 for red, 33 for green, 1089 for
// blue. The size must be at least 2, or there is no upper point.
Axis makeAxis(int size, std::uint32_t stride)
{
    Axis axis;
    const float last = static_cast<float>(size - 1);
    for (int v = 0; v < 256; ++v) {
        const float position = static_cast<float>(v) / 255.0f * last;
        // The cap keeps the upper neighbour inside the table: for size 33, v = 255 becomes point
        // 31 with weight 1, which reads point 32 in full.
        const int i = std::min(static_cast<int>(position), size - 2);
        axis.offset[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(i) * stride;
        axis.fraction[static_cast<std::size_t>(v)] = position - static_cast<float>(i);
    }
    return axis;
}

inline ardenhue::Float3 blend(const ardenhue::Float3& a, const ardenhue::Float3& b, float f)
{
    const float g = 1 - f;
    return {g * a.x + f * b.x, g * a.y + f * b.y, g * a.z + f * b.z};
}

std::uint8_t outputByte(float v)
{
    // Written as a negated test so that NaN also becomes 0 and never reaches the cast.
    if (!(v > 0))
        return 0;
    // Adding a half before truncation rounds to nearest: 0.5 gives 128, and 1.0 gives 255.5, cut
    // to 255.
    return static_cast<std::uint8_t>(std::min(1.0f, v) * 255.0f + 0.5f);
}

// Truncates where outputByte rounds, so 0.5 gives 127; the generated sample is written with it.
std::uint8_t sampleByte(float v)
{
    if (!(v > 0))
        return 0;
    return static_cast<std::uint8_t>(std::min(1.0f, v) * 255.0f);
}

} // namespace

// A 1000 × 667 picture bound by 250 has scale 0.25 and becomes 250 × 166, since 166.75 is
// truncated. At 1000 × 3 the short side would be 0 and is raised to 1.
void fittedSize(int width, int height, int maxPixel, int& outWidth, int& outHeight)
{
    const double longest = std::max(width, height);
    const double scale = longest > 0 ? std::min(1.0, static_cast<double>(maxPixel) / longest) : 1.0;
    outWidth = std::max(1, static_cast<int>(static_cast<double>(width) * scale));
    outHeight = std::max(1, static_cast<int>(static_cast<double>(height) * scale));
}

std::optional<Base> base(const Bitmap8& image, int maxPixel, std::string key)
{
    if (image.isEmpty() || image.pixels.size() < image.rowStride() * static_cast<std::size_t>(image.height))
        return std::nullopt;
    int width = 0;
    int height = 0;
    fittedSize(image.width, image.height, maxPixel, width, height);
    Base result;
    result.width = width;
    result.height = height;
    result.key = std::move(key);
    result.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const Bitmap8* source = &image;
    Bitmap8 scaled;
    // A picture that already fits still takes this path when it is not sRGB, because the
    // conversion happens here too.
    if (width != image.width || height != image.height || image.space != ColorSpace::sRGB) {
        scaled = imagefile::bitmap8(imageops::lanczosResized(imagefile::imageFromBitmap(image), width, height),
                                    ColorSpace::sRGB);
        // The copy below trusts width × height, so a resize that came out at any other size is
        // refused.
        if (scaled.width != width || scaled.height != height)
            return std::nullopt;
        source = &scaled;
    }
    const std::uint8_t* in = source->pixels.data();
    std::uint8_t* out = result.pixels.data();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        // The source's alpha is discarded, not blended in.
        out[3] = 255;
    }
    return result;
}

ThumbnailImage render(const Base& base, const ardenhue::CubeLUT& cube)
{
    if (base.width <= 0 || base.height <= 0 ||
        base.pixels.size() < static_cast<std::size_t>(base.width) * static_cast<std::size_t>(base.height) * 4)
        return nullptr;
    const int size = cube.size();
    const auto strideG = static_cast<std::uint32_t>(size);
    const std::uint32_t strideB = strideG * strideG;
    // The position arithmetic is done once per byte value, 768 entries in all, instead of for
    // every pixel.
    const Axis red = makeAxis(size, 1), green = makeAxis(size, strideG), blue = makeAxis(size, strideB);
    const ardenhue::Float3* table = cube.table().data();

    // Leaving the memory unset is fine because the loop writes all four bytes of every pixel.
    auto bitmap = std::make_shared<Bitmap8>(Bitmap8::uninitialized(base.width, base.height, ColorSpace::sRGB));
    const std::uint8_t* in = base.pixels.data();
    std::uint8_t* out = bitmap->pixels.data();
    const std::size_t count = static_cast<std::size_t>(base.width) * static_cast<std::size_t>(base.height);
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        // The blend order of `CubeLUT::sampleTrilinear` (red, then green, then blue), so both
        // give the same colours.
        const float fr = red.fraction[in[0]], fg = green.fraction[in[1]], fb = blue.fraction[in[2]];
        // The digits stand for red, green and blue steps from the lower corner; the red neighbour
        // is simply the next element. With size 33, the pixel (128, 0, 255) starts at 16 + 0 + 31
        // * 1089 = 33775. Since makeAxis stops one point short of the end, all eight corners stay
        // inside the table.
        const ardenhue::Float3* c000 = table + red.offset[in[0]] + green.offset[in[1]] + blue.offset[in[2]];
        const ardenhue::Float3* c010 = c000 + strideG;
        const ardenhue::Float3* c001 = c000 + strideB;
        const ardenhue::Float3* c011 = c001 + strideG;
        const ardenhue::Float3 b0 = blend(blend(c000[0], c000[1], fr), blend(c010[0], c010[1], fr), fg);
        const ardenhue::Float3 b1 = blend(blend(c001[0], c001[1], fr), blend(c011[0], c011[1], fr), fg);
        const ardenhue::Float3 c = blend(b0, b1, fb);
        out[0] = outputByte(c.x);
        out[1] = outputByte(c.y);
        out[2] = outputByte(c.z);
        out[3] = in[3];
    }
    return bitmap;
}

const Base& sample()
{
    static const Base made = [] {
        Base result;
        result.width = 240;
        result.height = 160;
        result.key = "sample";
        // Filling with 255 sets the fourth byte for good; the loop writes just the first three.
        result.pixels.assign(240 * 160 * 4, 255);
        for (int y = 0; y < 160; ++y) {
            const float t = static_cast<float>(y) / 159.0f;
            for (int x = 0; x < 240; ++x) {
                const float u = static_cast<float>(x) / 239.0f;
                float r = u, g = u, b = u;
                // Holds for rows 0 to 98; the 61 rows below keep the grey ramp, black at the left
                // and white at the right.
                if (t < 0.62f) {
                    // c runs from 0 to 2 across the width, blending from a left colour to a middle
                    // one and then to a right one. The light factor falls from 1.15 in the top row
                    // to about 0.78 in row 98; the brightest channel reaches 0.86 * 1.15 = 0.989,
                    // so nothing clips.
                    const float c = 2 * u;
                    const float light = (1 - t) * 0.6f + 0.55f;
                    if (c < 1) {
                        r = 0.45f + (0.86f - 0.45f) * c;
                        g = 0.62f;
                        b = 0.85f + (0.50f - 0.85f) * c;
                    } else {
                        const float d = c - 1;
                        r = 0.86f + (0.36f - 0.86f) * d;
                        g = 0.62f + (0.52f - 0.62f) * d;
                        b = 0.50f + (0.28f - 0.50f) * d;
                    }
                    r *= light;
                    g *= light;
                    b *= light;
                }
                std::uint8_t* p =
                    result.pixels.data() + (static_cast<std::size_t>(y) * 240 + static_cast<std::size_t>(x)) * 4;
                p[0] = sampleByte(r);
                p[1] = sampleByte(g);
                p[2] = sampleByte(b);
            }
        }
        return result;
    }();
    return made;
}

Photo* newestPhoto(CatalogContext& context)
{
    try {
        PhotoFetch request;
        request.predicate = PhotoPredicate::equal(PhotoField::isTrashed, false);
        request.sort = {PhotoSortKey{PhotoField::sortDate, false}};
        request.limit = 1;
        const QList<Photo*> photos = context.fetch(request);
        return photos.isEmpty() ? nullptr : photos.front();
    } catch (...) {
        // A failed fetch looks the same to callers as an empty library.
        return nullptr;
    }
}

QCoro::Task<std::optional<Base>> libraryBase(CatalogContext& context, int maxPixel)
{
    Photo* photo = newestPhoto(context);
    if (!photo)
        co_return std::nullopt;
    const std::optional<std::filesystem::path> url = fileURL(*photo);
    if (!url)
        co_return std::nullopt;
    // The key and the path are taken before the co_await, so the photo pointer is not used after
    // the coroutine has been suspended.
    const std::string key = "library-" + photo->id().toString() + "-" + std::to_string(maxPixel);
    QFuture<ThumbnailImage> reading =
        runInBackground([file = *url, maxPixel] { return ThumbnailService::fastThumbnail(file, maxPixel); });
    ThumbnailImage image;
    try {
        // An exception from the background read surfaces here and becomes an empty image.
        image = co_await std::move(reading);
    } catch (...) {
        image.reset();
    }
    if (!image)
        co_return std::nullopt;
    co_return base(*image, maxPixel, key);
}

// Every field copied here also goes into sessionKey. A field added here but not there would let
// bases with different pixels compare equal, and grids would keep their old thumbnails.
EditRecipe developRecipe(const EditRecipe& recipe)
{
    EditRecipe develop;
    develop.temperature = recipe.temperature;
    develop.tint = recipe.tint;
    develop.exposure = recipe.exposure;
    develop.rawLensCorrection = recipe.rawLensCorrection;
    develop.geometry = recipe.geometry;
    return develop;
}

std::string decimalText(double value)
{
    std::string text = numbers::formatShortest(value);
    // Only plain integers gain the suffix: 2 becomes 2.0, while text with a point or an exponent
    // stays as it is.
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

std::string sessionKey(const Uuid& photoID, const EditRecipe& recipe)
{
    std::string geometry;
    try {
        const std::string json = recipe.geometry.toJson().dump();
        // fromRawData does not copy, so json has to outlive the encoding, which finishes within
        // this statement.
        geometry = QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())).toBase64().toStdString();
    } catch (...) {
        geometry.clear();
    }
    // Exposure 0, temperature 0 and tint -0.35 give "-0.0-0.0--0.35-" after the identifier. A
    // minus sign doubles the dash, so the key suits comparison, not splitting.
    return photoID.toString() + "-" + decimalText(recipe.exposure) + "-" + decimalText(recipe.temperature) + "-" +
           decimalText(recipe.tint) + "-" + (recipe.rawLensCorrection ? "true" : "false") + "-" + geometry;
}

std::optional<Base> developedBase(RenderEngine::Source& source, const EditRecipe& develop, std::string key)
{
    const std::shared_ptr<const Image> decoded = RenderEngine::shared().decoded(source, develop);
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    // Framing comes before measuring, so the reduction is based on the cropped picture. A 6000 ×
    // 4000 frame shrinks to about 300 × 200 here, and base then brings it to 260 × 173.
    Image framed = GeometryStage::apply(develop.geometry, *decoded);
    const int longest = std::max(framed.width(), framed.height());
    if (longest > sessionScaleTarget)
        framed = imageops::lanczosScaled(framed, static_cast<double>(sessionScaleTarget) / longest);
    // Catches a geometry that leaves no pixels even though the decode succeeded.
    if (framed.isEmpty())
        return std::nullopt;
    return base(imagefile::bitmap8(framed, ColorSpace::sRGB), sessionMaxPixel, std::move(key));
}

QCoro::Task<std::optional<Base>> base(EditSession& session)
{
    // The job shares ownership of the source and copies the recipe and key, so it needs nothing
    // from the session while it runs.
    const std::shared_ptr<RenderEngine::Source> source = session.source();
    if (!source)
        co_return std::nullopt;
    const EditRecipe develop = developRecipe(session.recipe());
    std::string key = sessionKey(session.photoID(), develop);
    auto answer = std::make_shared<BaseAnswer>();
    // Taken before the job is queued, because this function gives up its hold on the answer below.
    QFuture<std::optional<Base>> making = answer->future();
    session.runOnSourceQueue([answer, source, develop, key = std::move(key)]() mutable {
        std::optional<Base> made;
        try {
            made = developedBase(*source, develop, key);
        } catch (...) {
            made.reset();
        }
        answer->give(std::move(made));
        answer.reset();
    });
    // From here the job alone owns the answer. If the queue discards the job unrun, the destructor
    // finishes the future with nothing; a reference kept here would leave the co_await below
    // waiting forever.
    answer.reset();
    std::optional<Base> result;
    try {
        result = co_await std::move(making);
    } catch (...) {
        result.reset();
    }
    co_return result;
}

} // namespace kestrune::LookPreview
