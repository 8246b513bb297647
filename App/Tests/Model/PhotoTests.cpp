/*
 * Checks the Photo and Album records in memory: their defaults, the stored recipe with the version
 * that rises on each write, links kept on both sides, and the calls a RecordKeeper gets. Each test
 * makes its photo under a local QObject, which deletes it when the test ends. The last test
 * attaches a photo and an album to a keeper that logs into one list of strings, so that the order
 * of the calls is compared as well as their number.
 */
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Model/RecordKeeper.hpp"
#include "Platform/Json.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace kestrune;

namespace {
// The parent owns the result. The file name matters to the signal test, which sets the same one
// again.
Photo* makePhoto(QObject* parent)
{
    return new Photo(Uuid::random(), "IMG_1.JPG", "public.jpeg", false, 1234,
                     QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC), "1234-abc", parent);
}
} // namespace

TEST(Photo, NewRecordDefaults)
{
    QObject owner;
    Photo* p = makePhoto(&owner);
    EXPECT_EQ(p->recipe(), EditRecipe());
    EXPECT_FALSE(p->isEdited());
    EXPECT_EQ(p->editVersion(), 0);
    EXPECT_EQ(p->sortDate(), p->importDate());
    EXPECT_FALSE(p->relativePath());
    EXPECT_FALSE(p->pairedRelativePath());
    EXPECT_EQ(p->rating(), 0);
    EXPECT_FALSE(p->isTrashed());
    EXPECT_TRUE(p->albums().isEmpty());
}

// The version counts writes, not differences, while isEdited and the edit date follow whether a
// recipe other than the default was written.
TEST(Photo, RecipeWritesRaiseTheEditVersion)
{
    QObject owner;
    Photo* p = makePhoto(&owner);
    QSignalSpy versions(p, &Photo::editVersionChanged);
    EditRecipe edited;
    edited.exposure = 0.5;

    p->setRecipe(edited);
    EXPECT_TRUE(p->isEdited());
    EXPECT_TRUE(p->editDate());
    EXPECT_EQ(p->editVersion(), 1);
    EXPECT_EQ(p->recipe(), edited);

    // Writing the default recipe takes the edit away, date included, yet still raises the version
    // from 1 to 2.
    p->setRecipe(EditRecipe());
    EXPECT_FALSE(p->isEdited());
    EXPECT_FALSE(p->editDate());
    EXPECT_EQ(p->editVersion(), 2);

    p->setRecipe(edited);
    p->setRecipe(edited);
    EXPECT_EQ(p->editVersion(), 4);
    EXPECT_EQ(versions.count(), 4);
}

// isEdited goes by the presence of stored data, not by what it decodes to, so bytes that read as
// the default still count as an edit.
TEST(Photo, UnreadableRecipeDataReadsAsDefault)
{
    QObject owner;
    Photo* p = makePhoto(&owner);
    for (const char* text : {"{}", "not json", "[1]"}) {
        p->setRecipeData(QByteArray(text));
        EXPECT_EQ(p->recipe(), EditRecipe()) << text;
        EXPECT_TRUE(p->isEdited());
    }
}

// A failed write must change nothing: data, date, version and recipe all stay as the last good
// write left them.
TEST(Photo, RecipeThatCannotBeEncodedLeavesTheStoredOne)
{
    QObject owner;
    Photo* p = makePhoto(&owner);
    EditRecipe good;
    good.contrast = 10;
    p->setRecipe(good);
    const auto data = p->recipeData();
    const auto date = p->editDate();

    EditRecipe bad = good;
    // JSON has no number for infinity, so encoding this field throws.
    bad.exposure = std::numeric_limits<double>::infinity();
    EXPECT_THROW(p->setRecipe(bad), json::EncodingError);
    EXPECT_EQ(p->recipeData(), data);
    EXPECT_EQ(p->editDate(), date);
    EXPECT_EQ(p->editVersion(), 1);
    EXPECT_EQ(p->recipe(), good);
}

TEST(Photo, SignalsOnlyOnRealChanges)
{
    QObject owner;
    Photo* p = makePhoto(&owner);
    QSignalSpy rating(p, &Photo::ratingChanged);
    QSignalSpy name(p, &Photo::fileNameChanged);
    p->setRating(3);
    p->setRating(3);
    // The name the photo was made with, so no signal is due.
    p->setFileName("IMG_1.JPG");
    p->setCameraMake(QString("Canon"));
    p->setCameraMake(QString("Canon"));
    EXPECT_EQ(rating.count(), 1);
    EXPECT_EQ(name.count(), 0);
}

// Neither record has a keeper here. A link added twice is held once, and removing it from the
// photo's side clears the album's side too.
TEST(Album, LinksBothSidesOutsideAContext)
{
    QObject owner;
    Photo* p = makePhoto(&owner);
    auto* a = new Album("Trip", 0, &owner);
    EXPECT_FALSE(a->id().isNil());
    EXPECT_TRUE(a->createdDate().isValid());
    a->addPhoto(p);
    a->addPhoto(p);
    EXPECT_EQ(a->photos().size(), 1);
    EXPECT_EQ(p->albums(), QList<Album*>{a});
    p->removeAlbum(a);
    EXPECT_TRUE(a->photos().isEmpty());
    EXPECT_TRUE(p->albums().isEmpty());
}

namespace {

// A keeper that only writes down what its records tell it.
class RecordingKeeper : public RecordKeeper {
public:
    // The records belong to the test's owner and outlive the keeper, so each must let go of it
    // before it is gone.
    ~RecordingKeeper()
    {
        for (Photo* photo : photos)
            keeperOf(*photo) = nullptr;
        for (Album* album : albums)
            keeperOf(*album) = nullptr;
    }
    void keep(Photo* photo)
    {
        keeperOf(*photo) = this;
        // Marked as loaded so that touching the links does not first ask for loadAlbums, which
        // would add a line to the log.
        linksLoaded(*photo) = true;
        photos.push_back(photo);
    }
    void keep(Album* album)
    {
        keeperOf(*album) = this;
        linksLoaded(*album) = true;
        albums.push_back(album);
    }

    std::vector<std::string> told;
    std::vector<Photo*> photos;
    std::vector<Album*> albums;

private:
    void photoWillChange(Photo&, PhotoField field) override { told.push_back(std::string("will ") + fieldName(field)); }
    void photoDidChange(Photo&, PhotoField field) override { told.push_back(std::string("did ") + fieldName(field)); }
    void albumWillChange(Album&, AlbumField field) override { told.push_back(std::string("will ") + fieldName(field)); }
    void albumDidChange(Album&, AlbumField field) override { told.push_back(std::string("did ") + fieldName(field)); }
    void loadAlbums(Photo&) override { told.push_back("load albums"); }
    void loadPhotos(Album&) override { told.push_back("load photos"); }
    void linkChanged(Photo&, Album&, bool added) override { told.push_back(added ? "linked" : "unlinked"); }
};

} // namespace

TEST(RecordObserver, ToldOfEachRealFieldChangeAndLink)
{
    // Declared before the keeper, so destroyed after it: the keeper's destructor still finds its
    // records alive.
    QObject owner;
    RecordingKeeper keeper;
    Photo* p = makePhoto(&owner);
    auto* album = new Album("A", 0, &owner);
    keeper.keep(p);
    keeper.keep(album);
    EXPECT_EQ(p->context(), &keeper);

    p->setRating(3);
    p->setRating(3);  // not a change
    // Equal to what the photo already reads as, but still a write, so the version change is
    // reported.
    p->setRecipe(EditRecipe());
    album->setName("B");
    p->addAlbum(album);
    p->addAlbum(album);  // linked already
    album->removePhoto(p);
    // One line for each link made or cut, whichever side asked, and none for the repeated calls.
    EXPECT_EQ(keeper.told, (std::vector<std::string>{"will rating", "did rating", "will editVersion", "did editVersion",
                                                     "will name", "did name", "linked", "unlinked"}));
}
