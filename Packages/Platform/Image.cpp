#include "Platform/Image.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrune {

// Pixel buffers are recycled. A render makes several images of the same size one after another;
// a fresh multi-megabyte allocation comes from the kernel as untouched pages, and faulting those
// in costs more than many image operations themselves. Freed buffers of preview-like sizes are
// therefore kept, by exact size, up to a total cap, and handed out again. Buffers above the
// per-buffer cap (full-size decodes and renders) are not kept that way.
//
// One full-size buffer is kept apart, though: a whole decode's output (366 MiB for 24 MP) costs
// as much in page faults as the decode itself, and the next full-size image is often of the same
// photo size. It is kept with MADV_FREE, so its pages stay mapped and a reuse costs no faults,
// while the kernel may take them back at any time under memory pressure (a page taken back reads
// as zero, which an uninitialised image does not mind). It is only handed out for exactly its
// size; a full-size request of another size frees it first, so it never adds to a peak.
namespace {
constexpr std::size_t alignment = 64;
constexpr std::size_t minimumCachedBytes = std::size_t(256) << 10;  // 256 KiB
constexpr std::size_t maximumCachedBytes = std::size_t(128) << 20;  // one buffer up to 128 MiB
constexpr std::size_t totalCachedBytes = std::size_t(512) << 20;    // all kept buffers: 512 MiB
constexpr std::size_t maximumLargeBytes = std::size_t(1) << 30;     // the full-size one: 1 GiB

void freeBuffer(float* buffer) { ::operator delete[](buffer, std::align_val_t(alignment)); }

// Lets the kernel reclaim the whole pages inside `bytes` at `data` lazily.
void adviseFree(float* data, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);
}

struct BufferPool {
    std::mutex mutex;
    std::multimap<std::size_t, float*> free; // by float count
    std::size_t bytes = 0;
    float* large = nullptr; // the kept full-size buffer
    std::size_t largeFloats = 0;

    ~BufferPool() { clear(); }

    // A full-size buffer: the kept one when it is of this size; anything else kept is freed.
    float* takeLarge(std::size_t floats)
    {
        std::lock_guard lock(mutex);
        dropSmall();
        float* buffer = nullptr;
        if (large && largeFloats == floats)
            buffer = large;
        else if (large)
            freeBuffer(large);
        large = nullptr;
        largeFloats = 0;
        return buffer;
    }

    bool keepLarge(float* buffer, std::size_t floats)
    {
        if (floats * sizeof(float) > maximumLargeBytes)
            return false;
        adviseFree(buffer, floats * sizeof(float));
        std::lock_guard lock(mutex);
        if (large)
            freeBuffer(large);
        large = buffer;
        largeFloats = floats;
        return true;
    }

    void dropSmall()
    {
        for (auto& [floats, buffer] : free)
            freeBuffer(buffer);
        free.clear();
        bytes = 0;
    }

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
        if (size > maximumCachedBytes)
            return keepLarge(buffer, floats);
        if (size < minimumCachedBytes)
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
        dropSmall();
        if (large)
            freeBuffer(large);
        large = nullptr;
        largeFloats = 0;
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
    // A buffer too large for the preview cache means full-size work (an export, a full-resolution
    // decode): hand the kept preview buffers back first, so they never add to that work's peak.
    float* buffer = floats * sizeof(float) > maximumCachedBytes ? pool().takeLarge(floats) : pool().take(floats);
    if (!buffer)
        buffer = static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t(alignment)));
    return std::unique_ptr<float[], BufferDeleter>(buffer, BufferDeleter(floats));
}

void Image::releaseCachedBuffers() { pool().clear(); }

std::size_t Image::cachedBufferBytes()
{
    BufferPool& kept = pool();
    std::lock_guard lock(kept.mutex);
    return kept.bytes + kept.largeFloats * sizeof(float);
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
