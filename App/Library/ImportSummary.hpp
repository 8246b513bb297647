// What one import run did: photos added, duplicates found, files that failed, twins attached,
// the catalog failure that ended it, the photos it added or found, and whether it was stopped.
#pragma once

#include "Platform/Uuid.hpp"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

struct ImportSummary {
    /// Photos added to the catalog (a RAW file and its twin count once), photos taken back out
    /// of Recently Deleted included.
    int imported = 0;
    /// Candidates already in the library, less the photos taken back out of Recently Deleted.
    int duplicates = 0;
    /// Candidates that could not be brought in, files of a batch the catalog did not save and
    /// twins that could not be attached.
    int failed = 0;
    /// Twins attached to photos that were already in the library.
    int attached = 0;
    /// The description of the catalog failure that ended the run; none when there was none.
    std::optional<QString> catalogError;
    /// The photos added (batch by batch, each by sort date), then those taken back out of
    /// Recently Deleted, then the other photos the duplicates matched.
    std::vector<Uuid> photoIDs;
    /// A stop was requested while the run went.
    bool stopped = false;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

} // namespace kestrune
