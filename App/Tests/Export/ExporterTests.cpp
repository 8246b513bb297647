// Exporting one photo: sizes, names, formats, the metadata filter over several kinds of original,
// failures that leave the folder as it was, and files that appear only whole under a real name.
#include "RawTestDNG.hpp"
#include "Exiftool.hpp"

#include "Export/Exporter.hpp"
#include "LUT/LookBaker.hpp"
#include "Library/AppInfo.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageMetadata.hpp"
#include "Platform/ImageWriter.hpp"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared by hand because POSIX leaves this out of its headers; the kill trials copy it into the
// child's environment.
extern char** environ;

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using kestrune::testsupport::exiftoolValue;
using kestrune::testsupport::haveExiftool;

// A folder that lives as long as the object. Tests make one for originals and another for output,
// so that listings of the output hold nothing but what an export left there.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters in place, so it needs the string's
        // own writable buffer.
        std::string pattern = (fs::temp_directory_path() / "kestrune-export-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test that made the folder read-only may have ended early, and without write permission
        // its files could not be removed. Both calls take an error code, so the destructor does
        // not throw.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Hidden names are included, which lets the failure tests notice a leftover temporary file and the
// kill trials examine theirs.
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Left half warm, right half cool, with a vertical gradient: orientation and scale show.
Bitmap8 picture(int w, int h)
{
    Bitmap8 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b.pixel(x, y);
            p[0] = x < w / 2 ? 220 : 40;
            // Green runs from 40 in the top row to 200 in the bottom one. The lower bound of 1
            // avoids a division by zero for a picture one row high.
            p[1] = static_cast<std::uint8_t>(40 + 160 * y / std::max(1, h - 1));
            p[2] = x < w / 2 ? 40 : 220;
            p[3] = 255;
        }
    return b;
}

// The format comes from the type argument and not from the extension: a path ending in .CR2 still
// gets JPEG data by default.
fs::path writeImage(const fs::path& path, int w, int h, ImageFileType type = ImageFileType::jpeg)
{
    imagewriter::write(path, picture(w, h), type, 0.95);
    return path;
}

std::string exifValue(const ImageMetadata& m, const char* key)
{
    auto it = m.exif().findKey(Exiv2::ExifKey(key));
    return it == m.exif().end() ? std::string("<none>") : it->toString();
}

// Asks for a whole EXIF group, so the tests can demand that no GPS or thumbnail entry is left
// without naming its keys.
bool hasGroup(const ImageMetadata& m, const std::string& group)
{
    for (const auto& d : m.exif())
        if (d.groupName() == group)
            return true;
    return false;
}

// A 600 × 400 camera JPEG with orientation 6, GPS, XMP holding GPS, an embedded thumbnail, a maker
// note, an Adobe RGB colour-space label, pixel dimensions and an IPTC caption.
fs::path cameraJpeg(const fs::path& path)
{
    // The picture has to exist first, because exiv2 then opens the file and edits its metadata.
    writeImage(path, 600, 400);
    imagemetadata::initialize();
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Camera Maker";
    exif["Exif.Image.Model"] = "Model 7";
    // Orientation 6 means that a viewer turns the stored pixels a quarter turn clockwise, so this
    // 600 × 400 file shows as 400 × 600.
    exif["Exif.Image.Orientation"] = std::uint16_t(6);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    // These dimensions describe the stored, unturned pixels. They would be wrong on an upright
    // export, so the filter tests expect them to be gone.
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(600);
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(400);
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(65535);
    exif["Exif.Iop.InteroperabilityIndex"] = "R03";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 12/1 0/1";
    // The note is raw bytes with a zero among them, so it goes in as a value of undefined type and
    // not as text.
    Exiv2::DataValue note(Exiv2::undefined);
    const Exiv2::byte noteBytes[] = {'N', 'o', 't', 'e', 0, 1, 2, 3};
    note.read(noteBytes, sizeof noteBytes);
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    const auto thumbBytes = imagewriter::encode(picture(60, 40), ImageFileType::jpeg, 0.8);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbBytes.data(), static_cast<long>(thumbBytes.size()));
    // The location stands here a second time, outside EXIF, so a filter that looked at the EXIF
    // group alone would let it through.
    image->xmpData()["Xmp.exif.GPSLatitude"] = "48,12.0N";
    image->xmpData()["Xmp.dc.title"] = "Edit history";
    image->iptcData()["Iptc.Application2.Caption"] = "A caption";
    // Up to this call the changes exist in memory only.
    image->writeMetadata();
    return path;
}

// Describes an original with a default recipe, so a test sets just the edits it is about. The
// index is zero-based and matters once a prefix is given.
ExportJob jobFor(const fs::path& url, bool isRAW = false, int index = 0)
{
    ExportJob job;
    job.url = url;
    job.isRAW = isRAW;
    job.fileName = QString::fromStdString(url.filename().string());
    job.index = index;
    return job;
}

// Without a long edge the export keeps the full size.
ExportOptions optionsFor(ExportFormat format, std::optional<int> longEdge = std::nullopt)
{
    ExportOptions o;
    o.format = format;
    o.longEdge = longEdge;
    return o;
}

// Asks for both directions because the tests read back what they wrote; an installation of libheif
// may have one HEVC codec without the other.
bool canHeic()
{
    return heif_have_encoder_for_format(heif_compression_HEVC) && heif_have_decoder_for_format(heif_compression_HEVC);
}

} // namespace

// MARK: - Value types

TEST(ExportValues, FormatsAndLevelsByRawValue)
{
    struct Row {
        ExportFormat format;
        const char* raw;
        const char* extension;
        bool sixteen;
        bool quality;
    };
    for (const Row& r : {Row{ExportFormat::jpeg, "jpeg", "jpg", false, true}, Row{ExportFormat::heic, "heic", "heic", false, true},
                         Row{ExportFormat::tiff, "tiff", "tif", true, false}, Row{ExportFormat::png, "png", "png", false, false}}) {
        EXPECT_EQ(rawValue(r.format), r.raw);
        EXPECT_EQ(exportFormat(r.raw), r.format);
        EXPECT_EQ(fileExtension(r.format), r.extension);
        EXPECT_EQ(writesSixteenBits(r.format), r.sixteen);
        EXPECT_EQ(writesQuality(r.format), r.quality);
    }
    // Raw values are matched with their case, so a stored "JPEG" is no format at all.
    EXPECT_EQ(exportFormat("JPEG"), std::nullopt);
    EXPECT_EQ(title(ExportFormat::tiff), "TIFF (16-bit)");
    EXPECT_EQ(exportMetadata("noLocation"), ExportMetadata::noLocation);
    EXPECT_EQ(exportMetadata("gps"), std::nullopt);
    EXPECT_EQ(title(ExportMetadata::none), "Remove All");
    EXPECT_STREQ(Exporter::Failure(Exporter::Failure::Kind::write).what(), "The file could not be written.");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values are clamped to 0 through 1, so -1 gives 0 and 3 gives 1. Values that are not
    // finite carry no usable wish and give the default 0.9, also for positive infinity, which a
    // plain clamp would turn into 1.
    for (auto [in, out] : std::vector<std::pair<double, double>>{{0.7, 0.7}, {-1, 0}, {3, 1}, {nan, 0.9}, {inf, 0.9}, {-inf, 0.9}})
        EXPECT_EQ(Exporter::effectiveQuality(in), out) << in;
}

// MARK: - Names

TEST(ExportNames, ComposedNames)
{
    struct Row {
        const char* fileName;
        int index;
        std::optional<QString> prefix;
        ExportFormat format;
        const char* expected;
    };
    // Without a prefix only the last extension is exchanged, and an empty prefix counts as none.
    // With one, the number is the index plus one, padded to three digits but never cut: 0 gives
    // 001, 9 gives 010 and 999 gives 1000. A slash becomes a hyphen in both kinds of name, so a
    // name cannot become a path.
    const Row rows[] = {
        {"holiday.final.heic", 0, std::nullopt, ExportFormat::png, "holiday.final.png"},
        {"scan", 0, std::nullopt, ExportFormat::tiff, "scan.tif"},
        {"IMG_0042.CR2", 0, QString(), ExportFormat::jpeg, "IMG_0042.jpg"},
        {"x.jpg", 0, QString("Trip"), ExportFormat::jpeg, "Trip 001.jpg"},
        {"x.jpg", 9, QString("Trip"), ExportFormat::jpeg, "Trip 010.jpg"},
        {"x.jpg", 999, QString("Trip"), ExportFormat::heic, "Trip 1000.heic"},
        {"x.jpg", 0, QString("a/b"), ExportFormat::jpeg, "a-b 001.jpg"},
        {"x.jpg", 4, QString("../x"), ExportFormat::png, "..-x 005.png"},
        {"we/ird.jpg", 0, std::nullopt, ExportFormat::jpeg, "we-ird.jpg"},
    };
    for (const Row& r : rows) {
        ExportJob job;
        job.fileName = r.fileName;
        job.index = r.index;
        ExportOptions options;
        options.format = r.format;
        options.prefix = r.prefix;
        EXPECT_EQ(Exporter::composedName(job, options), r.expected) << r.fileName;
    }
    ExportJob job;
    // The explicit length of 7 keeps the text from ending at its zero character. File calls would
    // cut the name there, so it is replaced by a hyphen like a slash.
    job.fileName = QString::fromUtf8("a\0b.jpg", 7);
    EXPECT_EQ(Exporter::composedName(job, ExportOptions{}), "a-b.jpg");
}

TEST(ExportNames, TakenNamesGetTheNextNumberAndNothingIsReplaced)
{
    TempDir dir;
    TempDir out;
    // JPEG data under a raw file's extension: the export must read the content and merely take the
    // name's stem.
    const auto original = writeImage(dir / "IMG_0042.CR2", 64, 48);
    std::ofstream(out / "IMG_0042.jpg") << "existing";
    const ExportOptions options = optionsFor(ExportFormat::jpeg);
    // The plain name is taken, and counting starts at 2; the next export of the same photo then
    // finds 2 taken as well.
    EXPECT_EQ(Exporter::exportJob(jobFor(original), options, out.path), out / "IMG_0042 2.jpg");
    EXPECT_EQ(Exporter::exportJob(jobFor(original), options, out.path), out / "IMG_0042 3.jpg");
    // A dangling link counts as taken: the export never writes through it.
    fs::create_symlink(dir / "nowhere.jpg", out / "IMG_0042 4.jpg");
    // fs::exists follows links and would call number 4 free, so whether a name is taken has to be
    // decided by the directory entry itself.
    EXPECT_EQ(Exporter::exportJob(jobFor(original), options, out.path), out / "IMG_0042 5.jpg");
    EXPECT_FALSE(fs::exists(dir / "nowhere.jpg"));
    EXPECT_EQ(contents(out / "IMG_0042.jpg"), "existing");
    EXPECT_EQ(listing(out.path), (std::set<std::string>{"IMG_0042.jpg", "IMG_0042 2.jpg", "IMG_0042 3.jpg",
                                                        "IMG_0042 4.jpg", "IMG_0042 5.jpg"}));
    // A prefix with a slash stays inside the folder.
    ExportOptions prefixed = options;
    // The slash turns into a hyphen, so the two dots are left as ordinary characters at the start
    // of a file name.
    prefixed.prefix = QString("../escape");
    const auto written = Exporter::exportJob(jobFor(original), prefixed, out.path);
    EXPECT_EQ(written, out / "..-escape 001.jpg");
    EXPECT_TRUE(fs::exists(written));
}

// MARK: - Sizes

TEST(ExportSizes, LongEdgeTable)
{
    TempDir dir;
    TempDir out;
    struct Row {
        int width, height;
        std::optional<int> longEdge;
        int expectedWidth, expectedHeight;
    };
    // In the first row 4000 * 2048 / 6000 is 1365.33 and the expected height is 1366, so the short
    // side is rounded up. The second row is smaller than the edge and must not be enlarged; the
    // fourth is upright, so its height is the long side.
    const Row rows[] = {
        {6000, 4000, 2048, 2048, 1366},
        {1600, 1200, 2048, 1600, 1200},
        {2048, 1000, 2048, 2048, 1000},
        {1000, 2048, 2048, 1000, 2048},
        {900, 700, std::nullopt, 900, 700},
    };
    for (const Row& r : rows) {
        const auto original = writeImage(dir / ("p" + std::to_string(r.width) + "x" + std::to_string(r.height) + ".png"),
                                         r.width, r.height, ImageFileType::png);
        const auto written = Exporter::exportJob(jobFor(original), optionsFor(ExportFormat::png, r.longEdge), out.path);
        const auto properties = imagefile::readProperties(written);
        ASSERT_TRUE(properties.has_value());
        EXPECT_EQ(properties->pixelWidth, r.expectedWidth) << r.width;
        EXPECT_EQ(properties->pixelHeight, r.expectedHeight) << r.width;
        if (r.width == 2048) {
            // A long side equal to the edge is not resampled: the same pixels as at full size.
            const auto full = Exporter::exportJob(jobFor(original), optionsFor(ExportFormat::png), out.path);
            EXPECT_EQ(imagefile::decodeSRGB8(full).pixels, imagefile::decodeSRGB8(written).pixels);
        }
    }
    // No edge: the full size of the cropped edit.
    const auto original = writeImage(dir / "crop.png", 800, 600, ImageFileType::png);
    ExportJob job = jobFor(original);
    // The crop is given in fractions of the picture: half of 800 is 400 and half of 600 is 300.
    job.recipe.geometry.crop = Rect{0.25, 0.0, 0.5, 0.5};
    const auto written = Exporter::exportJob(job, optionsFor(ExportFormat::png), out.path);
    const auto properties = imagefile::readProperties(written);
    ASSERT_TRUE(properties.has_value());
    EXPECT_EQ(properties->pixelWidth, 400);
    EXPECT_EQ(properties->pixelHeight, 300);
}

// MARK: - Formats

TEST(ExportFormats, DepthProfileQualityAndPixelsOfEveryFormat)
{
    TempDir dir;
    const auto original = writeImage(dir / "photo.png", 320, 200, ImageFileType::png);
    // Decoded by the same reader as the exports below, so that a difference comes from the export
    // and not from the way of reading.
    const Bitmap8 reference = imagefile::decodeSRGB8(original);
    for (ExportFormat format : allExportFormats) {
        if (format == ExportFormat::heic && !canHeic())
            continue;
        // The reader converts to sRGB in both rounds, so one reference serves the sRGB and the
        // Display P3 file. A file tagged with one profile but holding values of the other would
        // show as a colour error.
        for (bool p3 : {false, true}) {
            TempDir out;
            ExportOptions options = optionsFor(format);
            options.displayP3 = p3;
            const auto written = Exporter::exportJob(jobFor(original), options, out.path);
            EXPECT_EQ(written.extension().string(), "." + std::string(fileExtension(format)));
            const auto properties = imagefile::readProperties(written);
            ASSERT_TRUE(properties.has_value()) << written;
            EXPECT_EQ(properties->bitsPerComponent, writesSixteenBits(format) ? 16 : 8) << written;
            EXPECT_FALSE(properties->hasAlpha) << written;
            EXPECT_EQ(properties->iccProfile, colorspace::iccProfile(p3 ? ColorSpace::displayP3 : ColorSpace::sRGB)) << written;
            // Pixels read back by the project's reader, in sRGB, near the original's.
            const Bitmap8 back = imagefile::decodeSRGB8(written);
            ASSERT_EQ(back.width, 320);
            ASSERT_EQ(back.height, 200);
            double error = 0;
            for (std::size_t i = 0; i < back.pixels.size(); ++i)
                error += std::abs(int(back.pixels[i]) - int(reference.pixels[i]));
            // The mean difference per stored byte, on a scale of 0 to 255. HEIC is allowed twice
            // as much as the others; an average hides a few bad pixels but not a shifted, turned
            // or miscoloured picture.
            EXPECT_LT(error / static_cast<double>(back.pixels.size()), format == ExportFormat::heic ? 3.0 : 1.5) << written;
        }
        // The quality changes the bytes of the lossy formats only.
        TempDir out;
        ExportOptions low = optionsFor(format), high = optionsFor(format);
        low.quality = 0.3;
        high.quality = 1.0;
        // Both files go into one folder, the second under a numbered name, and only their bytes
        // are compared.
        const auto a = contents(Exporter::exportJob(jobFor(original), low, out.path));
        const auto b = contents(Exporter::exportJob(jobFor(original), high, out.path));
        // For TIFF and PNG the equality also demands that two exports of the same photo give
        // identical bytes, so nothing such as a time of writing may enter these files.
        if (writesQuality(format))
            EXPECT_LT(a.size(), b.size()) << rawValue(format);
        else
            EXPECT_EQ(a, b) << rawValue(format);
    }
}

TEST(ExportFormats, HeicWithAnOddSideReadsBack)
{
    if (!canHeic())
        GTEST_SKIP() << "no HEVC encoder and decoder";
    TempDir dir;
    TempDir out;
    // HEVC usually stores colour at half resolution, which needs even sides, so a height of 1365
    // is padded in the coded picture and the extra row has to be cut off again when reading.
    const auto original = writeImage(dir / "odd.png", 2048, 1365, ImageFileType::png);
    const auto written = Exporter::exportJob(jobFor(original), optionsFor(ExportFormat::heic), out.path);
    const auto properties = imagefile::readProperties(written);
    ASSERT_TRUE(properties.has_value());
    EXPECT_EQ(properties->orientedWidth(), 2048);
    EXPECT_EQ(properties->orientedHeight(), 1365);
    const Bitmap8 back = imagefile::decodeSRGB8(written);
    EXPECT_EQ(back.width, 2048);
    EXPECT_EQ(back.height, 1365);
    // Checks the very last row, where padding would show: the left half must still be red and the
    // last column blue, from values of 220 in the source.
    EXPECT_GT(back.pixel(10, 1364)[0], 150);
    EXPECT_GT(back.pixel(2047, 1364)[2], 150);
}

// MARK: - Metadata

TEST(ExportMetadataFilter, LevelsOverOriginals)
{
    TempDir dir;
    const auto jpeg = cameraJpeg(dir / "camera.jpg");
    rawtest::DngPlan plan;
    plan.orientation = 6;
    const auto dng = dir / "raw.dng";
    rawtest::writeDng(dng, plan);
    const auto png = writeImage(dir / "plain.png", 32, 24, ImageFileType::png);
    const auto text = dir / "notes.txt";
    std::ofstream(text) << "not a picture";
    const std::string software = AppInfo::displayName().toStdString();

    for (ExportMetadata level : allExportMetadata) {
        SCOPED_TRACE(std::string(rawValue(level)));
        // Orientation only: "Remove All" of anything, a PNG without EXIF, a file that is no image.
        for (const fs::path& url : {jpeg, dng, png, text}) {
            const ImageMetadata m = Exporter::metadata(url, level);
            // The two camera files keep more than the orientation at the other levels and are
            // checked in detail below.
            if (level != ExportMetadata::none && (url == jpeg || url == dng))
                continue;
            EXPECT_EQ(m.exif().count(), 1u) << url;
            // Always 1, although both camera files say 6: the render turns the pixels upright, and
            // a kept 6 would make viewers turn them a second time.
            EXPECT_EQ(exifValue(m, "Exif.Image.Orientation"), "1") << url;
            EXPECT_TRUE(m.iptc().empty() && m.xmp().empty()) << url;
        }
        if (level == ExportMetadata::none)
            continue;
        const ImageMetadata camera = Exporter::metadata(jpeg, level);
        EXPECT_EQ(exifValue(camera, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(exifValue(camera, "Exif.Image.Make"), "Camera Maker");
        EXPECT_EQ(exifValue(camera, "Exif.Image.Software"), software);
        EXPECT_EQ(exifValue(camera, "Exif.Photo.FNumber"), "28/10");
        // From here on come entries tied to the original file: its maker's private data, its
        // stored size, its thumbnail and its colour-space label. None of them is true of the
        // exported picture.
        EXPECT_EQ(exifValue(camera, "Exif.Photo.MakerNote"), "<none>");
        EXPECT_EQ(exifValue(camera, "Exif.Photo.PixelXDimension"), "<none>");
        EXPECT_FALSE(hasGroup(camera, "Thumbnail"));
        EXPECT_FALSE(hasGroup(camera, "Iop"));
        EXPECT_TRUE(camera.xmp().empty());
        EXPECT_EQ(camera.iptc().count(), 1u);
        // The location is what separates the two levels that keep metadata; the other expectations
        // in this part are the same for both.
        EXPECT_EQ(hasGroup(camera, "GPSInfo"), level == ExportMetadata::all);
        // Walks over every entry instead of asking for known unwanted ones, so a group that nobody
        // thought of fails as well.
        for (const auto& d : camera.exif())
            EXPECT_TRUE(d.groupName() == "Image" || d.groupName() == "Photo" || d.groupName() == "GPSInfo") << d.key();

        const ImageMetadata raw = Exporter::metadata(dng, level);
        EXPECT_EQ(exifValue(raw, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(exifValue(raw, "Exif.Image.Make"), "Kestrune");
        EXPECT_EQ(exifValue(raw, "Exif.Image.Software"), software);
        for (const auto& d : raw.exif()) {
            EXPECT_TRUE(d.groupName() == "Image" || d.groupName() == "Photo" || d.groupName() == "GPSInfo") << d.key();
            // Tag 0xc612 is the DNG version, and the tags from there on describe raw data that an
            // exported picture no longer holds.
            EXPECT_FALSE(d.groupName() == "Image" && d.tag() >= 0xc612) << d.key();
            EXPECT_NE(d.tag(), 0x0111) << d.key(); // no strip layout of the original
        }
    }
}

// Every format written from the camera JPEG: upright, filtered, the exported colour space named,
// read back by exiv2 and by exiftool.
TEST(ExportMetadataFilter, WrittenFilesCarryTheFilteredMetadata)
{
    TempDir dir;
    const auto jpeg = cameraJpeg(dir / "camera.jpg");
    const bool exiftool = haveExiftool();
    for (ExportFormat format : allExportFormats) {
        if (format == ExportFormat::heic && !canHeic())
            continue;
        for (ExportMetadata level : allExportMetadata) {
            SCOPED_TRACE(std::string(rawValue(format)) + " " + std::string(rawValue(level)));
            TempDir out;
            ExportOptions options = optionsFor(format);
            options.metadata = level;
            // PNG is written in Display P3 and the others in sRGB, so the colour-space entry is
            // tested with both of its values: 65535, uncalibrated, for P3 and 1 for sRGB.
            options.displayP3 = format == ExportFormat::png;
            const auto written = Exporter::exportJob(jobFor(jpeg), options, out.path);
            const auto properties = imagefile::readProperties(written);
            ASSERT_TRUE(properties.has_value());
            EXPECT_EQ(properties->orientation, 1);
            EXPECT_EQ(properties->orientedWidth(), 400); // turned upright by the render
            EXPECT_EQ(properties->orientedHeight(), 600);
            const auto m = ImageMetadata::read(written);
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(exifValue(*m, "Exif.Image.Orientation"), "1");
            EXPECT_EQ(exifValue(*m, "Exif.Photo.MakerNote"), "<none>");
            EXPECT_FALSE(hasGroup(*m, "Iop"));
            // Absent even at the level that keeps everything, where the location survives in EXIF
            // alone.
            EXPECT_EQ(m->xmp().findKey(Exiv2::XmpKey("Xmp.exif.GPSLatitude")), m->xmp().end());
            const bool keeps = level != ExportMetadata::none;
            EXPECT_EQ(exifValue(*m, "Exif.Image.Make"), keeps ? "Camera Maker" : "<none>");
            EXPECT_EQ(hasGroup(*m, "GPSInfo"), level == ExportMetadata::all);
            if (keeps) {
                EXPECT_EQ(exifValue(*m, "Exif.Photo.ColorSpace"), options.displayP3 ? "65535" : "1");
            }
            // The caption is expected in JPEG, TIFF and PNG files but not in HEIC, whatever the
            // level.
            const bool iptc = keeps && format != ExportFormat::heic;
            EXPECT_EQ(m->iptc().findKey(Exiv2::IptcKey("Iptc.Application2.Caption")) != m->iptc().end(), iptc);
            // exiftool serves as a second reader, independent of the library that wrote the
            // metadata. Without it the loop goes on with the exiv2 checks.
            if (!exiftool)
                continue;
            EXPECT_EQ(exiftoolValue(written, "Orientation"), "1");
            EXPECT_EQ(exiftoolValue(written, "Make"), keeps ? "Camera Maker" : "<none>");
            EXPECT_EQ(exiftoolValue(written, "GPSLatitude") != "<none>", level == ExportMetadata::all);
            EXPECT_EQ(exiftoolValue(written, "Caption-Abstract"), iptc ? "A caption" : "<none>");
            EXPECT_EQ(exiftoolValue(written, "ThumbnailLength"), "<none>");
        }
    }
    // Reached after every exiv2 check has run, so a failure among them is still reported and the
    // skip merely tells that the second reader was absent.
    if (!exiftool)
        GTEST_SKIP() << "exiftool is not installed; its checks were skipped";
}

// MARK: - Failures

TEST(ExportFailures, MissingLookLeavesTheFolderAsItWas)
{
    TempDir dir;
    TempDir out;
    const auto original = writeImage(dir / "photo.jpg", 64, 48);
    // A file that was there before shows both things at once: the failed export added nothing and
    // removed nothing.
    std::ofstream(out / "keep.txt") << "x";
    ExportJob job = jobFor(original);
    job.recipe.lutHash = "0123456789abcdef0123";
    try {
        Exporter::exportJob(job, optionsFor(ExportFormat::jpeg), out.path);
        ADD_FAILURE() << "no failure";
    } catch (const Exporter::Failure& failure) {
        EXPECT_EQ(failure.kind(), Exporter::Failure::Kind::missingLook);
        EXPECT_STREQ(failure.what(), "The look used on this photo is missing. Choose another look and export again.");
    }
    EXPECT_EQ(listing(out.path), std::set<std::string>{"keep.txt"});

    // With the cube known, the same recipe exports.
    LookBaker::shared().insertCube("0123456789abcdef0123", ardenhue::CubeLUT::identity(9));
    EXPECT_NO_THROW(Exporter::exportJob(job, optionsFor(ExportFormat::jpeg), out.path));
}

TEST(ExportFailures, UnreadableOriginalAndUnwritableFolder)
{
    TempDir dir;
    std::ofstream(dir / "broken.jpg") << "not a picture";
    // Turns a call into the kind of its failure, or no value when it succeeds. An exception of
    // another type is not caught and fails the test, so callers must see nothing but
    // Exporter::Failure.
    auto kindOf = [](auto&& call) {
        try {
            call();
        } catch (const Exporter::Failure& failure) {
            return std::optional<Exporter::Failure::Kind>(failure.kind());
        }
        return std::optional<Exporter::Failure::Kind>();
    };
    TempDir out;
    EXPECT_EQ(kindOf([&] { Exporter::exportJob(jobFor(dir / "broken.jpg"), optionsFor(ExportFormat::jpeg), out.path); }),
              Exporter::Failure::Kind::render);
    // The absent file is asked for with a long edge and the broken one without, so a reduced
    // export and a full-size one both have to report a render failure.
    EXPECT_EQ(kindOf([&] { Exporter::exportJob(jobFor(dir / "absent.jpg"), optionsFor(ExportFormat::jpeg, 512), out.path); }),
              Exporter::Failure::Kind::render);
    EXPECT_TRUE(listing(out.path).empty());

    const auto original = writeImage(dir / "photo.jpg", 64, 48);
    // A folder that is a file.
    EXPECT_EQ(kindOf([&] { Exporter::exportJob(jobFor(original), optionsFor(ExportFormat::png), dir / "photo.jpg"); }),
              Exporter::Failure::Kind::write);
    // Root may write into a read-only folder, so the export would succeed there. The checks above
    // have already run by now.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root; the read-only folder is not checked";
    // Reading and entering stay allowed, so the folder can be listed while no file can be created
    // in it.
    fs::permissions(out.path, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(kindOf([&] { Exporter::exportJob(jobFor(original), optionsFor(ExportFormat::png), out.path); }),
              Exporter::Failure::Kind::write);
    fs::permissions(out.path, fs::perms::owner_all);
    EXPECT_TRUE(listing(out.path).empty());
}

// MARK: - Kill -9

// The child of the kill trials: exports the photo named by the environment again and again until
// it is killed. Skipped in ordinary runs.
TEST(ExportKill, Child)
{
    // Both variables come from the parent trial; with either one missing this is an ordinary run,
    // which must not enter the endless loop below.
    const char* folder = std::getenv("KESTRUNE_EXPORT_KILL_FOLDER");
    const char* photo = std::getenv("KESTRUNE_EXPORT_KILL_PHOTO");
    if (!folder || !photo)
        GTEST_SKIP() << "runs only as the child of the kill trials";
    ExportJob job = jobFor(photo);
    job.recipe.clarity = 20;
    job.recipe.sharpen = 30;
    // There is no way out but the kill or an exception. An exception ends the process normally,
    // and the parent reports that as a failed trial.
    for (int i = 0;; ++i) {
        // Goes through the formats in turn, so that kills can strike each writer; HEIC is passed
        // over where it cannot be written.
        const ExportFormat format = allExportFormats[static_cast<std::size_t>(i) % 4];
        if (format == ExportFormat::heic && !canHeic())
            continue;
        Exporter::exportJob(job, optionsFor(format), folder);
    }
}

// Starts this same program as a child that exports without end, kills it at varying moments and
// examines the shared output folder after the last trial. The size of the photo and the number of
// trials can be raised through the environment.
TEST(ExportKill, KilledExportsLeaveOnlyWholeFilesUnderRealNames)
{
    TempDir dir;
    TempDir out;
    const int megapixels = std::getenv("KESTRUNE_EXPORT_KILL_MP") ? std::atoi(std::getenv("KESTRUNE_EXPORT_KILL_MP")) : 2;
    // Gives a 3:2 picture of the wanted size: 2 megapixels make a width of 1732 and a height of
    // 1154, which is 1,998,728 pixels.
    const int width = static_cast<int>(std::sqrt(megapixels * 1.5e6));
    const auto photo = writeImage(dir / "photo.jpg", width, width * 2 / 3);
    const std::string existing = contents(photo);
    // The exported JPEG wants this very name, so every trial also tests that a kill never costs
    // the file already there.
    std::ofstream(out / "photo.jpg", std::ios::binary) << existing;
    const int trials = std::getenv("KESTRUNE_EXPORT_KILL_TRIALS") ? std::atoi(std::getenv("KESTRUNE_EXPORT_KILL_TRIALS")) : 4;
    // A fixed seed repeats the same series of delays from run to run, though not the exact step a
    // kill strikes.
    std::mt19937 random(12345);
    for (int trial = 0; trial < trials; ++trial) {
        const std::string folderVar = "KESTRUNE_EXPORT_KILL_FOLDER=" + out.path.string();
        const std::string photoVar = "KESTRUNE_EXPORT_KILL_PHOTO=" + photo.string();
        // The entries are plain pointers into the current environment and into the two strings
        // above, so those strings have to live until the child is spawned. The list must end with
        // a null pointer.
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(const_cast<char*>(folderVar.c_str()));
        env.push_back(const_cast<char*>(photoVar.c_str()));
        env.push_back(nullptr);
        // The link names the running test program itself, so the child has the same code and needs
        // no separate helper. This path exists on Linux.
        std::string exe = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=ExportKill.Child";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);
        if (trial + 1 < trials) {
            // Over about the time of a few exports, so that kills land in every step.
            const unsigned range = 2500u * static_cast<unsigned>(std::max(1, megapixels / 4));
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % range));
        } else {
            // The last child is killed just after its first file appears under a real name (a
            // hidden temporary does not count), so that the trials never pass without an export
            // having been written, however slow the machine.
            auto published = [&] {
                const auto names = listing(out.path);
                return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.front() != '.'; });
            };
            const auto before = published();
            // Waits up to 1200 * 50 milliseconds, one minute, and then kills the child anyway; if
            // nothing had been published by then, the count at the end fails.
            for (int wait = 0; wait < 1200 && published() <= before; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(child, SIGKILL);
        // Waiting makes sure that the child is really gone before the next one starts or the
        // folder is read, and it leaves no zombie process.
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that was skipped or threw would end without a signal, and the trial would have
        // tested nothing.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    }
    EXPECT_EQ(contents(out / "photo.jpg"), existing);
    int exported = 0;
    for (const auto& name : listing(out.path)) {
        if (name.front() == '.') {
            // A kill may leave a hidden file behind, but it must carry the mark of an unfinished
            // export.
            EXPECT_NE(name.find(".partial-"), std::string::npos) << name;
            continue;
        }
        const auto path = out / name;
        const auto properties = imagefile::readProperties(path);
        ASSERT_TRUE(properties.has_value()) << name;
        // A cut-off file can still have a readable header, so the properties alone prove little;
        // decoding goes through all of the pixels.
        EXPECT_NO_THROW(imagefile::decodeSRGB8(path)) << name;
        ++exported;
    }
    EXPECT_GT(exported, 1); // the photo already there and at least one export
}
