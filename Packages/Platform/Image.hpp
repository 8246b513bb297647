// The pipeline's image: RGBA pixels of 32-bit floats in linear extended-range sRGB (values may lie
// outside [0, 1]), premultiplied by alpha, over an integer extent. Coordinates have the y axis up:
// the extent's origin is its bottom-left corner. Rows are stored top first, so row 0 of the
// memory is the extent's top row (y = maxY - 1), which is the order image files use.
#pragma once

#include "Platform/Geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrune {

struct IntRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    Rect toRect() const { return Rect(x, y, width, height); }
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

class Image {
public:
    static constexpr int channels = 4;

    /// An empty image (no pixels).
    Image() = default;
    /// An image of `width` × `height` pixels at `origin`, its pixels uninitialised.
    Image(int width, int height, int originX = 0, int originY = 0);
    /// The same, every pixel set to (r, g, b, a).
    static Image filled(int width, int height, float r, float g, float b, float a = 1.0f);

    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;

    bool isEmpty() const { return extent_.isEmpty(); }
    int width() const { return extent_.width; }
    int height() const { return extent_.height; }
    const IntRect& extent() const { return extent_; }
    /// Moves the extent without touching the pixels.
    void setOrigin(int x, int y)
    {
        extent_.x = x;
        extent_.y = y;
    }

    /// Floats per row (`width * 4`).
    std::size_t rowStride() const { return static_cast<std::size_t>(extent_.width) * channels; }
    std::size_t pixelCount() const { return static_cast<std::size_t>(extent_.width) * static_cast<std::size_t>(extent_.height); }

    float* data() { return pixels_.get(); }
    const float* data() const { return pixels_.get(); }
    /// Memory row `row`, counted from the top.
    float* row(int row) { return pixels_.get() + static_cast<std::size_t>(row) * rowStride(); }
    const float* row(int row) const { return pixels_.get() + static_cast<std::size_t>(row) * rowStride(); }
    /// The pixel at memory column `x` and memory row `row` (both from the top-left corner).
    float* pixel(int x, int row) { return this->row(row) + static_cast<std::size_t>(x) * channels; }
    const float* pixel(int x, int row) const { return this->row(row) + static_cast<std::size_t>(x) * channels; }
    /// Memory row of the pixel row at y-up coordinate `y` of the extent.
    int rowForY(int y) const { return extent_.y + extent_.height - 1 - y; }

    /// Frees the pixel buffers kept for reuse (see Image.cpp); the next images allocate anew.
    static void releaseCachedBuffers();
    /// Bytes held in kept buffers.
    static std::size_t cachedBufferBytes();

private:
    struct BufferDeleter {
        BufferDeleter() noexcept : floats(0) {}
        explicit BufferDeleter(std::size_t count) noexcept : floats(count) {}
        void operator()(float* buffer) const;
        std::size_t floats;
    };
    static std::unique_ptr<float[], BufferDeleter> allocate(std::size_t floats);

    IntRect extent_;
    std::unique_ptr<float[], BufferDeleter> pixels_;
};

} // namespace kestrune
