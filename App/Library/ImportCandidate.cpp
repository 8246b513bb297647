/*
 * Hashes a candidate from its path and its twin's path, the two fields the defaulted equality
 * compares, so equal candidates hash alike.
 */
#include "Library/ImportCandidate.hpp"

std::size_t std::hash<kestrune::ImportCandidate>::operator()(const kestrune::ImportCandidate& candidate) const noexcept
{
    std::size_t seed = std::filesystem::hash_value(candidate.url);
    const std::size_t twin = candidate.pairedURL ? std::filesystem::hash_value(*candidate.pairedURL) + 1 : 0;
    return seed ^ (twin + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
