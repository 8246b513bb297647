// The shared look baker: turns the per-colour part of an edit recipe (exposure and white balance
// of a non-RAW photo, the look mixed by its strength, and the cube-borne tone and colour settings)
// into one colour cube for the render order's cube stage. It keeps two caches behind one lock:
// prepared looks by key (40 entries, first in first out) and look cubes by content hash, and
// beside them the last lattice baked up to its curves, which a curve drag bakes from, and the last
// lattice of everything after the base grade, which the frames of an exposure or white-balance
// drag are composed from.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Grade.hpp"
#include "LUT/PreparedLook.hpp"
#include "Model/EditRecipe.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

/// The cache key of a recipe's cube: the decimal size, "-", "true" or "false" (isRAW), "-" and the
/// base64 text of the JSON of a default recipe carrying only the cube's inputs (contrast, positive
/// highlights, whites, blacks, brightness, saturation, vibrance, fade, the bands, split toning,
/// curves, lutHash, lutIntensity when a lutHash is present else 100, and for non-RAW photos
/// exposure, temperature and tint). A recipe that cannot be encoded leaves the text after the
/// second hyphen empty. Only ever used in memory.
std::string lookKey(const EditRecipe& recipe, bool isRAW, int size);

/// The cube-borne tone and colour settings of the recipe as a grade: contrast, positive
/// highlights, whites, blacks, brightness, fade, saturation, vibrance, the bands, split toning and
/// the four curves, each narrowed to 32-bit floats; every other field neutral.
ardenhue::Grade refineGrade(const EditRecipe& recipe);

/// The base grade: neutral for RAW photos (the decoder applies exposure and white balance),
/// otherwise neutral with the recipe's exposure, temperature and tint.
ardenhue::Grade baseGrade(const EditRecipe& recipe, bool isRAW);

class LookBaker {
public:
    /// Where the cube file of a content hash lives.
    using CubePath = std::function<std::filesystem::path(const std::string& hash)>;

    /// The maximum number of prepared looks kept.
    static constexpr std::size_t cacheLimit = 40;

    /// The one shared baker, reading cube files from `<library root>/LUTs/Cubes/<hash>.cube`.
    static LookBaker& shared();

    /// A baker with empty caches; `cubePath` defaults to the library's cube folder.
    explicit LookBaker(CubePath cubePath = {});
    LookBaker(const LookBaker&) = delete;
    LookBaker& operator=(const LookBaker&) = delete;

    /// How a cube is made: `exact` evaluates the whole grade at every lattice point; `dragFrame`
    /// (for the frames of a drag that changes the base grade alone, never for a settled picture)
    /// may compose the changed base grade with the kept lattice of everything after it, looked up
    /// trilinearly: a tenth of the work, within a fraction of an 8-bit step of the exact cube
    /// but for a few saturated colours at the gamut's edge.
    enum class Bake { exact, dragFrame };

    /// The recipe's cube at `size` points a side (33 for previews, 65 for export), or nothing when
    /// the recipe needs no cube. Never fails. A result baked without its missing look cube is not
    /// cached, so the full look is baked once the cube is available. A drag frame takes the exact
    /// cube when one is cached.
    std::optional<PreparedLook> prepared(const EditRecipe& recipe, bool isRAW, int size, Bake bake = Bake::exact);

    /// The same composite as a plain cube titled with the empty text: never cached, no shortcut.
    ardenhue::CubeLUT compositeCube(const EditRecipe& recipe, bool isRAW, int size);

    /// The look cube with that content hash: from memory, else read from its file (while holding
    /// the lock) and kept. Nothing when neither has it, or when `hash` is not 20 lower-case
    /// hexadecimal digits (such a text never becomes a file name).
    std::optional<ardenhue::CubeLUT> cube(const std::string& hash);

    /// Registers a cube under its content hash, taking the lock only around the insertion; the
    /// looks store and the learn sheet put every cube they bake, read or import here.
    void insertCube(const std::string& hash, ardenhue::CubeLUT cube);

    /// The baker's one lock (not re-entrant), for callers that must insert several cubes under it
    /// through `insertCubeLocked`.
    std::mutex& lock() { return lock_; }
    /// Inserts while the caller holds `lock()`.
    void insertCubeLocked(const std::string& hash, ardenhue::CubeLUT cube);

    /// Snapshots for inspection: the keys in insertion order and whether a key is cached.
    std::vector<std::string> cachedKeys();
    bool isCached(const std::string& key);

private:
    CubePath cubePath_;
    std::mutex lock_;
    std::unordered_map<std::string, PreparedLook> cache_;
    std::deque<std::string> order_;
    std::unordered_map<std::string, ardenhue::CubeLUT> cubes_;
    // The last lattice baked up to the curves, by the key of its recipe without curves.
    std::pair<std::string, std::shared_ptr<const ardenhue::CubeLUT>> beforeCurves_;
    // The last lattice of the look and the refine grade alone, by the key of its recipe without
    // the base grade.
    std::pair<std::string, std::shared_ptr<const ardenhue::CubeLUT>> afterBase_;

    void keepLocked(std::string key, const PreparedLook& look);
};

} // namespace kestrune
