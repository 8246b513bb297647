/*
 * Does the arithmetic of cropping without keeping any state. Crop rectangles are fractions of the
 * straightened picture, from 0 to 1 on both axes, while an aspect is width by height in pixels;
 * `normalisedRatio` converts the second into the terms of the first. Choosing or swapping an
 * aspect mends the draft and then calls `refit`. A handle drag goes through `dragged`, which clips
 * to the picture, applies `lockAspect` if a ratio is locked, and checks the smallest side last.
 */
#include "UI/Editor/CropGeometry.hpp"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kestrune::cropgeometry {

namespace {

const Rect unitSquare(0, 0, 1, 1);

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

} // namespace

// Asks only for finite numbers and positive sides. A rectangle that reaches outside the unit
// square still passes.
bool isUsableCrop(const Rect& crop)
{
    return std::isfinite(crop.origin.x) && std::isfinite(crop.origin.y) && finitePositive(crop.size.width) &&
           finitePositive(crop.size.height);
}

bool isUsableAspect(double aspect) { return finitePositive(aspect); }

// Replaces a broken crop by the whole picture and drops a broken aspect; the other fields pass
// through unchanged.
Geometry mended(const Geometry& geometry)
{
    Geometry g = geometry;
    if (!isUsableCrop(g.crop))
        g.crop = unitSquare;
    if (g.aspect && !isUsableAspect(*g.aspect))
        g.aspect.reset();
    return g;
}

// Must make the same tests as `mended`, since callers use it to decide whether a mended draft has
// to be written back.
bool needsMending(const Geometry& geometry)
{
    return !isUsableCrop(geometry.crop) || (geometry.aspect && !isUsableAspect(*geometry.aspect));
}

std::optional<double> normalisedRatio(double aspect, const Size& straightened)
{
    if (!isUsableAspect(aspect))
        return std::nullopt;
    // On a 4000 by 3000 picture an aspect of 1.5 becomes 1.5 * 3000 / 4000 = 1.125. The lower
    // bound of 1 prevents a division by zero width, and a zero height gives 0, which is rejected
    // below.
    const double t = aspect * straightened.height / std::max(1.0, straightened.width);
    if (!finitePositive(t))
        return std::nullopt;
    return t;
}

// Keeps the centre and shortens one side, so the result stays inside the old crop. For 1:1 on a
// 4000 by 3000 picture the ratio is 0.75: the full crop becomes 0.75 wide and 1 high, starting at
// x = 0.125, which is 3000 by 3000 pixels.
Rect refit(const Rect& crop, double aspect, const Size& straightened)
{
    const auto t = normalisedRatio(aspect, straightened);
    if (!t || !isUsableCrop(crop))
        return crop;
    const double w = crop.size.width, h = crop.size.height;
    double nw = w, nh = h;
    if (*t < w / h)
        nw = *t * h;
    else
        nh = w / *t;
    const double midX = crop.origin.x + w / 2, midY = crop.origin.y + h / 2;
    return Rect(midX - nw / 2, midY - nh / 2, nw, nh);
}

Geometry withAspect(const Geometry& draft, const CropAspect& preset, const Size& straightened)
{
    Geometry g = mended(draft);
    switch (preset.kind) {
    case CropAspect::Kind::free: g.aspect.reset(); return g;
    // Stored as a plain number taken from the present size; the draft does not record that
    // "Original" was chosen.
    case CropAspect::Kind::original: g.aspect = straightened.width / std::max(1.0, straightened.height); break;
    case CropAspect::Kind::ratio: g.aspect = preset.value; break;
    }
    // A straightened size that gives no usable ratio locks nothing rather than a broken one.
    if (!isUsableAspect(*g.aspect)) {
        g.aspect.reset();
        return g;
    }
    g.crop = refit(g.crop, *g.aspect, straightened);
    return g;
}

Geometry swappedOrientation(const Geometry& draft, const Size& straightened)
{
    Geometry g = mended(draft);
    if (!g.aspect)
        return g;
    // Inverts the pixel ratio, 1.5 to about 0.667. On a square picture a crop of 0.9 by 0.6 then
    // shrinks to 0.4 by 0.6.
    g.aspect = 1 / *g.aspect;
    g.crop = refit(g.crop, *g.aspect, straightened);
    return g;
}

QString aspectLabel(const Geometry& draft)
{
    const Geometry g = mended(draft);
    if (!g.aspect)
        return CropAspect::free().id();
    // The tolerance absorbs rounding, so 3:2 swapped to 1 / 1.5 is shown as "2:3". A locked ratio
    // that matches no preset is shown as "Original".
    for (const CropAspect& preset : CropAspect::presets())
        if (preset.kind == CropAspect::Kind::ratio && std::abs(preset.value - *g.aspect) < 0.001)
            return preset.id();
    return CropAspect::original().id();
}

QString straightenText(double degrees, const QLocale& locale)
{
    return locale.toString(degrees, 'f', 1) + QChar(0x00B0);
}

bool isEdited(const Geometry& geometry)
{
    // The mask counts turns modulo four, so four quarter turns, or minus four, are no edit. An
    // aspect lock alone is not one either.
    return (geometry.quarterTurns & 3) != 0 || !(geometry.crop.standardized() == unitSquare) ||
           geometry.flipHorizontal || geometry.flipVertical || geometry.straighten != 0;
}

Point handlePoint(Handle handle, const Rect& s)
{
    const double x0 = s.minX(), y0 = s.minY(), x1 = s.maxX(), y1 = s.maxY();
    const double mx = s.midX(), my = s.midY();
    switch (handle) {
    case Handle::move: return {mx, my};
    case Handle::tl: return {x0, y0};
    case Handle::tr: return {x1, y0};
    case Handle::bl: return {x0, y1};
    case Handle::br: return {x1, y1};
    case Handle::l: return {x0, my};
    case Handle::r: return {x1, my};
    case Handle::t: return {mx, y0};
    case Handle::b: return {mx, y1};
    }
    return {mx, my};
}

// Maps crop fractions into the rectangle where the picture is drawn: with the picture at x = 100
// and 800 wide, a crop starting at 0.25 starts at 300.
Rect selectionRect(const Rect& crop, const Rect& img)
{
    return Rect(img.origin.x + crop.origin.x * img.size.width, img.origin.y + crop.origin.y * img.size.height,
                crop.size.width * img.size.width, crop.size.height * img.size.height);
}

// Gives the dragged rectangle `r` the locked ratio while the side or corner opposite the handle
// stays where it was in `s`, the rectangle at the start. If that is not possible it returns `s`.
Rect lockAspect(const Rect& r, double aspect, Handle handle, const Rect& s, const Size& straightened)
{
    const auto ratio = normalisedRatio(aspect, straightened);
    if (!ratio)
        return s;
    const double t = *ratio;
    double width = r.size.width, height = r.size.height;
    // An edge handle sets the side it moves and the other side follows. A corner shortens
    // whichever side is too long: 0.6 by 0.4 at ratio 1 becomes 0.4 by 0.4.
    switch (handle) {
    case Handle::t:
    case Handle::b: width = t * height; break;
    case Handle::l:
    case Handle::r: height = width / t; break;
    case Handle::tl:
    case Handle::tr:
    case Handle::bl:
    case Handle::br:
        if (r.size.width / r.size.height > t)
            width = t * height;
        else
            height = width / t;
        break;
    case Handle::move: return r;
    }
    double x = s.minX(), y = s.minY();
    // The anchor comes from `s`, not from `r`. If `s` ends at 0.8 and the new width is 0.4, the
    // left handles put x at 0.4. Edge handles also stay centred on the other axis.
    switch (handle) {
    case Handle::tl: x = s.maxX() - width, y = s.maxY() - height; break;
    case Handle::tr: x = s.minX(), y = s.maxY() - height; break;
    case Handle::bl: x = s.maxX() - width, y = s.minY(); break;
    case Handle::br: x = s.minX(), y = s.minY(); break;
    case Handle::l: x = s.maxX() - width, y = s.midY() - height / 2; break;
    case Handle::r: x = s.minX(), y = s.midY() - height / 2; break;
    case Handle::t: x = s.midX() - width / 2, y = s.maxY() - height; break;
    case Handle::b: x = s.midX() - width / 2, y = s.minY(); break;
    case Handle::move: break;
    }
    const Rect result(x, y, width, height);
    // Written so that a NaN anywhere also falls back to the start.
    if (!(x >= 0 && y >= 0 && x + width <= 1 && y + height <= 1))
        return s;
    return result;
}

// Computes the crop from the rectangle at the start of the drag and the whole movement since then,
// not from the previous step. An empty result means that this position gives no valid crop.
std::optional<Rect> dragged(Handle handle, const Rect& startRect, const Point& translation, const Rect& img,
                            std::optional<double> aspect, const Size& straightened)
{
    if (!(img.size.width > 0) || !(img.size.height > 0))
        return std::nullopt;
    const Rect s = isUsableCrop(startRect) ? startRect : unitSquare;
    const double dx = translation.x / img.size.width, dy = translation.y / img.size.height;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return std::nullopt;
    const double x0 = s.origin.x, y0 = s.origin.y, w0 = s.size.width, h0 = s.size.height;

    // Moving keeps the size and stops at the borders: x 0.5, width 0.4 and a shift of 0.3 give
    // 0.6. The size does not change, so the ratio and smallest-side steps are skipped.
    if (handle == Handle::move)
        return Rect(std::min(1 - w0, std::max(0.0, x0 + dx)), std::min(1 - h0, std::max(0.0, y0 + dy)), w0, h0);

    double x = x0, y = y0, w = w0, h = h0;
    // The left and top handles move the origin and take the same amount off the size, which holds
    // the opposite edge: x 0.2, width 0.6 and dx 0.1 give 0.3 and 0.5, still ending at 0.8.
    switch (handle) {
    case Handle::tl: x = x0 + dx, y = y0 + dy, w = w0 - dx, h = h0 - dy; break;
    case Handle::tr: y = y0 + dy, w = w0 + dx, h = h0 - dy; break;
    case Handle::bl: x = x0 + dx, w = w0 - dx, h = h0 + dy; break;
    case Handle::br: w = w0 + dx, h = h0 + dy; break;
    case Handle::l: x = x0 + dx, w = w0 - dx; break;
    case Handle::r: w = w0 + dx; break;
    case Handle::t: y = y0 + dy, h = h0 - dy; break;
    case Handle::b: h = h0 + dy; break;
    case Handle::move: break;
    }
    // Dragging past the opposite edge makes a side negative; standardizing turns it round. With x
    // 0.2, width 0.6 and dx 0.7, the span becomes 0.8 to 0.9.
    Rect rect = Rect(x, y, w, h).standardized().intersection(unitSquare);
    if (rect.isNull())
        return std::nullopt; // dragged wholly off the picture
    if (aspect && isUsableAspect(*aspect))
        rect = lockAspect(rect, *aspect, handle, s, straightened);
    // Checked after the lock, which can shorten a side further. The negated form also rejects NaN.
    if (!(rect.size.width >= minimumSide) || !(rect.size.height >= minimumSide))
        return std::nullopt;
    return rect;
}

} // namespace kestrune::cropgeometry
