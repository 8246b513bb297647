// Preview bases: small 8-bit sRGB pictures of photos with a key naming where they came from, and
// a look's colour cube rendered onto one on the processor. Every view that shows what a look does
// to a picture works on a base: the look cells (through the look thumbnail cache), the looks panel
// and the inspectors of looks.
//
// A base holds what decoding and geometry produce; everything a look cube carries is applied
// later through the cube. For a RAW photo open in the editor the base also carries the decoder's
// exposure, white balance and lens correction; for other photos exposure and white balance stay
// out of the pixels, because the look baker's composite cube carries them.
#pragma once

#include "Imaging/RenderEngine.hpp"
#include "Imaging/ThumbnailService.hpp"
#include "Model/EditRecipe.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/Uuid.hpp"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ardenhue {
class CubeLUT;
}

namespace kestrune {

class CatalogContext;
class EditSession;
class Photo;

namespace LookPreview {

/// A preview base: `width` × `height` pixels of red, green, blue and one unused byte (255 in
/// every base made here), sRGB-encoded, rows top first without padding. Two bases are equal when
/// their keys are; the pixels take no part.
struct Base {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::string key;

    friend bool operator==(const Base& a, const Base& b) { return a.key == b.key; }
};

/// The long edge of the bases of the photo open in the editor.
constexpr int sessionMaxPixel = 260;
/// The long edge the session's picture is reduced to before it leaves the pipeline's floats.
constexpr int sessionScaleTarget = 300;

/// The size of a base of a `width` × `height` picture bound by `maxPixel`: scale = min(1,
/// maxPixel / long edge), each side truncated toward zero and at least 1 (never enlarged).
void fittedSize(int width, int height, int maxPixel, int& outWidth, int& outHeight);

/// A base of an 8-bit sRGB picture scaled into `maxPixel` with the Lanczos resize (kept as it is
/// when it fits), with the key as given. Nothing for an empty picture.
std::optional<Base> base(const Bitmap8& image, int maxPixel, std::string key);

/// The cube applied to every pixel of the base (trilinear lookup on the sRGB-encoded values,
/// each output rounded half up and clamped to 0...255; the fourth byte kept), as an opaque
/// thumbnail image. Pure; safe on any thread.
ThumbnailImage render(const Base& base, const ardenhue::CubeLUT& cube);

/// The generated 240 × 160 picture with the key "sample" (a sky gradient over a grey ramp),
/// made once on first use; safe to read from any thread.
const Base& sample();

/// The newest photo of the library that is not in Recently Deleted (by sort date), or none, also
/// when the fetch fails.
Photo* newestPhoto(CatalogContext& context);

/// The newest photo's original, not its edit, as a base of at most `maxPixel` with the key
/// "library-<identifier>-<maxPixel>"; the file is read on the pool. None without a photo, a file
/// location or a readable file.
QCoro::Task<std::optional<Base>> libraryBase(CatalogContext& context, int maxPixel);

/// The recipe a base of the open photo is decoded with: a default recipe carrying the session
/// recipe's temperature, tint, exposure, RAW lens correction and geometry.
EditRecipe developRecipe(const EditRecipe& recipe);

/// The key of a base of the open photo: identifier, exposure, temperature, tint, "true" or
/// "false" for lens correction, and the base64 text of the geometry's JSON, joined by "-".
std::string sessionKey(const Uuid& photoID, const EditRecipe& recipe);

/// The work of `base(EditSession&)` on a source no other task uses: decoded with the develop
/// recipe, framed by its geometry, reduced to 300 pixels, rendered to 8-bit sRGB and made a base
/// of 260 pixels. None when the decode gives nothing or the framed extent is empty.
std::optional<Base> developedBase(RenderEngine::Source& source, const EditRecipe& develop, std::string key);

/// A base of the photo open in the editor, made as one job of the session's source queue (the
/// source serves one task at a time); the session is read on the main thread. None while the
/// original is still loading or when decoding fails. Nothing is checked for cancellation: callers
/// drop stale answers.
QCoro::Task<std::optional<Base>> base(EditSession& session);

/// A decimal text that reads back as the same double and always carries a fractional part
/// (0 is "0.0", -0.35 is "-0.35").
std::string decimalText(double value);

} // namespace LookPreview
} // namespace kestrune
