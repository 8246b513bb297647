#include "Platform/Image.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kestrune {

Image::Image(int width, int height, int originX, int originY) : extent_{originX, originY, width, height}
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("negative image size");
    if (width > 0 && height > 0)
        pixels_ = std::make_unique_for_overwrite<float[]>(pixelCount() * channels);
    else
        extent_.width = extent_.height = 0;
}

Image Image::filled(int width, int height, float r, float g, float b, float a)
{
    Image image(width, height);
    float* p = image.data();
    const std::size_t n = image.pixelCount();
    for (std::size_t i = 0; i < n; ++i, p += channels) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
    return image;
}

Image::Image(const Image& other) : extent_(other.extent_)
{
    if (other.pixels_) {
        pixels_ = std::make_unique_for_overwrite<float[]>(pixelCount() * channels);
        std::memcpy(pixels_.get(), other.pixels_.get(), pixelCount() * channels * sizeof(float));
    }
}

Image& Image::operator=(const Image& other)
{
    if (this != &other)
        *this = Image(other);
    return *this;
}

} // namespace kestrune
