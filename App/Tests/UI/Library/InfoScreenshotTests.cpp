// Saves screenshots of the Info page when KESTRUNE_SCREENSHOT_DIR names a folder; skipped
// otherwise. One page describes a generated JPEG whose camera, lens, exposure, capture date and
// GPS position were written with exiv2 and read back by the metadata reader, as an import does;
// the other summarises three selected photos. Run it on a real display server, for instance
// `QT_QPA_PLATFORM=xcb KESTRUNE_SCREENSHOT_DIR=/tmp/shots UITests --gtest_filter='InfoScreenshot*'`.
#include "InfoTestSupport.hpp"

#include "Library/MetadataReader.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Library/InfoPanel.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <exiv2/exiv2.hpp>

#include <cstdlib>

namespace kestrune::testing {
namespace {

// Builds on LibraryTest with two helpers: importJpeg makes a record out of a real file, and shoot
// saves what a window shows into the folder that SetUp picked.
class InfoScreenshot : public LibraryTest {
protected:
    void SetUp() override
    {
        const char* dir = std::getenv("KESTRUNE_SCREENSHOT_DIR");
        // An empty variable counts as unset. The skip returns from SetUp, so the folder, the base
        // set-up and the test body are all left out.
        if (!dir || !*dir)
            GTEST_SKIP() << "KESTRUNE_SCREENSHOT_DIR is not set";
        shots = QDir(QString::fromLocal8Bit(dir));
        QDir().mkpath(shots.path());
        LibraryTest::SetUp();
    }

    /// A 600 × 400 gradient JPEG in Originals with the given EXIF, imported as a record.
    Photo* importJpeg(const QString& name, const std::function<void(Exiv2::ExifData&)>& exif)
    {
        const std::filesystem::path file = LibraryPaths::originals() / name.toStdString();
        Bitmap8 bitmap(600, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) {
                // Multiplying before dividing keeps the integer result useful: x = 599 gives 599 *
                // 255 / 600 = 254, whereas x / 600 would be 0 for the whole row. Both results stay
                // within a byte.
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 255 / 600);
                p[1] = static_cast<std::uint8_t>(y * 255 / 400);
                p[2] = 120;
                p[3] = 255;
            }
        imagewriter::write(file, bitmap, ImageFileType::jpeg, 0.9);
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        // Starts from an empty set of tags, so the callback alone decides what is set.
        Exiv2::ExifData data;
        exif(data);
        image->setExifData(data);
        image->writeMetadata();

        // Read only after the tags are on disk. The size below is taken then too, since adding
        // EXIF changes the file and the fingerprint is made with that size.
        const PhotoMetadata meta = MetadataReader::read(file);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
        auto* photo =
            context->insert(new Photo(Uuid::random(), name, "public.jpeg", false, size, QDateTime::currentDateTimeUtc(),
                                      MetadataReader::fingerprint(file, size)));
        photo->setRelativePath(name);
        photo->setPixelWidth(meta.pixelWidth);
        photo->setPixelHeight(meta.pixelHeight);
        photo->setCaptureDate(meta.captureDate);
        photo->setCameraMake(meta.cameraMake);
        photo->setCameraModel(meta.cameraModel);
        photo->setLensModel(meta.lensModel);
        if (meta.iso)
            photo->setIso(*meta.iso);
        photo->setExposureTime(meta.exposureTime);
        photo->setFNumber(meta.fNumber);
        photo->setFocalLength(meta.focalLength);
        photo->setLatitude(meta.latitude);
        photo->setLongitude(meta.longitude);
        context->save();
        return photo;
    }

    // The wait gives the window system time to map and paint the window. Saving the window's own
    // image must succeed; the screen image is an extra whose result is not checked.
    void shoot(QWidget& window, const QString& name)
    {
        window.show();
        window.raise();
        QTest::qWait(300);
        EXPECT_TRUE(window.grab().save(shots.filePath(name)));
        // The whole screen as well, as the display server shows it.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(shots.filePath("screen-" + name));
    }

    QDir shots;
};

TEST_F(InfoScreenshot, OnePhotoAndThreePhotos)
{
    Photo* photo = importJpeg("IMG_2041.jpg", [](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "NIKON CORPORATION";
        d["Exif.Image.Model"] = "NIKON Z 6";
        d["Exif.Photo.LensModel"] = "NIKKOR Z 24-70mm f/4 S";
        d["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
        // EXIF stores these as fractions: 1/250 is 0.004 s, 28/10 is f/2.8 and 504/10 is 50.4 mm.
        d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        d["Exif.Photo.FocalLength"] = Exiv2::URational(504, 10);
        d["Exif.Photo.DateTimeOriginal"] = "2025:03:04 12:05:00";
        d["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
        d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Degrees, minutes and seconds: 48 + 51/60 + 30.13/3600 is 48.85837, and the longitude
        // below comes to 2.29448 in the same way.
        d["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 3013/100";
        d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        d["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4013/100";
    });
    // Shows that the tags survived the trip through the file, so that the picture is not taken of
    // a page without metadata.
    ASSERT_EQ(photo->cameraModel(), QString("NIKON Z 6"));
    ASSERT_TRUE(photo->latitude().has_value());
    photo->setRating(4);
    photo->setFlag(1);
    EditRecipe recipe;
    recipe.exposure = 0.3;
    recipe.lutName = "Portra Warm";
    photo->setRecipe(recipe);
    photo->addAlbum(addAlbum("Paris 2025", 0));
    photo->addAlbum(addAlbum("Favourite Places", 1));
    context->save();

    Photo* second = importJpeg("IMG_2042.jpg", [](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "Canon";
        d["Exif.Image.Model"] = "Canon EOS R5";
        d["Exif.Photo.DateTimeOriginal"] = "2025:03:09 18:40:00";
    });
    Photo* third = importJpeg("scan.jpg", [](Exiv2::ExifData&) {});
    // All three photos now have the rating 4, so the summary has one rating in common.
    second->setRating(4);
    third->setRating(4);
    third->setIsFavorite(true);
    context->save();

    QWidget window;
    window.setWindowTitle("Info");
    window.resize(320, 760);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new InfoPanel(*model, context.get());
    // The layout hands the panel to the window, which deletes it at the end of the body, while the
    // model and context it refers to still exist.
    layout->addWidget(panel);

    // The panel already exists, so it picks up the selection itself; the short wait lets it do so
    // before the page is checked.
    showAndSelect({photo, second, third}, {photo});
    QTest::qWait(1);
    ASSERT_EQ(panel->page(), InfoPanel::Page::photo);
    shoot(window, "info-one-photo.png");

    showAndSelect({photo, second, third}, {photo, second, third});
    QTest::qWait(1);
    ASSERT_EQ(panel->page(), InfoPanel::Page::summary);
    shoot(window, "info-three-photos.png");

    model->setSelection({});
    QTest::qWait(1);
    shoot(window, "info-none.png");
}

} // namespace
} // namespace kestrune::testing
