// Camera photos from a public EXIF test suite that Debian packages (golang-github-rwcarlsen-
// goexif-dev), a HEIC made from one of them with heif-enc, and RAW + JPEG pairs from the tests'
// DNG writer, brought in as a run would: every copy byte-identical, in the folder of its date.
#include "ImportTestSupport.hpp"

#include "RawTestDNG.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <QStandardPaths>

#include <map>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

const fs::path suite = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif";

/// What exiftool reads as DateTimeOriginal, as "yyyy/MM-dd"; else the file's own date folder.
QString expectedFolder(const QString& exiftool, const fs::path& file)
{
    QProcess process;
    process.start(exiftool, {"-s3", "-d", "%Y/%m-%d", "-DateTimeOriginal", QString::fromStdString(file.string())});
    process.waitForFinished(30'000);
    const QString date = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return date.isEmpty() ? fileDateFolder(file) : date;
}

class RealPhotoTest : public LibraryTest {
protected:
    /// The camera files handed over: single photos with and without a date, a HEIC when
    /// heif-enc is there, and a folder of two RAW + JPEG pairs (last). Empty when the suite or
    /// exiftool is missing.
    std::vector<fs::path> cameraLocations(std::vector<fs::path>& undated)
    {
        exiftool = QStandardPaths::findExecutable("exiftool");
        if (exiftool.isEmpty() || !fs::exists(suite / "sample1.jpg") || !fs::exists(suite / "samples"))
            return {};
        for (const auto& item : fs::directory_iterator(suite / "samples"))
            if (item.path().filename().string().starts_with("20"))
                undated.push_back(item.path());
        std::sort(undated.begin(), undated.end());
        if (undated.size() < 3)
            return {};

        // Photos handed over one by one, with and without a DateTimeOriginal exiftool can read.
        std::vector<fs::path> locations = {suite / "sample1.jpg", suite / "samples/geodegrees_as_string.jpg", undated[0],
                                           undated[1]};
        // A HEIC made from a camera JPEG.
        const QString heifEnc = QStandardPaths::findExecutable("heif-enc");
        if (!heifEnc.isEmpty()) {
            fs::create_directories(source / "heic");
            QProcess encode;
            encode.start(heifEnc, {"-q", "60", QString::fromStdString((suite / "sample1.jpg").string()), "-o",
                                   QString::fromStdString((source / "heic/Nikon.heic").string())});
            encode.waitForFinished(60'000);
            if (encode.exitCode() == 0 && fs::exists(source / "heic/Nikon.heic"))
                locations.push_back(source / "heic/Nikon.heic");
        }
        // RAW + JPEG pairs in one folder.
        rawtest::DngPlan plan;
        fs::create_directories(source / "card");
        rawtest::writeDng(source / "card/IMG_0001.DNG", plan);
        plan.scene = [](int x, int y) { return std::array<double, 3>{0.1 + x / 200.0, 0.3, 0.2 + y / 300.0}; };
        rawtest::writeDng(source / "card/IMG_0002.DNG", plan);
        fs::copy_file(suite / "samples/has-lens-info.jpg", source / "card/IMG_0001.JPG");
        fs::copy_file(undated[2], source / "card/IMG_0002.jpg");
        locations.push_back(source / "card");
        return locations;
    }

    QString exiftool;
};

} // namespace

TEST_F(RealPhotoTest, CameraFilesArriveByteIdenticalInTheFolderOfTheirDate)
{
    std::vector<fs::path> undated;
    const std::vector<fs::path> locations = cameraLocations(undated);
    if (locations.empty())
        GTEST_SKIP() << "exiftool or the EXIF sample photos (golang-github-rwcarlsen-goexif-dev) are not installed";
    const auto candidates = ImportCoordinator::collect(locations);
    ASSERT_EQ(candidates.size(), locations.size() - 1 + 2);
    LibraryIndex index;
    ImportJournal journal(Uuid::random());
    int pairs = 0;
    for (const ImportCandidate& candidate : candidates) {
        SCOPED_TRACE(candidate.url.string());
        const ImportOutcome outcome = ImportCoordinator::bringIn(candidate, index, journal);
        const ImportedFile* file = outcome.importedFile();
        ASSERT_TRUE(file);
        index.add(file->fingerprint, file->relativePath, file->pairedRelativePath);
        EXPECT_EQ(file->relativePath.section(u'/', 0, 1), expectedFolder(exiftool, candidate.url));
        EXPECT_EQ(readBytes(originals / file->relativePath.toStdString()), readBytes(candidate.url));
        // The suite's dated samples are EXIF blocks of camera files without their picture.
        if (candidate.url != undated[0] && candidate.url != undated[1]) {
            EXPECT_GT(file->metadata.pixelWidth, 0);
        }
        ASSERT_EQ(file->pairedRelativePath.has_value(), candidate.pairedURL.has_value());
        if (candidate.pairedURL) {
            ++pairs;
            EXPECT_TRUE(file->isRAW);
            EXPECT_EQ(readBytes(originals / file->pairedRelativePath->toStdString()), readBytes(*candidate.pairedURL));
        }
    }
    EXPECT_EQ(pairs, 2);

    // Handing the same photos over again finds every one of them in the library.
    for (const ImportCandidate& candidate : ImportCoordinator::collect(locations))
        EXPECT_TRUE(ImportCoordinator::bringIn(candidate, index, journal).duplicateOf()) << candidate.url;
}

namespace {

QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120'000);
    return process.readAllStandardOutput();
}

/// The instant exiftool's DateTimeOriginal names, in milliseconds since 1970: with its offset
/// when OffsetTimeOriginal gives one, else read in the local time zone.
std::optional<qint64> exifInstant(const QJsonObject& tags)
{
    if (!tags.contains("DateTimeOriginal"))
        return std::nullopt;
    QDateTime date = QDateTime::fromString(tags["DateTimeOriginal"].toString().left(19), "yyyy:MM:dd HH:mm:ss");
    if (!date.isValid())
        return std::nullopt;
    const QString offset = tags["OffsetTimeOriginal"].toString();
    if (offset.size() == 6) {
        const int seconds = (offset.mid(1, 2).toInt() * 3600 + offset.mid(4, 2).toInt() * 60) * (offset[0] == u'-' ? -1 : 1);
        date.setTimeZone(QTimeZone(seconds));
    }
    return date.toMSecsSinceEpoch();
}

} // namespace

TEST_F(RealPhotoTest, TheDriverCataloguesWhatExiftoolReads)
{
    std::vector<fs::path> undated;
    const std::vector<fs::path> locations = cameraLocations(undated);
#if defined(QT_TESTCASE_BUILDDIR)
    const fs::path driver = fs::path(QT_TESTCASE_BUILDDIR).parent_path() / "Tools/ImportDriver/ImportDriver";
#else
    const fs::path driver;
#endif
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (locations.empty() || driver.empty() || !fs::exists(driver) || sqlite.isEmpty())
        GTEST_SKIP() << "exiftool, sqlite3, the EXIF sample photos or the import driver are missing";

    const fs::path library = root.parent_path() / ("Driver Library " + Uuid::random().toString());
    QStringList arguments{"--library", QString::fromStdString(library.string())};
    for (const fs::path& location : locations)
        arguments << QString::fromStdString(location.string());
    const QJsonObject line = QJsonDocument::fromJson(runTool(QString::fromStdString(driver.string()), arguments)).object();
    EXPECT_EQ(line["imported"].toInt(), static_cast<int>(locations.size() - 1 + 2));
    EXPECT_EQ(line["failed"].toInt(), 0);
    EXPECT_TRUE(line["catalogError"].isNull());

    // A fresh process reads the catalog.
    const QJsonArray records = QJsonDocument::fromJson(
        runTool(sqlite, {"-json", QString::fromStdString((library / "Catalog.store").string()),
                         "SELECT fileName, relativePath, pairedRelativePath, isRAW, pixelWidth, pixelHeight, captureDate, "
                         "cameraMake, cameraModel, lensModel, iso, exposureTime, fNumber, focalLength, latitude, "
                         "longitude FROM photos"})).array();
    ASSERT_EQ(records.size(), line["imported"].toInt());

    std::map<QString, fs::path> sources;
    for (const ImportCandidate& candidate : ImportCoordinator::collect(locations))
        sources[QString::fromStdString(candidate.url.filename().string())] = candidate.url;
    int pairs = 0;
    for (const auto& value : records) {
        const QJsonObject record = value.toObject();
        const QString name = record["fileName"].toString();
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(sources.count(name));
        const fs::path file = sources[name];
        const QJsonObject tags = QJsonDocument::fromJson(runTool(exiftool, {"-json", "-n", "-DateTimeOriginal",
            "-OffsetTimeOriginal", "-Make", "-Model", "-LensModel", "-ISO", "-ExposureTime", "-FNumber",
            "-FocalLength", "-Composite:GPSLatitude", "-Composite:GPSLongitude", "-File:ImageWidth",
            "-File:ImageHeight", "-Orientation", QString::fromStdString(file.string())})).array()[0].toObject();

        // This sample keeps its model in the EXIF sub-IFD instead of IFD0 and its GPS position as
        // text instead of rationals; the metadata reader takes neither, exiftool takes both.
        const bool oddlyStored = name == "geodegrees_as_string.jpg";
        const auto instant = exifInstant(tags);
        if (instant) {
            EXPECT_EQ(static_cast<qint64>(record["captureDate"].toDouble()), *instant);
        } else {
            EXPECT_TRUE(record["captureDate"].isNull());
        }
        const std::pair<const char*, const char*> texts[] = {
            {"cameraMake", "Make"}, {"cameraModel", "Model"}, {"lensModel", "LensModel"}};
        for (const auto& [ours, theirs] : texts) {
            if (oddlyStored && std::string_view(ours) == "cameraModel")
                continue;
            if (tags.contains(theirs)) {
                EXPECT_EQ(record[ours].toString(), tags[theirs].toVariant().toString().trimmed()) << ours;
            } else {
                EXPECT_TRUE(record[ours].isNull()) << ours;
            }
        }
        const std::pair<const char*, const char*> numbers[] = {
            {"iso", "ISO"},           {"exposureTime", "ExposureTime"}, {"fNumber", "FNumber"},
            {"focalLength", "FocalLength"}, {"latitude", "GPSLatitude"},  {"longitude", "GPSLongitude"}};
        for (const auto& [ours, theirs] : numbers) {
            if (oddlyStored && std::string_view(theirs).starts_with("GPS"))
                continue;
            if (tags.contains(theirs) && tags[theirs].isDouble()) {
                EXPECT_NEAR(record[ours].toDouble(), tags[theirs].toDouble(), 1e-6) << ours;
            } else if (!tags.contains(theirs)) {
                EXPECT_TRUE(record[ours].isNull()) << ours;
            }
        }
        if (tags.contains("ImageWidth") && record["isRAW"].toInt() == 0) {
            const bool turned = tags["Orientation"].toInt() >= 5 && tags["Orientation"].toInt() <= 8;
            EXPECT_EQ(record["pixelWidth"].toInt(), tags[turned ? "ImageHeight" : "ImageWidth"].toInt());
            EXPECT_EQ(record["pixelHeight"].toInt(), tags[turned ? "ImageWidth" : "ImageHeight"].toInt());
        }
        if (!record["pairedRelativePath"].isNull()) {
            ++pairs;
            EXPECT_EQ(record["isRAW"].toInt(), 1);
            EXPECT_TRUE(fs::exists(library / "Originals" / record["pairedRelativePath"].toString().toStdString()));
        }
    }
    EXPECT_EQ(pairs, 2);
    std::error_code ignored;
    fs::remove_all(library, ignored);
}
