// The coloured backgrounds drawn behind sliders to show what they do: a cool-to-warm band for
// temperature, a green-to-magenta band for tint and the hue circle for hue. The adjust panel's
// sliders and the look editor's sliders share them.
#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

class QPainter;
class QRectF;

namespace kestrune {

namespace SliderTracks {

enum class Kind { temperature, tint, hue };

/// The gradient's colours from the leading to the trailing edge, evenly spaced, all opaque.
std::vector<QColor> stops(Kind kind);
/// The opacity of the whole track: 0.55 for temperature and tint, 0.75 for hue.
double opacity(Kind kind);
/// Paints the track into `rect`, a horizontal gradient at the track's opacity, clipped to a
/// capsule of the rectangle's height.
void paint(QPainter& painter, const QRectF& rect, Kind kind);

/// A view that paints the track over its whole frame and lets the pointer through.
QWidget* makeView(Kind kind, QWidget* parent = nullptr);

} // namespace SliderTracks

} // namespace kestrune
