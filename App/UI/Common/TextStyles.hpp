// The text styles and label colours the views share. The sizes follow the desktop convention of
// a body size (the application font) with larger titles and smaller captions, as ratios of the
// body size so that they follow the user's font setting. The label colours are the window text
// at falling opacity.
#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace kestrune {

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2
};

/// The font of a text style, derived from `base` (the application font when omitted).
QFont textFont(TextStyle style);
QFont textFont(TextStyle style, const QFont& base);

enum class LabelColor { primary, secondary, tertiary, quaternary };

/// The colour of a label level under a palette (the application palette when omitted).
QColor labelColor(LabelColor level);
QColor labelColor(LabelColor level, const QPalette& palette);

/// Sets a widget's font and its text colour (WindowText and Text roles) to a style and level.
void applyTextStyle(QWidget* widget, TextStyle style, LabelColor level = LabelColor::primary);

} // namespace kestrune
