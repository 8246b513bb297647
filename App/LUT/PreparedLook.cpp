/*
 * Wraps a baked table in a shared pointer to constant data; the views handed out own nothing and
 * need a copy of the look to stay alive.
 */
#include "LUT/PreparedLook.hpp"

namespace kestrune {

PreparedLook::PreparedLook(int size_, std::vector<float> data_, std::string key_)
    : size(size_), data(std::make_shared<const std::vector<float>>(std::move(data_))), key(std::move(key_))
{
}

std::span<const std::byte> PreparedLook::bytes() const
{
    if (!data)
        return {};
    return std::as_bytes(std::span<const float>(*data));
}

imageops::ColorCube PreparedLook::colorCube() const
{
    return {data ? data->data() : nullptr, data ? size : 0};
}

} // namespace kestrune
