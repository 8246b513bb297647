// The photo snapshot for background work: its thumbnail key and equality, where a record's
// original is (stored paths that lead out of Originals name no file) and what the snapshot holds.
#include "Imaging/PhotoRef.hpp"

#include "Model/Photo.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <unordered_set>

using namespace kestrune;

namespace {

// Gives each test its own library root with one original in it, and a second directory beside the
// root whose file must not be reachable through a stored relative path.
class PhotoRefTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart, and the counter does
        // so for the tests within one process.
        static std::atomic<int> counter{0};
        root = std::filesystem::temp_directory_path() /
               ("kestrune-photoref-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root / "Originals" / "2024" / "05-06");
        std::ofstream(root / "Originals" / "2024" / "05-06" / "a.jpg") << "x";
        // A sibling whose name begins with the root's full path, so it shares the root's text
        // without lying below it.
        outside = root.string() + "-outside";
        std::filesystem::create_directories(outside);
        std::ofstream(outside / "secret.jpg") << "x";
    }
    void TearDown() override
    {
        // remove_all deletes a symbolic link itself and does not follow it, so the link one test
        // puts in Originals does no harm here.
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(outside);
    }

    // The record starts with neither a relative path nor a bookmark; each test sets what it needs.
    // The fixture's owner is passed as parent, so tests keep the plain pointer without deleting
    // it.
    Photo* photo()
    {
        return new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(), "1-abc", &owner);
    }

    QObject owner;
    std::filesystem::path root;
    std::filesystem::path outside;
};

} // namespace

TEST_F(PhotoRefTests, KeyIsTheUpperCaseIdentifierAndTheEditVersion)
{
    PhotoRef ref;
    // Parsed from lower case on purpose, so the upper case expected below has to come from key().
    ref.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ref.editVersion = 3;
    EXPECT_EQ(ref.key(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F-3");
    ref.editVersion = 0;
    EXPECT_EQ(ref.key(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F-0");
}

TEST_F(PhotoRefTests, EqualityComparesKeyLocationAndRawFlagButNotTheRecipe)
{
    PhotoRef a;
    a.id = Uuid::random();
    a.url = "/x/a.jpg";
    a.editVersion = 2;
    PhotoRef b = a;
    b.recipe = EditRecipe();
    b.recipe->exposure = 1;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<PhotoRef>{}(a), std::hash<PhotoRef>{}(b));

    PhotoRef c = a;
    c.isRAW = true;
    EXPECT_NE(a, c);
    PhotoRef d = a;
    d.url = "/x/b.jpg";
    EXPECT_NE(a, d);
    PhotoRef e = a;
    e.editVersion = 3;
    EXPECT_NE(a, e);

    // Hashing uses the key alone: a different location hashes the same.
    EXPECT_EQ(std::hash<PhotoRef>{}(a), std::hash<PhotoRef>{}(d));
    // b equals a and is dropped. c has the same key, and so the same hash, but its RAW flag
    // differs, so equality keeps it as a second entry.
    std::unordered_set<PhotoRef> set{a, b, c};
    EXPECT_EQ(set.size(), 2u);
}

TEST_F(PhotoRefTests, RelativePathLivesBelowOriginals)
{
    Photo* p = photo();
    p->setRelativePath(QString("2024/05-06/a.jpg"));
    const auto url = fileURL(*p, root);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, root / "Originals" / "2024" / "05-06" / "a.jpg");

    // A file that does not exist (yet) still has its location; reading it fails later.
    p->setRelativePath(QString("2024/05-06/missing.jpg"));
    ASSERT_TRUE(fileURL(*p, root));
}

TEST_F(PhotoRefTests, StoredPathsThatLeaveOriginalsNameNoFile)
{
    // Makes link/secret.jpg look as if it were below Originals although it resolves to the outside
    // directory; checking the text of the path alone would not notice.
    std::filesystem::create_symlink(outside, root / "Originals" / "link");
    const std::string absolute = (outside / "secret.jpg").string();
    // ../Catalog.store stays inside the root but leaves Originals, and 2024/../../x.jpg climbs out
    // after first going down. ./a.jpg and 2024//a.jpg lead nowhere outside and are still refused,
    // because a stored path must already be in its plain form.
    for (const std::string& relative : {absolute, std::string("../Catalog.store"), std::string("2024/../../x.jpg"),
                                       std::string("link/secret.jpg"), std::string(""), std::string("./a.jpg"),
                                       std::string("2024//a.jpg")}) {
        SCOPED_TRACE(relative);
        Photo* p = photo();
        p->setRelativePath(QString::fromStdString(relative));
        // Even with a bookmark, a refused relative path is not replaced by it.
        p->setBookmark(QByteArray::fromStdString(absolute));
        EXPECT_FALSE(fileURL(*p, root));
        EXPECT_FALSE(ref(*p, root));
    }
}

TEST_F(PhotoRefTests, BookmarkIsReadOnlyWithoutARelativePath)
{
    Photo* p = photo();
    EXPECT_FALSE(fileURL(*p, root)); // neither
    // The bookmark's bytes are simply an absolute path, and unlike a relative path it may point
    // outside the root.
    p->setBookmark(QByteArray::fromStdString((outside / "secret.jpg").string()));
    ASSERT_TRUE(fileURL(*p, root));
    EXPECT_EQ(*fileURL(*p, root), outside / "secret.jpg");

    // Here the file must exist, whereas a relative path to a missing file still gives a location.
    // The explicit length 7 keeps the zero byte and what follows it; without it the array would
    // end at /tmp, which is a different case.
    for (const QByteArray& bytes : {QByteArray::fromStdString((outside / "gone.jpg").string()), QByteArray("relative/a.jpg"),
                                   QByteArray(), QByteArray("/tmp\0/x", 7)}) {
        p->setBookmark(bytes);
        EXPECT_FALSE(fileURL(*p, root)) << bytes.toStdString();
    }
}

TEST_F(PhotoRefTests, SnapshotCarriesTheRecipeOnlyForAnEditedPhoto)
{
    Photo* p = photo();
    p->setIsRAW(true);
    EXPECT_FALSE(ref(*p, root)); // no file: no snapshot, so no thumbnail is asked for

    p->setRelativePath(QString("2024/05-06/a.jpg"));
    auto unedited = ref(*p, root);
    ASSERT_TRUE(unedited);
    EXPECT_EQ(unedited->id, p->id());
    EXPECT_EQ(unedited->url, root / "Originals" / "2024" / "05-06" / "a.jpg");
    EXPECT_TRUE(unedited->isRAW);
    // Setting the RAW flag and the relative path did not count as edits; the version moves only
    // with setRecipe below.
    EXPECT_EQ(unedited->editVersion, 0);
    EXPECT_FALSE(unedited->recipe);

    EditRecipe edited;
    edited.contrast = 25;
    p->setRecipe(edited);
    auto afterEdit = ref(*p, root);
    ASSERT_TRUE(afterEdit && afterEdit->recipe);
    EXPECT_EQ(*afterEdit->recipe, edited);
    EXPECT_EQ(afterEdit->editVersion, 1);
    // A new version means a new key, so a thumbnail stored under the unedited key is not taken for
    // the edited picture.
    EXPECT_NE(afterEdit->key(), unedited->key());

    // Storing the default recipe makes the photo unedited again: the fast thumbnail, no recipe.
    p->setRecipe(EditRecipe());
    auto reverted = ref(*p, root);
    ASSERT_TRUE(reverted);
    EXPECT_FALSE(reverted->recipe);
    // The version goes on from 1 to 2 and does not return to 0, so the key differs from both
    // earlier snapshots even though the recipe is gone.
    EXPECT_EQ(reverted->editVersion, 2);
}
