// The identifier set behind selections: every operation agrees with std::unordered_set on long
// random sequences (a small pool of identifiers, so that the table grows, probe runs form and
// removals close them), and copies share their table until one side changes.
#include "AppModel/PhotoIDSet.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

using namespace kestrune;

namespace {

std::unordered_set<Uuid> asStd(const PhotoIDSet& set)
{
    std::unordered_set<Uuid> out;
    for (const Uuid& id : set)
        EXPECT_TRUE(out.insert(id).second) << "an identifier iterated twice";
    return out;
}

TEST(PhotoIDSet, AgreesWithTheStandardSetOnRandomInsertsErasesAndCopies)
{
    std::mt19937 random(25);
    std::vector<Uuid> pool;
    for (int i = 0; i < 300; ++i)
        pool.push_back(Uuid::random());
    PhotoIDSet set;
    std::unordered_set<Uuid> expected;
    PhotoIDSet snapshot;
    std::unordered_set<Uuid> snapshotExpected;
    for (int turn = 0; turn < 20000; ++turn) {
        const Uuid& id = pool[random() % pool.size()];
        switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
            const auto [at, added] = set.insert(id);
            ASSERT_EQ(added, expected.insert(id).second);
            ASSERT_EQ(*at, id);
            break;
        }
        case 3:
        case 4: ASSERT_EQ(set.erase(id), expected.erase(id)); break;
        case 5: ASSERT_EQ(set.count(id), expected.count(id)); break;
        case 6:
            // A copy taken now keeps what it held while the original goes on changing.
            snapshot = set;
            snapshotExpected = expected;
            ASSERT_TRUE(snapshot.sharesWith(set));
            break;
        default:
            if (random() % 50 == 0) {
                set.clear();
                expected.clear();
            }
            break;
        }
        ASSERT_EQ(set.size(), expected.size());
        if (turn % 97 == 0) {
            ASSERT_EQ(asStd(set), expected);
            ASSERT_EQ(asStd(snapshot), snapshotExpected);
            ASSERT_EQ(set == snapshot, expected == snapshotExpected);
            for (const Uuid& each : pool)
                ASSERT_EQ(set.contains(each), expected.count(each) == 1);
        }
    }
}

TEST(PhotoIDSet, BuildsFromRangesAndListsAndComparesWhateverTheOrder)
{
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    const std::vector<Uuid> repeated = {a, b, a, c, b};
    const PhotoIDSet fromRange(repeated.begin(), repeated.end());
    EXPECT_EQ(fromRange.size(), 3u);
    EXPECT_EQ(fromRange, (PhotoIDSet{c, b, a}));
    EXPECT_NE(fromRange, (PhotoIDSet{a, b}));
    EXPECT_NE(fromRange, (PhotoIDSet{a, b, Uuid::random()}));
    EXPECT_EQ(PhotoIDSet{}, PhotoIDSet(repeated.begin(), repeated.begin()));
    EXPECT_TRUE(PhotoIDSet{}.empty());
    EXPECT_EQ(PhotoIDSet{}.begin(), PhotoIDSet{}.end());
    EXPECT_EQ(PhotoIDSet{}.erase(a), 0u);

    // A copy changed on its own leaves the original as it was.
    PhotoIDSet copy = fromRange;
    copy.erase(a);
    copy.insert(Uuid::random());
    EXPECT_EQ(fromRange, (PhotoIDSet{a, b, c}));
    EXPECT_FALSE(copy.contains(a));
    EXPECT_EQ(copy.size(), 3u);

    // Many identifiers at once, reserved ahead: all found, none invented.
    std::vector<Uuid> many(5000);
    for (Uuid& id : many)
        id = Uuid::random();
    PhotoIDSet big;
    big.reserve(many.size());
    for (const Uuid& id : many)
        big.insert(id);
    EXPECT_EQ(big.size(), many.size());
    EXPECT_EQ(big, PhotoIDSet(many.rbegin(), many.rend()));
    EXPECT_FALSE(big.contains(a));
    EXPECT_EQ(std::vector<Uuid>(big.begin(), big.end()).size(), many.size());
}

} // namespace
