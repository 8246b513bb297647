// Baking a recipe's cube: keys, the refine and base grades, the prepared-look cache and the cube
// map, all guarded by one lock that is held only for lookups, insertions and cube-file reads.
#include "LUT/LookBaker.hpp"

#include "Ardenhue/CubeIO.hpp"
#include "Library/LibraryPaths.hpp"
#include "Platform/StoredPath.hpp"
#include "Platform/ThreadPool.hpp"

#include <QByteArray>

#include <cmath>
#include <exception>

namespace kestrune {

namespace {

constexpr std::size_t hashDigits = 20;

ardenhue::ToneCurve curve(const CurvePoints& points)
{
    std::vector<ardenhue::Float2> converted;
    converted.reserve(points.points.size());
    for (const Point& p : points.points)
        converted.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    return ardenhue::ToneCurve(std::move(converted));
}

// [0, 1], NaN to 0, as a baked cube keeps its values.
float unit(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Turns the percentage into a fraction without clamping: 150 gives 1.5, which carries 0.4 past a
// look value of 0.6 to 0.7.
float lookStrength(const EditRecipe& recipe)
{
    return static_cast<float>(recipe.lutIntensity / 100.0);
}

// Empty (read as missing) when the file would lie outside the library once links are resolved.
std::filesystem::path libraryCubePath(const std::string& hash)
{
    return storedpath::resolve(LibraryPaths::root(), "LUTs/Cubes/" + hash + ".cube").value_or(std::filesystem::path());
}

} // namespace

// Copies into a default recipe just the settings that shape the cube, so recipes differing
// elsewhere share one entry. Each setting that `refineGrade` or `baseGrade` reads must be copied
// here as well, or changing it would return an old cube.
std::string lookKey(const EditRecipe& recipe, bool isRAW, int size)
{
    EditRecipe key;
    key.contrast = recipe.contrast;
    // Negative highlights count as 0 here and in `refineGrade`, so -30 and 0 share one key and one
    // cube.
    key.highlights = recipe.highlights > 0 ? recipe.highlights : 0;
    key.whites = recipe.whites;
    key.blacks = recipe.blacks;
    key.brightness = recipe.brightness;
    key.saturation = recipe.saturation;
    key.vibrance = recipe.vibrance;
    key.fade = recipe.fade;
    key.hsl = recipe.hsl;
    key.shadowTintHue = recipe.shadowTintHue;
    key.shadowTintAmount = recipe.shadowTintAmount;
    key.highlightTintHue = recipe.highlightTintHue;
    key.highlightTintAmount = recipe.highlightTintAmount;
    key.tintBalance = recipe.tintBalance;
    key.curves = recipe.curves;
    key.lutHash = recipe.lutHash;
    // Without a look the intensity has no effect, so it is fixed: intensities 40 and 100 then give
    // the same key.
    key.lutIntensity = recipe.lutHash ? recipe.lutIntensity : 100;
    // `baseGrade` ignores these three for RAW photos, so moving them there keeps the key and
    // reuses the cube.
    if (!isRAW) {
        key.exposure = recipe.exposure;
        key.temperature = recipe.temperature;
        key.tint = recipe.tint;
    }
    std::string json;
    try {
        json = key.encode();
    } catch (const std::exception&) {
        json.clear();
    }
    const QByteArray base64 = QByteArray(json.data(), static_cast<qsizetype>(json.size())).toBase64();
    return std::to_string(size) + "-" + (isRAW ? "true" : "false") + "-" +
           std::string(base64.constData(), static_cast<std::size_t>(base64.size()));
}

// Builds the grade applied after the look. Exposure, temperature and tint stay untouched here
// because `baseGrade` carries them, ahead of the look.
ardenhue::Grade refineGrade(const EditRecipe& recipe)
{
    ardenhue::Grade g;
    g.contrast = static_cast<float>(recipe.contrast);
    g.highlights = static_cast<float>(recipe.highlights > 0 ? recipe.highlights : 0);
    g.whites = static_cast<float>(recipe.whites);
    g.blacks = static_cast<float>(recipe.blacks);
    g.brightness = static_cast<float>(recipe.brightness);
    g.fade = static_cast<float>(recipe.fade);
    g.saturation = static_cast<float>(recipe.saturation);
    g.vibrance = static_cast<float>(recipe.vibrance);
    // Drops whatever bands a default grade holds, so the result has exactly the recipe's bands in
    // their order.
    g.hsl.clear();
    g.hsl.reserve(recipe.hsl.size());
    for (const HSLBand& band : recipe.hsl)
        g.hsl.push_back({static_cast<float>(band.hue), static_cast<float>(band.saturation),
                         static_cast<float>(band.luminance)});
    g.shadowTintHue = static_cast<float>(recipe.shadowTintHue);
    g.shadowTintAmount = static_cast<float>(recipe.shadowTintAmount);
    g.highlightTintHue = static_cast<float>(recipe.highlightTintHue);
    g.highlightTintAmount = static_cast<float>(recipe.highlightTintAmount);
    g.tintBalance = static_cast<float>(recipe.tintBalance);
    g.curveMaster = curve(recipe.curves.master);
    g.curveRed = curve(recipe.curves.red);
    g.curveGreen = curve(recipe.curves.green);
    g.curveBlue = curve(recipe.curves.blue);
    return g;
}

ardenhue::Grade baseGrade(const EditRecipe& recipe, bool isRAW)
{
    ardenhue::Grade g;
    if (!isRAW) {
        g.exposure = static_cast<float>(recipe.exposure);
        g.temperature = static_cast<float>(recipe.temperature);
        g.tint = static_cast<float>(recipe.tint);
    }
    return g;
}

// Built on the first call; the language guarantees a single construction even when threads race to
// it.
LookBaker& LookBaker::shared()
{
    static LookBaker baker;
    return baker;
}

// The argument is tested before it is moved, so an empty function is replaced by the library's
// path.
LookBaker::LookBaker(CubePath cubePath) : cubePath_(cubePath ? std::move(cubePath) : CubePath(libraryCubePath)) {}

// Applies base grade, look and refine grade in that order to every lattice point. A drag frame may
// reuse the lattice after the base grade, a recipe with curves the lattice before them, and the
// rest is baked in full. Baking happens outside the lock, so two threads may bake the same key at
// once; the later insertion replaces the earlier one.
std::optional<PreparedLook> LookBaker::prepared(const EditRecipe& recipe, bool isRAW, int size, Bake bake)
{
    std::string key = lookKey(recipe, isRAW, size);
    // A composed cube is kept under a key of its own, so that a settled picture never gets one.
    std::string composedKey = "drag-" + key;
    {
        std::lock_guard guard(lock_);
        // An exact cube serves both kinds of request, so it is sought first.
        if (auto hit = cache_.find(key); hit != cache_.end())
            return hit->second;
        if (bake == Bake::dragFrame)
            if (auto hit = cache_.find(composedKey); hit != cache_.end())
                return hit->second;
    }

    const ardenhue::Grade refine = refineGrade(recipe);
    const ardenhue::Grade base = baseGrade(recipe, isRAW);
    std::optional<ardenhue::CubeLUT> look;
    // `cube` takes the lock itself; the lookup above has released it by closing its block.
    if (recipe.lutHash)
        look = cube(*recipe.lutHash);
    const float strength = lookStrength(recipe);

    const bool refineNeutral = refine.isIdentity(), baseNeutral = base.isIdentity();
    // With nothing to apply there is no cube, also when the recipe names a look that could not be
    // read. This answer is not cached, so a neutral recipe gets this far on each call.
    if (refineNeutral && baseNeutral && (!look || strength <= 0))
        return std::nullopt;

    const ardenhue::Grade::Prepared refinePrepared = refine.prepared();
    const ardenhue::Grade::Prepared basePrepared = base.prepared();
    const ardenhue::CubeLUT* lookCube = look ? &*look : nullptr;
    // Moves a colour towards the look's value by the strength: at 0.25, a channel of 0.4 whose
    // look value is 0.8 becomes 0.5.
    const auto mixLook = [&](ardenhue::Float3 c) {
        if (lookCube && strength > 0) {
            const ardenhue::Float3 s = lookCube->sampleTrilinear(c);
            c = c + strength * (s - c);
        }
        return c;
    };
    const auto beforeRefine = [&](ardenhue::Float3 c) {
        if (!baseNeutral)
            c = basePrepared.applyBase(c);
        return mixLook(c);
    };
    std::optional<ardenhue::CubeLUT> baked;
    // False when the recipe names a cube that could not be read. Both kept lattices are then
    // avoided: their keys include the look's hash, so a lattice made without the look would still
    // be found once the cube became readable.
    const bool lookReadable = !(recipe.lutHash && !look);
    // With neither a refine grade nor an active look, the lattice would hold unchanged colours, so
    // the full bake handles the base grade directly.
    if (bake == Bake::dragFrame && !baseNeutral && lookReadable && !(refineNeutral && (!look || strength <= 0))) {
        // The base grade changes alone while its slider is dragged: the lattice after it is kept
        // by the key of the recipe without it, and each frame's cube looks the base grade's
        // output up in it. The kept values are clamped, as the exact bake clamps its own.
        EditRecipe withoutBase = recipe;
        // Clearing all three gives every slider position the same key: exposures 0.5 and 0.6 find
        // the same lattice.
        withoutBase.exposure = 0;
        withoutBase.temperature = 0;
        withoutBase.tint = 0;
        std::string afterKey = lookKey(withoutBase, isRAW, size);
        std::shared_ptr<const ardenhue::CubeLUT> after;
        {
            std::lock_guard guard(lock_);
            // Just one lattice is kept. Copying the shared pointer under the lock keeps it alive
            // even if another thread replaces the pair during this bake.
            if (afterBase_.first == afterKey)
                after = afterBase_.second;
        }
        if (!after) {
            after = std::make_shared<const ardenhue::CubeLUT>(
                ardenhue::CubeLUT::bake(size, std::string(), [&](ardenhue::Float3 c) {
                    c = mixLook(c);
                    if (!refineNeutral)
                        c = refinePrepared.apply(c, false);
                    return c;
                }));
            std::lock_guard guard(lock_);
            afterBase_ = {std::move(afterKey), after};
        }
        // Each lattice point through the base grade, then looked up, in one pass over the cores.
        std::vector<ardenhue::Float3> table = basePrepared.applyBaseOnLattice(size, [&](ardenhue::Float3 c) {
            // Reading between lattice points is an interpolation, so this cube can differ slightly
            // from the exact bake of the same recipe.
            const ardenhue::Float3 v = after->sampleTrilinear(c);
            return ardenhue::Float3{unit(v.x), unit(v.y), unit(v.z)};
        });
        baked.emplace(size, std::string(), std::move(table));
        // Takes a copy of the key, because the call below moves the original into the cache.
        PreparedLook result(size, baked->colorCubeData(), composedKey);
        std::lock_guard guard(lock_);
        keepLocked(std::move(composedKey), result);
        return result;
    }
    // Drag frames that did not take the route above continue here or in the full bake, and their
    // exact cube is kept under the plain key.
    if (!refineNeutral && refinePrepared.hasCurves() && !(recipe.lutHash && !look)) {
        // The curves come last: the lattice before them is kept by the key of the recipe
        // without its curves, so a curve drag only looks its points up in the new tables.
        // Clamping the kept values changes nothing, since the curves clamp before anything else.
        EditRecipe withoutCurves = recipe;
        withoutCurves.curves = ToneCurves();
        std::string curvesKey = lookKey(withoutCurves, isRAW, size);
        std::shared_ptr<const ardenhue::CubeLUT> before;
        {
            std::lock_guard guard(lock_);
            if (beforeCurves_.first == curvesKey)
                before = beforeCurves_.second;
        }
        if (!before) {
            before = std::make_shared<const ardenhue::CubeLUT>(
                ardenhue::CubeLUT::bake(size, std::string(), [&](ardenhue::Float3 c) {
                    return refinePrepared.applyBeforeCurves(beforeRefine(c), false);
                }));
            std::lock_guard guard(lock_);
            beforeCurves_ = {std::move(curvesKey), before};
        }
        // Each range writes only its own indices, so the workers need no lock. A 33-point cube has
        // 35,937 points.
        const std::vector<ardenhue::Float3>& points = before->table();
        std::vector<ardenhue::Float3> table(points.size());
        parallelForRanges(
            points.size(),
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    table[i] = refinePrepared.applyCurves(points[i]);
            },
            1024);
        baked.emplace(size, std::string(), std::move(table));
    } else {
        baked.emplace(ardenhue::CubeLUT::bake(size, std::string(), [&](ardenhue::Float3 c) {
            c = beforeRefine(c);
            if (!refineNeutral)
                c = refinePrepared.apply(c, false);
            return c;
        }));
    }
    PreparedLook result(size, baked->colorCubeData(), key);

    // Without its cube the key cannot tell this bake from the full one: do not keep it.
    if (recipe.lutHash && !look)
        return result;

    std::lock_guard guard(lock_);
    keepLocked(std::move(key), result);
    return result;
}

// The caller must hold `lock_`. Eviction follows first insertion: replacing a look keeps its place
// in `order_`, and a cache hit does not renew it.
void LookBaker::keepLocked(std::string key, const PreparedLook& look)
{
    if (cache_.insert_or_assign(key, look).second)
        order_.push_back(std::move(key));
    // A call adds at most one key, so removing the oldest entry is enough to return to the limit.
    if (order_.size() > cacheLimit) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
}

// Runs the same chain as `prepared` but always returns a cube, even for a neutral recipe, and
// neither reads nor fills the prepared-look cache. A look that cannot be read is left out.
ardenhue::CubeLUT LookBaker::compositeCube(const EditRecipe& recipe, bool isRAW, int size)
{
    const ardenhue::Grade::Prepared refine = refineGrade(recipe).prepared();
    const ardenhue::Grade::Prepared base = baseGrade(recipe, isRAW).prepared();
    std::optional<ardenhue::CubeLUT> look;
    if (recipe.lutHash)
        look = cube(*recipe.lutHash);
    const float strength = lookStrength(recipe);
    const ardenhue::CubeLUT* lookCube = look ? &*look : nullptr;
    return ardenhue::CubeLUT::bake(size, std::string(), [&](ardenhue::Float3 c) {
        c = base.applyBase(c);
        if (lookCube) {
            const ardenhue::Float3 s = lookCube->sampleTrilinear(c);
            c = c + strength * (s - c);
        }
        return refine.apply(c, false);
    });
}

std::optional<ardenhue::CubeLUT> LookBaker::cube(const std::string& hash)
{
    // Checked before the path is built, so separators and dots never reach it.
    if (!storedpath::isLowerHex(hash, hashDigits))
        return std::nullopt;
    // Held across the file read: a second request for the same hash waits and then finds the cube
    // in the map, while other users of the lock wait too.
    std::lock_guard guard(lock_);
    if (auto found = cubes_.find(hash); found != cubes_.end())
        return found->second;
    try {
        ardenhue::CubeLUT read = ardenhue::CubeIO::read(cubePath_(hash));
        cubes_.insert_or_assign(hash, read);
        return read;
    } catch (const std::exception&) {
        // A failure leaves no entry, so the next call tries the file again.
        return std::nullopt;
    }
}

// Makes a cube available without its file, replacing one already held under the hash. Looks
// already baked stay in the cache as they are.
void LookBaker::insertCube(const std::string& hash, ardenhue::CubeLUT cube)
{
    std::lock_guard guard(lock_);
    insertCubeLocked(hash, std::move(cube));
}

// The caller must hold `lock_`.
void LookBaker::insertCubeLocked(const std::string& hash, ardenhue::CubeLUT cube)
{
    cubes_.insert_or_assign(hash, std::move(cube));
}

// Lists the keys oldest first, including those with the `drag-` prefix. It is a copy, so other
// threads may change the cache once it is returned.
std::vector<std::string> LookBaker::cachedKeys()
{
    std::lock_guard guard(lock_);
    return {order_.begin(), order_.end()};
}

// Matches the exact text: a composed cube is found only when its `drag-` prefix is given.
bool LookBaker::isCached(const std::string& key)
{
    std::lock_guard guard(lock_);
    return cache_.contains(key);
}

} // namespace kestrune
