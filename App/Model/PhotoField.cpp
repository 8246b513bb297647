/*
 * Answers three questions about a photo property, its column name, kind and optionality, from one
 * constant table. The enumerator's integer value is the row index, so the three lookups read the
 * same row and cannot disagree.
 */
#include "Model/PhotoField.hpp"

namespace kestrune {

namespace {
struct FieldInfo {
    const char* name;
    FieldKind kind;
    // Agrees with whether the matching member of PhotoValues is a std::optional.
    bool optional;
};

// Rows must stand in the enumerator order of PhotoField: iso has the value 17, so the eighteenth
// row answers for it. A surplus row fails to compile, but a short table still builds, with a null
// name in the rows left over.
constexpr FieldInfo fields[photoFieldCount] = {
    {"id", FieldKind::uuid, false},
    {"fileName", FieldKind::text, false},
    {"relativePath", FieldKind::text, true},
    {"bookmark", FieldKind::bytes, true},
    {"pairedRelativePath", FieldKind::text, true},
    {"contentType", FieldKind::text, false},
    {"isRAW", FieldKind::boolean, false},
    {"fileSize", FieldKind::integer, false},
    {"pixelWidth", FieldKind::integer, false},
    {"pixelHeight", FieldKind::integer, false},
    {"captureDate", FieldKind::date, true},
    {"sortDate", FieldKind::date, false},
    {"importDate", FieldKind::date, false},
    {"importBatch", FieldKind::uuid, true},
    {"cameraMake", FieldKind::text, true},
    {"cameraModel", FieldKind::text, true},
    {"lensModel", FieldKind::text, true},
    {"iso", FieldKind::integer, true},
    {"exposureTime", FieldKind::real, true},
    {"fNumber", FieldKind::real, true},
    {"focalLength", FieldKind::real, true},
    {"latitude", FieldKind::real, true},
    {"longitude", FieldKind::real, true},
    {"rating", FieldKind::integer, false},
    {"flag", FieldKind::integer, false},
    {"isFavorite", FieldKind::boolean, false},
    {"colorLabel", FieldKind::integer, false},
    {"isTrashed", FieldKind::boolean, false},
    {"trashedDate", FieldKind::date, true},
    {"recipeData", FieldKind::bytes, true},
    {"editDate", FieldKind::date, true},
    {"editVersion", FieldKind::integer, false},
    {"fingerprint", FieldKind::text, false},
};
} // namespace

// The index is not checked, so the field must be a real enumerator, 0 to 32.
const char* fieldName(PhotoField field) { return fields[static_cast<int>(field)].name; }
FieldKind fieldKind(PhotoField field) { return fields[static_cast<int>(field)].kind; }
bool fieldIsOptional(PhotoField field) { return fields[static_cast<int>(field)].optional; }

} // namespace kestrune
