// What the library keeps about a photo file: its pixel size after orientation, capture date,
// camera, lens, exposure settings and location. Read by MetadataReader.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrune {

struct PhotoMetadata {
    int pixelWidth = 0;  // after orientation
    int pixelHeight = 0; // after orientation
    std::optional<QDateTime> captureDate;
    std::optional<QString> cameraMake;  // trimmed
    std::optional<QString> cameraModel; // trimmed
    std::optional<QString> lensModel;
    std::optional<int> iso;
    std::optional<double> exposureTime; // seconds
    std::optional<double> fNumber;
    std::optional<double> focalLength; // millimetres
    std::optional<double> latitude;    // degrees, south negative
    std::optional<double> longitude;   // degrees, west negative

    /// True for the record of a file that could not be read: both sizes 0, nothing else.
    bool isEmpty() const;
    friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
};

} // namespace kestrune
