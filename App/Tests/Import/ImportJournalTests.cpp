/*
 * Checks how ImportJournal keeps its list of files on disk: what add() writes, how decode() and
 * leftovers() read it back, and that clear() removes it. The last test writes journal files by
 * hand to see which ones leftovers() accepts. LibraryTest empties the library before each test, so
 * the Importing folder holds just what the test puts there.
 */
#include "ImportTestSupport.hpp"

#include <nlohmann/json.hpp>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

using Entry = ImportJournal::Entry;

class ImportJournalTest : public LibraryTest {};

} // namespace

TEST_F(ImportJournalTest, EachAddRewritesTheWholeListAndClearRemovesIt)
{
    const Uuid batch = Uuid::random();
    ImportJournal journal(batch);
    EXPECT_EQ(journal.url(), LibraryPaths::importing() / (batch.toString() + ".json"));
    EXPECT_FALSE(fs::exists(journal.url())) << "making a journal writes nothing";

    const Entry first{"2024/05-17/IMG_0001.CR3", QString("2024/05-17/IMG_0001.JPG"), "IMG_0001.CR3"};
    // The path in the library and the original file name may differ, here by the added " 2", so
    // both must survive the round trip.
    const Entry second{"2024/05-17/Été 2.jpg", std::nullopt, "Été.jpg"};
    journal.add(first);
    journal.add(second);
    EXPECT_EQ(journal.entries(), (std::vector<Entry>{first, second}));

    const auto text = readBytes(journal.url());
    // Parsed with the JSON library and not with decode(), so the keys in the file are checked on
    // their own.
    const auto json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0].at("paired"), "2024/05-17/IMG_0001.JPG");
    EXPECT_FALSE(json[1].contains("paired")) << "no key without a twin";
    EXPECT_EQ(json[1].at("fileName"), "Été.jpg");
    EXPECT_EQ(ImportJournal::decode(text), journal.entries());
    EXPECT_EQ(filesBelow(LibraryPaths::importing()), std::vector<std::string>{batch.toString() + ".json"})
        << "the old content and the temporary file are gone";

    const auto leftovers = ImportJournal::leftovers();
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0].url, journal.url());
    EXPECT_EQ(leftovers[0].entries, journal.entries());

    journal.clear();
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_FALSE(fs::exists(journal.url()));
    journal.clear(); // nothing there: no error
    EXPECT_EQ(filesBelow(LibraryPaths::importing()), std::vector<std::string>{}) << "no temporary file left";
}

TEST_F(ImportJournalTest, AFailedWriteThrowsAndKeepsTheEntry)
{
    // The parent folder does not exist, so the write cannot succeed.
    ImportJournal journal(root / "no such folder" / "x.json");
    EXPECT_THROW(journal.add({"a.jpg", std::nullopt, "a.jpg"}), fs::filesystem_error);
    // The entry stays in memory although add() threw.
    EXPECT_EQ(journal.entries().size(), 1u);
}

TEST_F(ImportJournalTest, LeftoversKeepOnlyReadableJournalsAndTouchNothing)
{
    const fs::path folder = LibraryPaths::importing();
    // The first entry has a null "paired", which reads like a missing key, and the second has its
    // keys in another order.
    const std::string valid = R"([{"path":"a/B.jpg","fileName":"B.jpg","paired":null},{"fileName":"C.CR3","path":"a/C.CR3","paired":"a/C.JPG"}])";
    writeBytes(folder / "B.json", valid);
    // An empty list is a valid journal and is returned without entries.
    writeBytes(folder / "A.json", "[]");
    // The content is valid, so the extension in capitals is what rules it out.
    writeBytes(folder / "notes.JSON", valid);
    writeBytes(folder / "broken.json", "[{\"path\":");
    // Valid JSON, but the entry lacks "fileName", which drops the whole journal.
    writeBytes(folder / "wrong.json", R"([{"path":"a.jpg"}])");
    // 16777216 spaces between two brackets: still an empty JSON list, so its size is what rules it
    // out.
    writeBytes(folder / "huge.json", "[" + std::string(16u << 20, ' ') + "]");
    fs::create_directories(folder / "folder.json");

    const auto leftovers = ImportJournal::leftovers();
    ASSERT_EQ(leftovers.size(), 2u);
    // A.json comes first although B.json was written before it: the result is sorted by name.
    EXPECT_EQ(leftovers[0].url, folder / "A.json");
    EXPECT_TRUE(leftovers[0].entries.empty());
    EXPECT_EQ(leftovers[1].url, folder / "B.json");
    EXPECT_EQ(leftovers[1].entries, (std::vector<Entry>{{"a/B.jpg", std::nullopt, "B.jpg"},
                                                        {"a/C.CR3", QString("a/C.JPG"), "C.CR3"}}));
    for (const char* name : {"notes.JSON", "broken.json", "wrong.json", "huge.json"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;

    fs::remove_all(folder);
    // Without the folder the list is empty and nothing is thrown.
    EXPECT_TRUE(ImportJournal::leftovers().empty());
}
