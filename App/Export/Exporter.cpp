/*
 * Turns one photo into one encoded file in two phases. First rendered() decodes the original,
 * applies the recipe and scales the result into an 8-bit or 16-bit bitmap; then exportJob() picks
 * a name, filters the metadata, encodes in memory and hands the bytes to publish(). Errors of the
 * first phase surface as render or missingLook, those of the second as write. The name is chosen
 * before encoding and may be taken meanwhile, so publish() settles the final one when it moves the
 * temporary into place.
 */
#include "Export/Exporter.hpp"

#include "Imaging/GeometryStage.hpp"
#include "Imaging/RenderEngine.hpp"
#include "LUT/LookBaker.hpp"
#include "Library/AppInfo.hpp"
#include "Library/MetadataReader.hpp"
#include "Platform/Files.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ImageWriter.hpp"

#include <QCoreApplication>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace fs = std::filesystem;

namespace kestrune {

namespace {

std::string failureText(Exporter::Failure::Kind kind)
{
    switch (kind) {
    case Exporter::Failure::Kind::render:
        return QCoreApplication::translate("Exporter", "The photo could not be rendered.").toStdString();
    case Exporter::Failure::Kind::write:
        return QCoreApplication::translate("Exporter", "The file could not be written.").toStdString();
    case Exporter::Failure::Kind::missingLook:
        return QCoreApplication::translate("Exporter",
                                           "The look used on this photo is missing. Choose another look and export again.")
            .toStdString();
    }
    return {};
}

using Kind = Exporter::Failure::Kind;

// Anything at all, a dangling symbolic link included. A path that cannot be looked at counts as
// free: the write that follows never replaces anything, so it fails there instead.
bool somethingAt(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// MARK: - Metadata filter

ImageMetadata orientationOnly()
{
    // Orientation 1 means the rows are stored as they are shown, so a viewer turns nothing.
    ImageMetadata m;
    m.exif()["Exif.Image.Orientation"] = std::uint16_t(1);
    return m;
}

// EXIF entries an export never carries: those of other groups (the interoperability index,
// embedded thumbnails and sub-images, every maker's notes), the DNG tags, the XMP and image-resource
// blocks of a TIFF's first IFD, the maker note, the original's pixel dimensions and the old
// offsets to the sub-directories (the encoder writes its own where the groups have entries).
bool dropped(const Exiv2::Exifdatum& d)
{
    const std::string group = d.groupName();
    if (group != "Image" && group != "Photo" && group != "GPSInfo")
        return true;
    // The comparison takes every tag from 0xc612 upwards, not just a list. The pointer tags hold
    // offsets into the original file, which mean nothing in a new one.
    if (group == "Image")
        return d.tag() >= 0xc612 || d.tag() == 0x02bc /* XMLPacket */ || d.tag() == 0x8649 /* ImageResources */ ||
               d.tag() == 0x8773 /* InterColorProfile */ || d.tag() == 0x014a /* SubIFDs */ ||
               d.tag() == 0x8769 /* ExifTag */ || d.tag() == 0x8825 /* GPSTag */; // pointers: made anew
    if (group == "Photo")
        return d.tag() == 0x927c /* MakerNote */ || d.tag() == 0xa002 /* PixelXDimension */ ||
               d.tag() == 0xa003 /* PixelYDimension */ || d.tag() == 0xa005 /* InteroperabilityTag */;
    return false;
}

ImageMetadata filtered(const ImageMetadata& original, ExportMetadata keep)
{
    const ImageMetadata clean = original.withoutImageStructure();
    ImageMetadata m;
    bool hadTiffEntries = false;
    // Asks the original rather than the cleaned copy, so the software entry does not depend on
    // what the cleaning left over.
    for (const auto& d : original.exif())
        hadTiffEntries = hadTiffEntries || d.groupName() == "Image";
    for (const auto& d : clean.exif()) {
        if (dropped(d) || (keep == ExportMetadata::noLocation && d.groupName() == "GPSInfo"))
            continue;
        m.exif().add(d);
    }
    // Set after the copy loop so that it overrides the copied value: an original with orientation
    // 6 leaves with 1.
    m.exif()["Exif.Image.Orientation"] = std::uint16_t(1);
    if (hadTiffEntries)
        m.exif()["Exif.Image.Software"] = AppInfo::displayName().toStdString();
    // Only EXIF and IPTC are carried over; XMP stays out because m starts empty and nothing adds
    // it.
    m.iptc() = clean.iptc();
    return m;
}

// The colour-space entry of the EXIF, where present, names the exported space: 1 for sRGB,
// 65535 (uncalibrated) for Display P3.
void labelColourSpace(ImageMetadata& m, bool displayP3)
{
    auto& exif = m.exif();
    // Looked up first because operator[] would create the entry in a file that had none.
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
    if (it != exif.end())
        exif["Exif.Photo.ColorSpace"] = std::uint16_t(displayP3 ? 65535 : 1);
}

// MARK: - Writing

std::string randomSuffix()
{
    // One generator per thread, seeded on first use, so concurrent calls need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Sixteen hexadecimal digits for 64 bits, plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may accept fewer bytes than offered, so each round continues at the first byte
        // not yet taken.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too; otherwise a call that makes no progress would loop
        // forever.
        if (n <= 0)
            throw Exporter::Failure(Kind::write);
        done += static_cast<std::size_t>(n);
    }
}

// Flushing the folder makes the new directory entry itself durable. Errors are ignored, since the
// file is already published whole by then.
void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes the bytes to a hidden temporary in `location`'s folder, flushes it and publishes it under
// `location`, or under the next free numbered name when that was taken meanwhile. Returns the
// published path. The temporary never outlives a failure.
fs::path publish(const std::vector<std::uint8_t>& bytes, fs::path location)
{
    const fs::path folder = location.parent_path();
    // Lying in the destination folder, the temporary can be published by a move within one folder
    // instead of a copy. For "a.jpg" it is ".a.jpg.partial-" and sixteen hexadecimal digits.
    const fs::path temporary = folder / ("." + location.filename().string() + ".partial-" + randomSuffix());
    // O_EXCL makes the call fail when the name exists, so no other file is ever truncated. The
    // process's umask narrows the 0666.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        throw Exporter::Failure(Kind::write);
    auto removeTemporary = [&] { ::unlink(temporary.c_str()); };
    try {
        writeAll(fd, bytes);
        // Must come before the move, or a crash could leave the final name on contents that never
        // reached the disk.
        if (::fsync(fd) != 0)
            throw Exporter::Failure(Kind::write);
    } catch (...) {
        ::close(fd);
        removeTemporary();
        throw;
    }
    // Closing can still report a delayed write error, so it is checked before publishing. It sits
    // outside the try block so that the handler does not close the descriptor a second time.
    if (::close(fd) != 0) {
        removeTemporary();
        throw Exporter::Failure(Kind::write);
    }
    // Only a name that is already taken leads to another attempt; any other error ends the export
    // at once. The limit keeps the loop finite when other programs keep claiming names.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        try {
            files::moveNoReplace(temporary, location);
            syncFolder(folder);
            return location;
        } catch (const fs::filesystem_error& e) {
            if (e.code() != std::errc::file_exists) {
                removeTemporary();
                throw Exporter::Failure(Kind::write);
            }
        } catch (...) {
            removeTemporary();
            throw Exporter::Failure(Kind::write);
        }
        // If "a.jpg" appeared since the name was chosen, the next attempt goes to "a 2.jpg" when
        // that is free.
        location = Exporter::uniqueURL(location);
    }
    removeTemporary();
    throw Exporter::Failure(Kind::write);
}

// Expects four interleaved channels with alpha last, hence the start at index 3 and the step of 4.
template <class B>
void makeOpaque(B& bitmap)
{
    using T = std::remove_reference_t<decltype(bitmap.pixels[0])>;
    // ~T{0} is computed as int and gives -1; the cast back turns it into 255 for 8-bit and 65535
    // for 16-bit pixels.
    const T full = static_cast<T>(~T{0});
    for (std::size_t i = 3; i < bitmap.pixels.size(); i += 4)
        bitmap.pixels[i] = full;
}

// Steps 1 to 10: the rendered picture as the output bitmap.
std::variant<Bitmap8, Bitmap16> rendered(const ExportJob& job, const ExportOptions& options)
{
    RenderEngine& engine = RenderEngine::shared();
    std::optional<double> decodeLimit;
    // Without a long edge the limit stays empty. With one, the recipe's geometry goes into the
    // calculation along with the original's pixel size, which is all the metadata is read for
    // here.
    if (options.longEdge) {
        const PhotoMetadata info = MetadataReader::read(job.url);
        decodeLimit = GeometryStage::decodeSize(static_cast<double>(*options.longEdge),
                                                Size{static_cast<double>(info.pixelWidth), static_cast<double>(info.pixelHeight)},
                                                job.recipe.geometry);
    }
    std::shared_ptr<RenderEngine::Source> source = engine.openSource(job.url, job.isRAW, decodeLimit);
    if (!source)
        throw Exporter::Failure(Kind::render);
    std::shared_ptr<const Image> decoded = engine.decoded(*source, job.recipe);
    if (!decoded)
        throw Exporter::Failure(Kind::render);
    const bool isRAW = job.isRAW;
    // Copied out now because apply() needs it after the source has been released.
    const double pixelScale = source->scale;
    // The decoded picture is all the render needs of the source.
    source.reset();

    // Has to be checked here: further down an absent look is simply passed on as null, so the
    // photo would be rendered without it and no error raised.
    if (job.recipe.lutHash && !LookBaker::shared().cube(*job.recipe.lutHash))
        throw Exporter::Failure(Kind::missingLook);
    const std::optional<PreparedLook> look = LookBaker::shared().prepared(job.recipe, isRAW, 65);

    std::shared_ptr<const Image> image = engine.apply(job.recipe, std::move(decoded), isRAW, pixelScale,
                                                      look ? &*look : nullptr);
    if (!image)
        throw Exporter::Failure(Kind::render);
    if (options.longEdge) {
        const int longSide = std::max(image->width(), image->height());
        // Only ever scales down. A 6000 × 4000 picture with a long edge of 3000 gets the factor
        // 0.5; one of 2000 × 1500 stays as it is, as does any picture when the long edge is zero
        // or negative.
        if (longSide > *options.longEdge && *options.longEdge > 0) {
            Image scaled = imageops::lanczosScaled(*image, static_cast<double>(*options.longEdge) / longSide);
            if (!scaled.isEmpty()) {
                image.reset();
                image = std::make_shared<const Image>(std::move(scaled));
            }
        }
    }
    if (image->width() <= 0 || image->height() <= 0)
        throw Exporter::Failure(Kind::render);
    // The bitmap takes the picture's rows as stored, whatever its extent's origin: the move to
    // the origin costs nothing here.
    const Image* picture = image.get();
    const ColorSpace space = options.displayP3 ? engine.displayP3 : engine.srgb;
    if (writesSixteenBits(options.format)) {
        Bitmap16 bitmap = imagefile::bitmap16(*picture, space);
        makeOpaque(bitmap);
        return bitmap;
    }
    Bitmap8 bitmap = imagefile::bitmap8(*picture, space);
    makeOpaque(bitmap);
    return bitmap;
}

} // namespace

// The text is built once here, so what() can hand out a pointer that stays valid as long as the
// exception object.
Exporter::Failure::Failure(Kind kind) : kind_(kind), text_(failureText(kind)) {}

double Exporter::effectiveQuality(double quality)
{
    // Has to precede the clamp, which would pass NaN through and turn infinity into 1 instead of
    // the default.
    if (!std::isfinite(quality))
        return 0.9;
    return std::clamp(quality, 0.0, 1.0);
}

std::string Exporter::composedName(const ExportJob& job, const ExportOptions& options)
{
    std::string name;
    if (options.prefix && !options.prefix->isEmpty()) {
        char number[32];
        // The width is a minimum, not a limit: with the prefix "Trip", index 0 gives "Trip 001"
        // and index 1233 gives "Trip 1234".
        std::snprintf(number, sizeof number, "%03d", job.index + 1);
        name = options.prefix->toStdString() + " " + number;
    } else {
        name = job.fileName.toStdString();
        const auto dot = name.rfind('.');
        // A dot in first place does not start an extension, so ".scan" keeps its name instead of
        // becoming empty. "IMG.1.CR2" loses only ".CR2".
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
    }
    name += ".";
    name += fileExtension(options.format);
    // Runs over the finished name, so it covers prefix and original name alike: "Rome/May" becomes
    // "Rome-May 001.jpg".
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '-';
    return name;
}

// The answer holds only for the moment of the check and reserves nothing, so a caller must still
// write without replacing.
fs::path Exporter::uniqueURL(const fs::path& path)
{
    if (!somethingAt(path))
        return path;
    const fs::path folder = path.parent_path();
    const std::string extension = path.has_extension() ? path.extension().string() : std::string();
    const std::string stem = path.has_extension() ? path.stem().string() : path.filename().string();
    // Ends at the first free number. A folder that cannot be searched ends it as well, because
    // somethingAt() reports its paths as free.
    for (unsigned long long n = 2;; ++n) {
        fs::path candidate = folder / (stem + " " + std::to_string(n) + extension);
        if (!somethingAt(candidate))
            return candidate;
    }
}

ImageMetadata Exporter::metadata(const fs::path& url, ExportMetadata keep)
{
    // Any trouble with the metadata, exceptions from the reading library included, costs the
    // export its metadata but not the picture.
    try {
        if (keep == ExportMetadata::none)
            return orientationOnly();
        const auto original = ImageMetadata::read(url);
        if (!original)
            return orientationOnly();
        return filtered(*original, keep);
    } catch (...) {
        return orientationOnly();
    }
}

fs::path Exporter::exportJob(const ExportJob& job, const ExportOptions& options, const fs::path& folder)
{
    std::variant<Bitmap8, Bitmap16> bitmap;
    try {
        bitmap = rendered(job, options);
    } catch (const Failure&) {
        // Passed on unchanged so that the handler below does not turn missingLook into render.
        throw;
    } catch (...) {
        throw Failure(Kind::render);
    }
    try {
        const fs::path location = uniqueURL(folder / composedName(job, options));
        ImageMetadata properties = metadata(job.url, options.metadata);
        labelColourSpace(properties, options.displayP3);
        const double quality = effectiveQuality(options.quality);
        const ImageFileType type = imageFileType(options.format);
        // Encoding finishes in memory before publish() creates a file, so an encoder error leaves
        // nothing in the folder. The visitor takes the bitmap by mutable reference in order to
        // empty it.
        std::vector<std::uint8_t> bytes = std::visit(
            [&](auto& b) {
                auto encoded = imagewriter::encode(b, type, quality, &properties);
                // The bitmap is encoded; only the bytes are needed from here on.
                b = std::remove_reference_t<decltype(b)>();
                return encoded;
            },
            bitmap);
        return publish(bytes, location);
    } catch (const Failure&) {
        throw;
    } catch (...) {
        throw Failure(Kind::write);
    }
}

} // namespace kestrune
