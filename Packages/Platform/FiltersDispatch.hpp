// Run-time choice of the filters' vector paths. The AVX2 paths are taken where the processor has
// AVX2 (checked once); each has an SSE2 twin that computes the same values, which tests compare
// against by turning the AVX2 paths off for a while.
#pragma once

namespace kestrune::filters {

/// Whether the AVX2 paths are taken: the processor has AVX2 and they are not turned off.
bool avx2Enabled();

/// Turns the AVX2 paths off (false) or back on where the processor has AVX2 (true). Not for use
/// while filters run on other threads.
void setAvx2Enabled(bool enabled);

} // namespace kestrune::filters
