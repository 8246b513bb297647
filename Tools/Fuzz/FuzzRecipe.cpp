// Stored edit recipes of arbitrary bytes: decoding, and for a recipe that decodes, turning its
// geometry, comparing and encoding it again.
#include "Model/EditRecipe.hpp"
#include "Platform/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<EditRecipe> recipe =
        EditRecipe::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!recipe)
        return 0;
    EditRecipe turned = *recipe;
    turned.geometry.rotate(recipe->geometry.quarterTurns);
    turned.geometry.rotate(-1);
    [[maybe_unused]] const bool same = turned == *recipe;
    try {
        const std::string text = recipe->encode();
        EditRecipe::decode(text);
    } catch (const json::EncodingError&) {
    }
    return 0;
}
