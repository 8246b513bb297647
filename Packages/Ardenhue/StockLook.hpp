// One of the engine's built-in looks: a fixed identifier ("stock." and one word), its English
// name, its category and the grade it applies. Baked at 33 points for the looks library.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Grade.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ardenhue {

struct StockLook {
    /// The five groups of built-in looks, in display order.
    enum class Category { natural, film, cinematic, soft, mono };

    /// The stored identifier, such as "stock.coastal"; recipes and the looks index keep it.
    std::string id;
    /// The English name: the title of the baked cube and the key of the display name.
    std::string name;
    Category category = Category::natural;
    Grade grade;

    /// The grade prepared and baked with its base step (temperature and tint take effect),
    /// titled with `name`.
    CubeLUT bake(int size) const;

    friend bool operator==(const StockLook&, const StockLook&) = default;
};

/// "natural", "film", "cinematic", "soft", "mono": what a look asset stores as its category.
std::string_view rawValue(StockLook::Category category);
/// The category of exactly that raw value (letter case included), else nothing.
std::optional<StockLook::Category> stockLookCategory(std::string_view rawValue);
/// Every category in display order.
inline constexpr std::array<StockLook::Category, 5> allStockLookCategories{
    StockLook::Category::natural, StockLook::Category::film, StockLook::Category::cinematic,
    StockLook::Category::soft, StockLook::Category::mono};

} // namespace ardenhue
