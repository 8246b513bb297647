// Exports one library photo as one image file: opens the original, renders the recipe with its
// look through the shared render engine, scales to the chosen long edge with Lanczos, converts to
// an 8-bit (16-bit for TIFF) bitmap in sRGB or Display P3 and writes it under a free name in the
// destination folder with filtered metadata. Stateless; called off the main thread, one photo at
// a time.
//
// A file appears under its final name only whole: the encoded bytes go to a hidden temporary in
// the destination folder, are flushed and then published without replacing anything.
#pragma once

#include "Export/ExportJob.hpp"
#include "Export/ExportMetadata.hpp"
#include "Export/ExportOptions.hpp"
#include "Platform/ImageMetadata.hpp"

#include <exception>
#include <filesystem>
#include <string>

namespace kestrune {

class Exporter {
public:
    /// Why an export failed; `what()` is the localised description of the photo's failure line.
    class Failure : public std::exception {
    public:
        enum class Kind { render, write, missingLook };
        explicit Failure(Kind kind);
        Kind kind() const noexcept { return kind_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Kind kind_;
        std::string text_;
    };

    Exporter() = delete;

    /// Renders and writes the job's photo into `folder` and returns the written file's path.
    /// Throws `Failure` and nothing else: `render` when the original cannot be opened, decoded or
    /// rendered, `missingLook` when the recipe's look cube cannot be found, `write` when encoding
    /// or writing fails. Nothing is left under a real name after a failure.
    static std::filesystem::path exportJob(const ExportJob& job, const ExportOptions& options,
                                           const std::filesystem::path& folder);

    /// `path` when nothing at all is there (a dangling symbolic link counts as something), else
    /// the first of "<stem> 2.<ext>", "<stem> 3.<ext>", … at which nothing is.
    static std::filesystem::path uniqueURL(const std::filesystem::path& path);

    /// The file name (without folder) a job is written under before `uniqueURL`: "<prefix> 001"
    /// for a non-empty prefix (position + 1, at least three digits), else the original's name
    /// without its last extension; then "." and the format's extension. "/" and NUL become "-",
    /// so no name reaches outside the folder.
    static std::string composedName(const ExportJob& job, const ExportOptions& options);

    /// The original's metadata as an exported file carries it: for `none` only orientation 1;
    /// otherwise the original's EXIF groups Image, Photo and GPS without what describes its
    /// pixels, colour, RAW encoding, embedded previews, maker notes and XMP, orientation 1, the
    /// application as software when the original had TIFF tags, GPS dropped for `noLocation`,
    /// IPTC kept. An unreadable file gives orientation only. Never fails.
    static ImageMetadata metadata(const std::filesystem::path& url, ExportMetadata keep);

    /// The quality the encoder gets: clamped to 0…1, 0.9 for a non-finite one.
    static double effectiveQuality(double quality);
};

} // namespace kestrune
