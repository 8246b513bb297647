/*
 * Builds the fixed list of looks and serves it whole, by identifier or baked into cubes.
 * `makeLooks` starts each look from a default `Grade` and changes only the fields that the look
 * needs. It runs once, inside `all`, and both `look` and `bakeAll` read that one shared list, so
 * its order is also the order of the cubes. Nothing writes to the list afterwards, which is why
 * the parallel bake can read it without a lock.
 */
#include "Ardenhue/StockLooks.hpp"

#include "Platform/ThreadPool.hpp"

#include <initializer_list>
#include <utility>

namespace ardenhue::StockLooks {

namespace {

// The enumerators are used as indexes into `Grade::hsl`, so their order must stay that of its
// entries: red is 0 and magenta is 7.
enum Band { red, orange, yellow, green, aqua, blue, purple, magenta };

using Category = StockLook::Category;

// The neutral grade with the given changes applied.
template <class Change>
Grade grade(Change change)
{
    // Fields that the change leaves alone keep the defaults of `Grade`, so a new default there
    // would reach the looks that don't set the field.
    Grade g;
    change(g);
    return g;
}

// Colour bands given as (band, hue shift, saturation, luminance).
struct BandShift {
    Band band;
    float hue, saturation, luminance;
};

// Replaces the whole entry of a listed band and leaves the other bands as they were. {green, -6,
// 4, 0} stores (-6, 4, 0) at index 3; a band listed twice would keep its last values.
void setBands(Grade& g, std::initializer_list<BandShift> shifts)
{
    for (const BandShift& s : shifts)
        g.hsl[static_cast<std::size_t>(s.band)] = Float3(s.hue, s.saturation, s.luminance);
}

std::vector<StockLook> makeLooks()
{
    std::vector<StockLook> looks;
    // Matches the number of `add` calls below and only saves reallocation; the list would still
    // grow past it.
    looks.reserve(20);
    // Looks are appended in call order, so the place of a call decides the look's place in the
    // list.
    auto add = [&](const char* id, const char* name, Category category, Grade g) {
        looks.push_back(StockLook{id, name, category, std::move(g)});
    };

    // Natural
    add("stock.clean", "Clean", Category::natural, grade([](Grade& g) {
            g.contrast = 10;
            g.blacks = -4;
            g.vibrance = 16;
            g.shoulder = 0.25f;
        }));
    add("stock.vivid", "Vivid", Category::natural, grade([](Grade& g) {
            g.contrast = 22;
            g.blacks = -10;
            g.saturation = 10;
            g.vibrance = 14;
            g.shoulder = 0.3f;
            // The zeros are written out because an entry is stored whole: red and green change no
            // luminance here, while blue changes all three values.
            setBands(g, {{red, 0, 8, 0}, {green, -6, 4, 0}, {blue, -8, 10, -6}});
        }));
    add("stock.goldenhour", "Golden Hour", Category::natural, grade([](Grade& g) {
            g.temperature = 22;
            g.tint = 4;
            g.contrast = 8;
            g.vibrance = 18;
            g.highlightTintHue = 42;
            g.highlightTintAmount = 22;
            g.shoulder = 0.35f;
            // Blue loses saturation only, by 12; orange gains both saturation and luminance but
            // keeps its hue.
            setBands(g, {{orange, 0, 8, 4}, {yellow, -12, -4, 0}, {blue, 0, -12, 0}});
        }));
    add("stock.coastal", "Coastal", Category::natural, grade([](Grade& g) {
            g.temperature = -8;
            g.tint = -3;
            g.contrast = -10;
            g.brightness = 10;
            g.fade = 8;
            g.saturation = -8;
            g.highlightTintHue = 190;
            g.highlightTintAmount = 10;
            setBands(g, {{orange, 0, -6, 4}, {aqua, 0, 12, 6}, {blue, -14, 10, 4}});
        }));

    // Film
    add("stock.fadedfilm", "Faded Film", Category::film, grade([](Grade& g) {
            g.contrast = 6;
            g.fade = 22;
            g.saturation = -14;
            g.shadowTintHue = 195;
            g.shadowTintAmount = 16;
            g.highlightTintHue = 50;
            g.highlightTintAmount = 18;
            g.shoulder = 0.6f;
            setBands(g, {{red, 6, 0, 0}, {green, -18, -16, 0}, {blue, -6, -18, 0}});
            // Each row sums to 1, the first as 0.96 + 0.05 − 0.01, so its product with a grey (v,
            // v, v) is v again. Keep the sums when changing a number, or greys pick up a cast.
            g.mixer = {Float3(0.96f, 0.05f, -0.01f), Float3(0.02f, 0.95f, 0.03f), Float3(-0.02f, 0.06f, 0.96f)};
        }));
    add("stock.matte", "Matte", Category::film, grade([](Grade& g) {
            g.contrast = -8;
            g.fade = 30;
            g.saturation = -12;
            // Only the amount is set, so the shadow hue is the default of `Grade` and changes
            // along with it.
            g.shadowTintAmount = 8;
            g.shoulder = 0.3f;
        }));
    add("stock.evergreen", "Evergreen", Category::film, grade([](Grade& g) {
            g.temperature = 6;
            g.contrast = 8;
            g.fade = 6;
            g.shadowTintHue = 150;
            g.shadowTintAmount = 10;
            g.shoulder = 0.4f;
            // Green is turned by -30 and yellow by -12, both with less saturation, while aqua
            // turns the other way by 10.
            setBands(g, {{orange, 0, 6, 2}, {yellow, -12, -12, 0}, {green, -30, -26, -6}, {aqua, 10, -20, 0}});
        }));
    add("stock.crossprocess", "Cross Process", Category::film, grade([](Grade& g) {
            g.contrast = 22;
            g.saturation = 6;
            g.shadowTintHue = 228;
            g.shadowTintAmount = 24;
            g.highlightTintHue = 68;
            g.highlightTintAmount = 30;
            setBands(g, {{blue, -10, 0, 0}});
            // The rows again sum to 1, here 1.04 − 0.04, 0.04 + 1 − 0.04 and 0.1 + 0.9, so the
            // strong mixing leaves a grey's weighted sum unchanged.
            g.mixer = {Float3(1.04f, 0, -0.04f), Float3(0.04f, 1, -0.04f), Float3(0, 0.1f, 0.9f)};
        }));
    add("stock.bleach", "Bleach", Category::film, grade([](Grade& g) {
            g.contrast = 34;
            g.whites = 6;
            g.blacks = -10;
            // The deepest saturation cut of the list, paired with its highest contrast, 34.
            g.saturation = -45;
            g.shoulder = 0.3f;
        }));

    // Cinematic
    add("stock.tealamber", "Teal & Amber", Category::cinematic, grade([](Grade& g) {
            g.contrast = 14;
            g.saturation = -6;
            g.shadowTintHue = 192;
            g.shadowTintAmount = 34;
            g.highlightTintHue = 34;
            g.highlightTintAmount = 24;
            g.shoulder = 0.5f;
            // Green has the largest hue shift of the list, 40, and loses 28 saturation in the same
            // entry.
            setBands(g, {{orange, 0, 10, 0}, {yellow, -20, -10, 0}, {green, 40, -28, 0}, {blue, -18, 0, 0}});
        }));
    add("stock.velvet", "Velvet", Category::cinematic, grade([](Grade& g) {
            g.contrast = 20;
            g.blacks = -14;
            g.brightness = -10;
            g.saturation = -10;
            g.shadowTintHue = 262;
            g.shadowTintAmount = 18;
            g.shoulder = 0.6f;
            // Green is the one band reduced here; red and magenta gain 6 saturation against the
            // global cut of 10.
            setBands(g, {{red, 0, 6, 0}, {green, 0, -32, -10}, {magenta, 0, 6, 0}});
        }));
    add("stock.nightcity", "Night City", Category::cinematic, grade([](Grade& g) {
            g.contrast = 12;
            g.saturation = 4;
            g.shadowTintHue = 222;
            g.shadowTintAmount = 28;
            g.highlightTintHue = 322;
            g.highlightTintAmount = 12;
            setBands(g, {{orange, -6, 0, 0}, {blue, -12, 8, 0}});
        }));
    add("stock.nordic", "Nordic", Category::cinematic, grade([](Grade& g) {
            g.temperature = -14;
            g.contrast = 10;
            g.whites = 10;
            g.fade = 5;
            g.saturation = -24;
            // Adds to a look that already lowers global saturation by 24: green has a further -30
            // and blue a further -10 in their own entries.
            setBands(g, {{green, -16, -30, 0}, {blue, 0, -10, 0}});
        }));

    // Soft
    add("stock.softgold", "Soft Gold", Category::soft, grade([](Grade& g) {
            g.temperature = 16;
            g.contrast = -6;
            g.fade = 10;
            g.saturation = -6;
            g.shadowTintHue = 28;
            g.shadowTintAmount = 10;
            g.highlightTintHue = 40;
            g.highlightTintAmount = 24;
            g.shoulder = 0.4f;
        }));
    add("stock.pastel", "Pastel", Category::soft, grade([](Grade& g) {
            g.contrast = -20;
            g.brightness = 16;
            g.fade = 14;
            g.saturation = -16;
            g.vibrance = 10;
            g.shadowTintHue = 200;
            g.shadowTintAmount = 8;
            g.highlightTintHue = 332;
            g.highlightTintAmount = 10;
        }));

    // Black and white
    add("stock.monoclassic", "Mono Classic", Category::mono, grade([](Grade& g) {
            g.contrast = 10;
            g.shoulder = 0.2f;
            g.monochrome = 1;
            // The weights sum to 1, as they do in the other black-and-white looks, so a grey keeps
            // its level: 0.3v + 0.59v + 0.11v = v.
            g.monoMix = Float3(0.3f, 0.59f, 0.11f);
        }));
    add("stock.monocontrast", "Mono Contrast", Category::mono, grade([](Grade& g) {
            g.contrast = 30;
            g.whites = 10;
            g.blacks = -10;
            g.monochrome = 1;
            // Leans on the first weight, 0.55, and nearly drops the third, 0.05, yet still sums to
            // 1.
            g.monoMix = Float3(0.55f, 0.4f, 0.05f);
        }));
    add("stock.silversoft", "Silver Soft", Category::mono, grade([](Grade& g) {
            g.contrast = -4;
            g.fade = 15;
            g.shoulder = 0.4f;
            g.monochrome = 1;
            g.monoMix = Float3(0.25f, 0.62f, 0.13f);
        }));
    add("stock.sepia", "Sepia", Category::mono, grade([](Grade& g) {
            g.contrast = 6;
            g.fade = 8;
            g.shadowTintHue = 28;
            // These tint amounts, 26 and 34, are the largest of the black-and-white group; three
            // of its five looks set none.
            g.shadowTintAmount = 26;
            g.highlightTintHue = 44;
            g.highlightTintAmount = 34;
            g.monochrome = 1;
            g.monoMix = Float3(0.32f, 0.58f, 0.1f);
        }));
    add("stock.selenium", "Selenium", Category::mono, grade([](Grade& g) {
            g.contrast = 12;
            g.shadowTintHue = 268;
            g.shadowTintAmount = 20;
            g.highlightTintHue = 40;
            g.highlightTintAmount = 5;
            g.monochrome = 1;
            // The same weights as Mono Classic; the two looks differ in contrast, shoulder and
            // tints.
            g.monoMix = Float3(0.3f, 0.59f, 0.11f);
        }));
    return looks;
}

} // namespace

// The first caller pays for building the list; later calls return a reference to the same vector,
// so callers may hold on to it without copying.
const std::vector<StockLook>& all()
{
    // A function-local static is initialised once, thread-safely.
    static const std::vector<StockLook> looks = makeLooks();
    return looks;
}

// Returns a copy, so changing the result doesn't touch the shared list. An empty or unknown
// identifier runs through the list and gives nothing.
std::optional<StockLook> look(std::string_view id)
{
    // The identifiers are plain lower-case ASCII, and no other character sequence is
    // canonically equivalent to such a text, so byte equality is the Unicode equality here.
    for (const StockLook& look : all()) {
        // Compares the full length, so a prefix such as "stock.mono" doesn't match
        // "stock.monoclassic".
        if (look.id == id)
            return look;
    }
    return std::nullopt;
}

std::vector<CubeLUT> bakeAll(int size)
{
    const auto& looks = all();
    // Optional slots give the vector its full size before any cube exists. Each task writes only
    // the slot of its own index, so tasks need no lock and the order doesn't depend on which
    // finishes first.
    std::vector<std::optional<CubeLUT>> baked(looks.size());
    kestrune::parallelFor(looks.size(), [&](std::size_t i) { baked[i] = looks[i].bake(size); });
    std::vector<CubeLUT> cubes;
    cubes.reserve(looks.size());
    // Runs after the parallel loop, when the slots are filled; dereferencing an empty one would be
    // undefined.
    for (auto& cube : baked)
        cubes.push_back(std::move(*cube));
    return cubes;
}

} // namespace ardenhue::StockLooks
