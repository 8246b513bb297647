/*
 * Derives fonts and label colours from a base font and palette instead of fixed values. A style is
 * a size factor plus a weight, and a label level is an opacity put on the window text colour.
 * `applyTextStyle` uses the widget's own font and palette as the base, while the short overloads
 * use the application's.
 */
#include "UI/Common/TextStyles.hpp"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace kestrune {

namespace {

struct StyleMetrics {
    double scale; // of the body size
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style)
{
    // Ratios of the conventional 13-point body: 26, 22, 17, 15, 13 semibold, 11, 13, 12, 10, 10, 10.
    switch (style) {
    case TextStyle::largeTitle: return {26.0 / 13.0, QFont::Normal};
    case TextStyle::title: return {22.0 / 13.0, QFont::Normal};
    case TextStyle::title2: return {17.0 / 13.0, QFont::Normal};
    case TextStyle::title3: return {15.0 / 13.0, QFont::Normal};
    case TextStyle::headline: return {1.0, QFont::DemiBold};
    case TextStyle::subheadline: return {11.0 / 13.0, QFont::Normal};
    case TextStyle::body: return {1.0, QFont::Normal};
    case TextStyle::callout: return {12.0 / 13.0, QFont::Normal};
    case TextStyle::footnote: return {10.0 / 13.0, QFont::Normal};
    case TextStyle::caption: return {10.0 / 13.0, QFont::Normal};
    case TextStyle::caption2: return {10.0 / 13.0, QFont::Normal};
    }
    // Reached only by a value outside the enum, which is treated as body text.
    return {1.0, QFont::Normal};
}

} // namespace

QFont textFont(TextStyle style) { return textFont(style, QApplication::font()); }

QFont textFont(TextStyle style, const QFont& base)
{
    QFont font = base;
    const StyleMetrics m = metrics(style);
    // A QFont has its size in points or in pixels and reports -1 for the other, so the unit of the
    // base is kept. A 10-point base gives a `title2` of about 13.1 points.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * m.scale);
    else if (base.pixelSize() > 0)
        font.setPixelSize(std::max(1, qRound(base.pixelSize() * m.scale)));
    // The style's weight replaces that of the base, so a bold base does not stay bold.
    font.setWeight(m.weight);
    return font;
}

QColor labelColor(LabelColor level) { return labelColor(level, QApplication::palette()); }

QColor labelColor(LabelColor level, const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    switch (level) {
    case LabelColor::primary: break;
    case LabelColor::secondary: color.setAlphaF(0.55f); break;
    case LabelColor::tertiary: color.setAlphaF(0.3f); break;
    case LabelColor::quaternary: color.setAlphaF(0.12f); break;
    }
    return color;
}

void applyTextStyle(QWidget* widget, TextStyle style, LabelColor level)
{
    // The widget's current font is the base, so the factor builds up: `largeTitle` applied twice
    // to 13 points gives 26 and then 52.
    widget->setFont(textFont(style, widget->font()));
    QPalette palette = widget->palette();
    const QColor color = labelColor(level, palette);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace kestrune
