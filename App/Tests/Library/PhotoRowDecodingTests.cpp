// The catalog context decodes each stored photo row by looking every column up once. Rows with
// odd stored values (kinds other than the schema's, empty and absent texts, long and repeated
// pooled names, ids in lower case or unreadable) must give the values that reading each column
// through the statement's own accessors gives.
#include "Library/CatalogContext.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// Each column read with the statement's accessors, testing for NULL first.
PhotoValues readColumnByColumn(CatalogStore::Statement& st)
{
    const auto date = [&](int c) { return QDateTime::fromMSecsSinceEpoch(st.integer(c), Qt::UTC); };
    PhotoValues v;
    if (auto u = Uuid::parse(st.utf8(0)))
        v.id = *u;
    v.fileName = st.text(1);
    if (!st.isNull(2))
        v.relativePath = st.text(2);
    if (!st.isNull(3))
        v.bookmark = st.bytes(3);
    if (!st.isNull(4))
        v.pairedRelativePath = st.text(4);
    v.contentType = st.text(5);
    v.isRAW = st.integer(6) != 0;
    v.fileSize = st.integer(7);
    v.pixelWidth = st.integer(8);
    v.pixelHeight = st.integer(9);
    if (!st.isNull(10))
        v.captureDate = date(10);
    v.sortDate = date(11);
    v.importDate = date(12);
    if (!st.isNull(13))
        if (auto u = Uuid::parse(st.utf8(13)))
            v.importBatch = *u;
    if (!st.isNull(14))
        v.cameraMake = st.text(14);
    if (!st.isNull(15))
        v.cameraModel = st.text(15);
    if (!st.isNull(16))
        v.lensModel = st.text(16);
    if (!st.isNull(17))
        v.iso = st.integer(17);
    const auto real = [&](int c) { return st.isNull(c) ? std::optional<double>() : st.real(c); };
    v.exposureTime = real(18);
    v.fNumber = real(19);
    v.focalLength = real(20);
    v.latitude = real(21);
    v.longitude = real(22);
    v.rating = st.integer(23);
    v.flag = st.integer(24);
    v.isFavorite = st.integer(25) != 0;
    v.colorLabel = st.integer(26);
    v.isTrashed = st.integer(27) != 0;
    if (!st.isNull(28))
        v.trashedDate = date(28);
    if (!st.isNull(29))
        v.recipeData = st.bytes(29);
    if (!st.isNull(30))
        v.editDate = date(30);
    v.editVersion = st.integer(31);
    v.fingerprint = st.text(32);
    return v;
}

std::string columns()
{
    std::string out;
    for (int i = 0; i < photoFieldCount; ++i)
        out += std::string(i ? ", " : "") + fieldName(static_cast<PhotoField>(i));
    return out;
}

// Rows in table order: the pooled names repeat, change and come back, so that a name remembered
// from the row before is never handed to a row that stores another one.
const char* const oddRows[] = {
    // Plain row, upper-case id, every optional absent.
    "'6F1E2C3A-0000-4000-8000-000000000001', 'IMG_0001.JPG', NULL, NULL, NULL, 'public.jpeg', 0, 100, 6000, 4000, "
    "NULL, 1000, 2000, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, NULL, NULL, NULL, "
    "0, 'f1'",
    // Lower-case id and batch, non-ASCII texts, empty texts and blobs, negative dates.
    "'6f1e2c3a-0000-4000-8000-000000000002', 'Été 日本 😀.HEIC', '', X'', '', 'public.heic', 1, 0, 0, 0, "
    "-1, -86400000, 0, 'a1b2c3d4-0000-4000-8000-0000000000ff', '', 'EOS R5', '', 0, 0.0, -0.0, 0, -90.5, 180, "
    "5, -1, 1, 7, 1, -5, X'', -2, 3, ''",
    // Numbers stored as text, reals where integers belong, a bookmark stored as text, an
    // unreadable batch id, a name longer than the pool keeps.
    "'6F1E2C3A-0000-4000-8000-000000000003', 'IMG_0003.JPG', '2024/05-17/IMG_0003.JPG', 'not a blob', NULL, "
    "'public.jpeg', '1', '42', 6000.9, '4000', '1700000000000', 1.5, '2000', 'not-a-uuid', "
    "'Canon Incorporated, a maker of cameras and lenses with a very long stored name', 'EOS R5', "
    "'RF 24-70mm F2.8 L IS USM', 400.0, '0.004', 2, '50', 1, '-3', 2.9, '1', 1, '2', 0, NULL, X'7B7D', 1234, 9, 'f3'",
    // The same long name again, another model, a date at the edge of what the store keeps.
    "'6F1E2C3A-0000-4000-8000-000000000004', 'IMG_0004.JPG', NULL, X'00FF00', NULL, 'public.jpeg', 0, "
    "9223372036854775807, 1, 1, 253402300799999, 0, 0, NULL, "
    "'Canon Incorporated, a maker of cameras and lenses with a very long stored name', 'EOS R6', NULL, "
    "-9223372036854775808, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, NULL, NULL, NULL, 0, 'f4'",
    // The first model back, absent make: neither is taken from the row before.
    "'6F1E2C3A-0000-4000-8000-000000000005', 'IMG_0005.JPG', NULL, NULL, NULL, 'public.jpeg', 0, 1, 1, 1, NULL, 0, "
    "0, NULL, NULL, 'EOS R5', 'RF 24-70mm F2.8 L IS USM', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, NULL, "
    "NULL, NULL, 0, 'f5'",
    // An empty make where the row before had none, a model stored as a number.
    "'6F1E2C3A-0000-4000-8000-000000000006', 'IMG_0006.JPG', NULL, NULL, NULL, 'public.png', 0, 1, 1, 1, NULL, 0, 0, "
    "NULL, '', 5, 'RF 24-70mm F2.8 L IS USM', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, NULL, NULL, NULL, "
    "0, 'f6'",
};

TEST(PhotoRowDecoding, EveryStoredRowReadsAsItsColumnsReadOneByOne)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path file = fs::path(temp.path().toStdString()) / "Catalog.store";
    {
        auto context = CatalogContext::open(file);
        for (const char* row : oddRows)
            context->store().execute("INSERT INTO photos (" + columns() + ") VALUES (" + row + ")");
    }

    std::map<Uuid, PhotoValues> expected;
    {
        auto context = CatalogContext::open(file);
        auto st = context->store().prepare("SELECT " + columns() + " FROM photos");
        while (st.step()) {
            const PhotoValues v = readColumnByColumn(st);
            expected.emplace(v.id, v);
        }
    }
    ASSERT_EQ(expected.size(), std::size(oddRows));

    // A fetch of everything, a fetch of the pending ids' path and a single lookup each decode
    // rows on a fresh context.
    const auto compare = [&](const Photo* photo) {
        ASSERT_TRUE(photo);
        const auto it = expected.find(photo->id());
        ASSERT_NE(it, expected.end());
        EXPECT_TRUE(photo->values() == it->second) << photo->fileName().toStdString();
        // Equal values, and equal in each text's nullness too (a null and an empty text compare
        // equal as QStrings).
        EXPECT_EQ(photo->fileName().isNull(), it->second.fileName.isNull());
        EXPECT_EQ(photo->fingerprint().isNull(), it->second.fingerprint.isNull());
        EXPECT_EQ(photo->cameraMake().has_value() && photo->cameraMake()->isNull(),
                  it->second.cameraMake.has_value() && it->second.cameraMake->isNull());
        EXPECT_EQ(photo->bookmark().has_value() && photo->bookmark()->isNull(),
                  it->second.bookmark.has_value() && it->second.bookmark->isNull());
    };
    {
        auto context = CatalogContext::open(file);
        const QList<Photo*> all = context->fetch(PhotoFetch{});
        ASSERT_EQ(all.size(), qsizetype(std::size(oddRows)));
        for (const Photo* photo : all)
            compare(photo);
    }
    {
        auto context = CatalogContext::open(file);
        std::vector<Uuid> ids;
        for (const auto& [id, values] : expected)
            ids.push_back(id);
        const QList<Photo*> found = context->photos(ids);
        ASSERT_EQ(found.size(), qsizetype(ids.size()));
        for (const Photo* photo : found)
            compare(photo);
    }
    for (const auto& [id, values] : expected) {
        auto context = CatalogContext::open(file);
        compare(context->photo(id));
    }
}

} // namespace
