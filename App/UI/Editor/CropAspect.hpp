// The aspect presets of the crop bar: freeform, the photo's own ratio, or a fixed ratio with its
// short label. The ratio labels ("1:1" … "16:9") are never translated; "Freeform" and "Original"
// are.
#pragma once

#include <QString>

#include <vector>

namespace kestrune {

struct CropAspect {
    enum class Kind { free, original, ratio };

    Kind kind = Kind::free;
    /// Width ÷ height of the crop in pixels; only for `ratio`.
    double value = 0;
    /// The short text of a `ratio` ("16:9").
    QString label;

    static CropAspect free() { return {}; }
    static CropAspect original() { return {Kind::original, 0, {}}; }
    static CropAspect ratio(double value, const QString& label) { return {Kind::ratio, value, label}; }

    /// "Freeform" and "Original" in the current language, the label itself for a ratio.
    QString id() const;

    /// The twelve entries the aspect menu offers, in menu order.
    static const std::vector<CropAspect>& presets();

    /// Same case and, for a ratio, same value and label.
    friend bool operator==(const CropAspect& a, const CropAspect& b)
    {
        if (a.kind != b.kind)
            return false;
        return a.kind != Kind::ratio || (a.value == b.value && a.label == b.label);
    }
};

} // namespace kestrune
