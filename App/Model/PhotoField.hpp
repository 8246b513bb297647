// The stored properties of a photo record, named for queries and sort orders, and the value one
// of them holds. The catalog context binds these values as SQL parameters and evaluates the same
// queries in memory over records with unsaved changes.
#pragma once

#include "Platform/Uuid.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <variant>

namespace kestrune {

/// The 33 stored scalar properties of `Photo`, in schema order (the albums link is separate).
enum class PhotoField : int {
    id, fileName, relativePath, bookmark, pairedRelativePath, contentType, isRAW, fileSize,
    pixelWidth, pixelHeight, captureDate, sortDate, importDate, importBatch, cameraMake,
    cameraModel, lensModel, iso, exposureTime, fNumber, focalLength, latitude, longitude, rating,
    flag, isFavorite, colorLabel, isTrashed, trashedDate, recipeData, editDate, editVersion,
    fingerprint,
};
inline constexpr int photoFieldCount = 33;

/// The value of one property: absent (std::monostate) or one of the stored kinds.
using FieldValue = std::variant<std::monostate, bool, std::int64_t, double, QString, QByteArray, Uuid, QDateTime>;

enum class FieldKind { boolean, integer, real, text, bytes, uuid, date };

/// The column name of a field (its property name).
const char* fieldName(PhotoField field);
FieldKind fieldKind(PhotoField field);
/// True for the properties that may hold no value.
bool fieldIsOptional(PhotoField field);

} // namespace kestrune
