// The 20 built-in looks in display order, built once on first use and never changed. Their
// identifiers are stored in recipes and the looks index, so they never change either.
#pragma once

#include "Ardenhue/StockLook.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace ardenhue::StockLooks {

/// The 20 looks: 4 natural, 5 film, 4 cinematic, 2 soft, 5 black and white. Thread-safe.
const std::vector<StockLook>& all();

/// The first look whose identifier is `id`, else nothing.
std::optional<StockLook> look(std::string_view id);

/// Every look of `all()` baked at `size` (`StockLook::bake`), in the same order; the looks are
/// baked side by side, so the cores stay busy past the end of each look's blue slices.
std::vector<CubeLUT> bakeAll(int size);

} // namespace ardenhue::StockLooks
