// The photo grid's filter: a minimum rating, the kind of file and whether only edited photos
// show. A plain value compared field by field; not stored between runs.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace kestrune {

struct PhotoFilter {
    enum class Kind { all, raw, nonRaw };

    /// 0: no minimum.
    std::int64_t minRating = 0;
    Kind kind = Kind::all;
    bool editedOnly = false;

    friend bool operator==(const PhotoFilter&, const PhotoFilter&) = default;

    /// Every kind, in menu order.
    static constexpr std::array<Kind, 3> allKinds = {Kind::all, Kind::raw, Kind::nonRaw};
    /// The kind's name ("all", "raw", "nonRaw"); also its identifier.
    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(QStringView text);
    /// The menu title in the current language.
    static QString title(Kind kind);
};

} // namespace kestrune
