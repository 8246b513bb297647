// Reading image files: the dispatch to each format's decoder (ImageFileJpeg.cpp, ImageFilePng.cpp
// …), the conversion sinks their rows go to, and the entry points.
#include "Platform/ImageFile.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/Files.hpp"
#include "Platform/ImageFileCodecs.hpp"
#include "Platform/ImageScale.hpp"
#include "Platform/ThreadPool.hpp"

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace kestrune::imagefile {

namespace detail {

// Every open refuses anything but a regular file at once: a named pipe would otherwise wait for
// a writer forever, and a device would be read without end.
FilePtr openFile(const std::filesystem::path& path)
{
    try {
        return FilePtr(files::openRegularStream(path));
    } catch (const std::exception&) {
        fail(Kind::unreadable, "The file could not be opened.");
    }
}

int openDescriptor(const std::filesystem::path& path)
{
    try {
        return files::openRegularFile(path);
    } catch (const std::exception&) {
        fail(Kind::unreadable, "The file could not be opened.");
    }
}

std::vector<std::uint8_t> readWhole(const std::filesystem::path& path)
{
    std::string bytes;
    try {
        bytes = files::readFile(path, maxInMemoryFileBytes);
    } catch (const std::exception&) {
        fail(Kind::unreadable, "The file could not be read.");
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace detail

using namespace detail;

namespace {

ImageProperties run(const std::filesystem::path& path, RowSink* sink)
{
    std::uint8_t prefix[32] = {};
    std::size_t got = 0;
    {
        FilePtr file = openFile(path);
        got = std::fread(prefix, 1, sizeof prefix, file.get());
    }
    switch (detectFormat({prefix, got})) {
    case ImageFormat::jpeg:
        return decodeJPEG(path, sink);
    case ImageFormat::png:
        return decodePNG(path, sink);
    case ImageFormat::tiff:
        return decodeTIFF(path, sink);
    case ImageFormat::heif:
        return decodeHEIF(path, sink);
    case ImageFormat::webp:
        return decodeWebP(path, sink);
    case ImageFormat::jpegXL:
        return decodeJXL(path, sink);
    case ImageFormat::gif:
        return decodeQt(path, ImageFormat::gif, sink);
    case ImageFormat::bmp:
        return decodeQt(path, ImageFormat::bmp, sink);
    case ImageFormat::unknown:
        break;
    }
    fail(Kind::unsupported, "The file is not an image in a supported format.");
}

// MARK: - Conversion sinks

// Large decode buffers are touched first by many threads at once; with ordinary 4 KiB pages that
// costs one fault per page and the faults contend on the page-table lock. Ask for huge pages on
// the buffer's aligned interior (memory not yet touched, so nothing is copied).
void adviseHugePages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t huge = 2u << 20;
    if (bytes < 4 * huge)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Where stored pixel (x, y) of a w × h picture lands once turned upright.
inline void orientedPosition(int orientation, int x, int y, int w, int h, int& dx, int& dy)
{
    switch (orientation) {
    case 2: dx = w - 1 - x; dy = y; return;
    case 3: dx = w - 1 - x; dy = h - 1 - y; return;
    case 4: dx = x; dy = h - 1 - y; return;
    case 5: dx = y; dy = x; return;
    case 6: dx = h - 1 - y; dy = x; return;
    case 7: dx = h - 1 - y; dy = w - 1 - x; return;
    case 8: dx = y; dy = w - 1 - x; return;
    default: dx = x; dy = y; return;
    }
}

// Stored row `y` of a w × h picture placed upright: its pixels land on one line of the output,
// from where pixel 0 lands on, a fixed step apart.
template <class T>
void storeOriented(const T* row, int y, int w, int h, int orientation, T* out, int outWidth)
{
    int dx0, dy0, dx1, dy1;
    orientedPosition(orientation, 0, y, w, h, dx0, dy0);
    orientedPosition(orientation, std::min(1, w - 1), y, w, h, dx1, dy1);
    const std::ptrdiff_t step = (static_cast<std::ptrdiff_t>(dy1 - dy0) * outWidth + (dx1 - dx0)) * 4;
    T* target = out + (static_cast<std::ptrdiff_t>(dy0) * outWidth + dx0) * 4;
    for (int x = 0; x < w; ++x, row += 4, target += step)
        std::memcpy(target, row, 4 * sizeof(T));
}

class ConvertingSink : public RowSink {
public:
    void start(const ImageProperties& properties, int width, int height, bool sixteenBit) override
    {
        conversion_ = ProfileConversion::make(properties.iccProfile);
        singleProcessor_ = ThreadPool::usableProcessors() == 1;
        width_ = width;
        height_ = height;
        sixteen_ = sixteenBit;
        begin(properties);
    }

protected:
    virtual void begin(const ImageProperties& properties) = 0;
    void toLinear(const void* row, float* out) const
    {
        if (sixteen_)
            conversion_->toLinear(static_cast<const std::uint16_t*>(row), out, static_cast<std::size_t>(width_));
        else
            conversion_->toLinear(static_cast<const std::uint8_t*>(row), out, static_cast<std::size_t>(width_));
    }
    template <class Body>
    void eachRow(int count, Body body) const
    {
        if (count <= 2 || singleProcessor_) {
            for (int i = 0; i < count; ++i)
                body(i);
            return;
        }
        parallelForRanges(static_cast<std::size_t>(count), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                body(static_cast<int>(i));
        }, 4);
    }

    std::shared_ptr<const ProfileConversion> conversion_;
    int width_ = 0, height_ = 0;
    bool sixteen_ = false;
    bool singleProcessor_ = false; // pool jobs would only share the decoder's processor
};

class LinearSink final : public ConvertingSink {
public:
    explicit LinearSink(bool orient) : orient_(orient) {}
    Image image;

    void rows(const void* data, std::size_t stride, int first, int count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        count = std::min(count, height_ - first);
        if (count <= 0)
            return;
        if (orientation_ == 1) {
            // Straight into the output, past the caches: it is read again only much later.
            eachRow(count, [&](int i) {
                const void* row = bytes + stride * static_cast<std::size_t>(i);
                if (sixteen_)
                    toLinear(row, image.row(first + i));
                else
                    conversion_->toLinearStreaming(static_cast<const std::uint8_t*>(row), image.row(first + i), static_cast<std::size_t>(width_));
            });
            return;
        }
        // Turned: convert the band, then place it column block by column block so that the
        // rows of the band land side by side in the output.
        const std::size_t rowFloats = static_cast<std::size_t>(width_) * 4;
        band_.resize(rowFloats * static_cast<std::size_t>(count));
        eachRow(count, [&](int i) { toLinear(bytes + stride * static_cast<std::size_t>(i), band_.data() + rowFloats * static_cast<std::size_t>(i)); });
        // Stored pixel (x, first + i) lands at base + x·stepX + i·stepY: the band's pixels of one
        // column sit side by side in the output, written past the caches.
        int dx0, dy0, dx1, dy1, dx2, dy2;
        orientedPosition(orientation_, 0, first, width_, height_, dx0, dy0);
        orientedPosition(orientation_, std::min(1, width_ - 1), first, width_, height_, dx1, dy1);
        orientedPosition(orientation_, 0, std::min(first + 1, height_ - 1), width_, height_, dx2, dy2);
        const std::ptrdiff_t outWidth = image.width();
        const std::ptrdiff_t stepX = ((dy1 - dy0) * outWidth + (dx1 - dx0)) * 4;
        const std::ptrdiff_t stepY = ((dy2 - dy0) * outWidth + (dx2 - dx0)) * 4;
        float* base = image.data() + (dy0 * outWidth + dx0) * 4;
        const float* band = band_.data();
        auto place = [&, count](std::size_t b, std::size_t e) {
            for (std::size_t x = b; x < e; ++x) {
                float* target = base + static_cast<std::ptrdiff_t>(x) * stepX;
                const float* source = band + x * 4;
                for (int i = 0; i < count; ++i, target += stepY, source += rowFloats)
                    _mm_stream_ps(target, _mm_loadu_ps(source));
            }
            _mm_sfence();
        };
        if (singleProcessor_)
            place(0, static_cast<std::size_t>(width_));
        else
            parallelForRanges(static_cast<std::size_t>(width_), place, 256);
    }

private:
    void begin(const ImageProperties& properties) override
    {
        orientation_ = orient_ ? properties.orientation : 1;
        const bool swap = orientation_ >= 5;
        image = Image(swap ? height_ : width_, swap ? width_ : height_);
        adviseHugePages(image.data(), image.pixelCount() * 4 * sizeof(float));
    }
    bool orient_;
    int orientation_ = 1;
    std::vector<float> band_;
};

class SRGB8Sink final : public ConvertingSink {
public:
    explicit SRGB8Sink(bool orient) : orient_(orient) {}
    Bitmap8 bitmap;

    void rows(const void* data, std::size_t stride, int first, int count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        eachRow(count, [&](int i) {
            const int y = first + i;
            if (y >= height_)
                return;
            const void* in = bytes + stride * static_cast<std::size_t>(i);
            thread_local std::vector<std::uint8_t> buffer;
            std::uint8_t* target = orientation_ == 1 && !sixteen_ ? bitmap.row(y) : nullptr;
            if (!target) {
                buffer.resize(static_cast<std::size_t>(width_) * 4);
                target = buffer.data();
            }
            if (sixteen_) {
                thread_local std::vector<float> linear;
                linear.resize(static_cast<std::size_t>(width_) * 4);
                toLinear(in, linear.data());
                linearToOutput8(linear.data(), target, static_cast<std::size_t>(width_), ColorSpace::sRGB);
            } else {
                conversion_->toSRGB8(static_cast<const std::uint8_t*>(in), target, static_cast<std::size_t>(width_));
            }
            if (orientation_ != 1)
                storeOriented(target, y, width_, height_, orientation_, bitmap.pixels.data(), bitmap.width);
            else if (target != bitmap.row(y))
                std::memcpy(bitmap.row(y), target, static_cast<std::size_t>(width_) * 4);
        });
    }

private:
    void begin(const ImageProperties& properties) override
    {
        orientation_ = orient_ ? properties.orientation : 1;
        const bool swap = orientation_ >= 5;
        bitmap = Bitmap8::uninitialized(swap ? height_ : width_, swap ? width_ : height_, ColorSpace::sRGB);
        adviseHugePages(bitmap.pixels.data(), bitmap.pixels.size());
    }
    bool orient_;
    int orientation_ = 1;
};

// The Lanczos-3 reduction of a picture whose content spans less than its pixel count: a
// DCT-scaled JPEG whose size is no whole number of blocks comes out ceil(size × scale) pixels
// wide, its last pixel made from a partial block, so its content spans only size × scale pixels.
// OrderedDownscaler maps whole pixel counts, which would stretch the picture by the missing
// fraction (two thirds of an output pixel at the far edge); this maps [0, extent) onto the target.
// Used only for such decodes, which are small: the horizontally filtered rows are kept until no
// target row needs them.
class ExtentDownscaler {
public:
    ExtentDownscaler(int sourceWidth, int sourceHeight, double extentWidth, double extentHeight, int targetWidth, int targetHeight)
        : tw_(targetWidth), th_(targetHeight), horizontal_(taps(sourceWidth, extentWidth, targetWidth)),
          vertical_(taps(sourceHeight, extentHeight, targetHeight)), rows_(static_cast<std::size_t>(sourceHeight))
    {
    }

    /// Source row `y`, `sourceWidth` RGBA floats; different rows may be given from different
    /// threads at once.
    void setRow(int y, const float* rgba)
    {
        if (y < 0 || static_cast<std::size_t>(y) >= rows_.size() || y < vertical_.first[static_cast<std::size_t>(std::min(next_, th_ - 1))])
            return; // no target row needs it
        std::vector<float>& out = rows_[static_cast<std::size_t>(y)];
        out.resize(static_cast<std::size_t>(tw_) * 4);
        // One RGBA pixel a vector; multiplies and adds kept apart, so every processor gives the
        // same sums.
        for (int i = 0; i < tw_; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const float* w = &horizontal_.weights[k * horizontal_.width];
            const float* in = rgba + static_cast<std::size_t>(horizontal_.first[k]) * 4;
            __m128 sum = _mm_setzero_ps();
            for (int t = 0; t < horizontal_.count[k]; ++t, in += 4)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[t]), _mm_loadu_ps(in)));
            _mm_storeu_ps(&out[k * 4], sum);
        }
    }

    /// Every source row above `rowsGiven` was given: makes the target rows they complete.
    void flush(int rowsGiven, const imagescale::OrderedDownscaler::Output& output)
    {
        // The target rows whose source rows are all in, made side by side.
        int ready = next_;
        while (ready < th_ && vertical_.first[static_cast<std::size_t>(ready)] + vertical_.count[static_cast<std::size_t>(ready)] <= rowsGiven)
            ++ready;
        if (ready == next_)
            return;
        for (int r = next_; r < ready; ++r)
            for (int t = 0; t < vertical_.count[static_cast<std::size_t>(r)]; ++t)
                if (rows_[static_cast<std::size_t>(vertical_.first[static_cast<std::size_t>(r)] + t)].empty())
                    fail(Kind::corrupt, "The image file is damaged.");
        const std::size_t floats = static_cast<std::size_t>(tw_) * 4;
        auto make = [&](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> row;
            row.resize(floats);
            for (std::size_t r = begin; r < end; ++r) {
                const int first = vertical_.first[r], count = vertical_.count[r];
                const float* w = &vertical_.weights[r * vertical_.width];
                for (std::size_t i = 0; i < floats; i += 4) {
                    __m128 sum = _mm_setzero_ps();
                    for (int t = 0; t < count; ++t)
                        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[t]), _mm_loadu_ps(&rows_[static_cast<std::size_t>(first + t)][i])));
                    _mm_storeu_ps(&row[i], sum);
                    const float a = row[i + 3];
                    row[i + 3] = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f; // NaN → 0
                }
                output(static_cast<int>(r), row.data());
            }
        };
        const auto n = static_cast<std::size_t>(ready - next_);
        if (n * floats < (std::size_t(1) << 16) || ThreadPool::usableProcessors() == 1)
            make(static_cast<std::size_t>(next_), static_cast<std::size_t>(ready));
        else
            parallelForRanges(n, [&](std::size_t b, std::size_t e) { make(b + static_cast<std::size_t>(next_), e + static_cast<std::size_t>(next_)); }, 2);
        // Rows above the next target row's window are done with.
        const int keep = ready < th_ ? vertical_.first[static_cast<std::size_t>(ready)] : static_cast<int>(rows_.size());
        for (int y = vertical_.first[static_cast<std::size_t>(next_)]; y < keep; ++y)
            std::vector<float>().swap(rows_[static_cast<std::size_t>(y)]);
        next_ = ready;
    }

    bool isComplete() const { return next_ >= th_; }

private:
    struct Taps {
        std::size_t width = 0; // weights per target sample
        std::vector<int> first, count;
        std::vector<float> weights;
    };

    static double lanczos3(double x)
    {
        x = std::fabs(x);
        if (x < 1e-9)
            return 1.0;
        if (x >= 3.0)
            return 0.0;
        const double px = M_PI * x;
        return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    }

    // Target sample i's window over `source` samples whose content spans `extent`.
    static Taps taps(int source, double extent, int target)
    {
        Taps k;
        const double scale = target / extent;
        const double filterScale = std::min(1.0, scale); // widened when reducing
        const double support = 3.0 / filterScale;
        k.width = static_cast<std::size_t>(std::ceil(2 * support)) + 1;
        k.first.resize(static_cast<std::size_t>(target));
        k.count.resize(static_cast<std::size_t>(target));
        k.weights.assign(k.width * static_cast<std::size_t>(target), 0.0f);
        std::vector<double> w(k.width);
        for (int i = 0; i < target; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const double centre = (i + 0.5) / scale - 0.5;
            const int lo = std::clamp(static_cast<int>(std::floor(centre - support)) + 1, 0, source - 1);
            const int hi = std::clamp(static_cast<int>(std::ceil(centre + support)) - 1, lo, source - 1);
            const int n = std::min(hi - lo + 1, static_cast<int>(k.width));
            double sum = 0;
            for (int t = 0; t < n; ++t)
                sum += w[static_cast<std::size_t>(t)] = lanczos3((lo + t - centre) * filterScale);
            k.first[at] = lo;
            k.count[at] = n;
            for (int t = 0; t < n; ++t)
                k.weights[at * k.width + static_cast<std::size_t>(t)] = static_cast<float>(sum != 0 ? w[static_cast<std::size_t>(t)] / sum : t == 0);
        }
        return k;
    }

    int tw_, th_;
    Taps horizontal_, vertical_;
    std::vector<std::vector<float>> rows_; // horizontally filtered source rows still needed
    int next_ = 0;                         // the next target row to make
};

// Reduces while decoding: each band is converted to linear floats and filtered horizontally at
// once, and each target row is made as soon as its source rows are in, so only a ring of narrow
// rows is kept. The target rows go straight into the result, turned upright, either as linear
// floats or as 8-bit sRGB.
class ReducingSink final : public ConvertingSink {
public:
    ReducingSink(int maxPixel, bool orient, bool toSRGB8) : maxPixel_(maxPixel), orient_(orient), toSRGB8_(toSRGB8) {}
    int minimumLongEdge() const override { return maxPixel_; }
    bool convertsInline() const override { return true; }

    void rows(const void* data, std::size_t stride, int first, int count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        count = std::min(count, height_ - first);
        if (extentScaler_) {
            auto reduce = [&](int i) {
                thread_local std::vector<float> buffer;
                buffer.resize(static_cast<std::size_t>(width_) * 4);
                toLinear(bytes + stride * static_cast<std::size_t>(i), buffer.data());
                extentScaler_->setRow(first + i, buffer.data());
            };
            // As below: a small band at once, a large one over the pool.
            if (static_cast<std::size_t>(std::max(0, count)) * static_cast<std::size_t>(width_) < (std::size_t(1) << 18))
                for (int i = 0; i < count; ++i)
                    reduce(i);
            else
                eachRow(count, reduce);
            extentScaler_->flush(first + std::max(0, count), output_);
            return;
        }
        for (int done = 0; done < count;) {
            const int n = std::min(scaler_->band(), count - done);
            const int top = first + done;
            auto reduce = [&](int i) {
                thread_local std::vector<float> buffer;
                buffer.resize(static_cast<std::size_t>(width_) * 4);
                toLinear(bytes + stride * static_cast<std::size_t>(done + i), buffer.data());
                scaler_->setRow(top + i, buffer.data());
            };
            // A band of a picture the decoder already made small is converted at once; a large
            // one (a format that cannot reduce while decoding) is spread over the pool.
            if (static_cast<std::size_t>(n) * static_cast<std::size_t>(width_) < (std::size_t(1) << 18) || singleProcessor_) {
                // Two rows at a time share the filter's weight loads.
                const std::size_t floats = static_cast<std::size_t>(width_) * 4;
                pair_.resize(2 * floats);
                int i = 0;
                for (; i + 2 <= n; i += 2) {
                    toLinear(bytes + stride * static_cast<std::size_t>(done + i), pair_.data());
                    toLinear(bytes + stride * static_cast<std::size_t>(done + i + 1), pair_.data() + floats);
                    scaler_->setRows(top + i, pair_.data(), pair_.data() + floats);
                }
                for (; i < n; ++i)
                    reduce(i);
            } else {
                parallelForRanges(static_cast<std::size_t>(n), [&](std::size_t b, std::size_t e) {
                    for (std::size_t i = b; i < e; ++i)
                        reduce(static_cast<int>(i));
                }, 4);
            }
            scaler_->flush(top + n, output_);
            done += n;
        }
    }

    Image finishImage()
    {
        checkComplete();
        return std::move(image_);
    }
    Bitmap8 finishBitmap()
    {
        checkComplete();
        return std::move(bitmap_);
    }

private:
    void checkComplete() const
    {
        if (extentScaler_) {
            if (!extentScaler_->isComplete())
                fail(Kind::corrupt, "The image file is damaged.");
            return;
        }
        if (!scaler_)
            fail(Kind::corrupt, "The image has no pixels.");
        if (!scaler_->isComplete())
            fail(Kind::corrupt, "The image file is damaged.");
    }

    void begin(const ImageProperties& properties) override
    {
        orientation_ = orient_ ? properties.orientation : 1;
        // The target follows the stored size (a DCT-scaled decode may be a pixel short of it).
        int tw = 0, th = 0;
        const bool stored = properties.pixelWidth >= width_ && properties.pixelHeight >= height_;
        imagescale::fitSize(stored ? properties.pixelWidth : width_, stored ? properties.pixelHeight : height_, maxPixel_, tw, th);
        tw = std::clamp(tw, 1, width_);
        th = std::clamp(th, 1, height_);
        // Bands of 16 rows keep the ring of reduced rows in the cache of a core; very wide ones
        // come in larger bands, worth spreading over the pool.
        const double ew = extentWidth_ > 0 ? extentWidth_ : width_, eh = extentHeight_ > 0 ? extentHeight_ : height_;
        if (ew != width_ || eh != height_)
            extentScaler_ = std::make_unique<ExtentDownscaler>(width_, height_, ew, eh, tw, th);
        else
            scaler_ = std::make_unique<imagescale::OrderedDownscaler>(width_, height_, tw, th, width_ >= 4096 ? 64 : 16);
        const bool swap = orientation_ >= 5;
        const int ow = swap ? th : tw, oh = swap ? tw : th;
        if (toSRGB8_)
            bitmap_ = Bitmap8::uninitialized(ow, oh, ColorSpace::sRGB);
        else
            image_ = Image(ow, oh);
        output_ = [this, tw, th](int row, const float* rgba) {
            const auto floats = static_cast<std::size_t>(tw) * 4;
            if (!toSRGB8_) {
                if (orientation_ == 1)
                    std::memcpy(image_.row(row), rgba, floats * sizeof(float));
                else
                    storeOriented(rgba, row, tw, th, orientation_, image_.data(), image_.width());
                return;
            }
            if (orientation_ == 1) {
                linearToOutput8(rgba, bitmap_.row(row), static_cast<std::size_t>(tw), ColorSpace::sRGB);
                return;
            }
            thread_local std::vector<std::uint8_t> encoded;
            encoded.resize(floats);
            linearToOutput8(rgba, encoded.data(), static_cast<std::size_t>(tw), ColorSpace::sRGB);
            storeOriented(encoded.data(), row, tw, th, orientation_, bitmap_.pixels.data(), bitmap_.width);
        };
    }
    int maxPixel_;
    bool orient_;
    bool toSRGB8_;
    int orientation_ = 1;
    std::unique_ptr<imagescale::OrderedDownscaler> scaler_;
    std::unique_ptr<ExtentDownscaler> extentScaler_; // a decode whose content spans less than its pixels
    imagescale::OrderedDownscaler::Output output_;
    std::vector<float> pair_; // two converted rows for the filter
    Image image_;
    Bitmap8 bitmap_;
};

bool needsReduction(const ImageProperties& p, const DecodeOptions& options)
{
    return options.maxPixel && *options.maxPixel > 0 && std::max(p.pixelWidth, p.pixelHeight) > *options.maxPixel;
}

template <class Body>
auto guarded(Body body) -> decltype(body())
{
    try {
        return body();
    } catch (const ImageFileError&) {
        throw;
    } catch (const std::bad_alloc&) {
        fail(Kind::tooLarge, "There is not enough memory to decode the image.");
    } catch (const std::exception& e) {
        fail(Kind::corrupt, std::string("The image could not be decoded: ") + e.what());
    }
}

Image reducedDecode(const std::filesystem::path& path, const DecodeOptions& options)
{
    ReducingSink sink(*options.maxPixel, options.applyOrientation, false);
    run(path, &sink);
    return sink.finishImage();
}

Bitmap8 reducedDecode8(const std::filesystem::path& path, const DecodeOptions& options)
{
    ReducingSink sink(*options.maxPixel, options.applyOrientation, true);
    run(path, &sink);
    return sink.finishBitmap();
}

} // namespace

ImageFormat detectFormat(std::span<const std::uint8_t> b)
{
    auto is = [&](std::size_t offset, const char* text) {
        const std::size_t n = std::strlen(text);
        return b.size() >= offset + n && std::memcmp(b.data() + offset, text, n) == 0;
    };
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ImageFormat::jpeg;
    if (is(0, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::png;
    if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                          (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return ImageFormat::tiff;
    if (is(0, "RIFF") && is(8, "WEBP"))
        return ImageFormat::webp;
    if ((b.size() >= 2 && b[0] == 0xFF && b[1] == 0x0A) || is(4, "JXL "))
        return ImageFormat::jpegXL;
    if (is(0, "GIF87a") || is(0, "GIF89a"))
        return ImageFormat::gif;
    if (is(0, "BM"))
        return ImageFormat::bmp;
    if (is(4, "ftyp")) {
        static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (is(8, brand))
                return ImageFormat::heif;
    }
    return ImageFormat::unknown;
}

int exifOrientation(std::span<const std::uint8_t> exif)
{
    std::size_t base = 0;
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        base = 6;
    const std::uint8_t* d = exif.data() + base;
    const std::size_t n = exif.size() - base;
    if (n < 8)
        return 1;
    const bool little = d[0] == 'I' && d[1] == 'I';
    if (!little && !(d[0] == 'M' && d[1] == 'M'))
        return 1;
    auto u16 = [&](std::size_t o) -> std::uint32_t { return little ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
    auto u32 = [&](std::size_t o) -> std::uint32_t {
        return little ? d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24)
                      : (static_cast<std::uint32_t>(d[o]) << 24) | (d[o + 1] << 16) | (d[o + 2] << 8) | d[o + 3];
    };
    if (u16(2) != 42)
        return 1;
    const std::size_t ifd = u32(4);
    if (ifd < 8 || ifd + 2 > n)
        return 1;
    const std::size_t count = u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (e + 12 > n)
            return 1;
        if (u16(e) == 0x0112) {
            // Writers differ in the integer type they store it as: any of them holds the value
            // (the first one when there are several), inline or, when it does not fit, at the
            // offset the entry gives.
            const std::uint32_t type = u16(e + 2);
            const std::uint32_t count = u32(e + 4);
            std::size_t size = 0;
            switch (type) {
            case 1: case 6: size = 1; break;   // BYTE, SBYTE
            case 3: case 8: size = 2; break;   // SHORT, SSHORT
            case 4: case 9: size = 4; break;   // LONG, SLONG
            case 16: case 17: size = 8; break; // LONG8, SLONG8
            default: return 1;
            }
            if (count == 0)
                return 1;
            std::size_t at = e + 8;
            if (count > 4 / size) {
                at = u32(e + 8);
                if (at < 8 || at > n || n - at < size)
                    return 1;
            }
            std::int64_t value = 0;
            switch (size) {
            case 1: value = type == 6 ? static_cast<std::int8_t>(d[at]) : d[at]; break;
            case 2: value = type == 8 ? static_cast<std::int16_t>(u16(at)) : u16(at); break;
            case 4: value = type == 9 ? static_cast<std::int32_t>(u32(at)) : u32(at); break;
            default: {
                const std::uint64_t low = u32(at + (little ? 0 : 4)), high = u32(at + (little ? 4 : 0));
                value = static_cast<std::int64_t>((high << 32) | low);
                break;
            }
            }
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

std::optional<ImageProperties> readProperties(const std::filesystem::path& path) noexcept
{
    try {
        ImageProperties p = run(path, nullptr);
        if (p.pixelWidth < 0 || p.pixelHeight < 0)
            return std::nullopt;
        return p;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// A whole decode given a long-edge limit is reduced to it: a file whose decoded size differs
// from the size its header gave never comes out larger than asked.
Image fitted(Image image, const DecodeOptions& options)
{
    if (!options.maxPixel || *options.maxPixel <= 0 || std::max(image.width(), image.height()) <= *options.maxPixel)
        return image;
    int tw = 0, th = 0;
    imagescale::fitSize(image.width(), image.height(), *options.maxPixel, tw, th);
    return imagescale::downscale(image, tw, th);
}

Bitmap8 fitted(Bitmap8 bitmap, const DecodeOptions& options)
{
    if (!options.maxPixel || *options.maxPixel <= 0 || std::max(bitmap.width, bitmap.height) <= *options.maxPixel)
        return bitmap;
    return bitmap8(fitted(imageFromBitmap(bitmap), options), ColorSpace::sRGB);
}

} // namespace

Image decodeLinear(const std::filesystem::path& path, const DecodeOptions& options)
{
    return guarded([&] {
        if (options.maxPixel && *options.maxPixel > 0) {
            const auto properties = readProperties(path);
            if (properties && needsReduction(*properties, options))
                return reducedDecode(path, options);
        }
        LinearSink sink(options.applyOrientation);
        run(path, &sink);
        if (sink.image.isEmpty())
            fail(Kind::corrupt, "The image has no pixels.");
        return fitted(std::move(sink.image), options);
    });
}

Bitmap8 decodeSRGB8(const std::filesystem::path& path, const DecodeOptions& options)
{
    return guarded([&] {
        if (options.maxPixel && *options.maxPixel > 0) {
            const auto properties = readProperties(path);
            if (properties && needsReduction(*properties, options))
                return reducedDecode8(path, options);
        }
        SRGB8Sink sink(options.applyOrientation);
        run(path, &sink);
        if (sink.bitmap.isEmpty())
            fail(Kind::corrupt, "The image has no pixels.");
        return fitted(std::move(sink.bitmap), options);
    });
}

Bitmap8 thumbnail(const std::filesystem::path& path, int maxPixel)
{
    DecodeOptions options;
    options.applyOrientation = true;
    options.maxPixel = std::max(1, maxPixel);
    return decodeSRGB8(path, options);
}

namespace {

template <class T>
Image imageFrom(const BitmapOf<T>& bitmap)
{
    Image image(bitmap.width, bitmap.height);
    const auto conversion = ProfileConversion::forSpace(bitmap.space);
    parallelForRanges(static_cast<std::size_t>(bitmap.height), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            conversion->toLinear(bitmap.row(static_cast<int>(y)), image.row(static_cast<int>(y)), static_cast<std::size_t>(bitmap.width));
    }, 16);
    return image;
}

} // namespace

Image imageFromBitmap(const Bitmap8& bitmap) { return imageFrom(bitmap); }
Image imageFromBitmap(const Bitmap16& bitmap) { return imageFrom(bitmap); }

Bitmap8 bitmap8(const Image& image, ColorSpace space)
{
    Bitmap8 out = Bitmap8::uninitialized(image.width(), image.height(), space);
    adviseHugePages(out.pixels.data(), out.pixels.size());
    parallelForRanges(static_cast<std::size_t>(image.height()), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            linearToOutput8(image.row(static_cast<int>(y)), out.row(static_cast<int>(y)), static_cast<std::size_t>(image.width()), space);
    }, 16);
    return out;
}

Bitmap16 bitmap16(const Image& image, ColorSpace space)
{
    Bitmap16 out = Bitmap16::uninitialized(image.width(), image.height(), space);
    adviseHugePages(out.pixels.data(), out.pixels.size() * sizeof(std::uint16_t));
    parallelForRanges(static_cast<std::size_t>(image.height()), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            linearToOutput16(image.row(static_cast<int>(y)), out.row(static_cast<int>(y)), static_cast<std::size_t>(image.width()), space);
    }, 16);
    return out;
}

} // namespace kestrune::imagefile
