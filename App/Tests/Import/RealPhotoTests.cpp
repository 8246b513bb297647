// Camera photos from a public EXIF test suite that Debian packages (golang-github-rwcarlsen-
// goexif-dev), a HEIC made from one of them with heif-enc, and RAW + JPEG pairs from the tests'
// DNG writer, brought in as a run would: every copy byte-identical, in the folder of its date.
#include "ImportTestSupport.hpp"

#include "RawTestDNG.hpp"

#include <QProcess>
#include <QStandardPaths>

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

class RealPhotoTest : public LibraryTest {};

} // namespace

TEST_F(RealPhotoTest, CameraFilesArriveByteIdenticalInTheFolderOfTheirDate)
{
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    if (exiftool.isEmpty() || !fs::exists(suite / "sample1.jpg") || !fs::exists(suite / "samples"))
        GTEST_SKIP() << "exiftool or the EXIF sample photos (golang-github-rwcarlsen-goexif-dev) are not installed";
    std::vector<fs::path> undated;
    for (const auto& item : fs::directory_iterator(suite / "samples"))
        if (item.path().filename().string().starts_with("20"))
            undated.push_back(item.path());
    std::sort(undated.begin(), undated.end());
    ASSERT_GE(undated.size(), 3u);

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
