// The steps of the crop tools as plain functions of a crop draft (a `Geometry`), the picture's
// straightened size in pixels and, for the overlay's handles, a drag translation in points: the
// aspect presets and their refit, swapping the orientation, the aspect menu's title, the drag of
// one handle with its aspect lock, and where the handles sit on screen.
//
// A stored recipe may carry a crop of zero, negative or not-finite size, or a locked aspect of 0,
// below 0 or not finite (the recipe decoder checks types, not ranges). Every step here reads its
// draft through `mended`, so such a crop counts as the full frame and such an aspect as absent:
// nothing here ever produces an infinite or NaN rectangle for "Done" to commit.
#pragma once

#include "Model/Geometry.hpp"
#include "Platform/Geometry.hpp"
#include "UI/Editor/CropAspect.hpp"

#include <QString>

#include <optional>

class QLocale;

namespace kestrune::cropgeometry {

/// The smallest width and height, in normalised units, a resized crop may have.
inline constexpr double minimumSide = 0.05;

/// True for a crop with a finite origin and a finite size above 0 on both sides.
bool isUsableCrop(const Rect& crop);
/// True for a locked aspect that is a finite number above 0.
bool isUsableAspect(double aspect);
/// The geometry with an unusable crop replaced by (0, 0, 1, 1) and an unusable aspect removed;
/// every other field as it was.
Geometry mended(const Geometry& geometry);
/// True when `mended` would change something.
bool needsMending(const Geometry& geometry);

/// A locked aspect (width ÷ height in pixels) as a width ÷ height ratio of the normalised crop
/// on a picture of the straightened size; none for an unusable aspect or size.
std::optional<double> normalisedRatio(double aspect, const Size& straightened);

/// The rectangle refitted about its centre to the normalised ratio of `aspect`: the side that is
/// too long shrinks, the other stays, so the result lies inside the original. Unchanged when the
/// ratio cannot be formed.
Rect refit(const Rect& crop, double aspect, const Size& straightened);

/// The draft locked to a preset: `free` drops the lock and keeps the rectangle; `original` locks
/// the straightened size's ratio and `ratio` its value, each refitting the rectangle.
Geometry withAspect(const Geometry& draft, const CropAspect& preset, const Size& straightened);
/// The locked ratio inverted and the rectangle refitted to it; the draft as it is without a lock.
Geometry swappedOrientation(const Geometry& draft, const Size& straightened);
/// The aspect menu's title: "Freeform" without a lock, else the label of the first fixed preset
/// within 0.001 of the lock, else "Original".
QString aspectLabel(const Geometry& draft);

/// The straighten read-out: the angle with one decimal in `locale`, then "°".
QString straightenText(double degrees, const QLocale& locale);

/// The geometry's edited mark: quarter turns not a multiple of four, a crop other than
/// (0, 0, 1, 1), either flip, or a straighten angle other than 0 (NaN counts as other); a locked
/// aspect alone is no edit.
bool isEdited(const Geometry& geometry);

// MARK: Handles

/// The overlay's handles: the whole rectangle, the four corners and the four edges.
enum class Handle { move, tl, tr, bl, br, l, r, t, b };

/// Where a handle sits on the selection rectangle (corners, edge midpoints, the centre).
Point handlePoint(Handle handle, const Rect& selection);
/// The crop on screen: the normalised rectangle placed in the image rectangle.
Rect selectionRect(const Rect& crop, const Rect& imageRect);

/// The aspect lock of a resize: the dragged rectangle brought to the locked ratio, anchored on
/// the side or corner of `start` opposite the dragged one; `start` itself when the result would
/// leave the unit square (or the ratio cannot be formed).
Rect lockAspect(const Rect& dragged, double aspect, Handle handle, const Rect& start, const Size& straightened);

/// One change of a handle's drag: from the start rectangle and the total translation in points
/// over the image rectangle, the crop to write, or none when the change is to be ignored (an
/// image rectangle without a positive size, a result below `minimumSide`). `move` keeps the size
/// and stops at the borders; the others standardise, clip to the unit square and apply the lock
/// of `aspect` when it is usable.
std::optional<Rect> dragged(Handle handle, const Rect& start, const Point& translation, const Rect& imageRect,
                            std::optional<double> aspect, const Size& straightened);

} // namespace kestrune::cropgeometry
