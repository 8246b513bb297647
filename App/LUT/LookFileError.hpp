// The error for a LUT file of a type the looks library does not read, and the user text of any
// failure of a LUT import, export or looks-library operation.
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kestrune {

class LookFileError : public std::exception {
public:
    /// The file's extension, lower-cased, is not "cube", "png", "tif" or "tiff".
    static LookFileError unsupported(std::string extension);

    /// The lower-cased extension (without its full stop).
    const std::string& extension() const noexcept { return extension_; }
    /// "“.<extension>” files are not supported. Use .cube files or Hald CLUT images (PNG or
    /// TIFF)." in the current language.
    QString text() const;
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const LookFileError& a, const LookFileError& b) noexcept
    {
        return a.extension_ == b.extension_;
    }

    /// The text shown for an error: the LUT readers' failures by their localised patterns with
    /// the values filled in, this error's and the looks store's failures by their own texts, and
    /// any other error by its own description.
    static QString message(const std::exception& error);
    static QString message(const std::exception_ptr& error);

private:
    explicit LookFileError(std::string extension);

    std::string extension_;
    std::string what_;
};

} // namespace kestrune
