// CFA DNG files written with libtiff for the RAW tests and benchmarks: a Bayer (RGGB) mosaic of a
// scene given in camera RGB, with the colour matrix, as-shot neutral, black and white levels and
// orientation that LibRaw needs; small ones for tests, and the benchmarks' 24 MP photo.
#pragma once

#include <tiffio.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::rawtest {

struct DngPlan {
    int width = 64;
    int height = 48;
    /// Camera RGB of the scene at a photosite, 0 = black level, 1 = white level (clipped).
    std::function<std::array<double, 3>(int x, int y)> scene = [](int, int) {
        return std::array<double, 3>{0.25, 0.25, 0.25};
    };
    /// XYZ to camera, row major.
    std::array<float, 9> colorMatrix{1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f};
    std::array<float, 3> asShotNeutral{0.5f, 1.0f, 0.7f};
    int orientation = 1;
    std::uint16_t blackLevel = 0;
    std::uint16_t whiteLevel = 65535;
    std::string make = "Kestrune";
    std::string model = "Test Camera";
    /// When set, an EXIF directory with this lens model, focal length and f-number.
    std::string lensModel;
    float focalLength = 0;
    float fNumber = 0;
};

/// XYZ (D65) to camera for a camera whose channels are sRGB's primaries: the inverse of the sRGB
/// matrix.
inline std::array<float, 9> srgbCameraMatrix()
{
    return {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
            0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
}

inline void writeDng(const std::filesystem::path& path, const DngPlan& plan)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot create " + path.string());
    // The EXIF directory goes first, so that the main directory can point at it when written.
    toff_t exifOffset = 0;
    if (!plan.lensModel.empty()) {
        TIFFCreateEXIFDirectory(tif);
        TIFFSetField(tif, EXIFTAG_FOCALLENGTH, static_cast<double>(plan.focalLength));
        TIFFSetField(tif, EXIFTAG_FNUMBER, static_cast<double>(plan.fNumber));
        TIFFSetField(tif, EXIFTAG_LENSMODEL, plan.lensModel.c_str());
        if (!TIFFWriteCustomDirectory(tif, &exifOffset)) {
            TIFFClose(tif);
            throw std::runtime_error("cannot write the EXIF directory of " + path.string());
        }
        TIFFFreeDirectory(tif);
        TIFFCreateDirectory(tif);
        TIFFSetField(tif, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(exifOffset));
    }
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(plan.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(plan.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(plan.orientation));
    TIFFSetField(tif, TIFFTAG_MAKE, plan.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, plan.model.c_str());
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(std::max(1, 65536 / (plan.width * 2))));
    const std::uint16_t dims[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dims);
    const std::uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    const std::uint8_t backward[4] = {1, 1, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, (plan.make + " " + plan.model).c_str());
    const std::uint8_t planeColours[3] = {0, 1, 2};
    TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, planeColours);
    TIFFSetField(tif, TIFFTAG_CFALAYOUT, 1);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, plan.colorMatrix.data());
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, plan.asShotNeutral.data());
    const float black[1] = {static_cast<float>(plan.blackLevel)};
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    const std::uint32_t white[1] = {plan.whiteLevel};
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);

    std::vector<std::uint16_t> row(static_cast<std::size_t>(plan.width));
    const double range = plan.whiteLevel - plan.blackLevel;
    for (int y = 0; y < plan.height; ++y) {
        for (int x = 0; x < plan.width; ++x) {
            const auto rgb = plan.scene(x, y);
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            const double v = std::clamp(rgb[static_cast<std::size_t>(channel)], 0.0, 1.0);
            row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(std::lround(plan.blackLevel + v * range));
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    TIFFClose(tif);
}

/// The benchmarks' 24-megapixel RAW photo: 6000 × 4000 photosites, 14 bits, sRGB camera
/// primaries, a smooth diagonal pattern of muted colour.
inline void write24MP(const std::filesystem::path& path)
{
    DngPlan plan;
    plan.width = 6000;
    plan.height = 4000;
    plan.colorMatrix = srgbCameraMatrix();
    plan.whiteLevel = 16383;
    plan.scene = [](int x, int y) {
        const double t = 0.5 + 0.4 * std::sin((x + 2 * y) * 0.01);
        return std::array<double, 3>{0.2 * t + 0.05, 0.35 * t + 0.05, 0.25 * t + 0.05};
    };
    writeDng(path, plan);
}

} // namespace kestrune::rawtest
