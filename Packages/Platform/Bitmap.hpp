// Interleaved RGBA bitmaps of 8 or 16 bits per channel, the form in which pictures leave the
// pipeline for image files and enter it from decoders. Alpha is straight (not premultiplied);
// rows run top first; the colour space says how the RGB values are encoded.
#pragma once

#include "Platform/ColorSpace.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kestrune {

/// An allocator whose value-less construction leaves the value uninitialised, so that a decoder
/// can fill a large bitmap without first paying for zeroing it.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
struct BitmapOf {
    static constexpr int channels = 4;
    int width = 0;
    int height = 0;
    ColorSpace space = ColorSpace::sRGB;
    std::vector<T, DefaultInitAllocator<T>> pixels; // width × height × 4 values

    BitmapOf() = default;
    /// Every value 0.
    BitmapOf(int w, int h, ColorSpace s = ColorSpace::sRGB)
        : width(w), height(h), space(s), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, T{0})
    {
    }
    /// Values left unset, for code that writes every one of them.
    static BitmapOf uninitialized(int w, int h, ColorSpace s = ColorSpace::sRGB)
    {
        BitmapOf b;
        b.width = w;
        b.height = h;
        b.space = s;
        b.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        return b;
    }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::size_t rowStride() const { return static_cast<std::size_t>(width) * 4; }
    T* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * rowStride(); }
    const T* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * rowStride(); }
    T* pixel(int x, int y) { return row(y) + static_cast<std::size_t>(x) * 4; }
    const T* pixel(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * 4; }
};

using Bitmap8 = BitmapOf<std::uint8_t>;
using Bitmap16 = BitmapOf<std::uint16_t>;

} // namespace kestrune
