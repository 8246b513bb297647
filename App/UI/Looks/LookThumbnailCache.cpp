/*
 * Each image overload turns its request into a Job, and enqueue starts a chain of pool tasks in
 * which every runNext serves one job and then schedules its successor. The running flag, guarded
 * by the state's mutex like the queue, the cache and the counter, keeps that chain single, so
 * misses are rendered one after another. Tasks hold the State through a shared_ptr and not the
 * cache object, so a chain can outlive the object that started it. The renderer and the deliver
 * callbacks run with the mutex released.
 */
#include "UI/Looks/LookThumbnailCache.hpp"

#include "LUT/LookBaker.hpp"
#include "Platform/ThreadPool.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace kestrune {

namespace {

struct Job {
    LookThumbnailCache::Request request;
    std::string key;
    // Needed beside the ticket because an empty weak_ptr also reports expired; without this flag
    // the jobs of the future overload would all be skipped.
    bool hasTicket = false;
    std::weak_ptr<const void> ticket;
    // Called on the worker with the answer; never called for a skipped request.
    std::function<void(const ThumbnailImage&)> deliver;
};

} // namespace

struct LookThumbnailCache::State {
    mutable std::mutex mutex;
    std::unordered_map<std::string, ThumbnailImage> cache;
    // Holds the same keys as cache, in insertion order; the two change together under the mutex.
    std::deque<std::string> order;
    std::deque<Job> queue;
    // True from the enqueue that starts a chain until runNext finds no more work, including the
    // gap between two pool tasks.
    bool running = false;
    std::size_t bakes = 0;
    std::function<ThumbnailImage(const Request&)> renderer;
};

namespace {

void runNext(const std::shared_ptr<LookThumbnailCache::State>& state);

void schedule(const std::shared_ptr<LookThumbnailCache::State>& state)
{
    ThreadPool::shared().submit([state] { runNext(state); });
}

void enqueue(const std::shared_ptr<LookThumbnailCache::State>& state, Job job)
{
    bool start = false;
    {
        std::lock_guard lock(state->mutex);
        state->queue.push_back(std::move(job));
        // Testing and setting under one lock lets only one of two concurrent callers start a
        // chain.
        start = !state->running;
        state->running = true;
    }
    if (start)
        schedule(state);
}

// Serves the oldest request, then hands the next one to the pool as a job of its own, so the
// cache never holds a worker for longer than one thumbnail.
void runNext(const std::shared_ptr<LookThumbnailCache::State>& state)
{
    Job job;
    std::function<ThumbnailImage(const LookThumbnailCache::Request&)> renderer;
    {
        std::lock_guard lock(state->mutex);
        if (state->queue.empty()) {
            state->running = false;
            return;
        }
        job = std::move(state->queue.front());
        state->queue.pop_front();
        renderer = state->renderer;
    }
    if (!job.hasTicket || !job.ticket.expired()) {
        ThumbnailImage image;
        {
            // The lookup waits for the job's turn, so two queued requests with one key cost one
            // bake: the second finds what the first stored.
            std::lock_guard lock(state->mutex);
            if (const auto found = state->cache.find(job.key); found != state->cache.end())
                image = found->second;
        }
        if (!image) {
            // A throw ends as a null image, which is counted and delivered but not stored, so a
            // later request for the key tries again.
            try {
                image = renderer ? renderer(job.request) : LookThumbnailCache::render(job.request);
            } catch (...) {
                image.reset();
            }
            std::lock_guard lock(state->mutex);
            ++state->bakes;
            if (image) {
                // With 400 keys stored, the oldest goes before the new one enters. The key cannot
                // be in order already, since this single chain has just missed it in the cache.
                if (state->order.size() >= LookThumbnailCache::capacity) {
                    state->cache.erase(state->order.front());
                    state->order.pop_front();
                }
                state->cache.emplace(job.key, image);
                state->order.push_back(job.key);
            }
        }
        try {
            if (job.deliver)
                job.deliver(image);
        } catch (...) {
            // the requester's trouble is its own; the queue goes on
        }
    }
    bool more = false;
    {
        // Testing the queue and clearing running under one lock strands no job: one pushed earlier
        // is seen here, one pushed later finds running false and starts a new chain.
        std::lock_guard lock(state->mutex);
        more = !state->queue.empty();
        if (!more)
            state->running = false;
    }
    if (more)
        schedule(state);
}

} // namespace

LookThumbnailCache& LookThumbnailCache::shared()
{
    static LookThumbnailCache* cache = new LookThumbnailCache();
    return *cache;
}

LookThumbnailCache::LookThumbnailCache() : state_(std::make_shared<State>()) {}

LookThumbnailCache::~LookThumbnailCache() = default;

std::string LookThumbnailCache::key(const Request& request)
{
    // The look key comes from the recipe as given, before thumbnailRecipe swaps the look; the last
    // part tells the looks apart.
    return request.base.key + "|" + lookKey(request.recipe, request.isRAW, cubeSize) + "|" +
           request.lookHash.value_or("none");
}

EditRecipe LookThumbnailCache::thumbnailRecipe(const EditRecipe& recipe, const std::optional<std::string>& lookHash)
{
    EditRecipe copy = recipe;
    copy.lutHash = lookHash;
    if (lookHash && copy.lutIntensity <= 0)
        copy.lutIntensity = 100;
    return copy;
}

ThumbnailImage LookThumbnailCache::render(const Request& request)
{
    const ardenhue::CubeLUT cube =
        LookBaker::shared().compositeCube(thumbnailRecipe(request.recipe, request.lookHash), request.isRAW, cubeSize);
    return LookPreview::render(request.base, cube);
}

void LookThumbnailCache::setRenderer(std::function<ThumbnailImage(const Request&)> renderer)
{
    std::lock_guard lock(state_->mutex);
    state_->renderer = std::move(renderer);
}

QFuture<ThumbnailImage> LookThumbnailCache::image(Request request)
{
    auto promise = std::make_shared<QPromise<ThumbnailImage>>();
    QFuture<ThumbnailImage> future = promise->future();
    promise->start();
    Job job;
    job.key = key(request);
    job.request = std::move(request);
    // The promise is shared because std::function needs a copyable callable and QPromise can only
    // be moved.
    job.deliver = [promise](const ThumbnailImage& image) {
        promise->addResult(image);
        promise->finish();
    };
    enqueue(state_, std::move(job));
    return future;
}

void LookThumbnailCache::image(Request request, std::weak_ptr<const void> ticket, QObject* requester,
                               std::function<void(const ThumbnailImage&)> done)
{
    Job job;
    job.key = key(request);
    job.request = std::move(request);
    job.hasTicket = true;
    job.ticket = std::move(ticket);
    // The worker only posts the call. The guard is tested on the application object's thread,
    // right before done runs, so a requester deleted in between is noticed.
    job.deliver = [guard = QPointer<QObject>(requester), done = std::move(done)](const ThumbnailImage& image) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, image] {
                if (guard)
                    done(image);
            },
            Qt::QueuedConnection);
    };
    enqueue(state_, std::move(job));
}

ThumbnailImage LookThumbnailCache::cached(const std::string& key) const
{
    std::lock_guard lock(state_->mutex);
    const auto found = state_->cache.find(key);
    return found == state_->cache.end() ? nullptr : found->second;
}

std::vector<std::string> LookThumbnailCache::keys() const
{
    std::lock_guard lock(state_->mutex);
    return {state_->order.begin(), state_->order.end()};
}

std::size_t LookThumbnailCache::bakeCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->bakes;
}

std::size_t LookThumbnailCache::pending() const
{
    std::lock_guard lock(state_->mutex);
    // Between two tasks of a chain running is still true, so two waiting jobs then count as 3.
    return state_->queue.size() + (state_->running ? 1 : 0);
}

} // namespace kestrune
