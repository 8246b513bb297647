/*
 * Checks LibraryIndex, the lookup that tells an import which paths are occupied and whether an
 * arriving file's bytes already lie in Originals. The tests put rows in a temporary catalog, build
 * the index from its context, then query it: isTaken() answers by path with letter case ignored,
 * while match() goes from a fingerprint key to its entries and then to the bytes on disk. Rows
 * have to exist before the index is built; later ones enter through add(). The longest test
 * compares the index with a plain hash and set filled from the same rows, and the last one covers
 * the byte comparison and key() alone.
 */
#include "ImportTestSupport.hpp"

#include "Library/CatalogContext.hpp"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <random>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

class LibraryIndexTest : public LibraryTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the catalog path is built from its root.
        LibraryTest::SetUp();
        context = CatalogContext::open(root / "Catalog.store");
    }
    void TearDown() override
    {
        // The catalog is closed before the base fixture tears down, so no open store is left while
        // that runs.
        context.reset();
        LibraryTest::TearDown();
    }

    /// A catalogued photo of `path` whose file (when `bytes` is given) lies in Originals.
    Photo* photo(const QString& path, const std::optional<std::string>& bytes, const QString& fingerprintSuffix = {})
    {
        QString fingerprint = QStringLiteral("size:0");
        if (bytes) {
            // The file is written before its fingerprint is taken, because the fingerprint is read
            // from the file on disk.
            writeBytes(originals / path.toStdString(), *bytes);
            fingerprint = MetadataReader::fingerprint(originals / path.toStdString(),
                                                      static_cast<std::int64_t>(bytes->size()));
        }
        // The file name is the last part of the path: "2024/05-17/IMG_1.JPG" gives "IMG_1.JPG".
        // The suffix is added whether or not a file was written.
        auto* p = context->insert(new Photo(Uuid::random(), path.section(u'/', -1), "public.jpeg", false, 1,
                                            QDateTime::currentDateTimeUtc(), fingerprint + fingerprintSuffix));
        p->setRelativePath(path);
        return p;
    }

    std::unique_ptr<CatalogContext> context;
};

} // namespace

// Fingerprints F, F-copy-ABC123 and F-copy-DEF456 all reduce to the key F, so three rows give one
// key with three entries.
TEST_F(LibraryIndexTest, APhotoAndItsCopiesShareOneKeyAndTheFirstMatches)
{
    const std::string bytes = jpegBytes(1);
    Photo* original = photo("2024/05-17/IMG_1.JPG", bytes);
    // The copies share the original's path, so no bytes are passed and the file is written just
    // once.
    Photo* copy1 = photo("2024/05-17/IMG_1.JPG", std::nullopt);
    copy1->setFingerprint(original->fingerprint() + "-copy-ABC123");
    Photo* copy2 = photo("2024/05-17/IMG_1.JPG", std::nullopt);
    copy2->setFingerprint(original->fingerprint() + "-copy-DEF456");
    context->save();

    const LibraryIndex index(*context);
    ASSERT_EQ(index.byFingerprint.size(), 1u);
    const auto& entries = index.byFingerprint.value(original->fingerprint());
    EXPECT_EQ(entries.size(), 3u);
    for (const auto& entry : entries)
        EXPECT_EQ(entry.path, "2024/05-17/IMG_1.JPG");

    // A different name shows that the match rests on fingerprint and content, not on what the file
    // is called.
    const fs::path arriving = sourceFile("other name.jpg", bytes);
    const auto match = index.match(arriving, original->fingerprint());
    ASSERT_TRUE(match);
    EXPECT_EQ(*match, entries.front());
}

// An equal key only nominates entries; a match also needs a file that is still there and holds the
// same bytes.
TEST_F(LibraryIndexTest, OnlyEqualBytesMatchAndMissingFilesNever)
{
    const std::string bytes = jpegBytes(2);
    photo("2024/01-01/A.JPG", bytes);
    photo("2024/01-01/Gone.JPG", bytes);
    // The file is removed after photo() has run, since its fingerprint had to be read from it.
    // Both rows now share a key, but only A.JPG can match.
    fs::remove(originals / "2024/01-01/Gone.JPG");
    context->save();
    const LibraryIndex index(*context);
    const QString key = MetadataReader::fingerprint(originals / "2024/01-01/A.JPG", static_cast<std::int64_t>(bytes.size()));

    // Same key (size and both ends of the file), different bytes in the middle.
    std::string big(300'000, 'a');
    std::string bigOther = big;
    // Byte 150,000 of 300,000 is far from both ends, so the fingerprint stays the same. The
    // assertion further down confirms that before the match is expected to fail.
    bigOther[150'000] = 'b';
    writeBytes(originals / "2024/01-01/Big.JPG", big);
    // Big.JPG goes into a copy by hand, so the first index still holds just the two catalogued
    // rows.
    LibraryIndex withBig = index;
    const QString bigKey = MetadataReader::fingerprint(originals / "2024/01-01/Big.JPG", 300'000);
    withBig.add(bigKey, "2024/01-01/Big.JPG", std::nullopt);
    const fs::path arrivingOther = sourceFile("big.jpg", bigOther);
    ASSERT_EQ(MetadataReader::fingerprint(arrivingOther, 300'000), bigKey);
    EXPECT_FALSE(withBig.match(arrivingOther, bigKey));
    EXPECT_TRUE(withBig.match(sourceFile("big same.jpg", big), bigKey));

    // The missing file keeps its path taken but never matches: the existing one does.
    EXPECT_TRUE(index.isTaken("2024/01-01/gone.jpg"));
    const auto match = index.match(sourceFile("a.jpg", bytes), key);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->path, "2024/01-01/A.JPG");
    // The index is unchanged here, yet the answer turns to no match: files are looked at when
    // match() is called, not when the index is built.
    fs::remove(originals / "2024/01-01/A.JPG");
    EXPECT_FALSE(index.match(sourceFile("a.jpg", bytes), key));
}

TEST_F(LibraryIndexTest, TakenPathsIgnoreLetterCaseAndIncludeTwinsAndTrashedPhotos)
{
    Photo* raw = photo("2024/05-17/IMG_0001.CR3", jpegBytes(3));
    raw->setPairedRelativePath(QString("2024/05-17/IMG_0001.JPG"));
    Photo* trashed = photo("2023/Ärger.jpg", jpegBytes(4));
    trashed->setIsTrashed(true);
    // This row has a fingerprint but no relative path, so it must appear neither among the paths
    // nor under a key.
    auto* bookmarked = context->insert(new Photo(Uuid::random(), "b.jpg", "public.jpeg", false, 1,
                                                 QDateTime::currentDateTimeUtc(), "1-abc"));
    bookmarked->setBookmark(QByteArray("/elsewhere/b.jpg"));
    context->save();

    const LibraryIndex index(*context);
    EXPECT_TRUE(index.isTaken("2024/05-17/img_0001.cr3"));
    EXPECT_TRUE(index.isTaken("2024/05-17/IMG_0001.jpg"));
    EXPECT_TRUE(index.isTaken("2023/ärger.JPG"));
    // Three paths: the RAW file, its JPEG twin and the trashed photo.
    EXPECT_EQ(index.paths.size(), 3u);
    EXPECT_EQ(index.byFingerprint.count("1-abc"), 0u) << "a photo kept through a bookmark has no path";
    // A trashed photo still counts as present, so bringing in the same file again finds it.
    EXPECT_TRUE(index.match(sourceFile("t.jpg", jpegBytes(4)), trashed->fingerprint()));
}

TEST_F(LibraryIndexTest, StoredPathsThatLeaveOriginalsAreNeverOpened)
{
    const std::string bytes = jpegBytes(5);
    // The same bytes lie outside Originals, where the stored paths point.
    writeBytes(root / "outside.jpg", bytes);
    const fs::path arriving = sourceFile("a.jpg", bytes);
    const QString key = MetadataReader::fingerprint(arriving, static_cast<std::int64_t>(bytes.size()));
    fs::create_directories(originals / "linked");
    // The link makes "linked/out/outside.jpg" look as if it were inside Originals while it
    // resolves to the root above, so checking the text for ".." would not be enough.
    fs::create_symlink(root, originals / "linked/out");
    for (const QString& path : {QString("../outside.jpg"), QString::fromStdString((root / "outside.jpg").string()),
                                QString("linked/out/outside.jpg"), QString("./../outside.jpg")}) {
        auto* p = context->insert(new Photo(Uuid::random(), "outside.jpg", "public.jpeg", false, 1,
                                            QDateTime::currentDateTimeUtc(), key));
        p->setRelativePath(path);
    }
    context->save();
    const LibraryIndex index(*context);
    // All four rows are indexed, which shows that match() refuses them and that they were not
    // merely left out.
    EXPECT_EQ(index.byFingerprint.value(key).size(), 4u);
    EXPECT_FALSE(index.match(arriving, key));
    EXPECT_TRUE(index.isTaken("../OUTSIDE.JPG")) << "a refused path still counts as taken";
}

TEST_F(LibraryIndexTest, AnEmptyCatalogGivesAnEmptyIndex)
{
    // A catalog without rows must still give an index that can be queried, with no match for a key
    // it does not hold.
    const LibraryIndex index(*context);
    EXPECT_TRUE(index.byFingerprint.empty());
    EXPECT_TRUE(index.paths.empty());
    EXPECT_FALSE(index.match(sourceFile("a.jpg", "x"), "1-00"));
}

// The index against a plain map and set of the same rows: stored rows read in their UTF-8 form
// (letter case and accents beyond ASCII, copy suffixes, twins that are another photo's path,
// unsaved changes), then enough additions to make both tables grow several times.
TEST_F(LibraryIndexTest, AnswersAsAPlainMapAndSetOfItsRows)
{
    // The fixed seed repeats the same names, fingerprints and edits on each run, so a failure can
    // be reproduced.
    std::mt19937 random(41);
    // With 150 numbers for 400 rows many paths collide. The first two forms differ only in letter
    // case, so "IMG_7.JPG" and "img_7.jpg" must count as one path.
    const auto someName = [&] {
        const int n = int(random() % 150);
        switch (random() % 4) {
        case 0: return QString("2024/05-17/IMG_%1.JPG").arg(n);
        case 1: return QString("2024/05-17/img_%1.jpg").arg(n);
        case 2: return QString("2023/Ärger %1.JPG").arg(n);
        default: return QString("2023/ÅSA/ärger %1.cr3").arg(n);
        }
    };
    // There are at most 240 keys once copy suffixes are dropped, so many rows share one:
    // "12-abc-copy-7" belongs under "12-abc".
    const auto someFingerprint = [&] {
        QString fingerprint = QString(random() % 3 ? "%1-abc" : "%1-é").arg(random() % 120);
        if (random() % 4 == 0)
            fingerprint += QString("-copy-%1").arg(random() % 1000);
        return fingerprint;
    };
    std::vector<Photo*> photos;
    for (int i = 0; i < 400; ++i) {
        auto* p = context->insert(new Photo(Uuid::random(), "p.jpg", "public.jpeg", false, 1,
                                            QDateTime::currentDateTimeUtc(), someFingerprint()));
        // About one row in ten gets no relative path. Such a row may still get a twin, and the
        // model below then ignores both.
        if (random() % 10)
            p->setRelativePath(someName());
        if (random() % 3 == 0)
            p->setPairedRelativePath(someName());
        photos.push_back(p);
    }
    context->save();
    // Nothing is saved between these edits and the building of the index, so it has to reflect
    // pending path changes, fingerprint changes, removals and inserts.
    for (int i = 0; i < 60; ++i) {
        Photo* p = photos[random() % photos.size()];
        switch (random() % 3) {
        case 0: p->setRelativePath(someName()); break;
        case 1: p->setFingerprint(someFingerprint()); break;
        default: context->remove(p); break;
        }
    }
    for (int i = 0; i < 20; ++i)
        context
            ->insert(new Photo(Uuid::random(), "n.jpg", "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(),
                               someFingerprint()))
            ->setRelativePath(someName());

    QHash<QString, std::vector<LibraryIndex::Entry>> entries;
    QSet<QString> paths;
    for (Photo* p : context->fetch({})) {
        if (!p->relativePath())
            continue;
        // Stored rows are filed under key(), without their copy suffix, as the index is expected
        // to do.
        entries[LibraryIndex::key(p->fingerprint())].push_back({*p->relativePath(), p->pairedRelativePath()});
        paths.insert(p->relativePath()->toLower());
        if (p->pairedRelativePath())
            paths.insert(p->pairedRelativePath()->toLower());
    }
    LibraryIndex index(*context);
    // The order of stored rows under a key is not part of the check, so both sides are sorted
    // first. A missing twin sorts as empty text, but the comparison afterwards still tells the two
    // apart.
    const auto sorted = [](std::vector<LibraryIndex::Entry> list) {
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return std::pair(a.path, a.paired.value_or("")) < std::pair(b.path, b.paired.value_or(""));
        });
        return list;
    };
    ASSERT_EQ(index.byFingerprint.size(), std::size_t(entries.size()));
    for (auto it = entries.begin(); it != entries.end(); ++it)
        ASSERT_EQ(sorted(index.byFingerprint.value(it.key())), sorted(it.value())) << it.key().toStdString();
    ASSERT_EQ(index.paths.size(), std::size_t(paths.size()));
    for (const QString& path : paths) {
        // isTaken() gets the upper-case form and has to fold it; paths.contains() gets the
        // lower-case form the model holds.
        EXPECT_TRUE(index.isTaken(path.toUpper())) << path.toStdString();
        EXPECT_TRUE(index.paths.contains(path)) << path.toStdString();
    }

    // Additions keep their order under a key and grow both tables.
    for (int i = 0; i < 5000; ++i) {
        // Every fifth addition reuses a fingerprint from the small pool and so may join an
        // existing key; the other 4000 create new ones.
        const QString fingerprint = i % 5 ? QString("new-%1").arg(i) : someFingerprint();
        const QString path = i % 7 ? QString("2025/01-01/New_%1.JPG").arg(i) : someName();
        const auto paired = i % 3 ? std::nullopt : std::optional(QString("2025/01-01/NEW_%1.HEIC").arg(i));
        index.add(fingerprint, path, paired);
        // The model files additions under the fingerprint exactly as given. One ending in
        // "-copy-7" is therefore expected to stay a key of its own, unlike the same text in a
        // stored row.
        entries[fingerprint].push_back({path, paired});
        paths.insert(path.toLower());
        if (paired)
            paths.insert(paired->toLower());
    }
    ASSERT_EQ(index.byFingerprint.size(), std::size_t(entries.size()));
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const auto have = index.byFingerprint.value(it.key());
        ASSERT_EQ(sorted(have), sorted(it.value())) << it.key().toStdString();
        // Keys starting with "new-" come only from the loop above, so they are compared without
        // sorting.
        if (it.key().startsWith("new-")) {
            EXPECT_EQ(have, it.value());
        }
    }
    ASSERT_EQ(index.paths.size(), std::size_t(paths.size()));
    for (const QString& path : paths)
        EXPECT_TRUE(index.isTaken(path)) << path.toStdString();
    // The loop stops at 4999, so 5000 was never added. "New_1" is only the beginning of the stored
    // "New_1.JPG" and must not count as taken.
    EXPECT_FALSE(index.isTaken("2025/01-01/New_5000.JPG"));
    EXPECT_FALSE(index.isTaken("2025/01-01/New_1"));
    EXPECT_EQ(index.byFingerprint.count("new-5000"), 0u);
    EXPECT_TRUE(index.byFingerprint.value("new-5000").empty());

    // A copy keeps everything the original answers.
    const LibraryIndex copy = index;
    EXPECT_EQ(copy.paths.size(), index.paths.size());
    EXPECT_EQ(copy.byFingerprint.value("new-1"), index.byFingerprint.value("new-1"));
}

TEST(LibraryIndexBytesTest, ComparesSizesThenEveryBlock)
{
    QTemporaryDir temp;
    const fs::path base = temp.path().toStdString();
    // This is 2,097,169 bytes, 17 past 2 MiB, so reading in larger blocks ends on a partial one.
    // The change in the very last byte is found only if that remainder is compared too.
    const std::string twoBlocks((std::size_t{1} << 21) + 17, 'q');
    std::string lastByte = twoBlocks;
    lastByte.back() = 'r';
    writeBytes(base / "a", twoBlocks);
    writeBytes(base / "b", twoBlocks);
    writeBytes(base / "c", lastByte);
    // This file begins with all of "a", so only its extra byte of length tells them apart.
    writeBytes(base / "d", twoBlocks + "x");
    writeBytes(base / "empty1", "");
    writeBytes(base / "empty2", "");
    EXPECT_TRUE(LibraryIndex::sameBytes(base / "a", base / "b"));
    EXPECT_FALSE(LibraryIndex::sameBytes(base / "a", base / "c"));
    EXPECT_FALSE(LibraryIndex::sameBytes(base / "a", base / "d"));
    // A file that cannot be found gives false, just like different content.
    EXPECT_FALSE(LibraryIndex::sameBytes(base / "a", base / "missing"));
    EXPECT_FALSE(LibraryIndex::sameBytes(base, base)) << "a folder is no file";
    EXPECT_TRUE(LibraryIndex::sameBytes(base / "empty1", base / "empty2"));
    EXPECT_EQ(LibraryIndex::key("12-abc-copy-XYZ123"), "12-abc");
    EXPECT_EQ(LibraryIndex::key("12-abc"), "12-abc");
}
