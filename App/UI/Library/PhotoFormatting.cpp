/*
 * Turns raw photo metadata into short display strings, mostly by pure functions of their
 * arguments. The overloads that take a photo just read its fields and pass them to the plain-value
 * versions. Values that cannot be shown give an empty string, an empty optional or a missing list
 * entry, so callers need no checks of their own. Dates go through ICU formatters held in static
 * maps, which are filled on first use without a lock and therefore tie the date functions to one
 * thread.
 */
#include "UI/Library/PhotoFormatting.hpp"

#include "Library/PhotoPredicate.hpp"
#include "Model/Photo.hpp"

#include <QCoreApplication>

#include <unicode/datefmt.h>
#include <unicode/dtintrv.h>
#include <unicode/dtitvfmt.h>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kestrune::PhotoFormatting {

namespace {

// Free functions have no class context for translation, so the context is fixed here. It has to
// stay equal to the one in the QT_TRANSLATE_NOOP marks below, or the size units are no longer
// found.
QString tr(const char* text) { return QCoreApplication::translate("PhotoFormatting", text); }

/// Spaces and tabs trimmed from both ends; line breaks stay.
QString trimmedHorizontally(const QString& text)
{
    return textmatch::trimmedSpacesAndTabs(text);
}

icu::Locale icuLocale(const QLocale& locale)
{
    // Qt's C locale is named "C", which is not a language code, so it is mapped to ICU's POSIX
    // English.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toStdString().c_str());
}

QString fromUnicode(const icu::UnicodeString& text)
{
    // Both libraries store UTF-16, so the units are copied as they are. The copy lets the result
    // outlive `text`.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Both sides count milliseconds since the 1970 epoch in UTC, so no conversion is needed.
UDate udate(const QDateTime& date) { return static_cast<UDate>(date.toMSecsSinceEpoch()); }

// The formatters are costly to make and are kept, one per locale and style (main thread only).
QString formatDate(const QDateTime& date, icu::DateFormat::EStyle dateStyle, const QLocale& locale)
{
    static std::map<std::pair<QString, int>, std::unique_ptr<icu::DateFormat>> cache;
    // A missing key inserts a null entry that is filled below. If ICU cannot make the formatter
    // the entry stays null, and the next call tries again.
    auto& format = cache[{locale.name(), int(dateStyle)}];
    if (!format)
        format.reset(icu::DateFormat::createDateTimeInstance(dateStyle, icu::DateFormat::kShort, icuLocale(locale)));
    if (!format || !date.isValid())
        return {};
    icu::UnicodeString out;
    format->format(udate(date), out);
    return fromUnicode(out);
}

} // namespace

std::optional<QString> cameraName(const std::optional<QString>& make, const std::optional<QString>& model)
{
    // A missing value and a blank one are treated alike from here on.
    const QString maker = trimmedHorizontally(make.value_or(QString()));
    const QString name = trimmedHorizontally(model.value_or(QString()));
    if (name.isEmpty())
        return maker.isEmpty() ? std::nullopt : std::optional<QString>(maker);
    if (maker.isEmpty())
        return name;
    // Maker "Acme Corp" with model "ACME X1" compares "acme" with "acme x1" and gives "ACME X1";
    // with model "X1" the result is "Acme Corp X1".
    const QStringList words = maker.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString first = words.isEmpty() ? QString() : words.front();
    if (name.toLower().startsWith(first))
        return name;
    return maker + QLatin1Char(' ') + name;
}

std::optional<QString> cameraName(const Photo& photo) { return cameraName(photo.cameraMake(), photo.cameraModel()); }

QStringList exposureParts(std::optional<std::int64_t> iso, std::optional<double> focalLength,
                          std::optional<double> fNumber, std::optional<double> exposureTime, const QLocale& locale)
{
    QStringList parts;
    if (iso)
        parts << QStringLiteral("ISO ") + QString::number(*iso);
    if (focalLength && std::isfinite(*focalLength))
        parts << QString::asprintf("%.0f mm", *focalLength);
    if (fNumber && std::isfinite(*fNumber))
        parts << QStringLiteral("ƒ/") + locale.toString(*fNumber, 'f', 1);
    if (exposureTime && std::isfinite(*exposureTime) && *exposureTime > 0) {
        // A time of 0.004 has the reciprocal 250 and gives "1/250 s"; a time of 2 gives "2.0 s".
        const double time = *exposureTime;
        if (time >= 1) {
            parts << locale.toString(time, 'f', 1) + QStringLiteral(" s");
        } else {
            // std::round rounds halves away from zero. 2^63 is the first value that does not
            // fit, so the comparison is exact; converting anything at or past it is undefined.
            const double reciprocal = std::round(1.0 / time);
            // The reciprocal of an extremely small time can be infinite; that fails this
            // comparison too and adds no entry.
            if (reciprocal < 9223372036854775808.0)
                parts << QStringLiteral("1/") + QString::number(static_cast<std::int64_t>(reciprocal)) +
                             QStringLiteral(" s");
        }
    }
    return parts;
}

QStringList exposureParts(const Photo& photo, const QLocale& locale)
{
    return exposureParts(photo.iso(), photo.focalLength(), photo.fNumber(), photo.exposureTime(), locale);
}

QString typeText(const QString& fileName, bool isRAW, bool paired)
{
    // The extension of the last path component; a leading dot names a hidden file, not a type.
    const QString base = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // "a.b.dng" gives "DNG". ".dng" has its dot at 0 and "dng" has none (-1), so both give an
    // empty extension.
    const QString extension = dot > 0 ? base.mid(dot + 1).toUpper() : QString();
    if (!isRAW)
        return extension;
    return paired ? tr("%1 RAW + JPEG").arg(extension) : tr("%1 RAW").arg(extension);
}

QString typeText(const Photo& photo)
{
    return typeText(photo.fileName(), photo.isRAW(), photo.pairedRelativePath().has_value());
}

QString byteCountText(std::int64_t bytes, const QLocale& locale)
{
    if (bytes == 0)
        return tr("Zero KB");
    const bool negative = bytes < 0;
    // Negating in unsigned arithmetic is defined for the smallest 64-bit value as well, whose
    // magnitude 2^63 does not fit the signed type.
    const std::uint64_t size = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const QString sign = negative ? locale.negativeSign() : QString();
    if (size < 1000)
        return sign + (size == 1 ? tr("1 byte") : tr("%1 bytes").arg(size));
    static const char* const units[] = {
        QT_TRANSLATE_NOOP("PhotoFormatting", "%1 KB"), QT_TRANSLATE_NOOP("PhotoFormatting", "%1 MB"),
        QT_TRANSLATE_NOOP("PhotoFormatting", "%1 GB"), QT_TRANSLATE_NOOP("PhotoFormatting", "%1 TB"),
        QT_TRANSLATE_NOOP("PhotoFormatting", "%1 PB"), QT_TRANSLATE_NOOP("PhotoFormatting", "%1 EB")};
    constexpr int unitCount = int(std::size(units));
    double scale = 1000;
    // Each pass tries the next larger unit. For 1234567 the KB pass rounds to 1235 and moves on,
    // and the MB pass gives 1.2. For 999600 KB rounds to 1000, so MB is tried and gives 1.0, shown
    // as "1 MB".
    for (int unit = 0; unit < unitCount; ++unit, scale *= 1000) {
        const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        const double factor = std::pow(10.0, decimals);
        const double value = std::round(static_cast<double>(size) / scale * factor) / factor;
        // A value that rounds up to 1000 is shown in the next unit ("1 MB", not "1000 KB").
        if (value >= 1000 && unit + 1 < unitCount)
            continue;
        QString number = locale.toString(value, 'f', decimals);
        const QString point = locale.decimalPoint();
        // Zeros are cut only behind a decimal point; without this check "500" would shrink to "5".
        // "1.50" becomes "1.5", and "2.00" becomes "2." and then loses the point.
        if (decimals > 0 && number.contains(point)) {
            while (number.endsWith(locale.zeroDigit()))
                number.chop(locale.zeroDigit().size());
            if (number.endsWith(point))
                number.chop(point.size());
        }
        return sign + tr(units[unit]).arg(number);
    }
    // Not reached: the last unit is accepted whatever its value, and a 64-bit size is at most
    // about 9.22 EB.
    return {};
}

QString dimensionsText(std::int64_t width, std::int64_t height)
{
    return QString::number(width) + QStringLiteral(" × ") + QString::number(height);
}

QString megapixelsText(std::int64_t width, std::int64_t height, const QLocale& locale)
{
    // Exact for every product below 2^53; no integer overflow for damaged records.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // 6000 by 4000 is 24000000 pixels, shown as "24.0 MP" where the locale uses a full stop.
    return locale.toString(pixels / 1'000'000.0, 'f', 1) + QStringLiteral(" MP");
}

std::optional<QString> locationText(std::optional<double> latitude, std::optional<double> longitude)
{
    // One missing coordinate drops the pair. Zero is an ordinary value here, so 0, 0 is still
    // shown.
    if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude))
        return std::nullopt;
    return QString::asprintf("%.5f, %.5f", *latitude, *longitude);
}

QString fullDateText(const QDateTime& date, const QLocale& locale)
{
    return formatDate(date, icu::DateFormat::kFull, locale);
}

QString mediumDateText(const QDateTime& date, const QLocale& locale)
{
    return formatDate(date, icu::DateFormat::kMedium, locale);
}

QString dateRangeText(const QDateTime& from, const QDateTime& to, const QLocale& locale)
{
    if (!from.isValid() || !to.isValid())
        return {};
    static std::map<QString, std::unique_ptr<icu::DateIntervalFormat>> cache;
    auto& format = cache[locale.name()];
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        // The skeleton names the wanted fields (year, short month, day); ICU picks their order and
        // punctuation for the locale.
        format.reset(icu::DateIntervalFormat::createInstance(icu::UnicodeString("yMMMd"), icuLocale(locale), status));
        // A failed creation leaves a null entry, so a later call tries again instead of using a
        // half-made formatter.
        if (U_FAILURE(status))
            format.reset();
    }
    if (!format)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    const icu::DateInterval interval(udate(from), udate(to));
    format->format(&interval, out, position, status);
    return U_FAILURE(status) ? QString() : fromUnicode(out);
}

} // namespace kestrune::PhotoFormatting
