/*
 * Extracts the size, camera details, capture date and position of an image file, and computes a
 * short content hash. read() first needs a pixel size from imageSize(), which tries LibRaw or the
 * plain image reader according to the leading bytes; without one the record stays empty. It then
 * fills the fields one by one through small typed helpers that return nothing for a missing or
 * unusable tag, so one bad tag does not cost the others. fingerprint() is independent of this and
 * shares only openStream(). No state is kept between calls.
 */
#include "Library/MetadataReader.hpp"

#include "Platform/Files.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageMetadata.hpp"

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>
#include <openssl/evp.h>

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <memory>

namespace kestrune::MetadataReader {

namespace {

// The file opened for reading, or nothing when it cannot be or is not a regular file.
FILE* openStream(const std::filesystem::path& url)
{
    // Exceptions become null here, so callers test one result; a non-null stream is theirs to
    // close.
    try {
        return files::openRegularStream(url);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The size is as stored, before turning; orientation uses the EXIF numbers 1 to 8, and read()
// applies it.
struct Size {
    int width = 0;
    int height = 0;
    int orientation = 1;
};

// LibRaw for RAW files: their stated size and turn, without unpacking any data.
std::optional<Size> rawSize(const std::filesystem::path& url)
{
    // A LibRaw object is large, so it is kept on the heap rather than on the stack of whatever
    // thread calls this.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_file(url.c_str()) != LIBRAW_SUCCESS)
        return std::nullopt;
    Size s;
    s.width = raw->imgdata.sizes.width;
    s.height = raw->imgdata.sizes.height;
    // LibRaw states the turn in its own codes: 3 is a half turn, 5 a quarter turn counterclockwise
    // and 6 a quarter turn clockwise. They map to the EXIF values 3, 8 and 6; only 5 changes its
    // number.
    switch (raw->imgdata.sizes.flip) {
    case 3: s.orientation = 3; break;
    case 5: s.orientation = 8; break;
    case 6: s.orientation = 6; break;
    default: s.orientation = 1; break;
    }
    raw->recycle();
    if (s.width <= 0 || s.height <= 0)
        return std::nullopt;
    return s;
}

std::optional<Size> imageSize(const std::filesystem::path& url)
{
    // Only a regular file is read (a named pipe would wait for a writer forever); LibRaw and
    // exiv2, which open it again by name, are reached only past this check.
    std::uint8_t prefix[32] = {};
    std::size_t got = 0;
    if (FILE* f = openStream(url)) {
        got = std::fread(prefix, 1, sizeof prefix, f);
        std::fclose(f);
    } else {
        return std::nullopt;
    }
    // A file shorter than the prefix is judged by the bytes really read.
    const ImageFormat format = imagefile::detectFormat({prefix, got});
    // TIFF-structured RAW files (DNG, NEF, CR2, ARW…) and other RAW formats go to LibRaw first;
    // a TIFF it does not take is read as a plain image.
    if (format == ImageFormat::tiff || format == ImageFormat::unknown) {
        if (auto s = rawSize(url))
            return s;
        // An unknown format has no second reader, whereas a TIFF goes on to the plain one below.
        if (format == ImageFormat::unknown)
            return std::nullopt;
    }
    const auto properties = imagefile::readProperties(url);
    if (!properties)
        return std::nullopt;
    return Size{properties->pixelWidth, properties->pixelHeight, properties->orientation};
}

// The pointer refers into exif and holds only while that container lives unchanged.
const Exiv2::Exifdatum* findExif(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

std::optional<QString> exifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto* d = findExif(exif, key);
    if (!d || d->typeId() != Exiv2::asciiString)
        return std::nullopt;
    std::string s = d->toString();
    // EXIF texts may be padded with NULs; everything from the first one on is cut.
    if (const auto nul = s.find('\0'); nul != std::string::npos)
        s.resize(nul);
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Returns component index of the tag as a finite number, or nothing when the tag is missing, has
// too few components or is not numeric. Callers can therefore store the result without checking
// for NaN or infinity.
std::optional<double> exifNumber(const Exiv2::ExifData& exif, const char* key, long index = 0)
{
    const auto* d = findExif(exif, key);
    if (!d || d->count() <= index)
        return std::nullopt;
    double v = 0;
    switch (d->typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
        const Exiv2::Rational r = d->toRational(index);
        // Some writers use a zero denominator for an unknown value; it must be caught before the
        // division.
        if (r.second == 0)
            return std::nullopt;
        v = static_cast<double>(r.first) / r.second;
        break;
    }
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::unsignedByte:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        v = d->toFloat(index);
        break;
    default:
        return std::nullopt;
    }
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Adds up to three components as degrees, minutes and seconds, scale being 1, 60 and 3600: 48, 30,
// 36 gives 48 + 0.5 + 0.01 = 48.51. Fewer components are accepted, but an unreadable one discards
// the whole coordinate. The result has no hemisphere sign; read() adds it.
std::optional<double> gpsDegrees(const Exiv2::ExifData& exif, const char* key)
{
    const auto* d = findExif(exif, key);
    if (!d || d->count() < 1)
        return std::nullopt;
    double degrees = 0, scale = 1;
    for (long i = 0; i < std::min<long>(3, d->count()); ++i, scale *= 60) {
        const auto part = exifNumber(exif, key, i);
        if (!part)
            return std::nullopt;
        degrees += *part / scale;
    }
    return degrees;
}

// Strips spaces and tabs only. A text of nothing but blanks becomes empty, not absent.
QString trimmed(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// Reads exactly n ASCII digits starting at index at, so signs, blanks and other scripts' digits
// are refused, and running past the end fails too. On failure value may hold a partial number.
bool digits(const QString& s, qsizetype at, qsizetype n, int& value)
{
    value = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < u'0' || s[i] > u'9')
            return false;
        value = value * 10 + (s[i].unicode() - u'0');
    }
    return true;
}

// "yyyy:MM:dd HH:mm:ss" exactly, whole text.
bool parseFields(const QString& s, QDate& date, QTime& time)
{
    if (s.size() != 19 || s[4] != u':' || s[7] != u':' || s[10] != u' ' || s[13] != u':' || s[16] != u':')
        return false;
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) || !digits(s, 14, 2, mi) ||
        !digits(s, 17, 2, se))
        return false;
    date = QDate(y, mo, d);
    time = QTime(h, mi, se);
    // The digits may still name no real moment: "0000:00:00 00:00:00" or February 30 passes the
    // pattern and is refused here.
    return date.isValid() && time.isValid();
}

// "+HH:MM" or "-HH:MM" → seconds east of UTC.
bool parseOffset(const QString& s, int& seconds)
{
    if (s.size() != 6 || (s[0] != u'+' && s[0] != u'-') || s[3] != u':')
        return false;
    int h, m;
    if (!digits(s, 1, 2, h) || !digits(s, 4, 2, m) || h > 23 || m > 59)
        return false;
    // "+05:30" gives 5 × 3600 + 30 × 60 = 19800, and "-05:30" gives -19800.
    seconds = (h * 3600 + m * 60) * (s[0] == u'-' ? -1 : 1);
    return true;
}

} // namespace

std::optional<QDateTime> parseExifDate(const QString& text, const std::optional<QString>& offset)
{
    QDate date;
    QTime time;
    if (offset && !offset->isEmpty()) {
        const QString joined = text + *offset;
        int seconds = 0;
        // The fields are first taken as UTC and the offset is then subtracted, since a zone east
        // of UTC is ahead of it: "2024:03:01 12:00:00" with "+02:00" is 10:00 UTC. An offset that
        // does not parse falls through to local time instead of losing the date.
        if (joined.size() == 25 && parseFields(joined.left(19), date, time) && parseOffset(joined.mid(19), seconds))
            return QDateTime(date, time, Qt::UTC).addSecs(-seconds);
    }
    if (!parseFields(text, date, time))
        return std::nullopt;
    QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    return local;
}

PhotoMetadata read(const std::filesystem::path& url)
{
    // Declared outside the try block so that the fields set before an exception are still
    // returned.
    PhotoMetadata m;
    try {
        const auto size = imageSize(url);
        if (!size)
            return PhotoMetadata();
        m.pixelWidth = std::max(0, size->width);
        m.pixelHeight = std::max(0, size->height);
        // Orientations 5 to 8 include a quarter turn, so width and height trade places: 6000 ×
        // 4000 with orientation 6 becomes 4000 × 6000.
        if (size->orientation >= 5 && size->orientation <= 8)
            std::swap(m.pixelWidth, m.pixelHeight);

        // The size is already set, so an image without readable metadata still yields a record
        // that is not empty.
        const auto metadata = ImageMetadata::read(url);
        if (!metadata)
            return m;
        const Exiv2::ExifData& exif = metadata->exif();
        if (auto make = exifText(exif, "Exif.Image.Make"))
            m.cameraMake = trimmed(*make);
        if (auto model = exifText(exif, "Exif.Image.Model"))
            m.cameraModel = trimmed(*model);
        if (auto lens = exifText(exif, "Exif.Photo.LensModel")) {
            m.lensModel = *lens;
        } else {
            // The XMP lens name is consulted only when the EXIF tag is absent or not a text; an
            // empty EXIF text still wins.
            auto aux = metadata->xmp().findKey(Exiv2::XmpKey("Xmp.aux.Lens"));
            if (aux != metadata->xmp().end() && aux->typeId() == Exiv2::xmpText)
                m.lensModel = QString::fromStdString(aux->toString());
        }
        if (const auto* isoDatum = findExif(exif, "Exif.Photo.ISOSpeedRatings")) {
            const auto type = isoDatum->typeId();
            if (isoDatum->count() > 0 && (type == Exiv2::unsignedShort || type == Exiv2::unsignedLong || type == Exiv2::signedShort ||
                                          type == Exiv2::signedLong)) {
                const long v = isoDatum->toLong(0);
                // Guards the narrowing to int; a value outside the range leaves iso absent.
                if (v >= INT32_MIN && v <= INT32_MAX)
                    m.iso = static_cast<int>(v);
            }
        }
        m.exposureTime = exifNumber(exif, "Exif.Photo.ExposureTime");
        m.fNumber = exifNumber(exif, "Exif.Photo.FNumber");
        m.focalLength = exifNumber(exif, "Exif.Photo.FocalLength");

        // The tags are tried in order of preference. The next is tried only when one is absent or
        // not a text, not when its text fails to parse as a date.
        std::optional<QString> dateText = exifText(exif, "Exif.Photo.DateTimeOriginal");
        if (!dateText)
            dateText = exifText(exif, "Exif.Photo.DateTimeDigitized");
        if (!dateText)
            dateText = exifText(exif, "Exif.Image.DateTime");
        if (dateText)
            m.captureDate = parseExifDate(*dateText, exifText(exif, "Exif.Photo.OffsetTimeOriginal"));

        const auto latitude = gpsDegrees(exif, "Exif.GPSInfo.GPSLatitude");
        const auto longitude = gpsDegrees(exif, "Exif.GPSInfo.GPSLongitude");
        // A position needs both coordinates, so one alone is dropped. A missing reference counts
        // as north or east, and "S" or "W" makes the value negative: 48.51 with "S" is stored as
        // -48.51.
        if (latitude && longitude) {
            const QString latRef = exifText(exif, "Exif.GPSInfo.GPSLatitudeRef").value_or(QStringLiteral("N"));
            const QString lonRef = exifText(exif, "Exif.GPSInfo.GPSLongitudeRef").value_or(QStringLiteral("E"));
            m.latitude = latRef == QLatin1String("S") ? -*latitude : *latitude;
            m.longitude = lonRef == QLatin1String("W") ? -*longitude : *longitude;
        }
    } catch (...) {
        // Damaged metadata: keep what was read so far.
    }
    return m;
}

QString fingerprint(const std::filesystem::path& url, std::int64_t size)
{
    FILE* file = openStream(url);
    if (!file)
        return QStringLiteral("size:") + QString::number(size);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    constexpr std::size_t chunk = 65536;
    auto buffer = std::make_unique<unsigned char[]>(chunk);
    auto addUpTo = [&] {
        std::size_t total = 0;
        // fread may deliver less than asked, so it is repeated until the chunk is full or nothing
        // more comes.
        while (total < chunk) {
            const std::size_t n = std::fread(buffer.get() + total, 1, chunk - total, file);
            if (n == 0)
                break;
            total += n;
        }
        if (std::ferror(file)) {
            // The whole block is left out of the hash, and the cleared flag lets the second block
            // be judged by its own reads.
            std::clearerr(file);
            return; // a read error adds nothing
        }
        EVP_DigestUpdate(ctx, buffer.get(), total);
    };
    addUpTo();
    // Above this limit the two 65536-byte blocks cannot overlap: for a size of 200000 the second
    // starts at 134464. A smaller file contributes its first block only.
    if (size > 131072) {
        (void)fseeko(file, static_cast<off_t>(size - 65536), SEEK_SET);
        addUpTo();
    }
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    QString hex;
    // Only the first 12 of the 32 digest bytes are written, which makes 24 hex digits.
    for (int i = 0; i < 12; ++i)
        hex += QString::asprintf("%02x", digest[i]);
    return QString::number(size) + QLatin1Char('-') + hex;
}

} // namespace kestrune::MetadataReader
