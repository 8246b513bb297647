// The small pictures of library photos: a photo's thumbnail shows its current edit, is at most
// 640 pixels on its long edge, and is kept in memory and as `Thumbnails/<key>.jpg` (JPEG of
// quality 0.82) under a key that carries the edit version, so a new edit asks for a new file.
//
// One shared service serialises its cache, in-flight map and slot counter behind one lock; the
// work itself runs on the shared pool, at most `maxConcurrent` thumbnails at a time, waiters
// served first in, first out. Equal requests in flight share one piece of work. The static
// functions (`fastThumbnail`, `renderEdited`, `save`, `make`) touch no service state and may run
// on any thread but the main one (they read files).
#pragma once

#include "Imaging/PhotoRef.hpp"
#include "Model/EditRecipe.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/Uuid.hpp"

#include <QFuture>
#include <QImage>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrune {

/// A thumbnail: straight-alpha 8-bit RGBA in sRGB, rows top first; shared and immutable.
/// Empty (null) means no picture.
using ThumbnailImage = std::shared_ptr<const Bitmap8>;

/// The photos whose stale thumbnails to delete: identifier → the edit version to keep (none:
/// keep no file of that photo).
using StaleVersions = std::unordered_map<Uuid, std::optional<std::int64_t>>;

class ThumbnailService {
public:
    /// The long edge of library thumbnails, in pixels.
    static constexpr int maxPixel = 640;
    /// JPEG quality of thumbnail files.
    static constexpr double jpegQuality = 0.82;
    /// The in-memory cache's entry limit.
    static constexpr std::size_t memoryEntryLimit = 1500;
    /// The cube size edited thumbnails bake their look at.
    static constexpr int cubeSize = 33;

    struct Options {
        /// Thumbnails made at once; default `slotCount(activeProcessorCount(), pool workers)`.
        unsigned maxConcurrent = 0;
        std::size_t memoryEntries = memoryEntryLimit;
        /// Pixel bytes the memory cache holds at most; default `defaultMemoryByteLimit()`.
        std::size_t memoryBytes = 0;
        /// The folder of thumbnail files, asked at every make; default the library's.
        std::function<std::filesystem::path()> folder;
        /// What makes one thumbnail (on a pool worker); default `make(ref, folder())`.
        std::function<ThumbnailImage(const PhotoRef&)> make;
    };

    /// Occupancy of the service, for inspection.
    struct Counts {
        std::size_t memoryEntries = 0;
        std::size_t memoryBytes = 0;
        std::size_t inFlight = 0;
        unsigned running = 0;
        std::size_t waiting = 0;
    };

    /// The one shared service, made on first use, living for the run.
    static ThumbnailService& shared();

    ThumbnailService();
    explicit ThumbnailService(Options options);
    /// Work still running keeps the service's state alive and finishes harmlessly.
    ~ThumbnailService();
    ThumbnailService(const ThumbnailService&) = delete;
    ThumbnailService& operator=(const ThumbnailService&) = delete;

    /// The thumbnail of a photo: from memory at once; else the result of the work in flight for
    /// the same key; else new work (once a slot is free) that reads or makes the disk file. The
    /// future holds null when the original cannot be read; such a result is not remembered.
    /// Never does file work on the calling thread. A coroutine on the main thread may co_await it.
    QFuture<ThumbnailImage> thumbnail(const PhotoRef& ref);
    /// The same, delivered to `done` on the main thread by a queued call, and only while
    /// `requester` (an object of the main thread) still exists; otherwise the result is dropped.
    /// A request still waiting for a slot when all its requesters have gone (and no caller holds
    /// its future) leaves the queue without being made, so work for tiles scrolled away never
    /// delays the visible ones.
    void thumbnail(const PhotoRef& ref, QObject* requester, std::function<void(const ThumbnailImage&)> done);
    /// The same, but the thumbnail first goes through `prepare` (a picture made for the requester,
    /// such as one scaled to a tile) on the worker that made it, so the main thread only receives
    /// the result in `done`. On a memory hit `prepare` runs at once on the calling thread. `prepare`
    /// must be safe to run on any thread; a null thumbnail reaches it too.
    void thumbnail(const PhotoRef& ref, QObject* requester, std::function<QImage(const ThumbnailImage&)> prepare,
                   std::function<void(const QImage&)> done);
    /// The memory cache's picture for the reference, if any (no work is started).
    ThumbnailImage cached(const PhotoRef& ref);

    /// Deletes, on the pool, the thumbnail files of the listed photos whose edit version is not
    /// the one to keep (`removeStale(folder, versions)`); files of other photos stay.
    QFuture<void> removeStale(StaleVersions versions);

    unsigned maxConcurrent() const;
    Counts counts() const;

    // ---- Free functions of the service: no service state, any thread -------------------------

    /// 2 below 4 processors, else half of them (rounded down).
    static unsigned slotCount(unsigned activeProcessors);
    /// The same, but leaving at least one worker of a pool of `poolWorkers` free (at least one
    /// slot): the decoders hand parts of each decode to the pool and wait for them, so slots that
    /// held every worker would wait forever. Only machines with fewer than 3 processors get fewer
    /// slots than `slotCount(activeProcessors)`.
    static unsigned slotCount(unsigned activeProcessors, unsigned poolWorkers);
    /// The processors this process may run on.
    static unsigned activeProcessorCount();
    /// The memory cache's byte cap: 512 MiB, or an eighth of the physical memory when that is
    /// less (at least 64 MiB). A 640 × 427 thumbnail holds about 1.1 MB, so on a large machine
    /// the cap keeps about 480 of them; smaller thumbnails fill up to the 1500 entries.
    static std::size_t defaultMemoryByteLimit();

    /// `<folder>/<key>.jpg`, decoded when it can be; otherwise made (the fast thumbnail of an
    /// unedited photo, the edited render of an edited one, at 640 pixels) and saved there. A file
    /// that does not decode (damaged, truncated), a link and a named pipe are made again and
    /// replaced. `folder` is a folder of the library directly below its root: when it leads out
    /// of its parent through a link, the thumbnail is made but nothing is read or written there.
    static ThumbnailImage make(const PhotoRef& ref, const std::filesystem::path& folder);
    /// The same in the library's `Thumbnails` folder.
    static ThumbnailImage make(const PhotoRef& ref);

    /// The picture of an image file at most `maxPixel` on its long edge, decoded from the full
    /// image (never an embedded preview), orientation applied, no edits. RAW files (by their
    /// extension) go through the RAW decoder at the smallest scale that still covers the size,
    /// with the shot's own white balance; one it cannot read is tried as an image file.
    static ThumbnailImage fastThumbnail(const std::filesystem::path& url, int maxPixel);

    /// The photo rendered with a recipe through the render engine: decoded at the size the framed
    /// result needs (`GeometryStage::decodeSize`), the look baked at 33 points, the fixed order
    /// applied, then scaled down (never up) to `maxPixel` on the long edge. Null on any failure.
    static ThumbnailImage renderEdited(const PhotoRef& ref, const EditRecipe& recipe, double maxPixel);

    /// Writes the picture as a JPEG of quality 0.82, replacing the file atomically (a crash never
    /// leaves a partial file under the name). Not flushed to disk: after a system crash the file
    /// may be empty or old, and `make` remakes one that does not decode. Failures are not reported.
    static void save(const Bitmap8& image, const std::filesystem::path& url);

    /// Deletes the files of `folder` whose names start with the identifier (either case) of a
    /// listed photo, except, where a version is given, the one named exactly
    /// `<upper-case identifier>-<version>.jpg`. Names that do not start with an identifier, and
    /// files of photos not listed, are never touched; failures are ignored. Stale temporaries of
    /// interrupted writes are removed too (`files::removeStaleTemporaries`). Nothing is removed
    /// when `folder` leads out of its parent through a link.
    static void removeStale(const std::filesystem::path& folder, const StaleVersions& versions);

    /// A QImage over the thumbnail's pixels (no copy; it keeps the pixels alive).
    static QImage qImage(const ThumbnailImage& image);

private:
    struct State;
    template <class Prepared, class Prepare>
    void deliverTo(const PhotoRef& ref, QObject* requester, Prepare prepare, std::function<void(const Prepared&)> done);

    std::shared_ptr<State> state_;
};

} // namespace kestrune
