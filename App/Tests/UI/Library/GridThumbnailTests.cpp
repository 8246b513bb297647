// The grid's thumbnails: requests whose requesters have all gone leave the service's queue, the
// loader drops answers for keys that are no longer current, keeps pictures only for the rows
// around the viewport, answers memory hits at once and asks nothing for a photo without a file.
#include "GridTestSupport.hpp"

#include "Imaging/ThumbnailService.hpp"
#include "UI/Library/PhotoGridThumbnails.hpp"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace kestrune::testing {
namespace {

// A maker that holds each thumbnail until the test lets its key go, and records what it made.
struct HeldMaker {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> free;
    bool all = false;
    std::vector<std::string> made;

    ThumbnailImage make(const PhotoRef& ref)
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return all || free.count(ref.key()); });
        made.push_back(ref.key());
        auto bitmap = std::make_shared<Bitmap8>(40, 30);
        // The edit version shows in the picture, so a test can tell which one arrived.
        const auto shade = static_cast<std::uint8_t>(50 + 100 * ref.editVersion);
        for (std::size_t i = 0; i < bitmap->pixels.size(); i += 4) {
            bitmap->pixels[i] = shade;
            bitmap->pixels[i + 1] = shade;
            bitmap->pixels[i + 2] = shade;
            bitmap->pixels[i + 3] = 255;
        }
        return ThumbnailImage(bitmap);
    }
    void release(const std::string& key)
    {
        std::lock_guard lock(mutex);
        free.insert(key);
        released.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex);
        all = true;
        released.notify_all();
    }
    std::vector<std::string> madeKeys()
    {
        std::lock_guard lock(mutex);
        return made;
    }
};

class GridThumbnailTest : public GridTest {
protected:
    void TearDown() override
    {
        maker->releaseAll();
        // Work still running finishes before the fixture goes.
        if (service) {
            EXPECT_TRUE(idle());
        }
        loader.reset();
        service.reset();
        GridTest::TearDown();
    }

    void makeService(unsigned workers)
    {
        ThumbnailService::Options options;
        options.maxConcurrent = workers;
        options.folder = [] { return LibraryPaths::thumbnails(); };
        options.make = [maker = maker](const PhotoRef& ref) { return maker->make(ref); };
        service = std::make_unique<ThumbnailService>(std::move(options));
        loader = std::make_unique<PhotoGridThumbnails>(*model, *service);
    }

    bool idle()
    {
        return QTest::qWaitFor([&] { return service->counts().inFlight == 0; }, 5000);
    }

    static PhotoRef refOf(const Photo& photo) { return *kestrune::ref(photo); }

    std::shared_ptr<HeldMaker> maker = std::make_shared<HeldMaker>();
    std::unique_ptr<ThumbnailService> service;
    std::unique_ptr<PhotoGridThumbnails> loader;
};

TEST_F(GridThumbnailTest, AWaitingRequestWhoseRequestersHaveAllGoneLeavesTheQueue)
{
    makeService(1);
    std::vector<PhotoRef> refs;
    for (int i = 0; i < 5; ++i)
        refs.push_back(refOf(*addPhoto(QString("t%1.jpg").arg(i))));
    std::vector<std::unique_ptr<QObject>> requesters;
    std::vector<std::string> delivered;
    for (int i = 0; i < 4; ++i) {
        requesters.push_back(std::make_unique<QObject>());
        service->thumbnail(refs[i], requesters.back().get(),
                           [&delivered, key = refs[i].key()](const ThumbnailImage&) { delivered.push_back(key); });
    }
    // A second requester of the third photo, and a caller that holds the fifth's future.
    auto second = std::make_unique<QObject>();
    service->thumbnail(refs[2], second.get(), [](const ThumbnailImage&) {});
    QFuture<ThumbnailImage> held = service->thumbnail(refs[4]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->counts().running == 1u; }, 5000));
    EXPECT_EQ(service->counts().waiting, 4u);

    requesters[1].reset(); // alone: leaves the queue
    requesters[2].reset(); // the second requester still waits for it
    requesters[0].reset(); // running already: it finishes
    EXPECT_EQ(service->counts().waiting, 3u);
    second.reset();
    EXPECT_EQ(service->counts().waiting, 2u);

    maker->releaseAll();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(QTest::qWaitFor([&] { return held.isFinished(); }, 5000));
    EXPECT_NE(held.result(), nullptr);
    const std::vector<std::string> made = maker->madeKeys();
    EXPECT_EQ(made, (std::vector<std::string>{refs[0].key(), refs[3].key(), refs[4].key()}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered == (std::vector<std::string>{refs[3].key()}); }, 5000));
    // The running one's picture is kept for later.
    EXPECT_NE(service->cached(refs[0]), nullptr);
}

TEST_F(GridThumbnailTest, AnAnswerForAKeyNoLongerCurrentIsDroppedAndTheOldPictureStaysMeanwhile)
{
    makeService(2);
    Photo* photo = addPhoto("edited.jpg");
    QSignalSpy arrived(loader.get(), &PhotoGridThumbnails::arrived);
    const QSize box(40, 40);
    const std::string first = refOf(*photo).key();
    EXPECT_TRUE(loader->picture(*photo, 0, box).isNull());
    maker->release(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 1; }, 5000));
    const QImage old = loader->picture(*photo, 0, box);
    ASSERT_FALSE(old.isNull());

    // A new edit: the old picture shows until the new one arrives.
    photo->setEditVersion(1);
    const std::string second = refOf(*photo).key();
    EXPECT_EQ(loader->picture(*photo, 0, box).pixelColor(20, 15), old.pixelColor(20, 15));
    // The counter moves on too before the answer for edit 1 is made: that answer is stale.
    model->setThumbnailEpoch(model->thumbnailEpoch() + 1);
    EXPECT_EQ(loader->picture(*photo, 0, box).pixelColor(20, 15), old.pixelColor(20, 15));
    maker->release(second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 2; }, 5000));
    const QImage fresh = loader->picture(*photo, 0, box);
    EXPECT_EQ(fresh.pixelColor(20, 15).red(), 150);
    // Scaled once to the box, keeping the aspect.
    EXPECT_EQ(fresh.size(), QSize(40, 30));

    // The counter alone moving on asks for nothing: the service keys by edit version.
    model->setThumbnailEpoch(model->thumbnailEpoch() + 1);
    EXPECT_EQ(loader->picture(*photo, 0, box).cacheKey(), fresh.cacheKey());
    EXPECT_EQ(loader->waitingCount(), 0u);
}

TEST_F(GridThumbnailTest, OnlyRowsAroundTheViewportKeepTheirPicturesAndRequests)
{
    makeService(1);
    std::vector<Photo*> photos;
    for (int i = 0; i < 10; ++i)
        photos.push_back(addPhoto(QString("k%1.jpg").arg(i)));
    for (int row = 0; row < 10; ++row)
        loader->picture(*photos[static_cast<std::size_t>(row)], row, QSize(30, 30));
    EXPECT_EQ(loader->waitingCount(), 10u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->counts().waiting == 9u; }, 5000));
    loader->keepRows(0, 2);
    EXPECT_EQ(loader->entryCount(), 3u);
    EXPECT_EQ(service->counts().waiting, 2u);
    maker->releaseAll();
    ASSERT_TRUE(idle());
    EXPECT_EQ(maker->madeKeys().size(), 3u);

    // Memory hits are answered at once by a fresh loader.
    PhotoGridThumbnails again(*model, *service);
    EXPECT_FALSE(again.picture(*photos[1], 1, QSize(30, 30)).isNull());
    EXPECT_EQ(again.waitingCount(), 0u);
    EXPECT_FALSE(again.inMemory(*photos[2], QSize(90, 90)).isNull());
    EXPECT_TRUE(again.inMemory(*photos[7], QSize(90, 90)).isNull());

    // A photo without a file location asks for nothing.
    photos[9]->setRelativePath(std::nullopt);
    EXPECT_TRUE(again.picture(*photos[9], 9, QSize(30, 30)).isNull());
    EXPECT_EQ(again.waitingCount(), 0u);
    EXPECT_EQ(service->counts().inFlight, 0u);
}

// A tile painted at two pixel ratios in turn keeps both pictures: neither is fitted again, and
// the picture arriving for one box does not replace the other's. The scaling runs on the worker
// that made the thumbnail, not on the main thread.
TEST_F(GridThumbnailTest, ATilePaintedAtTwoRatiosKeepsBothPicturesScaledOffTheMainThread)
{
    makeService(1);
    Photo* photo = addPhoto("two.jpg");
    QSignalSpy arrived(loader.get(), &PhotoGridThumbnails::arrived);
    const QSize small(40, 40);
    const QSize large(80, 80);
    EXPECT_TRUE(loader->picture(*photo, 0, small).isNull());
    maker->releaseAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 1; }, 5000));
    const QImage first = loader->picture(*photo, 0, small);
    ASSERT_EQ(first.size(), QSize(40, 30));
    // An opaque picture is marked so (the tile copies it and leaves the plate below it out).
    EXPECT_FALSE(first.hasAlphaChannel());

    const QImage second = loader->picture(*photo, 0, large);
    EXPECT_EQ(second.size(), QSize(80, 60));
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_EQ(loader->picture(*photo, 0, small).cacheKey(), first.cacheKey());
        EXPECT_EQ(loader->picture(*photo, 0, large).cacheKey(), second.cacheKey());
    }
    EXPECT_EQ(loader->pictureCount(), 2u);
    EXPECT_EQ(maker->madeKeys().size(), 1u);

    // A new edit drops both; the next picture comes for the box asked, prepared on a worker.
    photo->setEditVersion(1);
    loader->picture(*photo, 0, large);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 2; }, 5000));
    EXPECT_EQ(loader->picture(*photo, 0, large).size(), QSize(80, 60));
    EXPECT_EQ(loader->pictureCount(), 1u);

    const QThread* main = QThread::currentThread();
    std::atomic<const QThread*> preparedOn{nullptr};
    QImage delivered;
    QObject requester;
    photo->setEditVersion(2);
    service->thumbnail(
        refOf(*photo), &requester,
        [&](const ThumbnailImage& image) {
            preparedOn = QThread::currentThread();
            return ThumbnailService::qImage(image).copy(0, 0, 4, 4);
        },
        [&](const QImage& image) { delivered = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.isNull(); }, 5000));
    EXPECT_EQ(delivered.size(), QSize(4, 4));
    EXPECT_NE(preparedOn.load(), main);
    // On a memory hit the preparation runs at once on the caller's thread; the answer is queued.
    delivered = QImage();
    service->thumbnail(
        refOf(*photo), &requester,
        [&](const ThumbnailImage& image) {
            preparedOn = QThread::currentThread();
            return ThumbnailService::qImage(image);
        },
        [&](const QImage& image) { delivered = image; });
    EXPECT_EQ(preparedOn.load(), main);
    EXPECT_TRUE(delivered.isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delivered.isNull(); }, 5000));
}

} // namespace
} // namespace kestrune::testing
