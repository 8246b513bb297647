// The root of the looks library's index file `LUTs/index.json`: the user looks and the
// favourite built-in looks. Apart from the store so that its reading can be checked on its own.
#pragma once

#include "LUT/LookAsset.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct LookStoreIndex {
    /// Every look that is not built in, in library order.
    std::vector<LookAsset> user;
    /// The identifiers of the favourite built-in looks, in library order.
    std::vector<std::string> stockFavorites;

    /// Compact JSON, "user" then "stockFavorites"; throws kestrune::json::EncodingError on a
    /// number that is not finite and nlohmann::json::exception on text that is not UTF-8.
    std::string encode() const;
    /// Strict reading: both keys required, every look as `from_json(LookAsset)` reads it;
    /// throws nlohmann::json::exception on any violation.
    static LookStoreIndex decode(std::string_view bytes);
};

} // namespace kestrune
