// The look section's swatch: a small rounded tile whose gradient shows what a look's cube does to
// five fixed colours (the faint fill when the look has no readable cube).
#pragma once

#include "Ardenhue/CubeLUT.hpp"

#include <QBrush>
#include <QColor>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

namespace kestrune {

class LookStore;

class LookSwatch : public QWidget {
    Q_OBJECT

public:
    /// The sample colours, sRGB-encoded, in gradient order.
    static const std::array<ardenhue::Float3, 5>& sampleColors();
    /// The cube's trilinear lookups of the sample colours, as opaque sRGB colours.
    static std::array<QColor, 5> swatchColors(const ardenhue::CubeLUT& cube);

    LookSwatch(LookStore& looks, QWidget* parent = nullptr);

    const std::optional<std::string>& hash() const { return hash_; }
    /// The look to show, by its cube's content hash.
    void setHash(const std::optional<std::string>& hash);

    /// The fill over `rect`: a linear gradient from the top-leading to the bottom-trailing corner
    /// through the five colours, evenly spaced; the primary colour at opacity 0.06 without a cube.
    QBrush fill(const QRectF& rect) const;
    /// The five colours shown, or none when there is no readable cube.
    const std::optional<std::array<QColor, 5>>& colors() const { return colors_; }

    QSize sizeHint() const override { return {54, 54}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Looks the cube up again (a failed read is tried again the next time).
    void refresh();

    LookStore& looks_;
    std::optional<std::string> hash_;
    std::optional<std::array<QColor, 5>> colors_;
};

} // namespace kestrune
