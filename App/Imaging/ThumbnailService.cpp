#include "Imaging/ThumbnailService.hpp"

#include "Imaging/GeometryStage.hpp"
#include "Imaging/RawDecoder.hpp"
#include "Imaging/RenderEngine.hpp"
#include "LUT/LookBaker.hpp"
#include "Library/LibraryPaths.hpp"
#include "Library/MetadataReader.hpp"
#include "Library/PhotoTypes.hpp"
#include "Platform/Background.hpp"
#include "Platform/Files.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ImageScale.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/StoredPath.hpp"
#include "Platform/ThreadPool.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrune {

namespace {

using Listener = std::function<void(const ThumbnailImage&)>;

std::size_t pixelBytes(const Bitmap8& image)
{
    return image.pixels.size() * sizeof(std::uint8_t);
}

// A RAW original through the RAW decoder at the smallest scale that still covers `maxPixel`, with
// the shot's own white balance; nothing when the decoder cannot read it.
std::optional<Bitmap8> rawThumbnail(const std::filesystem::path& url, int maxPixel)
{
    std::unique_ptr<RawDecoder> decoder = RawDecoder::open(url);
    if (!decoder)
        return std::nullopt;
    const int longEdge = std::max(decoder->nativeWidth(), decoder->nativeHeight());
    if (longEdge <= 0)
        return std::nullopt;
    decoder->settings.scaleFactor = maxPixel < longEdge ? static_cast<float>(double(maxPixel) / longEdge) : 1.0f;
    std::optional<Image> output = decoder->outputImage();
    if (!output || output->isEmpty())
        return std::nullopt;
    Image picture = std::move(*output);
    if (std::max(picture.width(), picture.height()) > maxPixel) {
        int width = 0;
        int height = 0;
        imagescale::fitSize(picture.width(), picture.height(), maxPixel, width, height);
        picture = imageops::lanczosResized(picture, width, height);
        if (picture.isEmpty())
            return std::nullopt;
    }
    return imagefile::bitmap8(picture, ColorSpace::sRGB);
}

// Whether the thumbnail folder, a folder of the library directly below its root, still lies
// inside that root once links are resolved: a `Thumbnails` link to a place outside is neither
// read, written nor cleaned through.
bool isInsideLibrary(const std::filesystem::path& folder)
{
    return folder.has_filename() && storedpath::resolve(folder.parent_path(), folder.filename().string());
}

// A thumbnail file that decodes, else nothing (missing, damaged or truncated files alike). Only a
// regular file is read, never a link or a named pipe.
ThumbnailImage readCached(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
        return nullptr;
    try {
        Bitmap8 bitmap = imagefile::decodeSRGB8(file);
        if (bitmap.isEmpty())
            return nullptr;
        return std::make_shared<const Bitmap8>(std::move(bitmap));
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// ---- The service's state -------------------------------------------------------------------

struct ThumbnailService::State : std::enable_shared_from_this<State> {
    struct Entry {
        std::string key;
        ThumbnailImage image;
        std::size_t bytes = 0;
    };

    // One piece of work: every request for its key shares its future and its listeners.
    struct Flight {
        std::string key;
        PhotoRef ref;
        QPromise<ThumbnailImage> promise;
        QFuture<ThumbnailImage> future;
        // Each listener with the token of its requester (0: none that can withdraw).
        std::vector<std::pair<std::uint64_t, Listener>> listeners;
        // Someone holds the future: the work is never withdrawn.
        bool held = false;
    };

    std::function<std::filesystem::path()> folder;
    std::function<ThumbnailImage(const PhotoRef&)> make;
    unsigned maxConcurrent = 2;
    std::size_t entryLimit = memoryEntryLimit;
    std::size_t byteLimit = 0;

    mutable std::mutex mutex;
    // The memory cache, most recently used first.
    std::list<Entry> recent;
    std::unordered_map<std::string, std::list<Entry>::iterator> memory;
    std::size_t memoryBytes = 0;
    std::unordered_map<std::string, std::shared_ptr<Flight>> inFlight;
    unsigned running = 0;
    std::deque<std::shared_ptr<Flight>> waiters;
    std::uint64_t nextToken = 1;

    // Under the lock: the cached picture, moved to the front.
    ThumbnailImage lookUp(const std::string& key)
    {
        auto found = memory.find(key);
        if (found == memory.end())
            return nullptr;
        recent.splice(recent.begin(), recent, found->second);
        return found->second->image;
    }

    // Under the lock: keeps the picture and evicts the least recently used beyond the limits.
    void store(const std::string& key, const ThumbnailImage& image)
    {
        if (auto found = memory.find(key); found != memory.end()) {
            memoryBytes -= found->second->bytes;
            recent.erase(found->second);
            memory.erase(found);
        }
        const std::size_t bytes = pixelBytes(*image);
        recent.push_front(Entry{key, image, bytes});
        memory.emplace(key, recent.begin());
        memoryBytes += bytes;
        while (recent.size() > 1 && (recent.size() > entryLimit || memoryBytes > byteLimit)) {
            memoryBytes -= recent.back().bytes;
            memory.erase(recent.back().key);
            recent.pop_back();
        }
        if (recent.size() > entryLimit) { // a limit of 0 keeps nothing
            memoryBytes = 0;
            memory.clear();
            recent.clear();
        }
    }

    // A request: with a listener and its requester's token (which may withdraw it later), or
    // without either for a caller that holds the future.
    QFuture<ThumbnailImage> request(const PhotoRef& ref, Listener listener, std::uint64_t token = 0)
    {
        std::string key = ref.key();
        std::shared_ptr<Flight> start;
        QFuture<ThumbnailImage> future;
        ThumbnailImage hit;
        {
            std::lock_guard lock(mutex);
            hit = lookUp(key);
            if (!hit) {
                if (auto found = inFlight.find(key); found != inFlight.end()) {
                    if (listener)
                        found->second->listeners.emplace_back(token, std::move(listener));
                    else
                        found->second->held = true;
                    return found->second->future;
                }
                auto flight = std::make_shared<Flight>();
                flight->key = key;
                flight->ref = ref;
                flight->promise.start();
                flight->future = flight->promise.future();
                if (listener)
                    flight->listeners.emplace_back(token, std::move(listener));
                else
                    flight->held = true;
                inFlight.emplace(std::move(key), flight);
                future = flight->future;
                // Taking a slot: a free one at once, else wait at the end of the line.
                if (running < maxConcurrent) {
                    ++running;
                    start = std::move(flight);
                } else {
                    waiters.push_back(std::move(flight));
                }
            }
        }
        if (hit) {
            if (listener)
                listener(hit);
            return QtFuture::makeReadyFuture(hit);
        }
        if (start)
            launch(std::move(start));
        return future;
    }

    std::uint64_t newToken()
    {
        std::lock_guard lock(mutex);
        return nextToken++;
    }

    // The requester of `token` has gone: its listener leaves the work for `key`, and work that
    // still waits for a slot leaves the queue once no requester is left and no future is held.
    // Work already running finishes (its picture is kept in memory).
    void withdraw(const std::string& key, std::uint64_t token)
    {
        std::shared_ptr<Flight> dropped;
        {
            std::lock_guard lock(mutex);
            const auto found = inFlight.find(key);
            if (found == inFlight.end())
                return;
            Flight& flight = *found->second;
            const auto listener = std::find_if(flight.listeners.begin(), flight.listeners.end(),
                                               [token](const auto& item) { return item.first == token; });
            if (listener == flight.listeners.end())
                return;
            flight.listeners.erase(listener);
            if (!flight.listeners.empty() || flight.held)
                return;
            const auto waiting = std::find(waiters.begin(), waiters.end(), found->second);
            if (waiting == waiters.end())
                return;
            dropped = found->second;
            waiters.erase(waiting);
            inFlight.erase(found);
        }
        dropped->promise.addResult(ThumbnailImage());
        dropped->promise.finish();
    }

    void launch(std::shared_ptr<Flight> flight)
    {
        ThreadPool::shared().submit([self = shared_from_this(), flight = std::move(flight)]() mutable {
            self->run(std::move(flight));
        });
    }

    void run(std::shared_ptr<Flight> flight)
    {
        ThumbnailImage image;
        try {
            image = make(flight->ref);
        } catch (...) {
            image = nullptr;
        }
        if (image && image->isEmpty())
            image = nullptr;
        std::vector<std::pair<std::uint64_t, Listener>> listeners;
        std::shared_ptr<Flight> next;
        {
            std::lock_guard lock(mutex);
            inFlight.erase(flight->key);
            // A request that found no picture is not remembered: the next one tries again.
            if (image)
                store(flight->key, image);
            listeners.swap(flight->listeners);
            // Giving the slot back: straight to the oldest waiter when there is one.
            if (!waiters.empty()) {
                next = std::move(waiters.front());
                waiters.pop_front();
            } else {
                --running;
            }
        }
        // The next piece of work starts before the listeners run: a listener may prepare a
        // picture of its own from this one.
        if (next)
            launch(std::move(next));
        flight->promise.addResult(image);
        flight->promise.finish();
        for (auto& [token, listener] : listeners) {
            try {
                listener(image);
            } catch (...) {
            }
        }
    }
};

// ---- The service ---------------------------------------------------------------------------

ThumbnailService& ThumbnailService::shared()
{
    static ThumbnailService service;
    return service;
}

ThumbnailService::ThumbnailService() : ThumbnailService(Options{}) {}

ThumbnailService::ThumbnailService(Options options) : state_(std::make_shared<State>())
{
    State& s = *state_;
    s.maxConcurrent = options.maxConcurrent > 0 ? options.maxConcurrent
                                                : slotCount(activeProcessorCount(), ThreadPool::shared().threadCount());
    s.entryLimit = options.memoryEntries;
    s.byteLimit = options.memoryBytes > 0 ? options.memoryBytes : defaultMemoryByteLimit();
    s.folder = options.folder ? std::move(options.folder) : [] { return LibraryPaths::thumbnails(); };
    if (options.make) {
        s.make = std::move(options.make);
    } else {
        s.make = [folder = s.folder](const PhotoRef& ref) { return make(ref, folder()); };
    }
}

ThumbnailService::~ThumbnailService() = default;

QFuture<ThumbnailImage> ThumbnailService::thumbnail(const PhotoRef& ref)
{
    return state_->request(ref, {});
}

// A request delivered to `done` on the main thread while `requester` lives: the thumbnail goes
// through `prepare` first, on the thread that has it (the worker that made it, or the caller's on
// a memory hit).
template <class Prepared, class Prepare>
void ThumbnailService::deliverTo(const PhotoRef& ref, QObject* requester, Prepare prepare,
                                 std::function<void(const Prepared&)> done)
{
    // The guard is read only on the main thread, where the requester lives and dies.
    QPointer<QObject> guard(requester);
    const std::uint64_t token = state_->newToken();
    // A requester that goes away withdraws its request; once the answer is on its way the
    // connection is no longer needed.
    auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = QObject::connect(requester, &QObject::destroyed,
                             [weak = std::weak_ptr<State>(state_), key = ref.key(), token] {
                                 if (const std::shared_ptr<State> state = weak.lock())
                                     state->withdraw(key, token);
                             });
    state_->request(
        ref,
        [guard, gone, prepare = std::move(prepare), done = std::move(done)](const ThumbnailImage& image) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            Prepared prepared = prepare(image);
            QMetaObject::invokeMethod(
                app,
                [guard, gone, done, prepared = std::move(prepared)] {
                    QObject::disconnect(*gone);
                    if (guard)
                        done(prepared);
                },
                Qt::QueuedConnection);
        },
        token);
}

void ThumbnailService::thumbnail(const PhotoRef& ref, QObject* requester,
                                 std::function<void(const ThumbnailImage&)> done)
{
    if (!requester || !done)
        return;
    deliverTo<ThumbnailImage>(
        ref, requester, [](const ThumbnailImage& image) { return image; }, std::move(done));
}

void ThumbnailService::thumbnail(const PhotoRef& ref, QObject* requester,
                                 std::function<QImage(const ThumbnailImage&)> prepare,
                                 std::function<void(const QImage&)> done)
{
    if (!requester || !done || !prepare)
        return;
    deliverTo<QImage>(
        ref, requester,
        [prepare = std::move(prepare)](const ThumbnailImage& image) {
            // A preparation that fails delivers no picture, like an original that cannot be read.
            try {
                return prepare(image);
            } catch (...) {
                return QImage();
            }
        },
        std::move(done));
}

ThumbnailImage ThumbnailService::cached(const PhotoRef& ref)
{
    const std::string key = ref.key();
    std::lock_guard lock(state_->mutex);
    return state_->lookUp(key);
}

QFuture<void> ThumbnailService::removeStale(StaleVersions versions)
{
    return runInBackground([folder = state_->folder, versions = std::move(versions)] {
        removeStale(folder(), versions);
    });
}

unsigned ThumbnailService::maxConcurrent() const
{
    return state_->maxConcurrent;
}

ThumbnailService::Counts ThumbnailService::counts() const
{
    std::lock_guard lock(state_->mutex);
    Counts c;
    c.memoryEntries = state_->recent.size();
    c.memoryBytes = state_->memoryBytes;
    c.inFlight = state_->inFlight.size();
    c.running = state_->running;
    c.waiting = state_->waiters.size();
    return c;
}

// ---- Free functions ------------------------------------------------------------------------

unsigned ThumbnailService::slotCount(unsigned activeProcessors)
{
    return activeProcessors < 4 ? 2u : activeProcessors / 2;
}

unsigned ThumbnailService::slotCount(unsigned activeProcessors, unsigned poolWorkers)
{
    return std::min(slotCount(activeProcessors), std::max(1u, poolWorkers > 0 ? poolWorkers - 1 : 0u));
}

unsigned ThumbnailService::activeProcessorCount() { return ThreadPool::usableProcessors(); }

std::size_t ThumbnailService::defaultMemoryByteLimit()
{
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    std::size_t limit = 512 * mebibyte;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        const std::size_t eighth = static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(pageSize);
        limit = std::min(limit, std::max(eighth, 64 * mebibyte));
    }
    return limit;
}

ThumbnailImage ThumbnailService::make(const PhotoRef& ref, const std::filesystem::path& folder)
{
    const std::filesystem::path file = folder / (ref.key() + ".jpg");
    const bool inside = isInsideLibrary(folder);
    if (inside) {
        if (ThumbnailImage cachedFile = readCached(file))
            return cachedFile;
    }
    ThumbnailImage image = ref.recipe ? renderEdited(ref, *ref.recipe, maxPixel) : fastThumbnail(ref.url, maxPixel);
    if (image && inside)
        save(*image, file);
    return image;
}

ThumbnailImage ThumbnailService::make(const PhotoRef& ref)
{
    return make(ref, LibraryPaths::thumbnails());
}

ThumbnailImage ThumbnailService::fastThumbnail(const std::filesystem::path& url, int maxPixel)
{
    if (maxPixel <= 0)
        return nullptr;
    try {
        if (PhotoTypes::isRAW(url)) {
            if (std::optional<Bitmap8> raw = rawThumbnail(url, maxPixel))
                return std::make_shared<const Bitmap8>(std::move(*raw));
        }
        Bitmap8 bitmap = imagefile::thumbnail(url, maxPixel);
        if (bitmap.isEmpty())
            return nullptr;
        return std::make_shared<const Bitmap8>(std::move(bitmap));
    } catch (const std::exception&) {
        return nullptr;
    }
}

ThumbnailImage ThumbnailService::renderEdited(const PhotoRef& ref, const EditRecipe& recipe, double target)
{
    if (!(target > 0) || !std::isfinite(target))
        return nullptr;
    try {
        const PhotoMetadata metadata = MetadataReader::read(ref.url);
        const Size full{double(metadata.pixelWidth), double(metadata.pixelHeight)};
        const double decodeSize = GeometryStage::decodeSize(target, full, recipe.geometry);

        RenderEngine& engine = RenderEngine::shared();
        std::shared_ptr<RenderEngine::Source> source = engine.openSource(ref.url, ref.isRAW, decodeSize);
        if (!source)
            return nullptr;
        std::shared_ptr<const Image> decoded = engine.decoded(*source, recipe);
        if (!decoded || decoded->isEmpty())
            return nullptr;
        const std::optional<PreparedLook> look = LookBaker::shared().prepared(recipe, ref.isRAW, cubeSize);
        std::shared_ptr<const Image> rendered =
            engine.apply(recipe, std::move(decoded), ref.isRAW, source->scale, look ? &*look : nullptr);
        if (!rendered || rendered->isEmpty())
            return nullptr;

        // Scaled down to the target (never up), the extent grown outward to whole pixels.
        const double longEdge = std::max(rendered->width(), rendered->height());
        Image scaled;
        const Image* result = rendered.get();
        if (longEdge > target) {
            scaled = imageops::lanczosScaled(*rendered, target / longEdge);
            result = &scaled;
        }
        if (result->width() <= 0 || result->height() <= 0)
            return nullptr;
        return std::make_shared<const Bitmap8>(imagefile::bitmap8(*result, engine.srgb));
    } catch (const std::exception&) {
        return nullptr;
    }
}

void ThumbnailService::save(const Bitmap8& image, const std::filesystem::path& url)
{
    if (image.isEmpty())
        return;
    try {
        // The file is a cache entry: a reader remakes one that does not decode, so the
        // replacement only needs to be atomic, not flushed to disk.
        const std::vector<std::uint8_t> bytes = imagewriter::encode(image, ImageFileType::jpeg, jpegQuality);
        files::writeAtomically(url, std::as_bytes(std::span(bytes.data(), bytes.size())), files::Durability::atomicOnly);
    } catch (const std::exception&) {
    }
}

void ThumbnailService::removeStale(const std::filesystem::path& folder, const StaleVersions& versions)
{
    if (!isInsideLibrary(folder))
        return;
    // Temporaries of writes cut short go too; the entries below are removed by name, so a link
    // among them goes itself and nothing it points to.
    files::removeStaleTemporaries(folder);
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return;
    std::vector<std::filesystem::path> doomed;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        const std::optional<Uuid> id = Uuid::parse(std::string_view(name).substr(0, 36));
        if (!id)
            continue;
        const auto found = versions.find(*id);
        if (found == versions.end())
            continue;
        if (found->second && name == id->toString() + "-" + std::to_string(*found->second) + ".jpg")
            continue;
        doomed.push_back(it->path());
    }
    for (const auto& file : doomed) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

QImage ThumbnailService::qImage(const ThumbnailImage& image)
{
    if (!image || image->isEmpty())
        return {};
    auto* keep = new ThumbnailImage(image);
    return QImage(image->pixels.data(), image->width, image->height, static_cast<qsizetype>(image->rowStride()),
                  QImage::Format_RGBA8888, [](void* info) { delete static_cast<ThumbnailImage*>(info); }, keep);
}

} // namespace kestrune
