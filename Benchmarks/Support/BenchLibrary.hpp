// A library for the editor benchmarks: the catalog in the benchmark's test library, textured
// JPEG originals written into it, photo records for them, the typical edit of the session
// benchmarks, and the main thread's own processor time.
#pragma once

#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/EditRecipe.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"

#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrune::bench {

/// The catalog of the benchmark's test library, opened once.
inline CatalogContext& catalog()
{
    static std::unique_ptr<CatalogContext> context = [] {
        LibraryPaths::ensure();
        return CatalogContext::open(LibraryPaths::root() / "Catalog.store");
    }();
    return *context;
}

/// A textured picture as an 8-bit JPEG in the library's Originals (written once per name).
inline std::filesystem::path writeJPEG(const std::string& name, int width, int height)
{
    catalog();
    const std::filesystem::path path = LibraryPaths::originals() / name;
    if (std::filesystem::exists(path))
        return path;
    Bitmap8 bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(20 + 200 * x / width);
            p[1] = static_cast<std::uint8_t>(20 + 200 * y / height);
            p[2] = static_cast<std::uint8_t>(120 + 60 * std::sin((x + y) * 0.05));
            p[3] = 255;
        }
    imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.9);
    return path;
}

/// A saved record for an original of that name in Originals.
inline Photo* photoFor(const std::string& name, bool isRAW = false)
{
    auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), isRAW ? "com.adobe.raw-image" : "public.jpeg",
                            isRAW, 1, QDateTime::currentDateTimeUtc(), QString::fromStdString(name));
    photo->setRelativePath(QString::fromStdString(name));
    photo = catalog().insert(photo);
    catalog().save();
    return photo;
}

/// The typical edit: the first built-in look at 80 %, tone, clarity 30 and sharpening 40.
inline EditRecipe typicalRecipe()
{
    const auto& stock = LookStore::stockCubes().front();
    LookBaker::shared().insertCube(stock.hash, stock.cube);
    EditRecipe r;
    r.lutHash = stock.hash;
    r.lutIntensity = 80;
    r.contrast = 20;
    r.highlights = -30;
    r.shadows = 25;
    r.whites = 10;
    r.clarity = 30;
    r.sharpen = 40;
    return r;
}

/// The calling thread's own processor time, in milliseconds (time it is busy, not time it waits
/// to be scheduled on a shared machine).
inline double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace kestrune::bench
