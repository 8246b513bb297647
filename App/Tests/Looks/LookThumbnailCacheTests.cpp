// The look thumbnail cache: keys, hits that return the stored picture, eviction in insertion
// order after 400, looks shown at full strength, failed renders, and requests skipped once their
// ticket has expired.
#include "UI/Looks/LookThumbnailCache.hpp"

#include "LooksTestSupport.hpp"

#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using Request = LookThumbnailCache::Request;

// The pixels are the same for all requests, so tests tell cache entries apart by the base key, the
// recipe or the look hash.
Request request(const std::string& baseKey, EditRecipe recipe = {}, std::optional<std::string> lookHash = {})
{
    return Request{solidBase(12, 8, 120, 90, 60, baseKey), std::move(recipe), false, std::move(lookHash)};
}

// A built-in look's cube, known to the shared baker.
const LookStore::StockCube& stockLook()
{
    const auto& stock = LookStore::stockCubes().at(3);
    // The renderer finds a look's cube through the shared baker by its hash. Without this insert
    // the look could count as missing and the thumbnail would show the recipe alone. Repeated
    // calls insert the same cube under the same hash.
    LookBaker::shared().insertCube(stock.hash, stock.cube);
    return stock;
}

// Stands in for the real renderer where only the bookkeeping matters. It returns a picture that is
// not null, because a null one counts as a failed render and is not stored.
ThumbnailImage tiny(const Request&)
{
    auto bitmap = std::make_shared<Bitmap8>(1, 1);
    return bitmap;
}

} // namespace

TEST(LookThumbnailCache, KeysNameBaseRecipeAndLook)
{
    EditRecipe recipe;
    recipe.contrast = 20;
    const Request r = request("base-1", recipe, std::string("abc"));
    // Three parts joined by "|": the base's key, the recipe's look key for a cube of size 17, and
    // the look's hash, or "none" when no look is asked for.
    EXPECT_EQ(LookThumbnailCache::key(r), "base-1|" + lookKey(recipe, false, 17) + "|abc");
    EXPECT_EQ(LookThumbnailCache::key(request("base-1", recipe)), "base-1|" + lookKey(recipe, false, 17) + "|none");
    // A setting the cube does not carry shares the key.
    EditRecipe sharper = recipe;
    sharper.sharpen = 40;
    sharper.grain = 10;
    EXPECT_EQ(LookThumbnailCache::key(request("base-1", sharper)), LookThumbnailCache::key(request("base-1", recipe)));
    // Equal base keys share thumbnails whatever their pixels.
    Request other = request("base-1", recipe);
    other.base = solidBase(3, 3, 0, 0, 0, "base-1");
    EXPECT_EQ(LookThumbnailCache::key(other), LookThumbnailCache::key(request("base-1", recipe)));
}

TEST(LookThumbnailCache, ASecondAskIsAHitWithTheSamePicture)
{
    LookThumbnailCache cache;
    const auto first = awaitFuture(cache.image(request("hit", {}, stockLook().hash)));
    ASSERT_TRUE(first);
    const auto second = awaitFuture(cache.image(request("hit", {}, stockLook().hash)));
    // Comparing pointers, not pixels, proves that the stored picture itself comes back; a second
    // bake would give equal pixels in a new object.
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(cache.bakeCount(), 1u);
    EXPECT_EQ(cache.cached(LookThumbnailCache::key(request("hit", {}, stockLook().hash))).get(), first.get());
}

TEST(LookThumbnailCache, ALookIsShownAtFullStrengthAndNoHashRemovesTheRecipesLook)
{
    const auto& look = stockLook();
    EditRecipe weak;
    weak.lutHash = look.hash;
    // Intensity 0 would hide the look completely, which makes it the strictest case for a
    // thumbnail that must show the look in full.
    weak.lutIntensity = 0;
    EXPECT_EQ(LookThumbnailCache::thumbnailRecipe(weak, look.hash).lutIntensity, 100);
    EXPECT_FALSE(LookThumbnailCache::thumbnailRecipe(weak, std::nullopt).lutHash);
    // Without a hash only the look is taken out; the intensity keeps the recipe's 0 and is not
    // raised to 100.
    EXPECT_EQ(LookThumbnailCache::thumbnailRecipe(weak, std::nullopt).lutIntensity, 0);

    EditRecipe full;
    full.lutHash = look.hash;
    LookThumbnailCache cache;
    const auto atZero = awaitFuture(cache.image(request("s", weak, look.hash)));
    const auto atFull = awaitFuture(cache.image(request("s", full, look.hash)));
    ASSERT_TRUE(atZero && atFull);
    EXPECT_EQ(atZero->pixels, atFull->pixels);
    const auto plain = awaitFuture(cache.image(request("s", EditRecipe{}, std::nullopt)));
    const auto lookRemoved = awaitFuture(cache.image(request("s", full, std::nullopt)));
    ASSERT_TRUE(plain && lookRemoved);
    EXPECT_EQ(plain->pixels, lookRemoved->pixels);
    // Guards the comparisons above: if the look changed nothing, they would all pass without
    // proving anything.
    EXPECT_NE(plain->pixels, atFull->pixels);
    // The default recipe without a look leaves the base as it is.
    const Request r = request("s");
    EXPECT_TRUE(std::equal(r.base.pixels.begin(), r.base.pixels.end(), plain->pixels.begin()));
}

TEST(LookThumbnailCache, AMissingCubeShowsTheRecipeWithoutTheLookAndIsCached)
{
    LookThumbnailCache cache;
    EditRecipe recipe;
    recipe.saturation = -100;
    // No cube was inserted under this hash, so the baker has nothing to find. The saturation of
    // -100 still has to show in the picture.
    const std::string absent = "0123456789abcdef0123";
    const auto missing = awaitFuture(cache.image(request("m", recipe, absent)));
    const auto without = awaitFuture(cache.image(request("m", recipe, std::nullopt)));
    ASSERT_TRUE(missing && without);
    EXPECT_EQ(missing->pixels, without->pixels);
    // The fallback is stored under the key with the absent hash, apart from the one ending in
    // "none". A cube that turns up later under that hash would not replace it by itself.
    EXPECT_TRUE(cache.cached(LookThumbnailCache::key(request("m", recipe, absent))));
}

TEST(LookThumbnailCache, EvictsInInsertionOrderAfter400)
{
    LookThumbnailCache cache;
    cache.setRenderer(tiny);
    // Fills the cache exactly to its limit with b0 to b399, so nothing has been evicted yet.
    for (int i = 0; i < 400; ++i)
        awaitFuture(cache.image(request("b" + std::to_string(i))));
    // A hit on the oldest does not refresh it.
    awaitFuture(cache.image(request("b0")));
    EXPECT_EQ(cache.bakeCount(), 400u);
    // The 401st entry pushes out b0, the first one inserted, although b0 was asked for just
    // before.
    awaitFuture(cache.image(request("b400")));
    EXPECT_EQ(cache.keys().size(), 400u);
    // cached() only looks and never bakes, so these checks do not disturb the order or the count.
    EXPECT_FALSE(cache.cached(LookThumbnailCache::key(request("b0"))));
    EXPECT_TRUE(cache.cached(LookThumbnailCache::key(request("b1"))));
    // Asking for it again bakes it and evicts the then-oldest.
    awaitFuture(cache.image(request("b0")));
    // 400 fills, b400 and the second b0 make 402 bakes. The returning b0 goes to the back, and b1,
    // now the oldest, has to leave.
    EXPECT_EQ(cache.bakeCount(), 402u);
    EXPECT_FALSE(cache.cached(LookThumbnailCache::key(request("b1"))));
    EXPECT_EQ(cache.keys().back(), LookThumbnailCache::key(request("b0")));
    EXPECT_EQ(cache.keys().size(), 400u);
}

TEST(LookThumbnailCache, AFailedRenderStoresNothingAndIsTriedAgain)
{
    LookThumbnailCache cache;
    std::atomic<int> calls{0};
    // Fails on the first call only. The counter is atomic so that it stays right even when the
    // renderer runs outside the test's thread.
    cache.setRenderer([&calls](const Request& r) -> ThumbnailImage { return ++calls == 1 ? nullptr : tiny(r); });
    // A failure still completes the future, with a null picture, so nobody waits forever.
    EXPECT_FALSE(awaitFuture(cache.image(request("f"))));
    EXPECT_TRUE(cache.keys().empty());
    EXPECT_TRUE(awaitFuture(cache.image(request("f"))));
    EXPECT_EQ(calls.load(), 2);
}

TEST(LookThumbnailCache, RequestsWithAnExpiredTicketAreSkippedAndAnswersReachLiveRequestersOnly)
{
    LookThumbnailCache cache;
    cache.setRenderer(tiny);
    QObject requester;
    // Each callback adds its own amount, so the sum tells which ones ran: 1 for the expired
    // request, 10 or 100 for the live one with or without a picture, 1000 for the destroyed
    // requester.
    int answers = 0;
    auto live = std::make_shared<int>(0);
    {
        auto gone = std::make_shared<int>(0);
        std::weak_ptr<const void> expired = gone;
        // Dropping the only owner before the request is made expires the ticket at once, as when a
        // cell has gone before its turn.
        gone.reset();
        cache.image(request("skipped"), expired, &requester, [&](const ThumbnailImage&) { ++answers; });
    }
    cache.image(request("served"), live, &requester, [&](const ThumbnailImage& image) { answers += image ? 10 : 100; });
    auto orphan = std::make_unique<QObject>();
    cache.image(request("orphan"), live, orphan.get(), [&](const ThumbnailImage&) { answers += 1000; });
    // The requester dies while its ticket lives on. The picture is still rendered and counted, but
    // the callback must not run.
    orphan.reset();
    awaitFuture(cache.image(request("after")));
    ASSERT_TRUE(waitUntil([&] { return cache.pending() == 0; }));
    // Answers are delivered through the event loop. Running it a little longer gives a wrong
    // answer the chance to arrive before the sum is checked.
    QTest::qWait(20);
    EXPECT_EQ(answers, 10);
    EXPECT_FALSE(cache.cached(LookThumbnailCache::key(request("skipped"))));
    // Served, orphan and after were baked; the skipped request never reached the renderer.
    EXPECT_EQ(cache.bakeCount(), 3u);
}
