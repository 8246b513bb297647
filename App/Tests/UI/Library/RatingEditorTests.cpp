/*
 * Checks the rating editor on one or several photos: the symbols it shows, the values a choice
 * writes and what happens when the save fails. A choice goes from the editor to the photo records
 * and then into one save of the context, so the tests read the records at once. Changes made
 * elsewhere come back to the editor through the event loop, so those tests wait a moment before
 * they read what it shows.
 */
#include "InfoTestSupport.hpp"

#include "UI/Library/RatingEditor.hpp"

#include <QSignalSpy>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

namespace kestrune::testing {
namespace {

using RatingEditorTest = LibraryTest;

// One photo's values, compared as a whole. The flag is 1 for picked, 0 for none and -1 for
// rejected.
struct State {
    std::int64_t rating = 0;
    std::int64_t flag = 0;
    bool favorite = false;
    friend bool operator==(const State&, const State&) = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print readable values
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const State& s)
{
    return out << "{rating " << s.rating << ", flag " << s.flag << ", favorite " << s.favorite << "}";
}

QString symbols(const RatingEditor& editor)
{
    QStringList out;
    for (int n = 1; n <= 5; ++n)
        out << editor.starButton(n)->property("symbol").toString();
    for (const QToolButton* button : {editor.pickButton(), editor.rejectButton(), editor.favoriteButton()})
        out << button->property("symbol").toString();
    return out.join(' ');
}

TEST_F(RatingEditorTest, WritesEveryPhotoAndSavesOnce)
{
    struct Step {
        const char* control;
        std::function<void(RatingEditor&)> choose;
        std::vector<State> after;
    };
    struct Case {
        const char* name;
        std::vector<State> before;
        const char* shown; // the symbols before the first step
        // The steps run on the same editor, so each starts from what the one before left: after
        // "star 3" has cleared the rating to 0, "star 4" sets it to 4.
        std::vector<Step> steps;
    };
    // Captures n by value, because the returned function is called long after this one has ended.
    const auto star = [](int n) { return [n](RatingEditor& e) { e.chooseStar(n); }; };
    const auto pick = [](RatingEditor& e) { e.choosePick(); };
    const auto favorite = [](RatingEditor& e) { e.chooseFavorite(); };
    // Choosing a value that the photos share clears it: star 3 on a photo rated 3 gives 0. Mixed
    // values show as unset, and a choice first makes them equal: with ratings 2 and 4 no star is
    // filled, and star 2 gives 2 and 2 rather than clearing the photo that already had 2. Pick and
    // the heart follow the same rule, and pick on a rejected photo turns -1 into 1.
    const Case cases[] = {
        {"one photo rated 3",
         {{3, 0, false}},
         "star.fill star.fill star.fill star star flag xmark.square heart",
         {{"star 3", star(3), {{0, 0, false}}}, {"star 4", star(4), {{4, 0, false}}}}},
        {"ratings 2 and 4",
         {{2, 0, false}, {4, 0, false}},
         "star star star star star flag xmark.square heart",
         {{"star 2", star(2), {{2, 0, false}, {2, 0, false}}}}},
        {"one picked, one unflagged",
         {{0, 1, false}, {0, 0, false}},
         "star star star star star flag xmark.square heart",
         {{"pick", pick, {{0, 1, false}, {0, 1, false}}}, {"pick again", pick, {{0, 0, false}, {0, 0, false}}}}},
        {"a rejected photo",
         {{0, -1, false}},
         "star star star star star flag xmark.square.fill heart",
         {{"pick", pick, {{0, 1, false}}}}},
        {"one favourite of two",
         {{0, 0, true}, {0, 0, false}},
         "star star star star star flag xmark.square heart",
         {{"heart", favorite, {{0, 0, true}, {0, 0, true}}},
          {"heart again", favorite, {{0, 0, false}, {0, 0, false}}}}},
    };
    for (const Case& c : cases) {
        QList<Photo*> photos;
        for (const State& s : c.before) {
            Photo* photo = addPhoto();
            photo->setRating(s.rating);
            photo->setFlag(s.flag);
            photo->setIsFavorite(s.favorite);
            photos << photo;
        }
        context->save();
        const std::int64_t epoch = model->thumbnailEpoch();
        RatingEditor editor(*model, *context, photos);
        EXPECT_EQ(symbols(editor).toStdString(), c.shown) << c.name;
        for (const Step& step : c.steps) {
            // A new spy for each step counts that step's saves alone. One signal for two photos
            // shows that both were written before a single save.
            QSignalSpy saved(context.get(), &CatalogContext::saved);
            step.choose(editor);
            std::vector<State> after;
            for (const Photo* photo : photos)
                after.push_back({photo->rating(), photo->flag(), photo->isFavorite()});
            EXPECT_EQ(after, step.after) << c.name << ", " << step.control;
            EXPECT_EQ(saved.count(), 1) << c.name << ", " << step.control;
            EXPECT_FALSE(context->hasChanges()) << c.name << ", " << step.control;
        }
        // Ratings, flags and favourites do not alter the picture, so the thumbnail epoch must stay
        // as it was before the first step.
        EXPECT_EQ(model->thumbnailEpoch(), epoch) << c.name;
        EXPECT_FALSE(model->alert().has_value()) << c.name;
    }
}

TEST_F(RatingEditorTest, ButtonsCarryTheirNamesAndFollowChangesMadeElsewhere)
{
    Photo* photo = addPhoto();
    RatingEditor editor(*model, *context, {photo});
    EXPECT_EQ(editor.starButton(1)->accessibleName(), "1 stars");
    EXPECT_EQ(editor.starButton(5)->accessibleName(), "5 stars");
    EXPECT_EQ(editor.pickButton()->toolTip(), "Pick (P)");
    EXPECT_EQ(editor.pickButton()->accessibleName(), "Pick");
    EXPECT_EQ(editor.rejectButton()->toolTip(), "Reject (X)");
    EXPECT_EQ(editor.rejectButton()->accessibleName(), "Reject");
    EXPECT_EQ(editor.favoriteButton()->toolTip(), "Favorite (.)");
    EXPECT_EQ(editor.favoriteButton()->accessibleName(), "Favorite");

    // A click goes through the button.
    editor.starButton(2)->click();
    EXPECT_EQ(photo->rating(), 2);

    // The grid's keys or the menu change the record; the editor follows the catalog's report.
    model->setSelection({photo->id()});
    // These calls take no photo and work on the model's selection, which is why the photo is
    // selected first.
    model->setFlag(-1, *context);
    model->setRating(5, *context);
    QTest::qWait(1);
    EXPECT_EQ(editor.shownRating(), 5);
    EXPECT_EQ(editor.shownFlag(), -1);
    EXPECT_EQ(editor.starButton(5)->property("symbol").toString(), "star.fill");
    EXPECT_EQ(editor.rejectButton()->property("symbol").toString(), "xmark.square.fill");
}

TEST_F(RatingEditorTest, AFailedSaveLeavesTheValuesOnScreen)
{
    Photo* a = addPhoto();
    Photo* b = addPhoto();
    RatingEditor editor(*model, *context, {a, b});
    // Locked after the photos are added, because addPhoto saves too. If the assertion below ends
    // the test early, TearDown still releases the lock.
    lock();
    editor.chooseStar(4);
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "The library could not be saved");
    // The records in memory keep the new rating although the store refused it, and stay marked as
    // changed for a later save.
    EXPECT_EQ(a->rating(), 4);
    EXPECT_EQ(b->rating(), 4);
    EXPECT_TRUE(context->hasChanges());
    // Gives the editor a turn of the event loop in which it could fall back to the old rating.
    QTest::qWait(1);
    EXPECT_EQ(editor.shownRating(), 4);
    EXPECT_EQ(editor.starButton(4)->property("symbol").toString(), "star.fill");
    unlock();
    // The next change saves both.
    editor.choosePick();
    // The save after the pick also writes the rating of 4 left over from the failed one, so
    // nothing stays pending.
    EXPECT_FALSE(context->hasChanges());
}

} // namespace
} // namespace kestrune::testing
