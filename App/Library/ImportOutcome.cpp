/*
 * Builds each kind of outcome by moving its payload into the variant, whose active alternative
 * tells the kinds apart.
 */
#include "Library/ImportOutcome.hpp"

#include <utility>

namespace kestrune {

ImportOutcome ImportOutcome::imported(ImportedFile file) { return {std::move(file)}; }

ImportOutcome ImportOutcome::attached(QString to, QString paired)
{
    return {Attached{std::move(to), std::move(paired)}};
}

ImportOutcome ImportOutcome::duplicate(QString of) { return {Duplicate{std::move(of)}}; }

} // namespace kestrune
