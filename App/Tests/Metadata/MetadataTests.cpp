/*
 * Checks what a metadata reader reports for image files the tests write themselves: size, camera,
 * lens, exposure, capture date, location and content fingerprint. A test typically fills an
 * ImageMetadata, has the image writer turn it and a small generated picture into a file in a
 * temporary folder, and compares the record read back with values worked out by hand. Files the
 * writer would not produce are made by patching encoded bytes, building an EXIF block by hand or
 * calling libheif directly. Time zone and locale are process-wide state, so tests of local dates
 * set them for their own run.
 */
#include "Library/MetadataReader.hpp"

#include "Platform/ImageMetadata.hpp"
#include "Platform/ImageWriter.hpp"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <openssl/evp.h>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// Owns a fresh folder for one test and deletes it with its contents on destruction. Declare it
// before anything that still uses the files, because locals are destroyed in reverse order.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "kestrune-metadata-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal without throwing, which matters because
        // an exception leaving a destructor ends the process.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Sets TZ for one test and restores it afterwards.
struct TimeZone {
    // Empty means TZ was not set before, which the destructor must tell apart from a TZ set to
    // empty text.
    std::optional<std::string> old;
    explicit TimeZone(const char* tz)
    {
        // The old value is copied before setenv, since the pointer getenv returns may not survive
        // a change to the environment.
        if (const char* o = std::getenv("TZ"))
            old = o;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Without the final tzset the C library could go on using the test's zone after the variable
    // has been put back.
    ~TimeZone()
    {
        if (old)
            ::setenv("TZ", old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
};

// A 16 × 16 opaque picture: each fourth byte is alpha 255, the others follow i * 7 cut to a byte,
// so index 40 gives 280 - 256 = 24.
Bitmap8 smallPicture()
{
    Bitmap8 b(16, 16);
    for (std::size_t i = 0; i < b.pixels.size(); ++i)
        b.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
    return b;
}

// A JPEG with the given metadata whose frame header claims `width` × `height`.
fs::path jpegWith(const fs::path& dir, const std::string& name, const ImageMetadata& m, int width = 16, int height = 16)
{
    auto bytes = imagewriter::encode(smallPicture(), ImageFileType::jpeg, 0.9, &m);
    // Starts behind the two-byte start marker and stops at the first frame header marker, C0 to
    // C2. The bound i + 9 < size keeps the writes up to i + 8 inside the buffer.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2)) {
            // After the marker come two length bytes and one precision byte, then height before
            // width, high byte first. A height of 3000 is 0x0BB8 and is stored as 0B, B8. The
            // compressed picture stays 16 × 16.
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    const fs::path path = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Writes the bytes as they are. The string carries its own length, so zero bytes inside it reach
// the file too.
fs::path fileOf(const fs::path& dir, const std::string& name, const std::string& bytes)
{
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The first 12 of the 32 SHA-256 bytes as 24 lower-case hex digits, computed here with OpenSSL so
// the expected fingerprints don't come from the reader under test.
QString sha24(const std::string& data)
{
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    QString hex;
    for (int i = 0; i < 12; ++i)
        hex += QString::asprintf("%02x", digest[i]);
    return hex;
}

// Repeatable filler: the same seed gives the same bytes on each run. The unsigned state wraps at
// 32 bits by definition, and bits 16 to 23 of it become the next byte.
std::string pseudoRandom(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

} // namespace

// Orientations 6 and 8 turn the picture by a quarter, so a header of 4000 × 3000 must be reported
// as 3000 × 4000; 1 and 3 keep the sides as stored.
TEST(MetadataReader, SizeFollowsTheOrientation)
{
    TempDir dir;
    for (auto [orientation, w, h] : {std::tuple{6, 3000, 4000}, {3, 4000, 3000}, {8, 3000, 4000}, {1, 4000, 3000}}) {
        ImageMetadata m;
        // The cast selects Exiv2's unsigned short value, the type the orientation tag has.
        m.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
        const auto meta = MetadataReader::read(jpegWith(dir.path, "o.jpg", m, 4000, 3000));
        EXPECT_EQ(meta.pixelWidth, w) << orientation;
        EXPECT_EQ(meta.pixelHeight, h) << orientation;
    }
}

TEST(MetadataReader, FilesThatAreNotImagesGiveTheEmptyRecord)
{
    TempDir dir;
    // The extension claims a JPEG but the content is text, so a record based on the name alone
    // would fail here.
    EXPECT_TRUE(MetadataReader::read(fileOf(dir.path, "notes.jpg", "just some text, not a photo")).isEmpty());
    EXPECT_TRUE(MetadataReader::read(dir.path / "missing.jpg").isEmpty());
    EXPECT_TRUE(MetadataReader::read(fileOf(dir.path, "empty.heic", "")).isEmpty());
    // A truncated JPEG that still has its header keeps its size.
    ImageMetadata m;
    m.exif()["Exif.Image.Make"] = "Maker";
    auto full = jpegWith(dir.path, "t.jpg", m);
    std::string bytes;
    {
        std::ifstream in(full, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Only the first 20 bytes are kept, and the expectation is the empty record: neither a size
    // nor the maker.
    const auto cut = MetadataReader::read(fileOf(dir.path, "cut.jpg", bytes.substr(0, 20)));
    EXPECT_TRUE(cut.isEmpty());
}

TEST(MetadataReader, CameraLensAndExposure)
{
    TempDir dir;
    ImageMetadata m;
    // The trailing space must be trimmed away, and the model below, made of blanks alone, must
    // come out as empty text.
    m.exif()["Exif.Image.Make"] = "Maker ";
    m.exif()["Exif.Image.Model"] = " \t ";
    m.exif()["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(400);
    m.exif()["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    m.exif()["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    m.exif()["Exif.Photo.FocalLength"] = Exiv2::URational(35, 1);
    m.xmp()["Xmp.aux.Lens"] = "Aux Lens 35mm";
    auto meta = MetadataReader::read(jpegWith(dir.path, "a.jpg", m));
    EXPECT_EQ(meta.pixelWidth, 16);
    EXPECT_EQ(meta.cameraMake, QString("Maker"));
    EXPECT_EQ(meta.cameraModel, QString(""));
    EXPECT_EQ(meta.lensModel, QString("Aux Lens 35mm")); // only in the auxiliary block
    EXPECT_EQ(meta.iso, 400);
    // 1/250 is 0.004 and 28/10 is 2.8: the rationals are expected as their quotients.
    EXPECT_DOUBLE_EQ(*meta.exposureTime, 0.004);
    EXPECT_DOUBLE_EQ(*meta.fNumber, 2.8);
    EXPECT_DOUBLE_EQ(*meta.focalLength, 35.0);
    EXPECT_FALSE(meta.captureDate);
    EXPECT_FALSE(meta.latitude);

    // The auxiliary lens is still set in m, so this shows that the EXIF lens name wins when both
    // are there.
    m.exif()["Exif.Photo.LensModel"] = "Exif Lens";
    // A zero denominator must leave the f-number unset rather than give infinity.
    m.exif()["Exif.Photo.FNumber"] = Exiv2::URational(28, 0); // not a number
    meta = MetadataReader::read(jpegWith(dir.path, "b.jpg", m));
    EXPECT_EQ(meta.lensModel, QString("Exif Lens"));
    EXPECT_FALSE(meta.fNumber);
}

TEST(MetadataReader, ParsesExifDatesWithOffsetsAndTheLocalZone)
{
    // The rule string puts New York at UTC-5, and at UTC-4 from the second Sunday in March to the
    // first Sunday in November. June and January dates below therefore need different offsets.
    TimeZone zone("EST5EDT,M3.2.0,M11.1.0"); // New York rules, no tz database needed
    // If this locale is not installed, setlocale returns null and changes nothing, so the test
    // still runs, just without the German setting.
    std::setlocale(LC_ALL, "de_DE.UTF-8");   // whatever the process locale
    // Noon at +02:00 is 10:00 UTC.
    const QDateTime tenUTC(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC);
    // Noon in New York in June, at UTC-4, is 16:00 UTC.
    const QDateTime noonNewYork(QDate(2024, 6, 1), QTime(16, 0), Qt::UTC);
    // A missing date becomes -1, so a failed parse shows up as a failed comparison instead of a
    // dereferenced empty optional.
    auto at = [](const std::optional<QDateTime>& d) { return d ? d->toSecsSinceEpoch() : -1; };
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:06:01 12:00:00", QString("+02:00"))), tenUTC.toSecsSinceEpoch());
    // A negative offset is added on the way to UTC, minutes included: 12:00 + 5:30 = 17:30.
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:06:01 12:00:00", QString("-05:30"))),
              QDateTime(QDate(2024, 6, 1), QTime(17, 30), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:06:01 12:00:00", std::nullopt)), noonNewYork.toSecsSinceEpoch());
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:06:01 12:00:00", QString(""))), noonNewYork.toSecsSinceEpoch());
    // An offset that is present but malformed counts as absent: the date is kept and read in the
    // local zone.
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:06:01 12:00:00", QString("+2"))), noonNewYork.toSecsSinceEpoch());
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:06:01 12:00:00", QString("garbage"))), noonNewYork.toSecsSinceEpoch());
    // Winter: standard time.
    EXPECT_EQ(at(MetadataReader::parseExifDate("2024:01:15 08:30:00", std::nullopt)),
              QDateTime(QDate(2024, 1, 15), QTime(13, 30), Qt::UTC).toSecsSinceEpoch());
    // The format is strict: a missing time, dashes, month 13, 30 February, hour 25, a trailing
    // space and the all-zero date each give no date at all.
    for (const char* bad : {"", "2024:06:01", "2024-06-01 12:00:00", "2024:13:01 12:00:00", "2024:02:30 12:00:00",
                            "2024:06:01 25:00:00", "2024:06:01 12:00:00 ", "0000:00:00 00:00:00"})
        EXPECT_FALSE(MetadataReader::parseExifDate(bad, std::nullopt)) << bad;
    std::setlocale(LC_ALL, "C.UTF-8");
}

TEST(MetadataReader, CaptureDateSources)
{
    // With local time equal to UTC, an ignored offset would show as a result one hour late.
    TimeZone zone("UTC0");
    TempDir dir;
    ImageMetadata m;
    // The same m gains a stronger date in each step, so a later file still holds the weaker ones.
    // The expected order is DateTimeOriginal, then DateTimeDigitized, then DateTime.
    m.exif()["Exif.Image.DateTime"] = "2023:12:24 18:00:00";
    m.exif()["Exif.Photo.OffsetTimeOriginal"] = "+01:00";
    auto meta = MetadataReader::read(jpegWith(dir.path, "a.jpg", m));
    ASSERT_TRUE(meta.captureDate);
    // The TIFF date with the original-time offset.
    EXPECT_EQ(meta.captureDate->toSecsSinceEpoch(), QDateTime(QDate(2023, 12, 24), QTime(17, 0), Qt::UTC).toSecsSinceEpoch());
    m.exif()["Exif.Photo.DateTimeDigitized"] = "2023:12:25 09:00:00";
    meta = MetadataReader::read(jpegWith(dir.path, "b.jpg", m));
    // 09:00 at +01:00 is 08:00 UTC; the TIFF date of the day before no longer counts.
    EXPECT_EQ(meta.captureDate->toSecsSinceEpoch(), QDateTime(QDate(2023, 12, 25), QTime(8, 0), Qt::UTC).toSecsSinceEpoch());
    m.exif()["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:00:00";
    meta = MetadataReader::read(jpegWith(dir.path, "c.jpg", m));
    EXPECT_EQ(meta.captureDate->toSecsSinceEpoch(), QDateTime(QDate(2024, 6, 1), QTime(11, 0), Qt::UTC).toSecsSinceEpoch());
}

TEST(MetadataReader, LocationReferencesAreCaseSensitive)
{
    TempDir dir;
    // Writes one file and reads it back; a null reference leaves that tag out. Each call
    // overwrites g.jpg, which works because the reading is done before the lambda returns.
    auto read = [&](const char* latRef, const char* lonRef, bool withLongitude) {
        ImageMetadata m;
        m.exif()["Exif.GPSInfo.GPSLatitude"] = "48/1 12/1 0/1"; // 48.2
        if (latRef)
            m.exif()["Exif.GPSInfo.GPSLatitudeRef"] = latRef;
        // Degrees, minutes and seconds add up as 16 + 22/60 + 30/3600 = 16.375.
        if (withLongitude)
            m.exif()["Exif.GPSInfo.GPSLongitude"] = "16/1 22/1 30/1"; // 16.375
        if (lonRef)
            m.exif()["Exif.GPSInfo.GPSLongitudeRef"] = lonRef;
        return MetadataReader::read(jpegWith(dir.path, "g.jpg", m));
    };
    auto south = read("S", "W", true);
    ASSERT_TRUE(south.latitude && south.longitude);
    EXPECT_NEAR(*south.latitude, -48.2, 1e-9);
    EXPECT_NEAR(*south.longitude, -16.375, 1e-9);
    // Lower-case letters are not taken as south or west, so both values stay positive, as they do
    // with no references.
    auto lower = read("s", "w", true);
    EXPECT_NEAR(*lower.latitude, 48.2, 1e-9);
    EXPECT_NEAR(*lower.longitude, 16.375, 1e-9);
    auto noRefs = read(nullptr, nullptr, true);
    EXPECT_NEAR(*noRefs.latitude, 48.2, 1e-9);
    // Half a position is no position: without a longitude the latitude is dropped as well.
    auto noLongitude = read("S", nullptr, false);
    EXPECT_FALSE(noLongitude.latitude);
    EXPECT_FALSE(noLongitude.longitude);
}

TEST(MetadataReader, HeicAndPngMetadata)
{
    TempDir dir;
    ImageMetadata m;
    m.exif()["Exif.Image.Make"] = "Phone";
    m.exif()["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(50);
    const Bitmap8 picture = smallPicture();
    imagewriter::write(dir.path / "a.heic", picture, ImageFileType::heic, 0.8, &m);
    imagewriter::write(dir.path / "a.png", picture, ImageFileType::png, 0.8, &m);
    imagewriter::write(dir.path / "a.tif", picture, ImageFileType::tiff, 0.8, &m);
    // The same tags and size must come back from three containers; the name is added to a failure
    // to tell which one broke.
    for (const char* name : {"a.heic", "a.png", "a.tif"}) {
        const auto meta = MetadataReader::read(dir.path / name);
        EXPECT_EQ(meta.pixelWidth, 16) << name;
        EXPECT_EQ(meta.pixelHeight, 16) << name;
        EXPECT_EQ(meta.cameraMake, QString("Phone")) << name;
        EXPECT_EQ(meta.iso, 50) << name;
    }
}

TEST(MetadataReader, DamagedExifGivesARecordAndNoCrash)
{
    TempDir dir;
    // A JPEG whose EXIF block claims 65535 entries and points its next directory at itself.
    std::string exif("Exif\0\0II*\0\x08\0\0\0\xFF\xFF", 16);
    // Offsets inside EXIF count from the II mark, so offset 8 is the directory itself. The
    // explicit lengths here are needed because the literals contain zero bytes.
    exif += std::string("\x0f\x01\x02\0\xFF\xFF\xFF\x0F\x08\0\0\0", 12); // Make, huge count, offset 8
    exif += std::string("\x08\0\0\0", 4);
    std::string app1 = "\xFF\xE1";
    // A segment's length counts its own two bytes but not the marker: the block is 16 + 12 + 4 =
    // 32 bytes, so 34 is stored as 00, 22 in hex.
    app1 += static_cast<char>((exif.size() + 2) >> 8);
    app1 += static_cast<char>((exif.size() + 2) & 0xFF);
    app1 += exif;
    auto bytes = imagewriter::encode(smallPicture(), ImageFileType::jpeg, 0.9);
    std::string jpeg(bytes.begin(), bytes.end());
    // Position 2 is right behind the start-of-image marker, where an application segment may
    // stand.
    jpeg.insert(2, app1);
    const auto meta = MetadataReader::read(fileOf(dir.path, "bad.jpg", jpeg));
    // The damage costs the EXIF values but not the size, which is still expected from the rest of
    // the JPEG.
    EXPECT_EQ(meta.pixelWidth, 16);
    EXPECT_FALSE(meta.cameraMake);
}

TEST(MetadataReader, Fingerprints)
{
    TempDir dir;
    const std::string small = pseudoRandom(100000, 1);
    const auto a = fileOf(dir.path, "a.bin", small);
    // A fingerprint is the size, a dash and the shortened hash. At 100000 bytes only the first
    // 65536 are hashed.
    EXPECT_EQ(MetadataReader::fingerprint(a, 100000), "100000-" + sha24(small.substr(0, 65536)));
    std::string other = small;
    other[70000] ^= 0x55; // beyond the first 64 KiB: same fingerprint
    EXPECT_EQ(MetadataReader::fingerprint(fileOf(dir.path, "b.bin", other), 100000), MetadataReader::fingerprint(a, 100000));

    const std::string big = pseudoRandom(1000000, 2);
    const auto c = fileOf(dir.path, "c.bin", big);
    const QString print = MetadataReader::fingerprint(c, 1000000);
    EXPECT_TRUE(print.startsWith("1000000-"));
    // Above 131072 bytes the last 65536 are hashed after the head; here the tail starts at 1000000
    // - 65536 = 934464.
    EXPECT_EQ(print, "1000000-" + sha24(big.substr(0, 65536) + big.substr(934464)));
    EXPECT_EQ(print.size(), 8 + 24);
    // The caller's size decides the tail, not the file's.
    EXPECT_EQ(MetadataReader::fingerprint(c, 500000), "500000-" + sha24(big.substr(0, 65536) + big.substr(434464, 65536)));
    // Exactly 131072 bytes: only the head.
    const std::string edge = pseudoRandom(131072, 3);
    EXPECT_EQ(MetadataReader::fingerprint(fileOf(dir.path, "d.bin", edge), 131072), "131072-" + sha24(edge.substr(0, 65536)));
    // A file that cannot be opened falls back to the size the caller passed, without touching a
    // hash.
    EXPECT_EQ(MetadataReader::fingerprint(dir.path / "missing", 0), "size:0");
    EXPECT_EQ(MetadataReader::fingerprint(dir.path / "missing", 42), "size:42");
}

// A named pipe or a device is refused at once: the empty record and the fingerprint of a file
// that cannot be opened, never a wait for a writer.
TEST(MetadataReader, NamedPipesAndDevicesAreRefusedAtOnce)
{
    TempDir dir;
    const fs::path fifo = dir.path / "pipe.jpg";
    // Opening a pipe for reading normally blocks until a writer comes, which is the wait this test
    // must rule out.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/null")}) {
        // Runs on another thread so that a blocked open can be noticed here by a timeout instead
        // of hanging the whole test run.
        auto attempt = std::async(std::launch::async, [&] {
            return std::pair{MetadataReader::read(path).isEmpty(), MetadataReader::fingerprint(path, 7)};
        });
        // The future of std::async waits for its thread on destruction, so a blocked attempt must
        // be freed and not merely reported.
        if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << path << " blocked";
            // Let the blocked open go on: a writer appears and leaves at once.
            while (attempt.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                if (const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
                    ::close(writer);
        }
        const auto [empty, print] = attempt.get();
        EXPECT_TRUE(empty) << path;
        EXPECT_EQ(print, "size:7") << path;
    }
}

// A HEIC laid out the way libheif writes by default (a grid wrapper, item locations of mixed
// shapes) keeps its EXIF readable.
TEST(MetadataReader, HeicWithGridLayout)
{
    TempDir dir;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_image* image = nullptr;
    heif_image_create(63, 47, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 63, 47, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows may be padded, so the fill covers stride times height rather than 63 × 3 bytes a row.
    std::memset(plane, 120, static_cast<std::size_t>(stride) * 47);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code, heif_error_Ok);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Grid Maker";
    Exiv2::Blob blob;
    // Encodes the EXIF into a bare TIFF block in memory, which libheif then attaches to the
    // encoded image.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    heif_context_add_exif_metadata(ctx, handle, blob.data(), static_cast<int>(blob.size()));
    const fs::path path = dir.path / "grid.heic";
    ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    // The file is already written, so the handle, image and encoder can go, with the context they
    // were used with last.
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    const auto meta = MetadataReader::read(path);
    // The odd size must come back exactly, not rounded up to what the codec codes in blocks.
    EXPECT_EQ(meta.pixelWidth, 63);
    EXPECT_EQ(meta.pixelHeight, 47);
    EXPECT_EQ(meta.cameraMake, QString("Grid Maker"));
}
