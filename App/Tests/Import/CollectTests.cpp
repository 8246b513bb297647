/*
 * Builds small file trees in temporary folders, runs ImportCoordinator::collect on them and
 * compares the candidates, in order, with what is expected. A table drives the first test: each
 * row gives the files to make, the locations to hand over and the text describe() should return
 * per candidate. The files made here hold the single byte "x", so the expected pairs follow from
 * names, extensions and folders and not from content. Two more tests cover a folder without read
 * permission and the equality and hash of candidates.
 */
#include "ImportTestSupport.hpp"

#include <QTemporaryDir>

#include <functional>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

// Rows are filled by position, so the order of these fields must match the table below.
struct CollectCase {
    const char* name;
    /// Files to make below the case's folder ("->" makes a symbolic link to the text after it).
    std::vector<std::string> files;
    /// Locations handed over, relative to the case's folder.
    std::vector<std::string> locations;
    /// Candidates as "file" or "file + twin", relative to the case's folder.
    std::vector<std::string> expected;
};

// Works on the text of the path and does not resolve links: a file reached through "linked" reads
// "linked/x.jpg", not "other/x.jpg".
std::string describe(const ImportCandidate& candidate, const fs::path& base)
{
    std::string text = candidate.url.lexically_relative(base).generic_string();
    if (candidate.pairedURL)
        text += " + " + candidate.pairedURL->lexically_relative(base).generic_string();
    return text;
}

} // namespace

TEST(CollectTest, FormsCandidatesAsTheCasesSay)
{
    // The expected lists are in order, and names sort by their bytes: "IMG_0001.HEIC" comes before
    // "IMG_0001.JPG", and "A.jpg" before "b.jpg".
    const std::vector<CollectCase> cases = {
        {"pair and a single",
         {"d/IMG_0001.CR3", "d/IMG_0001.JPG", "d/IMG_0002.JPG"},
         {"d"},
         {"d/IMG_0001.CR3 + d/IMG_0001.JPG", "d/IMG_0002.JPG"}},
        {"pair and a PNG of the same name",
         {"d/IMG_0001.CR3", "d/IMG_0001.JPG", "d/IMG_0001.PNG"},
         {"d"},
         {"d/IMG_0001.CR3 + d/IMG_0001.JPG", "d/IMG_0001.PNG"}},
        {"RAW with JPEG and HEIC: no pair",
         {"d/IMG_0001.CR3", "d/IMG_0001.JPG", "d/IMG_0001.HEIC"},
         {"d"},
         {"d/IMG_0001.CR3", "d/IMG_0001.HEIC", "d/IMG_0001.JPG"}},
        {"two RAW files and a JPEG: no pair",
         {"d/IMG_0001.CR3", "d/IMG_0001.NEF", "d/IMG_0001.JPG"},
         {"d"},
         {"d/IMG_0001.CR3", "d/IMG_0001.JPG", "d/IMG_0001.NEF"}},
        {"RAW with TIFF: no pair", {"d/IMG_0001.CR3", "d/IMG_0001.TIF"}, {"d"}, {"d/IMG_0001.CR3", "d/IMG_0001.TIF"}},
        {"letter case does not matter",
         {"d/IMG_0001.cr3", "d/img_0001.JPEG", "d/Ärger.JPG", "d/ärger.ORF"},
         {"d"},
         {"d/IMG_0001.cr3 + d/img_0001.JPEG", "d/ärger.ORF + d/Ärger.JPG"}},
        {"same name in two folders: no pair",
         {"a/IMG_1.CR3", "b/IMG_1.JPG"},
         {"a", "b"},
         {"a/IMG_1.CR3", "b/IMG_1.JPG"}},
        {"hidden items skipped inside folders, taken when handed over",
         {"d/.hidden.jpg", "d/.folder/a.jpg", "d/b.jpg"},
         {"d", "d/.hidden.jpg"},
         {"d/b.jpg", "d/.hidden.jpg"}},
        {"the same RAW twice forms no pair",
         {"d/IMG_1.CR3", "d/IMG_1.JPG"},
         {"d/IMG_1.CR3", "d"},
         {"d/IMG_1.CR3", "d/IMG_1.CR3", "d/IMG_1.JPG"}},
        {"links inside a folder are neither entered nor taken",
         {"other/x.jpg", "d/y.jpg", "d/linked->../other", "d/z.jpg->../other/x.jpg"},
         {"d"},
         {"d/y.jpg"}},
        {"a linked folder or file handed over counts as what it points to",
         {"other/x.jpg", "linked->other", "file.jpg->other/x.jpg"},
         {"linked", "file.jpg"},
         {"linked/x.jpg", "file.jpg"}},
        {"byte order of names, folders entered where met, non-photos left out",
         {"d/sub/a.jpg", "d/b.jpg", "d/A.jpg", "d/notes.txt", "d/c.xmp", "d/sub/deep/e.dng"},
         {"d"},
         {"d/A.jpg", "d/b.jpg", "d/sub/a.jpg", "d/sub/deep/e.dng"}},
        {"empty and missing locations", {"empty/"}, {"empty", "missing", "missing.jpg"}, {}},
        {"nothing handed over", {}, {}, {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, removed at the end of the loop body, so no row sees another's
        // files.
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const fs::path base = temp.path().toStdString();
        for (const std::string& item : c.files) {
            // "d/z.jpg->../other/x.jpg" makes the link "d/z.jpg" with the target "../other/x.jpg".
            // The target is resolved from the link's own folder, so it leads to "other/x.jpg" in
            // the case's folder.
            if (const auto arrow = item.find("->"); arrow != std::string::npos) {
                const fs::path link = base / item.substr(0, arrow);
                fs::create_directories(link.parent_path());
                fs::create_symlink(item.substr(arrow + 2), link);
            } else if (item.back() == '/') {
                // A trailing slash, as in "empty/", asks for a folder with nothing in it.
                fs::create_directories(base / item);
            } else {
                writeBytes(base / item, "x");
            }
        }
        std::vector<fs::path> locations;
        for (const std::string& location : c.locations)
            locations.push_back(base / location);
        std::vector<std::string> got;
        for (const ImportCandidate& candidate : ImportCoordinator::collect(locations))
            got.push_back(describe(candidate, base));
        // Compares order and number too, so a file expected twice must be found twice.
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CollectTest, PassesOverAFolderItCannotRead)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not keep the superuser out";
    QTemporaryDir temp;
    const fs::path base = temp.path().toStdString();
    writeBytes(base / "d/closed/a.jpg", "x");
    writeBytes(base / "d/open.jpg", "x");
    fs::permissions(base / "d/closed", fs::perms::none);
    const auto candidates = ImportCoordinator::collect({base / "d"});
    // Given back before the checks: a failed ASSERT leaves the test at once, and the temporary
    // folder could not be emptied while "closed" is shut.
    fs::permissions(base / "d/closed", fs::perms::owner_all);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].url, base / "d/open.jpg");
}

TEST(CollectTest, CandidatesCompareAndHashByBothFiles)
{
    // Both have the same main file and differ only in the twin, so the checks below show that the
    // twin counts.
    const ImportCandidate a{"/x/IMG_1.CR3", fs::path("/x/IMG_1.JPG")};
    const ImportCandidate b{"/x/IMG_1.CR3", std::nullopt};
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(a, (ImportCandidate{"/x/IMG_1.CR3", fs::path("/x/IMG_1.JPG")}));
    EXPECT_NE(a, b);
    EXPECT_EQ(std::hash<ImportCandidate>{}(a), std::hash<ImportCandidate>{}(ImportCandidate{a}));
    // Hashes of unequal values may collide in general; this pair shows that the twin goes into the
    // hash.
    EXPECT_NE(std::hash<ImportCandidate>{}(a), std::hash<ImportCandidate>{}(b));
}
