// The lensfun database, loaded once, and the per-row correction passes.
#include "Imaging/RawDecoderLens.hpp"

#include "Platform/ThreadPool.hpp"

#include <lensfun.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kestrune {

namespace {

// The database of the system (the newest updates when present, else the installed one) plus
// the user's own definitions. The folders are loaded one by one rather than through the
// library's own search, which leaks a path on every load.
lfDatabase* database()
{
    // This static is initialised once, and concurrent first callers wait for it. A null result is
    // kept as well, so a failed load is not tried again. A loaded database is never deleted, which
    // keeps the camera and lens pointers held in `Parts` valid for the rest of the run.
    static lfDatabase* db = [] {
        auto* loaded = new lfDatabase();
        const std::string version = "version_" + std::to_string(LF_MAX_DATABASE_VERSION);
        // The order here is the priority: the loop below stops at the first folder that loads, so
        // two system databases are never mixed.
        std::vector<std::filesystem::path> system{"/var/lib/lensfun-updates/" + version};
        if (loaded->UserUpdatesDir)
            system.push_back(std::filesystem::path(loaded->UserUpdatesDir) / version);
        system.push_back("/usr/share/lensfun/" + version);
        system.push_back("/usr/local/share/lensfun/" + version);
        bool any = false;
        for (const auto& folder : system) {
            std::error_code error;
            // With the error_code overload, a missing or unreadable folder counts as false instead
            // of throwing.
            if (std::filesystem::is_directory(folder, error) && loaded->LoadDirectory(folder.c_str())) {
                any = true;
                break;
            }
        }
        std::error_code error;
        // The load stands left of `||` so that it runs even when a system folder was already
        // loaded; if it fails, the earlier success still counts.
        if (loaded->HomeDataDir && std::filesystem::is_directory(loaded->HomeDataDir, error))
            any = loaded->LoadDirectory(loaded->HomeDataDir) || any;
        if (!any) {
            delete loaded;
            return static_cast<lfDatabase*>(nullptr);
        }
        return loaded;
    }();
    return db;
}

// Building a std::string from a null pointer is undefined, so a missing name becomes an empty one.
std::string text(const lfMLstr value)
{
    const char* t = lf_mlstr_get(value);
    return t ? t : "";
}

} // namespace

// The camera and lens point into the database and must not be freed here; the shot is an own copy.
struct RawDecoderLens::Parts {
    const lfCamera* camera = nullptr;
    const lfLens* lens = nullptr;
    Shot shot;
};

// Defined here because destroying the unique_ptr needs the complete `Parts`, which the header only
// declares.
RawDecoderLens::~RawDecoderLens() = default;

std::unique_ptr<RawDecoderLens> RawDecoderLens::find(const Shot& shot)
{
    // Written as a negated comparison so that a NaN focal length is turned away too.
    if (!(shot.focalLength > 0) || shot.cameraModel.empty() || shot.lensModel.empty())
        return nullptr;
    lfDatabase* db = database();
    if (!db)
        return nullptr;
    // A null maker leaves the maker out of the search.
    const char* maker = shot.cameraMaker.empty() ? nullptr : shot.cameraMaker.c_str();
    // The exact search first; LibRaw's model names drop the maker, which the fuzzy one allows.
    const lfCamera** cameras = db->FindCameras(maker, shot.cameraModel.c_str());
    if (!cameras)
        cameras = db->FindCamerasExt(maker, shot.cameraModel.c_str());
    if (!cameras)
        return nullptr;
    const lfCamera* camera = cameras[0];
    // This frees only the list; the entry taken from it above belongs to the database and stays
    // valid.
    lf_free(cameras);
    const lfLens** lenses = db->FindLenses(camera, shot.lensMaker.empty() ? nullptr : shot.lensMaker.c_str(),
                                           shot.lensModel.c_str());
    if (!lenses)
        return nullptr;
    const lfLens* lens = lenses[0];
    lf_free(lenses);
    if (!camera || !lens)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<RawDecoderLens> result(new RawDecoderLens());
    result->parts_ = std::make_unique<Parts>(Parts{camera, lens, shot});
    result->cameraName_ = text(camera->Maker) + " " + text(camera->Model);
    result->lensName_ = text(lens->Model);
    return result;
}

Image RawDecoderLens::corrected(const Image& image) const
{
    const int width = image.width(), height = image.height();
    if (image.isEmpty())
        return image;
    const Shot& shot = parts_->shot;
    const float crop = parts_->camera->CropFactor > 0 ? parts_->camera->CropFactor : 1.0f;
    lfModifier modifier(parts_->lens, crop, width, height);
    // The returned flags name the corrections that could be set up for this lens, so the code
    // below tests them and not the requested ones. Scale 1 and the lens's own type as target keep
    // size and projection, and the final false asks for correcting, not simulating, the lens
    // errors. An unknown aperture is taken as f/8.
    const int flags = modifier.Initialize(parts_->lens, LF_PF_F32, shot.focalLength, shot.aperture > 0 ? shot.aperture : 8.0f,
                                          shot.distance, 1.0f, parts_->lens->Type,
                                          LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION, false);

    Image source = image;
    if (flags & LF_MODIFY_VIGNETTING) {
        // The fourth component is marked unknown, so alpha is left alone by the vignetting gain.
        const int roles = LF_CR_4(RED, GREEN, BLUE, UNKNOWN);
        parallelForRanges(static_cast<std::size_t>(height), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r)
                modifier.ApplyColorModification(source.row(static_cast<int>(r)), 0.0f, static_cast<float>(r), width, 1,
                                                roles, static_cast<int>(source.rowStride() * sizeof(float)));
        }, 8);
    }
    // Without a geometric correction the resampling is skipped, and with it the softening that
    // bilinear interpolation brings.
    if (!(flags & (LF_MODIFY_TCA | LF_MODIFY_DISTORTION)))
        return source;

    Image result(width, height, image.extent().x, image.extent().y);
    parallelForRanges(static_cast<std::size_t>(height), [&](std::size_t r0, std::size_t r1) {
        // Six floats per pixel: an x, y pair each for red, green and blue. For pixel 2, blue sits
        // at 6 × 2 + 2 × 2 = 16 and 17. One buffer serves all rows of a range.
        std::vector<float> coordinates(static_cast<std::size_t>(width) * 6);
        for (std::size_t r = r0; r < r1; ++r) {
            const int row = static_cast<int>(r);
            float* out = result.row(row);
            // False means that no coordinates were written for this row, so it is copied
            // unchanged.
            if (!modifier.ApplySubpixelGeometryDistortion(0.0f, static_cast<float>(row), width, 1, coordinates.data())) {
                std::copy_n(source.row(row), source.rowStride(), out);
                continue;
            }
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const float sx = std::clamp(coordinates[6 * static_cast<std::size_t>(x) + 2 * c], 0.0f, static_cast<float>(width - 1));
                    const float sy = std::clamp(coordinates[6 * static_cast<std::size_t>(x) + 2 * c + 1], 0.0f, static_cast<float>(height - 1));
                    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
                    // On the last column or row the neighbour would lie outside the picture; it is
                    // pinned to the edge, where its weight is 0 anyway.
                    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
                    // For sx = 10.25, x0 is 10, x1 is 11 and fx is 0.25: three quarters of pixel
                    // 10 and one quarter of pixel 11.
                    const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
                    const float top = source.pixel(x0, y0)[c] * (1 - fx) + source.pixel(x1, y0)[c] * fx;
                    const float bottom = source.pixel(x0, y1)[c] * (1 - fx) + source.pixel(x1, y1)[c] * fx;
                    out[4 * static_cast<std::size_t>(x) + c] = top * (1 - fy) + bottom * fy;
                }
                // Alpha is not resampled; it comes from the same position in the source.
                out[4 * static_cast<std::size_t>(x) + 3] = source.pixel(x, row)[3];
            }
        }
    }, 8);
    return result;
}

} // namespace kestrune
