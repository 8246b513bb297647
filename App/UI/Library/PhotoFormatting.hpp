// The texts the Info page shows for a photo: the camera line, the exposure chips, the file type,
// byte counts, pixel dimensions, megapixels, the location and dates. Texts that follow the
// user's language take a locale (the default one when omitted); the fixed ones ("%.0f mm", the
// location) always use a full stop, whatever the process locale says.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrune {

class Photo;

namespace PhotoFormatting {

/// The camera line from the maker and model (horizontal white space trimmed): the model alone
/// when it starts with the first word of the maker (in any letter case) or when there is no
/// maker, else maker and model; the maker alone without a model; nothing without either.
std::optional<QString> cameraName(const std::optional<QString>& make, const std::optional<QString>& model);
std::optional<QString> cameraName(const Photo& photo);

/// The exposure values that are present, in order: "ISO 100", "50 mm", "ƒ/2.8" and the time
/// ("1/250 s" below a second, "1.0 s" from one on). A time of zero or less, one that is not a
/// finite number, or one so short that its reciprocal does not fit a 64-bit integer shows no
/// chip; the same holds for a focal length or f-number that is not finite.
QStringList exposureParts(std::optional<std::int64_t> iso, std::optional<double> focalLength,
                          std::optional<double> fNumber, std::optional<double> exposureTime,
                          const QLocale& locale = QLocale());
QStringList exposureParts(const Photo& photo, const QLocale& locale = QLocale());

/// The upper-cased extension of the file name ("" without one); for a RAW file followed by
/// " RAW + JPEG" when it keeps a twin, else " RAW".
QString typeText(const QString& fileName, bool isRAW, bool paired);
QString typeText(const Photo& photo);

/// A byte count as a file size in decimal units: "Zero KB", "1 byte", "%1 bytes" below 1000, then
/// KB without decimals, MB with up to one, GB and larger with up to two (trailing zeros left
/// out), with the locale's decimal separator.
QString byteCountText(std::int64_t bytes, const QLocale& locale = QLocale());

/// "6000 × 4000", without digit grouping.
QString dimensionsText(std::int64_t width, std::int64_t height);
/// The pixel count in millions, "%.1f MP" in the locale.
QString megapixelsText(std::int64_t width, std::int64_t height, const QLocale& locale = QLocale());
/// "%.5f, %.5f" with a full stop; nothing unless both are finite numbers.
std::optional<QString> locationText(std::optional<double> latitude, std::optional<double> longitude);

/// The complete date with the short time ("Tuesday, 4 March 2025 at 14:05"), in local time.
QString fullDateText(const QDateTime& date, const QLocale& locale = QLocale());
/// The abbreviated date with the short time ("4 Mar 2025, 14:05"), in local time.
QString mediumDateText(const QDateTime& date, const QLocale& locale = QLocale());
/// The dates from `from` to `to` as one interval of abbreviated dates ("4–9 Mar 2025"); equal
/// days give one date.
QString dateRangeText(const QDateTime& from, const QDateTime& to, const QLocale& locale = QLocale());

} // namespace PhotoFormatting
} // namespace kestrune
