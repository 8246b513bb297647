#include "Platform/Image.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

namespace kestrune {

// Pixel buffers are recycled. A render makes several images of the same size one after another;
// a fresh multi-megabyte allocation comes from the kernel as untouched pages, and faulting those
// in costs more than many image operations themselves. Freed buffers of preview-like sizes are
// therefore kept, by exact size, up to a total cap, and handed out again. Buffers above the
// per-buffer cap (full-size renders) always go back to the system, so they never pin memory.
namespace {
constexpr std::size_t alignment = 64;
constexpr std::size_t minimumCachedBytes = std::size_t(256) << 10;  // 256 KiB
constexpr std::size_t maximumCachedBytes = std::size_t(128) << 20;  // one buffer up to 128 MiB
constexpr std::size_t totalCachedBytes = std::size_t(384) << 20;    // all kept buffers: 384 MiB

struct BufferPool {
    std::mutex mutex;
    std::multimap<std::size_t, float*> free; // by float count
    std::size_t bytes = 0;

    ~BufferPool() { clear(); }

    float* take(std::size_t floats)
    {
        std::lock_guard lock(mutex);
        auto it = free.find(floats);
        if (it == free.end())
            return nullptr;
        float* buffer = it->second;
        free.erase(it);
        bytes -= floats * sizeof(float);
        return buffer;
    }

    bool keep(float* buffer, std::size_t floats)
    {
#if defined(__SANITIZE_ADDRESS__)
        // Under AddressSanitizer every buffer is really freed, so a use after free is caught.
        (void)buffer;
        (void)floats;
        return false;
#endif
        const std::size_t size = floats * sizeof(float);
        if (size < minimumCachedBytes || size > maximumCachedBytes)
            return false;
        std::lock_guard lock(mutex);
        // Make room by dropping the oldest-sized entries of other sizes first.
        while (bytes + size > totalCachedBytes && !free.empty()) {
            auto victim = free.begin()->first == floats ? std::prev(free.end()) : free.begin();
            bytes -= victim->first * sizeof(float);
            ::operator delete[](victim->second, std::align_val_t(alignment));
            free.erase(victim);
        }
        if (bytes + size > totalCachedBytes)
            return false;
        free.emplace(floats, buffer);
        bytes += size;
        return true;
    }

    void clear()
    {
        std::lock_guard lock(mutex);
        for (auto& [floats, buffer] : free)
            ::operator delete[](buffer, std::align_val_t(alignment));
        free.clear();
        bytes = 0;
    }
};

BufferPool& pool()
{
    static BufferPool* instance = new BufferPool; // never destroyed: images may outlive statics
    return *instance;
}
} // namespace

void Image::BufferDeleter::operator()(float* buffer) const
{
    if (buffer && !pool().keep(buffer, floats))
        ::operator delete[](buffer, std::align_val_t(alignment));
}

std::unique_ptr<float[], Image::BufferDeleter> Image::allocate(std::size_t floats)
{
    // A buffer too large to keep means full-size work (an export, a full-resolution decode):
    // hand the kept preview buffers back first, so they never add to that work's peak.
    if (floats * sizeof(float) > maximumCachedBytes)
        pool().clear();
    float* buffer = pool().take(floats);
    if (!buffer)
        buffer = static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t(alignment)));
    return std::unique_ptr<float[], BufferDeleter>(buffer, BufferDeleter(floats));
}

void Image::releaseCachedBuffers() { pool().clear(); }

std::size_t Image::cachedBufferBytes()
{
    BufferPool& kept = pool();
    std::lock_guard lock(kept.mutex);
    return kept.bytes;
}

Image::Image(int width, int height, int originX, int originY) : extent_{originX, originY, width, height}
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("negative image size");
    if (width > 0 && height > 0)
        pixels_ = allocate(pixelCount() * channels);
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
        pixels_ = allocate(pixelCount() * channels);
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
