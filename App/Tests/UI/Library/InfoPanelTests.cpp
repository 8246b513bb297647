/*
 * Drives the Info panel and its pages with records from the LibraryTest fixture and reads back
 * what the widgets show. Tests of the panel select photos through the model and check which page
 * results: placeholder, photo or summary. Other tests build a PhotoInfo page directly, or ask the
 * model alone for the order of the selected photos. After a change to a record or the selection, a
 * short qWait runs the event loop so that the page can update before it is checked. Widgets are
 * looked up by object name, so renaming one breaks the lookups here.
 */
#include "InfoTestSupport.hpp"

#include "Model/SidebarItem.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Library/InfoPanel.hpp"
#include "UI/Library/InfoRow.hpp"
#include "UI/Library/PhotoInfo.hpp"
#include "UI/Library/RatingEditor.hpp"

#include <QLabel>
#include <QToolButton>

namespace kestrune::testing {
namespace {

using InfoPanelTest = LibraryTest;

/// The rows of the page that are shown, as "label: value".
QStringList shownRows(const QWidget& page)
{
    // The page is not put on screen here, so isVisible() would be false for each row; isVisibleTo
    // asks whether the row would appear if the page did.
    QStringList out;
    for (const InfoRow* row : page.findChildren<InfoRow*>())
        if (row->isVisibleTo(&page))
            out << row->label() + ": " + row->value();
    return out;
}

// False when the widget or a parent of it inside the page is hidden, and also when no widget has
// the name.
bool shown(const QWidget& page, const char* name)
{
    const QWidget* child = page.findChild<QWidget*>(name);
    return child && child->isVisibleTo(&page);
}

// A label of this name must exist; a hidden one still gives its text.
QString labelText(const QWidget& page, const char* name) { return page.findChild<QLabel*>(name)->text(); }

// Gives the photo values whose texts the tests below know, such as 0.004, which is shown as 1/250
// s, and returns it so that the call can wrap addPhoto.
Photo* describe(Photo* photo)
{
    photo->setPixelWidth(6000);
    photo->setPixelHeight(4000);
    photo->setFileSize(24'600'000);
    photo->setCameraMake(QString("Canon"));
    photo->setCameraModel(QString("Canon EOS R5"));
    photo->setLensModel(QString("RF24-70mm F2.8 L IS USM"));
    photo->setIso(100);
    photo->setFocalLength(50.4);
    photo->setFNumber(2.8);
    photo->setExposureTime(0.004);
    photo->setLatitude(48.8583701);
    photo->setLongitude(2.2944813);
    // Local midday stored as UTC: converted back for display it is March 4 in whatever zone the
    // test runs.
    photo->setCaptureDate(QDateTime(QDate(2025, 3, 4), QTime(12, 5)).toUTC());
    return photo;
}

TEST_F(InfoPanelTest, ThePageFollowsTheSelection)
{
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    Photo* c = addPhoto("c.jpg");
    showAndSelect({a, b, c}, {});
    // The panel is built before anything is selected, so the later pages must come from its
    // reaction to the model.
    InfoPanel panel(*model, context.get());
    EXPECT_EQ(panel.page(), InfoPanel::Page::placeholder);
    auto* empty = qobject_cast<EmptyStateView*>(panel.widget());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->title(), "No Photo Selected");
    EXPECT_EQ(empty->symbol(), "info.circle");
    EXPECT_EQ(empty->description(), "Select a photo to see its details.");

    model->setSelection({b->id()});
    QTest::qWait(1);
    EXPECT_EQ(panel.page(), InfoPanel::Page::photo);
    auto* page = qobject_cast<PhotoInfo*>(panel.widget());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->photo(), b);

    // A change of the record updates the page in place.
    b->setFileName("renamed.jpg");
    QTest::qWait(1);
    // The same pointer means the page was updated, not rebuilt, so widgets taken from it stay
    // usable.
    EXPECT_EQ(panel.widget(), page);
    EXPECT_EQ(labelText(*page, "fileName"), "renamed.jpg");

    // Another single photo reuses the page, rating editor included.
    c->setRating(2);
    model->setSelection({c->id()});
    QTest::qWait(1);
    EXPECT_EQ(panel.widget(), page);
    EXPECT_EQ(page->photo(), c);
    EXPECT_EQ(labelText(*page, "fileName"), "c.jpg");
    EXPECT_EQ(page->ratingEditor()->photos(), QList<Photo*>{c});
    EXPECT_EQ(page->ratingEditor()->shownRating(), 2);

    // A second selected photo switches to the summary page. The IDs go in as c, a, but the grid
    // shows a first.
    model->setSelection({c->id(), a->id()});
    QTest::qWait(1);
    EXPECT_EQ(panel.page(), InfoPanel::Page::summary);
    EXPECT_EQ(panel.photos(), (QList<Photo*>{a, c})); // the grid's order
    EXPECT_EQ(panel.widget()->findChild<RatingEditor*>()->photos(), (QList<Photo*>{a, c}));

    // In the editor the open photo is the one described.
    model->openEditor(a, context.get());
    QTest::qWait(1);
    EXPECT_EQ(panel.page(), InfoPanel::Page::photo);
    EXPECT_EQ(panel.photos(), QList<Photo*>{a});

    // Without a catalog there is nothing to describe.
    InfoPanel lonely(*model, nullptr);
    EXPECT_EQ(lonely.page(), InfoPanel::Page::placeholder);
}

TEST_F(InfoPanelTest, SelectedPhotosComeInTheGridsOrder)
{
    QList<Photo*> grid;
    for (int i = 0; i < 12; ++i)
        grid << addPhoto(QString("p%1.jpg").arg(i));
    Photo* hidden = addPhoto("hidden.jpg");
    std::vector<Uuid> order;
    for (int i = 11; i >= 0; --i) // the grid shows them backwards, photo 5 twice
        order.push_back(grid[i]->id());
    // The grid now runs 11, 10, 9, 5, 8, 7, 6, 5, 4 and down to 0, so photo 5 has positions 3 and
    // 7.
    order.insert(order.begin() + 3, grid[5]->id());
    model->show(order);
    const auto select = [&](const QList<Photo*>& photos) {
        AppModel::PhotoIDs ids;
        for (Photo* photo : photos)
            ids.insert(photo->id());
        model->setSelection(ids); // set after `show`, which would drop the hidden photo
    };
    // A large selection is read off the grid's order, a small one sorted by position; either way
    // a photo the grid does not show comes first and a repeated one counts at its first place.
    select({grid[0], grid[5], grid[11], grid[7], grid[2], hidden});
    // Position 3 puts photo 5 ahead of photo 7, which stands at position 5.
    EXPECT_EQ(model->selectedPhotos(context.get()),
              (QList<Photo*>{hidden, grid[11], grid[5], grid[7], grid[2], grid[0]}));
    select({grid[3], hidden});
    EXPECT_EQ(model->selectedPhotos(context.get()), (QList<Photo*>{hidden, grid[3]}));
    // Photo 10 comes first because the grid runs backwards, though photo 1 is named first.
    select({grid[1], grid[10]});
    EXPECT_EQ(model->selectedPhotos(context.get()), (QList<Photo*>{grid[10], grid[1]}));
    select(grid);
    const QList<Photo*> all = model->selectedPhotos(context.get());
    EXPECT_EQ(all, (QList<Photo*>{grid[11], grid[10], grid[9], grid[5], grid[8], grid[7], grid[6], grid[4], grid[3],
                                  grid[2], grid[1], grid[0]}));
    // A photo deleted meanwhile is left out.
    context->remove(grid[4]);
    EXPECT_EQ(model->selectedPhotos(context.get()).size(), 11);
}

TEST_F(InfoPanelTest, OnePhotoWithEverything)
{
    Photo* photo = describe(addPhoto("IMG_0001.jpg"));
    EditRecipe recipe;
    recipe.lutName = "Kodachrome Warm";
    photo->setRecipe(recipe);
    Album* trips = addAlbum("Trips", 0);
    Album* paris = addAlbum("Paris", 1);
    photo->addAlbum(trips);
    photo->addAlbum(paris);
    context->save();

    // Built directly, without a panel or a selection: the page needs just the model, the context
    // and a photo.
    PhotoInfo page(*model, *context, *photo);
    EXPECT_EQ(labelText(page, "fileName"), "IMG_0001.jpg");
    EXPECT_TRUE(labelText(page, "captureDate").startsWith("Tuesday, March 4, 2025"))
        << labelText(page, "captureDate").toStdString();
    EXPECT_EQ(labelText(page, "cameraName"), "Canon EOS R5");
    EXPECT_EQ(labelText(page, "lens"), "RF24-70mm F2.8 L IS USM");
    EXPECT_EQ(page.exposureChips(), (QStringList{"ISO 100", "50 mm", "ƒ/2.8", "1/250 s"}));
    // Dividers between the chips, none after the last.
    EXPECT_EQ(page.findChildren<QFrame*>("exposureDivider").size(), 3);
    for (const QFrame* divider : page.findChildren<QFrame*>("exposureDivider"))
        EXPECT_EQ(divider->maximumHeight(), 14);

    const QStringList rows = shownRows(page);
    // The count is asserted because the rows are then read by index; a missing one would shift
    // those after it.
    ASSERT_EQ(rows.size(), 8) << rows.join(" | ").toStdString();
    EXPECT_EQ(rows[0], "Type: JPG");
    EXPECT_EQ(rows[1], "Dimensions: 6000 × 4000");
    EXPECT_EQ(rows[2], "Megapixels: 24.0 MP");
    EXPECT_EQ(rows[3], "File Size: 24.6 MB");
    EXPECT_TRUE(rows[4].startsWith("Imported: ")) << rows[4].toStdString();
    EXPECT_TRUE(rows[5].startsWith("Edited: ")) << rows[5].toStdString();
    EXPECT_EQ(rows[6], "Look: Kodachrome Warm");
    EXPECT_EQ(rows[7], "Location: 48.85837, 2.29448");

    ASSERT_TRUE(shown(page, "albumGroup"));
    QStringList links;
    for (const QToolButton* link : page.findChildren<QToolButton*>("albumLink"))
        links << link->text();
    EXPECT_EQ(links, (QStringList{"Trips", "Paris"}));

    // The page follows the record: the album list and the rows.
    photo->removeAlbum(trips);
    // A latitude without a longitude is no location, and the default recipe is no edit, so these
    // two changes hide three rows.
    photo->setLongitude(std::nullopt);
    photo->setRecipe(EditRecipe());
    QTest::qWait(1);
    links.clear();
    // Counting visible links only makes it irrelevant whether the page deletes a button it no
    // longer needs or keeps it hidden.
    for (const QToolButton* link : page.findChildren<QToolButton*>("albumLink"))
        if (link->isVisibleTo(&page))
            links << link->text();
    EXPECT_EQ(links, QStringList{"Paris"});
    EXPECT_EQ(page.row("Location")->isVisibleTo(&page), false);
    EXPECT_EQ(page.row("Edited")->isVisibleTo(&page), false);
    EXPECT_EQ(page.row("Look")->isVisibleTo(&page), false);
}

TEST_F(InfoPanelTest, LocaleDependentValues)
{
    Photo* photo = describe(addPhoto("a.jpg"));
    context->save();
    // PhotoInfo takes no locale, so the default has to be set before the page writes its texts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PhotoInfo page(*model, *context, *photo);
    EXPECT_EQ(page.row("Megapixels")->value(), "24,0 MP");
    // Coordinates keep the decimal point and dimensions get no grouping; the megapixels, size and
    // aperture change to a comma.
    EXPECT_EQ(page.row("Location")->value(), "48.85837, 2.29448");
    EXPECT_EQ(page.row("File Size")->value(), "24,6 MB");
    EXPECT_EQ(page.row("Dimensions")->value(), "6000 × 4000");
    EXPECT_EQ(page.exposureChips(), (QStringList{"ISO 100", "50 mm", "ƒ/2,8", "1/250 s"}));
    EXPECT_TRUE(labelText(page, "captureDate").startsWith("Dienstag, 4. März 2025"));
}

TEST_F(InfoPanelTest, MissingMetadataHidesRowsAndGroups)
{
    // The name has no extension, so the type text is empty, yet the row stays.
    Photo* bare = addPhoto("scan");
    bare->setLensModel(QString("Some Lens")); // not shown without a camera group
    context->save();
    PhotoInfo page(*model, *context, *bare);
    EXPECT_FALSE(shown(page, "cameraGroup"));
    EXPECT_FALSE(shown(page, "cameraDivider"));
    EXPECT_FALSE(shown(page, "captureDate"));
    EXPECT_FALSE(shown(page, "albumGroup"));
    EXPECT_TRUE(shown(page, "revealOriginal"));
    const QStringList rows = shownRows(page);
    ASSERT_EQ(rows.size(), 5) << rows.join(" | ").toStdString();
    EXPECT_EQ(rows[0], "Type: ");
    EXPECT_EQ(rows[1], "Dimensions: 0 × 0");
    EXPECT_EQ(rows[3], "File Size: 1 byte");

    // A make alone shows the camera line without chips; an exposure alone the chips without it.
    bare->setCameraMake(QString("Apple"));
    QTest::qWait(1);
    EXPECT_TRUE(shown(page, "cameraGroup"));
    EXPECT_EQ(labelText(page, "cameraName"), "Apple");
    // The lens set at the start was held back until the group appeared.
    EXPECT_TRUE(shown(page, "lens"));
    EXPECT_FALSE(shown(page, "exposureChips"));
    bare->setCameraMake(std::nullopt);
    bare->setExposureTime(1.0);
    QTest::qWait(1);
    EXPECT_TRUE(shown(page, "cameraGroup"));
    EXPECT_FALSE(shown(page, "cameraName"));
    EXPECT_EQ(page.exposureChips(), QStringList{"1.0 s"});
    // An exposure time of zero gives no chip, so with the make gone the group has nothing but the
    // lens, which does not keep it open.
    bare->setExposureTime(0.0);
    QTest::qWait(1);
    EXPECT_FALSE(shown(page, "cameraGroup"));
}

TEST_F(InfoPanelTest, SummaryOfSeveralPhotos)
{
    Photo* a = addPhoto("a.jpg", false, 1'500'000);
    Photo* b = addPhoto("b.jpg", false, 2'000'000);
    Photo* c = addPhoto("c.jpg", false, 500'000);
    showAndSelect({a, b, c}, {a, b, c});
    InfoPanel panel(*model, context.get());
    ASSERT_EQ(panel.page(), InfoPanel::Page::summary);
    // Kept as a reference for the whole test, which works because the panel reuses this page while
    // the same photos stay selected.
    QWidget& summary = *panel.widget();
    EXPECT_EQ(labelText(summary, "summaryCount"), "3 Photos");
    // 1.5, 2 and 0.5 million bytes add up to 4,000,000.
    EXPECT_EQ(summary.findChild<InfoRow*>("totalSize")->value(), "4 MB");
    EXPECT_FALSE(shown(summary, "taken")); // none has a capture date
    RatingEditor* editor = summary.findChild<RatingEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->photos(), (QList<Photo*>{a, b, c}));

    // One date gives the same day at both ends; two the span between them.
    b->setCaptureDate(QDateTime(QDate(2025, 3, 4), QTime(12, 0)).toUTC());
    QTest::qWait(1);
    ASSERT_TRUE(shown(summary, "taken"));
    EXPECT_EQ(summary.findChild<InfoRow*>("taken")->value(), "Mar 4, 2025");
    // This photo follows b in the grid but is older, so the ends of the span come from the dates,
    // not the order. The years differ, so both are written.
    c->setCaptureDate(QDateTime(QDate(2024, 12, 30), QTime(12, 0)).toUTC());
    QTest::qWait(1);
    const QString span = summary.findChild<InfoRow*>("taken")->value();
    EXPECT_TRUE(span.startsWith("Dec 30, 2024")) << span.toStdString();
    EXPECT_TRUE(span.endsWith("Mar 4, 2025")) << span.toStdString();

    // The shared editor rates all three; the page stays.
    editor->chooseStar(3);
    QTest::qWait(1);
    EXPECT_EQ(panel.widget(), &summary);
    for (const Photo* photo : {a, b, c})
        EXPECT_EQ(photo->rating(), 3);
}

TEST_F(InfoPanelTest, AlbumLinkClosesTheEditorAndShowsTheAlbum)
{
    Album* album = addAlbum("Trips", 0);
    Photo* photo = editPhoto("open.jpg");
    ASSERT_NE(model->session(), nullptr);
    photo->addAlbum(album);
    context->save();
    InfoPanel panel(*model, context.get());
    auto* page = qobject_cast<PhotoInfo*>(panel.widget());
    ASSERT_NE(page, nullptr);
    QToolButton* link = page->findChild<QToolButton*>("albumLink");
    ASSERT_NE(link, nullptr);
    // No wait follows the click: the session must be closed and the sidebar switched by the time
    // it returns.
    link->click();
    EXPECT_EQ(model->session(), nullptr);
    EXPECT_FALSE(model->editingID().has_value());
    EXPECT_EQ(model->sidebar(), SidebarItem::album(album->id()));
    EXPECT_EQ(photo->recipe().exposure, 1); // the edit was saved on the way out
    QTest::qWait(1);                        // the page the link was on is replaced safely
}

// With the editor unable to close, the two effects of the link come apart: the session stays and
// an alert appears, but the sidebar still moves to the album.
TEST_F(InfoPanelTest, AlbumLinkShowsTheAlbumWhenTheEditorCannotClose)
{
    Album* album = addAlbum("Trips", 0);
    Photo* photo = editPhoto("open.jpg");
    ASSERT_NE(model->session(), nullptr);
    photo->addAlbum(album);
    context->save();
    PhotoInfo page(*model, *context, *photo);
    lock();
    page.showAlbum(album->id());
    EXPECT_NE(model->session(), nullptr); // stays on its photo
    EXPECT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->sidebar(), SidebarItem::album(album->id()));
}

TEST_F(InfoPanelTest, ShowOriginalRevealsTheFileOnly)
{
    Photo* photo = addPhoto("x.jpg");
    PhotoInfo page(*model, *context, *photo);
    page.findChild<QToolButton*>("revealOriginal")->click();
    // Asserted before front() is read, which needs an entry.
    ASSERT_EQ(revealed.size(), 1);
    // The stored path is relative to the originals folder, so the revealed location is that folder
    // plus the path.
    EXPECT_EQ(revealed.front().toLocalFile().toStdString(), (LibraryPaths::originals() / "x.jpg").string());
    EXPECT_EQ(page.findChild<QToolButton*>("revealOriginal")->text(), "Show Original in File Manager");

    // A stored path that leaves Originals has no file location: nothing happens.
    photo->setRelativePath(QString("../escape.jpg"));
    // The path out of the folder must add no entry to revealed, and no folder is opened in its
    // place.
    page.revealOriginal();
    EXPECT_EQ(revealed.size(), 1);
    EXPECT_TRUE(openedFolders.isEmpty());
}

} // namespace
} // namespace kestrune::testing
