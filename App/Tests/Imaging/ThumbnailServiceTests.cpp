// The thumbnail service: its memory cache, merged requests, slots and waiters, delivery on the
// main thread, the disk cache with its keyed JPEG files, fast and edited thumbnails, and removing
// the files of outdated edit versions.
#include "Imaging/ThumbnailService.hpp"

#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/ThreadPool.hpp"
#include "RawTestDNG.hpp"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QThread>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace kestrune;

namespace {

// A gate that blocks the work until opened, counting who passed and in which order.
class Gate {
public:
    // Notes the key before blocking, so `waitForEntered` can count a job that is still held here.
    // A key released earlier stays in `released_`, so a job that arrives after its `release`
    // passes straight through.
    void wait(const std::string& key)
    {
        std::unique_lock lock(mutex_);
        entered_.push_back(key);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || released_.count(key); });
    }
    // Lets through the jobs waiting now and those that come later, as nothing sets `open_` back to
    // false. A test that needs a closed gate again has to make a new one.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void release(const std::string& key)
    {
        std::lock_guard lock(mutex_);
        released_.insert(key);
        changed_.notify_all();
    }
    // The count covers all arrivals so far, including jobs that have already passed, because
    // `entered_` is only added to. Returns false after 20 seconds, so a job that does not start
    // fails the test instead of hanging it.
    bool waitForEntered(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_.size() >= count; });
    }
    // Returns a copy made under the lock, as pool threads may still be adding keys while the test
    // compares them.
    std::vector<std::string> entered()
    {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    // Guards the fields below. They are changed under this lock and before the notify, so a waiter
    // cannot miss a change between checking its condition and going to sleep.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::set<std::string> released_;
    std::vector<std::string> entered_;
};

// Sets every byte to 200, alpha included. Tests that go through a JPEG file tell these pictures
// apart by their size, or compare the colour with some tolerance.
ThumbnailImage solid(int width, int height)
{
    auto bitmap = std::make_shared<Bitmap8>(width, height);
    for (auto& v : bitmap->pixels)
        v = 200;
    return bitmap;
}

// Each call draws a new random id, so two calls stand for two different photos even with equal
// arguments. Tests of merging or of a cache hit must reuse one PhotoRef. The default path serves
// tests whose own make function does not open the file.
PhotoRef reference(const std::filesystem::path& url = "/nowhere/a.jpg", std::int64_t version = 0)
{
    PhotoRef ref;
    ref.id = Uuid::random();
    ref.url = url;
    ref.editVersion = version;
    return ref;
}

// Runs the main thread's event loop until `done` holds (or 20 seconds pass).
template <class F>
bool processEventsUntil(F done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        // Results for a requester on the main thread are queued as events, so they arrive only
        // while this loop runs. Blocking on a future here instead would not deliver them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns as soon as nothing is pending, so without this pause the loop
        // would spin at full speed while the pool works.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more rather than returning false on timeout, so a condition that came true during
    // the last pass still counts.
    return done();
}

double meanOf(const Bitmap8& bitmap, int channel)
{
    // Averages one channel, with 0, 1 and 2 for red, green and blue. The first factor is turned
    // into a double before multiplying, so the pixel count is not computed in int.
    double sum = 0;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            sum += bitmap.pixel(x, y)[channel];
    return sum / (double(bitmap.width) * bitmap.height);
}

class ThumbnailServiceTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id separates test programs running side by side, and the counter separates
        // the tests within one process, so no test finds files of another.
        static std::atomic<int> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("kestrune-thumbs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        thumbnails = folder / "Thumbnails";
        std::filesystem::create_directories(thumbnails);
    }
    // remove_all deletes a symbolic link itself and not its target. This matters for the test that
    // turns `thumbnails` into a link: the folder it points to needs its own removal.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A JPEG whose red rises from left to right and green from top to bottom.
    std::filesystem::path jpeg(const std::string& name, int width, int height, int orientation = 1)
    {
        // Width and height are those of the stored pixels. An orientation such as 6 is only
        // recorded in the metadata, so a reader has to turn the picture itself and the two sides
        // then swap.
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                // Integer scaling from 0 at the left edge to 255 at the right: with a width of
                // 2000, x = 500 gives 500 * 255 / 1999 = 63. The max keeps a picture one pixel
                // wide from dividing by zero.
                p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
                // Blue is the same everywhere, so its mean does not change with a crop. The edited
                // thumbnail test relies on this to measure exposure alone.
                p[2] = 96;
                p[3] = 255;
            }
        const auto path = folder / name;
        ImageMetadata metadata;
        metadata.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
        imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.9, orientation != 1 ? &metadata : nullptr);
        return path;
    }

    std::set<std::string> thumbnailFiles()
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(thumbnails))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Passing `make` replaces the real production of thumbnails, so these tests control timing,
    // size and failure. Tests of the real route fill in Options themselves and leave `make` unset.
    // The folder path is captured by value, so the function does not refer back to the fixture.
    ThumbnailService::Options options(std::function<ThumbnailImage(const PhotoRef&)> make, unsigned concurrent = 2)
    {
        ThumbnailService::Options o;
        o.maxConcurrent = concurrent;
        o.folder = [dir = thumbnails] { return dir; };
        o.make = std::move(make);
        return o;
    }

    std::filesystem::path folder;
    std::filesystem::path thumbnails;
};

} // namespace

// ---- Slots, merging and the memory cache ---------------------------------------------------

TEST_F(ThumbnailServiceTests, SlotsAreTwoBelowFourProcessorsElseHalf)
{
    // The expected values are half the processors, rounded down, but at least 2: 5 gives 2, 8
    // gives 4 and 15 gives 7.
    const std::pair<unsigned, unsigned> cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {8, 4}, {15, 7}, {16, 8}};
    for (auto [processors, expected] : cases)
        EXPECT_EQ(ThumbnailService::slotCount(processors), expected) << processors;
    // A worker of the pool always stays free for the decoders' own parts of a decode.
    const std::tuple<unsigned, unsigned, unsigned> withPool[] = {{1, 1, 1}, {2, 2, 1}, {3, 3, 2}, {8, 8, 4}, {8, 4, 3}, {15, 15, 7}};
    // With a pool size the result is also held to one less than the workers, but not below 1. For
    // 8 processors and 4 workers, half is 4 and the pool allows 3, so 3. For 2 and 2, the minimum
    // of 2 is cut to 1.
    for (auto [processors, workers, expected] : withPool)
        EXPECT_EQ(ThumbnailService::slotCount(processors, workers), expected) << processors << " " << workers;
    EXPECT_GE(ThumbnailService::activeProcessorCount(), 1u);
    ThumbnailService service;
    // A service built without options must size itself from this machine and the shared pool, so
    // the expected value is computed here rather than written as a number.
    EXPECT_EQ(service.maxConcurrent(), ThumbnailService::slotCount(ThumbnailService::activeProcessorCount(),
                                                                   ThreadPool::shared().threadCount()));
    // The default depends on the machine, so only its range is checked: from 64 MiB to 512 MiB.
    const std::size_t cap = ThumbnailService::defaultMemoryByteLimit();
    EXPECT_GE(cap, std::size_t{64} << 20);
    EXPECT_LE(cap, std::size_t{512} << 20);
}

TEST_F(ThumbnailServiceTests, OnATwoWorkerPoolEveryThumbnailFinishes)
{
    // The JPEG decoder converts each band on the pool while it decodes the next and waits for
    // it: two slots on a two-worker pool would both wait for work that no worker is free to run.
    ThreadPool& pool = ThreadPool::shared();
    if (pool.threadCount() < 2)
        GTEST_SKIP() << "needs two pool workers";
    // Shared with the parked jobs, which may still be waking up when the test returns.
    struct Parking {
        // Guards `release` and `parked`. Both changes are announced through `wake`, on which the
        // test waits for the jobs and the jobs wait for the test.
        std::mutex mutex;
        std::condition_variable wake;
        bool release = false;
        unsigned parked = 0;
    };
    const auto parking = std::make_shared<Parking>();
    std::mutex& mutex = parking->mutex;
    std::condition_variable& wake = parking->wake;
    bool& release = parking->release;
    // Leaves exactly two workers free whatever the size of the pool: with 8 threads, 6 are parked.
    // The skip above keeps this unsigned subtraction from wrapping around. With exactly two
    // threads nothing is parked and the wait below passes at once.
    const unsigned toPark = pool.threadCount() - 2;
    for (unsigned i = 0; i < toPark; ++i)
        pool.submit([parking] {
            std::unique_lock lock(parking->mutex);
            ++parking->parked;
            parking->wake.notify_all();
            parking->wake.wait(lock, [&] { return parking->release; });
        });
    {
        // The thumbnails may be requested only once each parking job holds its worker. Otherwise
        // more than two workers could be free for a while and the test would prove nothing.
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return parking->parked == toPark; });
    }
    const auto original = jpeg("photo.jpg", 1600, 1200);
    ThumbnailService::Options o;
    // One slot for two workers, so the second worker is left for the bands of the decode that
    // runs.
    o.maxConcurrent = ThumbnailService::slotCount(2, 2);
    o.folder = [dir = thumbnails] { return dir; };
    {
        ThumbnailService service(o);
        std::vector<QFuture<ThumbnailImage>> futures;
        for (int i = 0; i < 4; ++i)
            futures.push_back(service.thumbnail(reference(original)));
        // Polls with a time limit instead of calling waitForFinished, so a decode stuck for want
        // of a worker shows up as a failed check and not as a hanging test.
        QElapsedTimer timer;
        timer.start();
        bool finished = false;
        while (!(finished = std::all_of(futures.begin(), futures.end(), [](auto& f) { return f.isFinished(); })) &&
               timer.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(finished);
        {
            // Done even when the check above failed: the parked workers come back to the pool,
            // which gives stuck work the threads it needs, so the waits below can end.
            std::lock_guard lock(mutex);
            release = true;
        }
        wake.notify_all();
        for (auto& f : futures) {
            f.waitForFinished();
            EXPECT_TRUE(f.result());
        }
    }
}

TEST_F(ThumbnailServiceTests, EqualRequestsShareOneMakeAndTheNextOneHitsMemory)
{
    // Declared before the service, and so destroyed after it, because the make function refers to
    // the gate and the counter.
    Gate gate;
    std::atomic<int> makes{0};
    ThumbnailService service(options([&](const PhotoRef& ref) {
        ++makes;
        gate.wait(ref.key());
        return solid(64, 48);
    }));
    const PhotoRef ref = reference();
    QFuture<ThumbnailImage> first = service.thumbnail(ref);
    QFuture<ThumbnailImage> second = service.thumbnail(ref);
    // The gate holds the first make while both requests are outstanding, so the second one meets
    // work in flight and not a finished picture. `inFlight` is 1 for two requests, since it counts
    // the shared work.
    ASSERT_TRUE(gate.waitForEntered(1));
    EXPECT_EQ(service.counts().inFlight, 1u);
    gate.open();
    first.waitForFinished();
    second.waitForFinished();
    EXPECT_EQ(makes.load(), 1);
    ASSERT_TRUE(first.result());
    EXPECT_EQ(first.result(), second.result()); // the very same picture

    QFuture<ThumbnailImage> third = service.thumbnail(ref);
    // The future must be finished already when the call returns; nothing waits for it here.
    EXPECT_TRUE(third.isFinished()); // from memory, no work
    EXPECT_EQ(third.result(), first.result());
    EXPECT_EQ(service.cached(ref), first.result());
    EXPECT_EQ(makes.load(), 1);
    // Read without any further waiting, so the service has to give back its slot and drop the work
    // in flight before the futures finish.
    const auto counts = service.counts();
    EXPECT_EQ(counts.inFlight, 0u);
    EXPECT_EQ(counts.running, 0u);
    EXPECT_EQ(counts.memoryEntries, 1u);
    // Four bytes for each pixel: 64 * 48 * 4 = 12288.
    EXPECT_EQ(counts.memoryBytes, 64u * 48u * 4u);

    // Another edit version is another key: new work.
    PhotoRef edited = ref;
    edited.editVersion = 1;
    service.thumbnail(edited).waitForFinished();
    EXPECT_EQ(makes.load(), 2);
}

TEST_F(ThumbnailServiceTests, AFailedRequestIsNotRemembered)
{
    std::atomic<int> makes{0};
    ThumbnailService service(options([&](const PhotoRef&) -> ThumbnailImage {
        // The first call gives null and later ones a picture. If the null were cached, the second
        // request would return it and `makes` would stay at 1.
        return ++makes == 1 ? nullptr : solid(8, 8);
    }));
    const PhotoRef ref = reference();
    QFuture<ThumbnailImage> failed = service.thumbnail(ref);
    failed.waitForFinished();
    EXPECT_FALSE(failed.result());
    EXPECT_FALSE(service.cached(ref));
    QFuture<ThumbnailImage> retried = service.thumbnail(ref);
    retried.waitForFinished();
    EXPECT_TRUE(retried.result());
    EXPECT_EQ(makes.load(), 2);
}

TEST_F(ThumbnailServiceTests, WorkBeyondTheSlotsWaitsAndWaitersAreServedInOrder)
{
    // With 8 processors: 4 at once, the 5th waits.
    {
        Gate gate;
        ThumbnailService service(options([&](const PhotoRef& ref) {
            gate.wait(ref.key());
            return solid(4, 4);
        }, ThumbnailService::slotCount(8)));
        std::vector<QFuture<ThumbnailImage>> futures;
        for (int i = 0; i < 5; ++i)
            futures.push_back(service.thumbnail(reference()));
        // Slots are taken when a request arrives, so this holds however many pool workers the
        // machine has to start them.
        EXPECT_EQ(service.counts().running, 4u);
        EXPECT_EQ(service.counts().waiting, 1u);
        // With fewer than five workers the pool itself could hold the fifth job back, so the gate
        // would say nothing about the slots.
        if (ThreadPool::shared().threadCount() >= 5) {
            ASSERT_TRUE(gate.waitForEntered(4));
            // Gives a fifth job that was wrongly started time to reach the gate before the count
            // is read.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(gate.entered().size(), 4u); // the fifth never started
        }
        gate.open();
        for (auto& f : futures)
            f.waitForFinished();
        EXPECT_EQ(service.counts().running, 0u);
        EXPECT_EQ(service.counts().waiting, 0u);
    }
    // One slot: the waiters run first in, first out as the slot comes free.
    {
        Gate gate;
        ThumbnailService service(options([&](const PhotoRef& ref) {
            gate.wait(ref.key());
            return solid(4, 4);
        }, 1));
        std::vector<PhotoRef> refs;
        std::vector<QFuture<ThumbnailImage>> futures;
        for (int i = 0; i < 5; ++i) {
            refs.push_back(reference());
            futures.push_back(service.thumbnail(refs.back()));
        }
        // Each round releases just the job that holds the slot, so the next one can enter only
        // after taking that slot over. With five requests the waiting count is 4 in the first
        // round (5 - 0 - 1) and 0 in the last.
        for (std::size_t i = 0; i < refs.size(); ++i) {
            ASSERT_TRUE(gate.waitForEntered(i + 1));
            EXPECT_EQ(service.counts().running, 1u);
            EXPECT_EQ(service.counts().waiting, refs.size() - i - 1);
            gate.release(refs[i].key());
        }
        for (auto& f : futures)
            f.waitForFinished();
        std::vector<std::string> expected;
        for (const auto& r : refs)
            expected.push_back(r.key());
        // The gate notes keys in the order in which the jobs started, so equality with the request
        // order proves first in, first out.
        EXPECT_EQ(gate.entered(), expected);
    }
}

TEST_F(ThumbnailServiceTests, MemoryCacheEvictsTheLeastRecentlyUsedBeyondItsEntryAndByteCaps)
{
    ThumbnailService::Options o = options([](const PhotoRef&) { return solid(10, 10); });
    o.memoryEntries = 3;
    ThumbnailService service(o);
    std::vector<PhotoRef> refs;
    for (int i = 0; i < 4; ++i)
        refs.push_back(reference());
    // Waiting for each request before making the next fixes the order of use. Requests running
    // side by side could finish in any order and leave another entry as the oldest.
    for (int i = 0; i < 3; ++i)
        service.thumbnail(refs[i]).waitForFinished();
    // Looking up a picture counts as using it, so the checks with `cached` in this test also
    // change the order of eviction. A new check placed before the fourth request would change
    // which entry goes.
    EXPECT_TRUE(service.cached(refs[0])); // touched: refs[1] is now the oldest
    service.thumbnail(refs[3]).waitForFinished();
    EXPECT_TRUE(service.cached(refs[0]));
    EXPECT_FALSE(service.cached(refs[1]));
    EXPECT_TRUE(service.cached(refs[2]));
    EXPECT_TRUE(service.cached(refs[3]));
    EXPECT_EQ(service.counts().memoryEntries, 3u);
    EXPECT_EQ(ThumbnailService::memoryEntryLimit, 1500u);

    // Bytes: room for two 10 × 10 pictures (400 bytes each).
    ThumbnailService::Options bytes = options([](const PhotoRef&) { return solid(10, 10); });
    // Two pictures take 800 bytes and fit; the third would make 1200, so the oldest is dropped and
    // 800 remain. With three pictures the byte cap is reached long before the default entry cap of
    // 1500.
    bytes.memoryBytes = 900;
    ThumbnailService small(bytes);
    for (int i = 0; i < 3; ++i)
        small.thumbnail(refs[i]).waitForFinished();
    EXPECT_FALSE(small.cached(refs[0]));
    EXPECT_TRUE(small.cached(refs[1]));
    EXPECT_TRUE(small.cached(refs[2]));
    EXPECT_EQ(small.counts().memoryBytes, 800u);
}

TEST_F(ThumbnailServiceTests, QImageViewKeepsThePixelsAlive)
{
    // No picture becomes a null QImage, so a caller can pass on a failed thumbnail without
    // checking it first.
    EXPECT_TRUE(ThumbnailService::qImage(nullptr).isNull());
    auto bitmap = std::make_shared<Bitmap8>(3, 2);
    bitmap->pixel(2, 1)[0] = 10;
    bitmap->pixel(2, 1)[1] = 20;
    bitmap->pixel(2, 1)[2] = 30;
    bitmap->pixel(2, 1)[3] = 255;
    QImage view = ThumbnailService::qImage(bitmap);
    // Taken before the reset so that the address can still be compared afterwards.
    const std::uint8_t* pixels = bitmap->pixels.data();
    bitmap.reset(); // the view holds the last reference
    ASSERT_EQ(view.size(), QSize(3, 2));
    // constBits does not detach, whereas bits() could make a deep copy of its own and spoil the
    // comparison.
    EXPECT_EQ(view.constBits(), pixels); // no copy
    EXPECT_EQ(view.pixelColor(2, 1), QColor(10, 20, 30, 255));
}

// ---- Delivery on the main thread -----------------------------------------------------------

TEST_F(ThumbnailServiceTests, ResultsArriveOnTheMainThreadAndWorkNeverRunsThere)
{
    std::atomic<bool> madeOnMain{false};
    // The test body runs on the main thread, so this pointer identifies it in the make function
    // and in the callback.
    QThread* main = QThread::currentThread();
    ThumbnailService service(options([&](const PhotoRef&) {
        if (QThread::currentThread() == main)
            madeOnMain = true;
        return solid(8, 8);
    }));
    QObject requester;
    const PhotoRef ref = reference();
    int calls = 0;
    bool onMain = false;
    ThumbnailImage got;
    auto done = [&](const ThumbnailImage& image) {
        ++calls;
        onMain = QThread::currentThread() == main;
        got = image;
    };
    service.thumbnail(ref, &requester, done);
    service.thumbnail(ref, &requester, done); // merged with the first
    // Merged requests still get one callback each, so two calls are expected for the single
    // picture.
    ASSERT_TRUE(processEventsUntil([&] { return calls == 2; }));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(got);
    EXPECT_FALSE(madeOnMain.load());

    // A memory hit is delivered the same way: queued, not inside the call.
    calls = 0;
    service.thumbnail(ref, &requester, done);
    // Zero here although the picture is in memory: a caller can finish its own set-up after the
    // request without its callback running in the middle of it.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(processEventsUntil([&] { return calls == 1; }));
}

TEST_F(ThumbnailServiceTests, ACoroutineOnTheMainThreadAwaitsTheFutureAndResumesThere)
{
    ThumbnailService service(options([](const PhotoRef&) { return solid(6, 4); }));
    QThread* main = QThread::currentThread();
    bool finished = false;
    bool resumedOnMain = false;
    ThumbnailImage got;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name and
    // must outlive the coroutine. A temporary lambda would be gone by the time the coroutine
    // resumes.
    auto run = [&]() -> QCoro::Task<> {
        got = co_await service.thumbnail(reference());
        resumedOnMain = QThread::currentThread() == main;
        finished = true;
    };
    // Runs at once up to the co_await and comes back here if the future is not ready. The rest
    // then runs from the event loop, which the next line keeps turning.
    QCoro::Task<> task = run();
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    EXPECT_TRUE(resumedOnMain);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 6);
}

TEST_F(ThumbnailServiceTests, ARequesterThatWentAwayGetsNothing)
{
    Gate gate;
    ThumbnailService service(options([&](const PhotoRef& ref) {
        gate.wait(ref.key());
        return solid(8, 8);
    }));
    const PhotoRef ref = reference();
    int calls = 0;
    // Created with new so that the test can choose the moment of its destruction: here while the
    // gate still holds the make function.
    auto* requester = new QObject;
    service.thumbnail(ref, requester, [&calls, requester](const ThumbnailImage&) {
        ++calls;
        requester->setObjectName("touched"); // would be a use after free
    });
    // Gone while the work runs.
    ASSERT_TRUE(gate.waitForEntered(1));
    delete requester;
    gate.open();
    // Gone after the result was posted but before it was delivered.
    auto* late = new QObject;
    QObject witness;
    service.thumbnail(ref, late, [&calls](const ThumbnailImage&) { ++calls; });
    // No events are processed between the request and this delete, so a result already queued for
    // `late` cannot have been delivered yet.
    delete late;
    // Adds 100 where the other callbacks add 1, so the final total shows who was called: 100 means
    // the witness alone, and 101 would mean that a deleted requester got its result too.
    service.thumbnail(ref, &witness, [&calls](const ThumbnailImage&) { calls += 100; });
    ASSERT_TRUE(processEventsUntil([&] { return calls >= 100; }));
    // One more pass after the witness was served, so that a stray delivery still in the queue
    // would show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 100);
}

// ---- The disk cache ------------------------------------------------------------------------

TEST_F(ThumbnailServiceTests, MakeWritesTheKeyedFileAtMost640PixelsOrientedNeverEnlarged)
{
    struct Case {
        int width, height, orientation;
        int expectedWidth, expectedHeight;
    };
    // 2000 × 1500 shrinks by 640 / 2000 = 0.32 to 640 × 480. Orientation 6 is a quarter turn, so
    // 800 × 600 becomes 600 × 800 and then 480 × 640. 300 × 200 is below the limit and keeps its
    // size.
    const Case cases[] = {{2000, 1500, 1, 640, 480}, {800, 600, 6, 480, 640}, {300, 200, 1, 300, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        PhotoRef ref = reference(jpeg("photo" + std::to_string(c.width) + ".jpg", c.width, c.height, c.orientation), 4);
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.expectedWidth);
        EXPECT_EQ(image->height, c.expectedHeight);
        // Tests that plant or look for a thumbnail build this same name, so the key with ".jpg"
        // added is a fixed rule of the disk cache.
        const auto file = thumbnails / (ref.key() + ".jpg");
        ASSERT_TRUE(std::filesystem::exists(file));
        const auto properties = imagefile::readProperties(file);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->format, ImageFormat::jpeg);
        EXPECT_EQ(properties->pixelWidth, c.expectedWidth);
        EXPECT_EQ(properties->pixelHeight, c.expectedHeight);
    }
    // Only the thumbnail files: nothing left over from writing them.
    EXPECT_EQ(thumbnailFiles().size(), 3u);
}

TEST_F(ThumbnailServiceTests, FileIsTriedFirstAndOneThatDoesNotDecodeIsMadeAgain)
{
    const auto original = jpeg("photo.jpg", 1600, 1200);
    PhotoRef ref = reference(original, 2);
    const auto file = thumbnails / (ref.key() + ".jpg");

    // A file that decodes is used as it is, whatever its size; the original is not read.
    imagewriter::write(file, *solid(12, 9), ImageFileType::jpeg, 0.82);
    // The same id and version give the same key, and so the same file, while the path leads
    // nowhere. A result can then come only from the thumbnail file.
    PhotoRef moved = ref;
    moved.url = folder / "gone.jpg";
    ThumbnailImage fromFile = ThumbnailService::make(moved, thumbnails);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->width, 12);

    // A truncated file (as a crash during a plain write would leave) and garbage are replaced.
    std::string bytes;
    {
        // 300 pixels wide, unlike the 640 of a remade thumbnail, so using what is left of the
        // damaged file would show in the width. The braces close the stream before the file is
        // written again.
        imagewriter::write(file, *solid(300, 200), ImageFileType::jpeg, 0.82);
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2), std::string("not a jpeg at all")}) {
        // The temporary stream closes at the end of this statement, so the damaged bytes are in
        // the file before make opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        ThumbnailImage remade = ThumbnailService::make(ref, thumbnails);
        ASSERT_TRUE(remade);
        EXPECT_EQ(remade->width, 640);
        // Reads the file itself, as the returned picture alone would not prove that the damaged
        // file was replaced. 1600 × 1200 scaled by 0.4 gives 640 × 480.
        const Bitmap8 reread = imagefile::decodeSRGB8(file);
        EXPECT_EQ(reread.width, 640);
        EXPECT_EQ(reread.height, 480);
    }
}

TEST_F(ThumbnailServiceTests, AnUnreadableOriginalGivesNothingAndWritesNothing)
{
    std::ofstream(folder / "broken.jpg") << "no picture here";
    for (const auto& url : {folder / "broken.jpg", folder / "missing.jpg"}) {
        EXPECT_FALSE(ThumbnailService::make(reference(url), thumbnails));
        PhotoRef edited = reference(url);
        // With a recipe set, make takes the edited route, so both routes are tried with each
        // unreadable original.
        edited.recipe = EditRecipe();
        edited.recipe->contrast = 30;
        EXPECT_FALSE(ThumbnailService::make(edited, thumbnails));
    }
    EXPECT_TRUE(thumbnailFiles().empty());
    // A thumbnail that cannot be saved is still returned.
    EXPECT_TRUE(ThumbnailService::make(reference(jpeg("ok.jpg", 100, 80)), folder / "no such folder"));
}

TEST_F(ThumbnailServiceTests, SaveReplacesAFileWithAJpegOfTheGivenPicture)
{
    const auto file = thumbnails / "x.jpg";
    std::ofstream(file) << "old";
    ThumbnailService::save(*solid(40, 30), file);
    const Bitmap8 back = imagefile::decodeSRGB8(file);
    EXPECT_EQ(back.width, 40);
    EXPECT_EQ(back.height, 30);
    // JPEG is lossy, so the value written as 200 may come back slightly changed.
    EXPECT_NEAR(back.pixel(20, 15)[0], 200, 3);
    // Comparing the whole folder also shows that saving left no temporary file beside the result.
    EXPECT_EQ(thumbnailFiles(), std::set<std::string>{"x.jpg"});
    // The folder does not exist, so the write must fail. An exception leaving save would fail the
    // test.
    ThumbnailService::save(*solid(40, 30), folder / "no such folder" / "x.jpg"); // not reported
}

TEST_F(ThumbnailServiceTests, TheServiceReadsAndWritesItsFolder)
{
    // No `make` is given, so this goes through the service's own route, from the request down to
    // the file in the folder.
    ThumbnailService::Options o;
    o.folder = [dir = thumbnails] { return dir; };
    ThumbnailService service(o);
    const PhotoRef ref = reference(jpeg("photo.jpg", 1280, 960), 7);
    QFuture<ThumbnailImage> future = service.thumbnail(ref);
    future.waitForFinished();
    ASSERT_TRUE(future.result());
    EXPECT_EQ(future.result()->width, 640);
    EXPECT_EQ(thumbnailFiles(), std::set<std::string>{ref.key() + ".jpg"});
}

// ---- Fast and edited thumbnails ------------------------------------------------------------

TEST_F(ThumbnailServiceTests, FastThumbnailOfARawFileIsDecodedFromTheSensorDataOriented)
{
    rawtest::DngPlan plan;
    plan.width = 1200;
    plan.height = 800;
    plan.colorMatrix = rawtest::srgbCameraMatrix();
    plan.asShotNeutral = {1, 1, 1};
    // The left half is bright red and the right half dark, with the edge at the sensor's middle.
    // This lets the test recognise the scene in the thumbnail.
    plan.scene = [](int x, int) { return std::array<double, 3>{x < 600 ? 0.6 : 0.1, 0.3, 0.3}; };
    rawtest::writeDng(folder / "shot.dng", plan);
    ThumbnailImage image = ThumbnailService::fastThumbnail(folder / "shot.dng", 640);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::max(image->width, image->height), 640);
    // 800 * 640 / 1200 = 426.7; the tolerance allows for rounding either way. Columns 100 and 540
    // below lie on either side of the edge, which falls at column 320.
    EXPECT_NEAR(image->height, 427, 1);
    // Left half bright red, right half dark: the sensor data, not some preview.
    EXPECT_GT(image->pixel(100, 200)[0], image->pixel(540, 200)[0] + 60);

    // The sensor data stays as it was and only the recorded orientation changes, so the swapped
    // sides come from the decoder turning the picture.
    plan.orientation = 6;
    rawtest::writeDng(folder / "turned.dng", plan);
    ThumbnailImage turned = ThumbnailService::fastThumbnail(folder / "turned.dng", 640);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->height, 640);
    EXPECT_NEAR(turned->width, 427, 1);

    // Too small to shrink: the sensor's size.
    ThumbnailImage whole = ThumbnailService::fastThumbnail(folder / "shot.dng", 2000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 1200);
    // A size limit of zero gives no picture rather than an empty one.
    EXPECT_FALSE(ThumbnailService::fastThumbnail(folder / "shot.dng", 0));
}

TEST_F(ThumbnailServiceTests, EditedThumbnailIsFramedGradedAndScaledDownNeverUp)
{
    const auto original = jpeg("photo.jpg", 2000, 1500);
    PhotoRef ref = reference(original, 1);
    EditRecipe recipe;
    // The crop is given in fractions of the picture, as left, top, width and height.
    recipe.geometry.crop = Rect(0.25, 0.25, 0.5, 0.5); // 1000 × 750 of the original
    recipe.exposure = 1;
    ThumbnailImage edited = ThumbnailService::renderEdited(ref, recipe, 640);
    ASSERT_TRUE(edited);
    // Decoded at 1282 pixels, framed to 641 × 481, scaled by 640 / 641 with the extent grown
    // outward to whole pixels.
    EXPECT_EQ(edited->width, 640);
    // 481 * 640 / 641 is 480.2, which grows to 481 rows.
    EXPECT_EQ(edited->height, 481);

    // The uncropped, unedited picture for comparison. Channel 2 is the constant blue, so a higher
    // mean in the edited one comes from the exposure and not from the crop.
    ThumbnailImage plain = ThumbnailService::fastThumbnail(original, 640);
    ASSERT_TRUE(plain);
    // The crop's centre is the picture's centre; the exposure brightens it.
    EXPECT_GT(meanOf(*edited, 2), meanOf(*plain, 2) + 20);
    // The middle half of the width: red runs from a quarter to three quarters of full scale.
    EditRecipe cropOnly;
    // The same crop without the exposure, so that the red at the edges shows the framing alone:
    // 255 / 4 is about 64 and 255 * 3 / 4 about 191.
    cropOnly.geometry = recipe.geometry;
    ThumbnailImage framed = ThumbnailService::renderEdited(ref, cropOnly, 640);
    ASSERT_TRUE(framed);
    EXPECT_NEAR(framed->pixel(2, 240)[0], 64, 8);
    EXPECT_NEAR(framed->pixel(637, 240)[0], 191, 8);
    EXPECT_GT(edited->pixel(2, 240)[0], framed->pixel(2, 240)[0] + 15);

    // A small original whose framed result is below 640 stays at its size.
    PhotoRef small = reference(jpeg("small.jpg", 400, 300), 1);
    ThumbnailImage notEnlarged = ThumbnailService::renderEdited(small, recipe, 640);
    ASSERT_TRUE(notEnlarged);
    // Half of 400 × 300, which is the crop alone with no scaling after it.
    EXPECT_EQ(notEnlarged->width, 200);
    EXPECT_EQ(notEnlarged->height, 150);

    // Through make: the recipe decides the route.
    ref.recipe = recipe;
    // The difference allowed below is much smaller than the 20 levels that exposure adds, so a
    // make that ignored the recipe would fail.
    ThumbnailImage made = ThumbnailService::make(ref, thumbnails);
    ASSERT_TRUE(made);
    EXPECT_NEAR(meanOf(*made, 2), meanOf(*edited, 2), 2);
}

TEST_F(ThumbnailServiceTests, EditedRawThumbnailIsDecodedThroughTheRawDecoderAndScaledTo640)
{
    rawtest::DngPlan plan;
    plan.width = 1400;
    plan.height = 1050;
    plan.colorMatrix = rawtest::srgbCameraMatrix();
    plan.asShotNeutral = {1, 1, 1};
    // One flat grey, so the crop cannot change the mean and the two renderings differ by exposure
    // alone.
    plan.scene = [](int, int) { return std::array<double, 3>{0.1, 0.1, 0.1}; };
    rawtest::writeDng(folder / "shot.dng", plan);
    PhotoRef ref = reference(folder / "shot.dng", 1);
    // `reference` leaves this flag alone, so a test of the RAW route has to set it.
    ref.isRAW = true;
    EditRecipe recipe;
    recipe.geometry.crop = Rect(0.25, 0.25, 0.5, 0.5);
    ThumbnailImage plain = ThumbnailService::renderEdited(ref, recipe, 640);
    recipe.exposure = 1; // applied by the RAW decoder
    ThumbnailImage brighter = ThumbnailService::renderEdited(ref, recipe, 640);
    ASSERT_TRUE(plain && brighter);
    EXPECT_EQ(brighter->width, 640);
    // The crop leaves 700 × 525 of the 1400 × 1050 sensor pixels, and scaling by 640 / 700 gives
    // 640 × 480.
    EXPECT_NEAR(brighter->height, 480, 1);
    EXPECT_GT(meanOf(*brighter, 1), meanOf(*plain, 1) + 15);
}

// ---- Removing stale files ------------------------------------------------------------------

TEST_F(ThumbnailServiceTests, RemoveStaleKeepsOnlyTheGivenVersionOfListedPhotos)
{
    const Uuid photo = Uuid::random();
    const Uuid other = Uuid::random();
    const std::string id = photo.toString();
    std::string lower = id;
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto populate = [&] {
        for (const std::string& name : {id + "-2.jpg", id + "-3.jpg", lower + "-3.jpg", id + "-3.jpg.0123456789abcdef.tmp",
                                       other.toString() + "-1.jpg", std::string("notes.txt"), std::string("E621E1F8.jpg")})
            std::ofstream(thumbnails / name) << "x";
    };
    populate();
    ThumbnailService::removeStale(thumbnails, {{photo, 3}});
    // Of the names that begin with the listed id, only the exact one for version 3 stays: the
    // older version, the lower-case spelling and the .tmp name go. The photo that is not listed
    // and names that are no thumbnail keys are left alone.
    EXPECT_EQ(thumbnailFiles(), (std::set<std::string>{id + "-3.jpg", "E621E1F8.jpg", other.toString() + "-1.jpg", "notes.txt"}));

    populate();
    ThumbnailService service(options([](const PhotoRef&) { return solid(1, 1); }));
    // nullopt in place of a version means that none is kept, so even the -3 file goes. The service
    // returns a future, which must finish before the folder is read.
    service.removeStale({{photo, std::nullopt}}).waitForFinished();
    EXPECT_EQ(thumbnailFiles(), (std::set<std::string>{"E621E1F8.jpg", other.toString() + "-1.jpg", "notes.txt"}));

    // A folder that cannot be listed: nothing happens.
    ThumbnailService::removeStale(folder / "missing", {{photo, 1}});
}

TEST_F(ThumbnailServiceTests, ALinkedThumbnailFolderOutsideIsNeitherReadNorWrittenNorCleaned)
{
    // Beside the library folder, not in it.
    const std::filesystem::path outside = folder.string() + "-outside";
    std::filesystem::create_directories(outside);
    // TearDown removes `folder` alone, and this one lies beside it. A destructor also runs when an
    // ASSERT leaves the test early.
    struct Removal {
        std::filesystem::path path;
        ~Removal() { std::filesystem::remove_all(path); }
    } removal{outside};
    const Uuid photo = Uuid::random();
    const std::string stale = photo.toString() + "-1.jpg";
    std::ofstream(outside / stale) << "x";
    PhotoRef ref = reference(jpeg("photo.jpg", 320, 240), 2);
    // Planted under the exact name the service would look up, and 12 pixels wide, so reading it
    // through the link would show in the width.
    imagewriter::write(outside / (ref.key() + ".jpg"), *solid(12, 9), ImageFileType::jpeg, 0.82);
    // The real folder has to go first, as a link cannot be created under a name that is taken.
    std::filesystem::remove_all(thumbnails);
    std::filesystem::create_directory_symlink(outside, thumbnails);

    ThumbnailService::removeStale(thumbnails, {{photo, std::nullopt}});
    EXPECT_TRUE(std::filesystem::exists(outside / stale));
    // Made afresh from the original, and written nowhere.
    ThumbnailImage image = ThumbnailService::make(reference(folder / "photo.jpg", 3), thumbnails);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320);
    ThumbnailImage planted = ThumbnailService::make(ref, thumbnails);
    ASSERT_TRUE(planted);
    EXPECT_EQ(planted->width, 320);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside))
        names.insert(entry.path().filename().string());
    // Both planted files are still there and nothing was added, so neither the clean-up nor the
    // two calls of make changed the outside folder.
    EXPECT_EQ(names, (std::set<std::string>{stale, ref.key() + ".jpg"}));
}

TEST_F(ThumbnailServiceTests, ALinkedThumbnailFileIsReplacedNeverReadOrFollowed)
{
    const std::filesystem::path secret = folder / "secret.jpg";
    imagewriter::write(secret, *solid(12, 9), ImageFileType::jpeg, 0.82);
    PhotoRef ref = reference(jpeg("photo.jpg", 320, 240), 2);
    const std::filesystem::path file = thumbnails / (ref.key() + ".jpg");
    std::filesystem::create_symlink(secret, file);

    ThumbnailImage image = ThumbnailService::make(ref, thumbnails);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(imagefile::decodeSRGB8(file).width, 320);
    // Still 12 pixels wide: writing through the link would have put the 320 pixel thumbnail into
    // this file.
    EXPECT_EQ(imagefile::decodeSRGB8(secret).width, 12);

    // The clean-up removes a link by its own name, never what it points to.
    const Uuid photo = Uuid::random();
    std::filesystem::create_symlink(secret, thumbnails / (photo.toString() + "-1.jpg"));
    ThumbnailService::removeStale(thumbnails, {{photo, std::nullopt}});
    // symlink_status looks at the link itself. A plain exists would follow it to `secret`, and so
    // report on the wrong file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(thumbnails / (photo.toString() + "-1.jpg"))));
    EXPECT_TRUE(std::filesystem::exists(secret));
}

TEST_F(ThumbnailServiceTests, TheCleanUpRemovesStaleTemporariesOfInterruptedWrites)
{
    const Uuid photo = Uuid::random();
    // The name has a leading dot, the thumbnail's file name, 16 hexadecimal digits and .tmp. The
    // clean-up goes by this form, and "notes.tmp" does not have it.
    const std::string old = "." + photo.toString() + "-3.jpg.0123456789abcdef.tmp";
    const std::string young = "." + photo.toString() + "-4.jpg.fedcba9876543210.tmp";
    std::ofstream(thumbnails / old) << "x";
    std::ofstream(thumbnails / young) << "x";
    std::ofstream(thumbnails / "notes.tmp") << "x";
    // Backdated by an hour so that it counts as abandoned. `young` keeps its present time, as a
    // file that new may belong to a write still under way.
    std::filesystem::last_write_time(thumbnails / old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // Just as old as the first, so that its survival is due to its name and not its age.
    std::filesystem::last_write_time(thumbnails / "notes.tmp",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // The list is empty, so old temporaries are removed without their photo being listed.
    ThumbnailService::removeStale(thumbnails, {});
    EXPECT_EQ(thumbnailFiles(), (std::set<std::string>{young, "notes.tmp"}));
}
