/*
 * Tells an empty record by comparing it with a default-constructed one, so a newly added field is
 * covered too.
 */
#include "Library/PhotoMetadata.hpp"

namespace kestrune {

bool PhotoMetadata::isEmpty() const { return *this == PhotoMetadata(); }

} // namespace kestrune
