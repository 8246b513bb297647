// The result of bringing one import candidate into the library: a new photo, a twin attached to
// a library photo, or a duplicate of one. Paths are below Originals, "/" between components.
#pragma once

#include "Library/ImportedFile.hpp"

#include <QString>

#include <variant>

namespace kestrune {

struct ImportOutcome {
    /// The twin was copied to `paired`, beside the library photo whose file lies at `to`.
    struct Attached {
        QString to;
        QString paired;
        friend bool operator==(const Attached&, const Attached&) = default;
    };
    /// The candidate's file is already in the library, as the photo file at `of`.
    struct Duplicate {
        QString of;
        friend bool operator==(const Duplicate&, const Duplicate&) = default;
    };

    std::variant<ImportedFile, Attached, Duplicate> value;

    static ImportOutcome imported(ImportedFile file);
    static ImportOutcome attached(QString to, QString paired);
    static ImportOutcome duplicate(QString of);

    /// The case's payload, or none when the outcome is of another case.
    const ImportedFile* importedFile() const { return std::get_if<ImportedFile>(&value); }
    const Attached* attachment() const { return std::get_if<Attached>(&value); }
    const Duplicate* duplicateOf() const { return std::get_if<Duplicate>(&value); }

    friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

} // namespace kestrune
