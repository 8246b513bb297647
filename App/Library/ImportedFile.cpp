/*
 * Maps a file's extension to the type identifier kept with an imported photo, using one fixed
 * table and a general image identifier for extensions the table lacks.
 */
#include "Library/ImportedFile.hpp"

#include "Library/PhotoTypes.hpp"

#include <string_view>
#include <unordered_map>

namespace kestrune {

// The table is a local static: C++ builds it once, on the first call, even when several threads
// arrive together, and after that it is only read. Its values are views of string literals, which
// live as long as the program.
QString ImportedFile::typeIdentifier(const std::filesystem::path& file)
{
    // The identifiers of the accepted extensions (40 RAW, 14 ordinary image); a camera maker's
    // own identifier where one exists, else the generic camera RAW one.
    static const std::unordered_map<std::string, std::string_view> types = {
        {"3fr", "com.hasselblad.3fr-raw-image"}, {"ari", "com.arri.raw-image"},
        {"arw", "com.sony.arw-raw-image"}, {"bay", "com.casio.raw-image"},
        {"braw", "com.blackmagic-design.raw-image"}, {"cr2", "com.canon.cr2-raw-image"},
        {"cr3", "com.canon.cr3-raw-image"}, {"crw", "com.canon.crw-raw-image"},
        {"cap", "com.phaseone.raw-image"}, {"dcs", "com.kodak.raw-image"},
        {"dcr", "com.kodak.raw-image"}, {"dng", "com.adobe.raw-image"},
        {"drf", "com.kodak.raw-image"}, {"eip", "com.phaseone.raw-image"},
        {"erf", "com.epson.raw-image"}, {"fff", "com.hasselblad.fff-raw-image"},
        {"gpr", "com.gopro.raw-image"}, {"iiq", "com.phaseone.raw-image"},
        {"k25", "com.kodak.raw-image"}, {"kdc", "com.kodak.raw-image"},
        {"mdc", "com.minolta.raw-image"}, {"mef", "com.mamiya.raw-image"},
        {"mos", "com.leafamerica.raw-image"}, {"mrw", "com.konicaminolta.raw-image"},
        {"nef", "com.nikon.raw-image"}, {"nrw", "com.nikon.nrw-raw-image"},
        {"orf", "com.olympus.raw-image"}, {"pef", "com.pentax.raw-image"},
        {"ptx", "com.pentax.raw-image"}, {"pxn", "com.logitech.raw-image"},
        {"r3d", "com.red.raw-image"}, {"raf", "com.fuji.raw-image"},
        {"raw", "com.panasonic.raw-image"}, {"rw2", "com.panasonic.rw2-raw-image"},
        {"rwl", "com.leica.rwl-raw-image"}, {"rwz", "com.rawzor.raw-image"},
        {"sr2", "com.sony.sr2-raw-image"}, {"srf", "com.sony.raw-image"},
        {"srw", "com.samsung.raw-image"}, {"x3f", "com.sigma.raw-image"},
        {"jpg", "public.jpeg"}, {"jpeg", "public.jpeg"}, {"jpe", "public.jpeg"},
        {"heic", "public.heic"}, {"heif", "public.heif"}, {"hif", "public.heif"},
        {"png", "public.png"}, {"tif", "public.tiff"}, {"tiff", "public.tiff"},
        {"webp", "org.webmproject.webp"}, {"avif", "public.avif"}, {"jxl", "public.jpeg-xl"},
        {"gif", "com.compuserve.gif"}, {"bmp", "com.microsoft.bmp"},
    };
    // The keys are lower case and have no dot, so the extension has to arrive in that same form:
    // "jpg" finds "public.jpeg", while "JPG" or ".jpg" would miss.
    const auto found = types.find(PhotoTypes::lowercaseExtension(file));
    // An extension outside the table is not an error; the caller still gets a usable identifier.
    if (found == types.end())
        return QStringLiteral("public.image");
    // A string_view promises no terminating null, so the length is passed along. The identifiers
    // are plain ASCII, which Latin-1 decodes unchanged.
    return QString::fromLatin1(found->second.data(), static_cast<qsizetype>(found->second.size()));
}

} // namespace kestrune
