// Drops on the window: what a drag carries decides whether it is taken, drags sent through the
// window as the window system sends them (the highlight on while an accepted drag is over the
// window, off when it leaves or drops), a file drop imported into the album shown, one dropped
// photo opened in the editor, and image data received into a temporary folder, imported and the
// folder removed.
#include "MainWindowTestSupport.hpp"

#include "Library/ImportCoordinator.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Main/ContentArea.hpp"
#include "UI/Main/DropCatcher.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <set>

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

using Kind = SidebarItem::Kind;

// Encodes a square test picture as PNG in memory. The diagonal gets its own colours over the flat
// fill: with side 64 its red runs 0, 3, 6 up to 189, so the content is more than a single colour.
// The modulo only matters from side 86 on, where 85 * 3 = 255 is followed by 2.
QByteArray pngBytes(int side, QRgb colour)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(colour);
    for (int i = 0; i < side; ++i)
        picture.setPixel(i, i, qRgb(i * 3 % 256, 40, 200));
    QByteArray bytes;
    // The buffer writes straight into the byte array through the pointer, so the array is declared
    // first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Writes a 96 by 64 JPEG whose colours depend on the seed, creating the parent folder when needed.
// Photos written with different seeds differ in content and not just in name, which matters where
// a test counts how many were imported.
void writeJpeg(const fs::path& file, int seed)
{
    fs::create_directories(file.parent_path());
    Bitmap8 bitmap(96, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            // The casts wrap modulo 256: at x = 95 with seed 3 the red value is 190 + 93 = 283,
            // stored as 27. Each seed step shifts red by 31 and green by 7, while blue stays the
            // same for all seeds.
            p[0] = std::uint8_t(x * 2 + seed * 31), p[1] = std::uint8_t(y * 3 + seed * 7), p[2] = std::uint8_t(x ^ y),
            p[3] = 255;
        }
    imagewriter::write(file, bitmap, ImageFileType::jpeg, 0.9);
}

/// Receiving folders (named by a UUID) directly in the temporary folder.
std::set<fs::path> receivingFolders()
{
    std::set<fs::path> folders;
    std::error_code error;
    // With the error code passed in, a temporary folder that cannot be opened gives an empty loop
    // and so an empty set instead of an exception.
    for (const auto& entry : fs::directory_iterator(QDir::tempPath().toStdString(), error))
        if (entry.is_directory() && Uuid::parse(entry.path().filename().string()))
            folders.insert(entry.path());
    return folders;
}

TEST(DropCatcherTests, WhatADragCarriesDecidesWhetherTheWindowTakesIt)
{
    QTemporaryDir folder;
    const QUrl local = QUrl::fromLocalFile(folder.filePath("a.jpg"));
    // Builds the carried data on the heap and lets the caller fill it. QMimeData is a QObject and
    // cannot be copied, so the table rows own it through a unique pointer.
    const auto data = [&](auto fill) {
        auto mime = std::make_unique<QMimeData>();
        fill(*mime);
        return mime;
    };
    using Drop = DropCatcher::Kind;
    // Each row pairs the carried data and the inside flag with the expected kind. The same data
    // appears with both flag values: a local file is taken from outside and refused from inside,
    // and PNG data likewise.
    const struct {
        const char* name;
        std::unique_ptr<QMimeData> mime;
        bool inside;
        Drop kind;
    } rows[] = {
        {"local files", data([&](QMimeData& m) { m.setUrls({local}); }), false, Drop::files},
        {"local files from inside", data([&](QMimeData& m) { m.setUrls({local}); }), true, Drop::refused},
        {"a photo payload from the grid",
         data([](QMimeData& m) { m.setText(QString::fromStdString(Uuid::random().toString())); }), true, Drop::refused},
        {"text only", data([](QMimeData& m) { m.setText("/home/someone/a.jpg"); }), false, Drop::refused},
        {"a web address only", data([](QMimeData& m) { m.setUrls({QUrl("https://example.com/a.jpg")}); }), false,
         Drop::refused},
        {"PNG data", data([](QMimeData& m) { m.setData("image/png", pngBytes(8, qRgb(1, 2, 3))); }), false,
         Drop::imageData},
        {"JPEG data", data([](QMimeData& m) { m.setData("image/jpeg", "\xff\xd8\xff"); }), false, Drop::imageData},
        {"a decoded picture", data([](QMimeData& m) { m.setImageData(QImage(4, 4, QImage::Format_RGB32)); }), false,
         Drop::imageData},
        {"PNG data from inside", data([](QMimeData& m) { m.setData("image/png", pngBytes(8, 0)); }), true,
         Drop::refused},
        {"files win over image data", data([&](QMimeData& m) {
             // Both forms are set on one drag to fix the order of precedence: a local file is
             // imported as it is, and the image data beside it is ignored.
             m.setUrls({local});
             m.setData("image/png", pngBytes(8, 0));
         }),
         false, Drop::files},
        {"nothing", data([](QMimeData&) {}), false, Drop::refused},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DropCatcher::classify(*row.mime, row.inside), row.kind) << row.name;

    // The image a drag carries: bytes as they came, named after the web address when it has one.
    QMimeData browser;
    // The expected name is the last path part without the query, and its ending changes too:
    // sunset.jpeg?size=large becomes sunset.jpg.
    browser.setUrls({QUrl("https://example.com/photos/sunset.jpeg?size=large")});
    browser.setData("image/jpeg", "JPEGBYTES");
    std::optional<DropCatcher::ReceivedImage> image = DropCatcher::receivedImage(browser);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, "JPEGBYTES");
    EXPECT_EQ(image->fileName, "sunset.jpg");
    QMimeData hostile;
    // The last part of this address holds encoded slashes and a leading dot. The checks below ask
    // for a plain file name: no slash, no dot in front, and a .png ending because the picture
    // comes decoded.
    hostile.setUrls({QUrl("https://example.com/..%2F..%2Fetc/.profile")});
    hostile.setImageData(QImage(4, 4, QImage::Format_RGB32));
    image = DropCatcher::receivedImage(hostile);
    ASSERT_TRUE(image);
    // A decoded picture has no original bytes to keep, so the byte array stays empty and the
    // picture itself has to be encoded when it is written.
    EXPECT_TRUE(image->bytes.isEmpty());
    EXPECT_FALSE(image->fileName.contains('/'));
    EXPECT_TRUE(image->fileName.endsWith(".png"));
    EXPECT_FALSE(image->fileName.startsWith('.'));
    EXPECT_FALSE(DropCatcher::receivedImage(QMimeData()));
}

TEST(DropCatcherTests, WritingAReceivedImageIntoAFreshFolder)
{
    QTemporaryDir root;
    const fs::path base(root.path().toStdString());
    // Raw bytes go to disk under the given name inside a new folder named by a UUID, so the result
    // has the form base/UUID/a.jpg. That is why the base is two parents up from the returned path.
    const std::optional<fs::path> bytes = DropCatcher::write({"RAWBYTES", {}, "a.jpg"}, base);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->filename(), "a.jpg");
    EXPECT_EQ(bytes->parent_path().parent_path(), base);
    EXPECT_TRUE(Uuid::parse(bytes->parent_path().filename().string()));
    // RAWBYTES is eight characters long, so a size of 8 fits bytes stored without re-encoding.
    EXPECT_EQ(fs::file_size(*bytes), 8u);
    QImage picture(5, 3, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    // With no bytes given, the picture is encoded instead. Reading the file back as 5 by 3 shows
    // that a real image was written.
    const std::optional<fs::path> png = DropCatcher::write({{}, picture, "b.png"}, base);
    ASSERT_TRUE(png);
    // Each write makes a folder of its own, so two received images with the same name cannot
    // collide and each folder can be removed separately.
    EXPECT_NE(png->parent_path(), bytes->parent_path());
    EXPECT_EQ(QImage(QString::fromStdString(png->string())).size(), QSize(5, 3));
    // Nothing to write, or a folder that cannot be made: none, and nothing left behind.
    EXPECT_FALSE(DropCatcher::write({{}, {}, "c.png"}, base));
    // The unnamed stream is closed at the end of this statement, so the plain file is on disk
    // before it is used as the base folder that cannot hold a subfolder.
    std::ofstream(base / "a-file") << "not a folder";
    EXPECT_FALSE(DropCatcher::write({"x", {}, "d.jpg"}, base / "a-file"));
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base))
        ++folders;
    EXPECT_EQ(folders, 3u); // the two written and the file
}

TEST(DropCatcherTests, AnImageThatCannotBeWrittenIsHandedOverAsNotReceived)
{
    // The target is declared before the catcher and therefore outlives it. Constructing the
    // catcher is what turns on drops for the widget, as the next check shows.
    QWidget target;
    DropCatcher catcher(&target);
    EXPECT_TRUE(target.acceptDrops());
    std::vector<QString> events;
    // Both signals append to one list of strings, so the comparison at the end checks their order
    // as well as their values.
    QObject::connect(&catcher, &DropCatcher::receiving, [&](const std::optional<AppModel::Receiving>& progress) {
        events.push_back(progress ? QString("progress %1 of %2").arg(progress->done).arg(progress->total) : "none");
    });
    QObject::connect(&catcher, &DropCatcher::dropped,
                     [&](const DropCatcher::Files& files, bool promised, int notReceived) {
                         events.push_back(QString("dropped %1 %2 %3").arg(files.size()).arg(promised).arg(notReceived));
                     });
    catcher.receive({{}, {}, "empty.png"}); // nothing to write
    // The outcome may arrive through the event loop, so the test waits for all three events. They
    // are the start of the reception, its end, and then the hand-over with no files, the promised
    // flag printed as 1, and one item not received.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 3; }, 5000));
    EXPECT_EQ(events, (std::vector<QString>{"progress 0 of 1", "none", "dropped 0 1 1"}));
}

// Sends drags through a real window and records what the view hands to the imports. A test makes
// the window first, waits until it is exposed, and then calls the helpers, which need both the
// view and the native window handle.
class WindowDropTests : public MainWindowTest {
protected:
    struct Routed {
        MainView::Routing routing;
        Album* album = nullptr;
        bool temporary = false;
        int notReceived = 0;
    };
    /// Records every hand-over of the view to the imports.
    void recordRouting()
    {
        // The connection is made on the view, so this has to run after the window is made.
        // Hand-overs from before the call are not recorded.
        QObject::connect(view, &MainView::filesRouted,
                         [this](const MainView::Routing& routing, Album* album, bool temporary, int notReceived) {
                             routed.push_back({routing, album, temporary, notReceived});
                         });
    }
    std::vector<Routed> routed;

    /// Sends a drag to the window as the window system does, at `point` of the main view.
    bool send(QEvent::Type type, const QMimeData& data, QPoint point)
    {
        // The events go to the native window and not to a widget, so Qt's own dispatch finds the
        // widget under the point. The point is given in view coordinates and has to be mapped to
        // the window first.
        QWindow* handle = window->windowHandle();
        const QPoint at = view->mapTo(window.get(), point);
        // A leave event carries neither data nor position, so both arguments are ignored here and
        // the result is true whatever the receiver does.
        if (type == QEvent::DragLeave) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(handle, &leave);
            return true;
        }
        if (type == QEvent::DragEnter) {
            QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(handle, &enter);
            return enter.isAccepted();
        }
        if (type == QEvent::DragMove) {
            QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(handle, &move);
            return move.isAccepted();
        }
        // Any type other than leave, enter and move is sent as a drop.
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &drop);
        return drop.isAccepted();
    }
    QPoint contentPoint() { return view->content()->mapTo(view, view->content()->rect().center()); }
    bool dragOver(const QMimeData& data, QPoint point)
    {
        // Both events are sent before the results are combined. Joining the two calls directly
        // with && would skip the move whenever the enter was refused.
        const bool entered = send(QEvent::DragEnter, data, point);
        const bool moved = send(QEvent::DragMove, data, point);
        return entered && moved;
    }
};

TEST_F(WindowDropTests, TheHighlightFollowsAcceptedDragsAndRefusedOnesChangeNothing)
{
    makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTemporaryDir folder;
    QMimeData files;
    // The file is never created: whether the drag is accepted rests on the address it carries, not
    // on the disk.
    files.setUrls({QUrl::fromLocalFile(folder.filePath("a.jpg"))});
    recordRouting();

    EXPECT_TRUE(dragOver(files, contentPoint()));
    EXPECT_TRUE(view->dropTargeted());
    EXPECT_TRUE(view->dropHighlight()->isVisible());
    send(QEvent::DragLeave, files, {});
    EXPECT_FALSE(view->dropTargeted());
    EXPECT_FALSE(view->dropHighlight()->isVisible());
    EXPECT_TRUE(routed.empty());

    // Text alone, and any drag from inside the application: no highlight, nothing imported.
    QMimeData text;
    text.setText("just words");
    EXPECT_FALSE(dragOver(text, contentPoint()));
    EXPECT_FALSE(view->dropTargeted());
    EXPECT_FALSE(send(QEvent::Drop, text, contentPoint()));
    // Replacing this hook makes the same files, accepted above, count as a drag that began in the
    // application. It is set back below, before the sidebar part, which needs a drag from outside.
    view->dropCatcher()->fromInside = [](const QDropEvent&) { return true; };
    EXPECT_FALSE(dragOver(files, contentPoint()));
    EXPECT_FALSE(view->dropTargeted());
    send(QEvent::DragLeave, files, {});
    view->dropCatcher()->fromInside = [](const QDropEvent&) { return false; };

    // Files from outside over the sidebar: the sidebar leaves them to the window.
    const QRect favorites = view->sidebar()->visualRect(view->sidebar()->sidebarModel().indexOf(Kind::favorites));
    // The row's rectangle is in the coordinates of the sidebar's viewport, so its centre is mapped
    // from there to the main view, which is what the send helper expects.
    const QPoint overSidebar = view->sidebar()->viewport()->mapTo(view, favorites.center());
    QMimeData both;
    both.setUrls({QUrl::fromLocalFile(folder.filePath("b.jpg"))});
    // The drag carries text beside the address, and text is also the form of a photo payload from
    // the grid. The sidebar must not take this drag for such a payload.
    both.setText(folder.filePath("b.jpg"));
    EXPECT_TRUE(dragOver(both, overSidebar));
    EXPECT_TRUE(view->dropTargeted());
    // The drop turns the highlight off and hands the files over at once.
    EXPECT_TRUE(send(QEvent::Drop, both, overSidebar));
    EXPECT_FALSE(view->dropTargeted());
    // There is no waiting here: a file drop is handed over within the drop event itself, unlike
    // image data, which has to be received first.
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed.front().routing.photos, MainView::Files{fs::path(folder.filePath("b.jpg").toStdString())});
    EXPECT_FALSE(routed.front().temporary); // not from promised items
    EXPECT_EQ(routed.front().notReceived, 0);
}

TEST_F(WindowDropTests, FilesDroppedOnAnAlbumGoIntoItAndOnePhotoOpensInTheEditor)
{
    makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTemporaryDir folder;
    const fs::path a = fs::path(folder.path().toStdString()) / "drop-a.jpg";
    const fs::path b = fs::path(folder.path().toStdString()) / "drop-b.jpg";
    writeJpeg(a, 1);
    writeJpeg(b, 2);
    Album* album = addAlbum("Trip", 0);
    context->save();
    model->setSidebar(SidebarItem::album(album->id()));
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                 QUrl::fromLocalFile(QString::fromStdString(b.string()))});
    ASSERT_TRUE(dragOver(two, contentPoint()));
    ASSERT_TRUE(send(QEvent::Drop, two, contentPoint()));
    // Both conditions are needed, since the album can hold both photos before the run has ended,
    // and the checks below are about the state after it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return album->photos().size() == 2 && !model->importer().isImporting(); }, 20000));
    EXPECT_EQ(model->sidebar(), SidebarItem::album(album->id())); // an album import stays on the album
    EXPECT_FALSE(model->session());

    // One supported photo dropped: imported, then opened in the editor.
    const fs::path c = fs::path(folder.path().toStdString()) / "drop-c.jpg";
    writeJpeg(c, 3);
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.string()))});
    ASSERT_TRUE(dragOver(one, contentPoint()));
    ASSERT_TRUE(send(QEvent::Drop, one, contentPoint()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->session() != nullptr; }, 20000));
    EXPECT_EQ(model->session()->fileName(), "drop-c.jpg");
    // The third photo joined the album as well, so opening it in the editor does not replace the
    // import into the album shown.
    EXPECT_EQ(album->photos().size(), 3);
}

TEST_F(WindowDropTests, ImageDataIsReceivedImportedAndItsFolderRemoved)
{
    makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Taken before the drop, so that UUID folders already in the temporary folder do not disturb
    // the comparison at the end.
    const std::set<fs::path> before = receivingFolders();
    std::vector<std::optional<AppModel::Receiving>> progress;
    QObject::connect(model.get(), &AppModel::receivingChanged, [&] { progress.push_back(model->receiving()); });
    recordRouting();
    QMimeData browser;
    browser.setUrls({QUrl("https://example.com/pictures/kingfisher.png")});
    browser.setData("image/png", pngBytes(64, qRgb(30, 140, 90)));
    ASSERT_TRUE(dragOver(browser, contentPoint()));
    EXPECT_TRUE(view->dropTargeted());
    ASSERT_TRUE(send(QEvent::Drop, browser, contentPoint()));
    EXPECT_FALSE(view->dropTargeted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return routed.size() == 1; }, 10000));
    // The reception changes the model twice, first to 0 of 1 and then to none. The assertion on
    // the size also guards the two index accesses below.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], (AppModel::Receiving{0, 1}));
    EXPECT_EQ(progress[1], std::nullopt);
    EXPECT_TRUE(routed.front().temporary); // received from a promised item
    EXPECT_EQ(routed.front().notReceived, 0);
    const MainView::Routing routing = routed.front().routing;
    ASSERT_EQ(routing.photos.size(), 1u);
    EXPECT_EQ(routing.photos.front().filename(), "kingfisher.png");
    // One dropped photo: imported and opened; the receiving folder goes once the catalog is saved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->session() != nullptr; }, 20000));
    EXPECT_EQ(model->session()->fileName(), "kingfisher.png");
    // The parent of the received file is the UUID folder made for this drop. The photo is open in
    // the editor by now, so the library no longer depends on the received file.
    EXPECT_FALSE(fs::exists(routing.photos.front().parent_path()));
    EXPECT_EQ(receivingFolders(), before);
}

} // namespace
