/*
 * Bakes a look's grade into a cube and maps categories to and from their stored text; the reverse
 * lookup searches with `rawValue`, so both directions share one set of spellings.
 */
#include "Ardenhue/StockLook.hpp"

namespace ardenhue {

CubeLUT StockLook::bake(int size) const
{
    // Prepared once, outside the lambda, which refers to it for each colour.
    const Grade::Prepared prepared = grade.prepared();
    return CubeLUT::bake(size, name, [&prepared](Float3 c) { return prepared.apply(c, true); });
}

std::string_view rawValue(StockLook::Category category)
{
    switch (category) {
    case StockLook::Category::natural: return "natural";
    case StockLook::Category::film: return "film";
    case StockLook::Category::cinematic: return "cinematic";
    case StockLook::Category::soft: return "soft";
    case StockLook::Category::mono: return "mono";
    }
    return {};
}

std::optional<StockLook::Category> stockLookCategory(std::string_view text)
{
    for (const StockLook::Category category : allStockLookCategories) {
        if (rawValue(category) == text)
            return category;
    }
    return std::nullopt;
}

} // namespace ardenhue
