/*
 * Exercises atomic writing, moving, capped reading and the cleaning up of temporaries against a
 * real file system, then the guards for stored paths. Each test that touches the disk works in its
 * own `TempDir`, which is deleted when the test leaves its scope, also after a failed assertion.
 * Counting a folder's entries after a write is how the tests notice a temporary left behind.
 * Failures are provoked with permissions, non-empty folders, pipes, locks and links, so the tests
 * depend on POSIX behaviour.
 */
#include "Platform/Files.hpp"
#include "Platform/StoredPath.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {
// A fresh folder per instance. mkdtemp replaces the X's inside the string it is given, which is
// why the pattern needs a writable buffer.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrune-files-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken away write permission and left early; without giving it back, the
        // files inside could not be deleted. The error codes keep the destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file with `text`, last changed `age` ago.
void writeAged(const fs::path& p, std::chrono::seconds age, std::string_view text = "x")
{
    // The unnamed stream is closed at the end of this statement. The order matters: a write
    // flushed after the next line would set the time back to now.
    std::ofstream(p) << text;
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// Counts hidden names too but does not descend into folders, so a leftover dot-named temporary
// raises the count.
std::size_t entries(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
} // namespace

TEST(Files, AtomicWriteReplacesContent)
{
    for (const auto durability : {files::Durability::durable, files::Durability::atomicOnly}) {
        TempDir dir;
        const fs::path file = dir.path / "index.json";
        files::writeAtomically(file, std::string_view("first"), durability);
        files::writeAtomically(file, std::string_view("second"), durability);
        EXPECT_EQ(slurp(file), "second");
        // One entry: neither write left its temporary beside the file.
        EXPECT_EQ(entries(dir.path), 1u);
    }
}

// Makes the write fail before the target is touched, by a folder without write permission or, for
// root, by a target that is a folder.
TEST(Files, FailedAtomicWriteKeepsOldFileAndLeavesNoTemporary)
{
    if (::geteuid() == 0) {
        // Root ignores folder permissions; replacing a folder fails for everybody instead.
        TempDir dir;
        const fs::path target = dir.path / "folder";
        fs::create_directory(target);
        fs::path inner = target / "keep";
        std::ofstream(inner) << "old";
        EXPECT_THROW(files::writeAtomically(target, std::string_view("new")), fs::filesystem_error);
        EXPECT_EQ(slurp(inner), "old");
        EXPECT_EQ(entries(dir.path), 1u);
        return;
    }
    TempDir dir;
    const fs::path file = dir.path / "index.json";
    files::writeAtomically(file, std::string_view("old"));
    // Read and search without write: existing files stay readable, but no temporary can be created
    // in the folder.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(files::writeAtomically(file, std::string_view("new")), fs::filesystem_error);
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(slurp(file), "old");
    // Permissions were restored above, so this sees whatever the failed write may have left.
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(Files, FailedRenameRemovesTheTemporary)
{
    for (const auto durability : {files::Durability::durable, files::Durability::atomicOnly}) {
        TempDir dir;
        const fs::path target = dir.path / "folder";
        fs::create_directory(target);
        std::ofstream(target / "keep") << "old";
        // Renaming a file over a non-empty folder fails after the temporary was written.
        EXPECT_THROW(files::writeAtomically(target, std::string_view("new"), durability), fs::filesystem_error);
        // The folder itself is the one entry; a temporary that outlived the failed rename would
        // make it 2.
        EXPECT_EQ(entries(dir.path), 1u);
        EXPECT_EQ(slurp(target / "keep"), "old");
    }
}

TEST(Files, MoveNoReplaceRefusesAnExistingTarget)
{
    TempDir dir;
    std::ofstream(dir.path / "a") << "a";
    std::ofstream(dir.path / "b") << "b";
    // A try block instead of EXPECT_THROW, because the error code matters: it must tell "already
    // there" apart from other failures.
    try {
        files::moveNoReplace(dir.path / "a", dir.path / "b");
        FAIL() << "moved over an existing file";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    // Both files must be as before, so the refusal came before the source was removed.
    EXPECT_EQ(slurp(dir.path / "a"), "a");
    EXPECT_EQ(slurp(dir.path / "b"), "b");
    files::moveNoReplace(dir.path / "a", dir.path / "c");
    EXPECT_FALSE(fs::exists(dir.path / "a"));
    EXPECT_EQ(slurp(dir.path / "c"), "a");
}

TEST(Files, ReadFileHonoursTheCap)
{
    TempDir dir;
    const fs::path file = dir.path / "big";
    std::ofstream(file) << std::string(1000, 'x');
    // The cap is inclusive: 1000 bytes pass a cap of 1000, while 999 below refuses the same file
    // as too large.
    EXPECT_EQ(files::readFile(file, 1000).size(), 1000u);
    try {
        files::readFile(file, 999);
        FAIL() << "read past the cap";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
    }
    // A prefix is cut at the limit instead of failing, which is the difference from `readFile`.
    EXPECT_EQ(files::readPrefix(file, 10), std::string(10, 'x'));
    EXPECT_THROW(files::readFile(dir.path / "missing", 10), fs::filesystem_error);
}

TEST(Files, NonRegularFilesAreRefusedWithoutWaiting)
{
    // A named pipe with no writer would block a plain open forever; a device is no file either.
    TempDir dir;
    // The pipe is named like a photo, so the refusal has to come from the kind of file and not
    // from its name.
    const fs::path fifo = dir.path / "photo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe, a character device and a folder: three kinds of non-regular file, each tried through
    // all four ways of opening or reading.
    for (const fs::path& path : {fifo, fs::path("/dev/null"), dir.path}) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW(files::openRegularFile(path), fs::filesystem_error);
        EXPECT_THROW(files::openRegularStream(path), fs::filesystem_error);
        EXPECT_THROW(files::readFile(path, 10), fs::filesystem_error);
        EXPECT_THROW(files::readPrefix(path, 10), fs::filesystem_error);
    }
    const fs::path plain = dir.path / "plain";
    std::ofstream(plain) << "abc";
    // The caller owns the returned stream and closes it with fclose.
    std::FILE* stream = files::openRegularStream(plain);
    ASSERT_NE(stream, nullptr);
    // Four zeroed bytes for three characters, so the text is still terminated after the read.
    char text[4] = {};
    EXPECT_EQ(std::fread(text, 1, 3, stream), 3u);
    std::fclose(stream);
    EXPECT_STREQ(text, "abc");
}

TEST(Files, CreateAtomicallyNeverReplaces)
{
    TempDir dir;
    const fs::path file = dir.path / "6691d695ee690a5ece01.cube";
    files::createAtomically(file, "first");
    try {
        files::createAtomically(file, "second");
        FAIL() << "an existing file was replaced";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(slurp(file), "first");
    // The refused second attempt must also have removed its own temporary.
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(Files, StaleTemporariesOfOurOwnNamingAreRemovedAndNothingElse)
{
    using namespace std::chrono_literals;
    TempDir dir;
    const fs::path& d = dir.path;
    const std::string uuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    const std::string cube = "6691d695ee690a5ece01.cube.";
    // Two namings and their combination: a dot, a name and 16 lower-case hex digits before ".tmp";
    // a dot, a name and an upper-case UUID before ".partial"; and a temporary made for such a
    // partial file.
    const std::vector<std::string> stale = {
        ".index.json.0123456789abcdef.tmp",
        ".0b3f6a1e-2c4d-4e5f-8a9b-0c1d2e3f4a5b.jpg.fedcba9876543210.tmp",
        "." + cube + uuid + ".partial",
        ".." + cube + uuid + ".partial.00112233445566ff.tmp",
    };
    // Each name misses the pattern in one detail. They are aged like the stale ones, so only the
    // name can save them.
    const std::vector<std::string> userFiles = {
        "index.json.0123456789abcdef.tmp",   // not hidden
        ".index.json.0123456789ABCDEF.tmp",  // upper-case digits
        ".index.json.0123456789abcde.tmp",   // 15 digits
        ".0123456789abcdef.tmp",             // no name before the digits
        ".notes.tmp",
        ".index.json.0123456789abcdef.tmp~",
        "." + cube + "3f2504e0-4f89-11d3-9a0c-0305e82c3301.partial", // lower-case UUID
        "." + cube + uuid + ".partial.jpg",
        "photo.partial.jpg",
        "index.json",
    };
    for (const std::string& name : stale)
        writeAged(d / name, 2h);
    for (const std::string& name : userFiles)
        writeAged(d / name, 2h);
    // Young, held by a writer, a folder and a link: all kept even though named like ours.
    writeAged(d / ".young.jpg.0123456789abcdef.tmp", 0s);
    // Old enough to be removed; the lock taken below is what keeps it.
    writeAged(d / ".held.jpg.0123456789abcdef.tmp", 2h);
    fs::create_directory(d / ".folder.0123456789abcdef.tmp");
    writeAged(d / "outside", 2h);
    // The link's target is old as well, so a check that followed the link would take it for a
    // stale file.
    fs::create_symlink(d / "outside", d / ".link.0123456789abcdef.tmp");
    const int held = ::open((d / ".held.jpg.0123456789abcdef.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock locks belong to the open file, so a second open conflicts with this one even within
    // the same process. That lets one test play both writer and cleaner.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The returned count must match the stale names exactly: 4 here, with none of the kept files
    // counted.
    EXPECT_EQ(files::removeStaleTemporaries(d), stale.size());
    ::close(held);
    // symlink_status looks at the name itself, so a link counts as present whatever it points to.
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
    for (const std::string& name : userFiles)
        EXPECT_TRUE(fs::exists(d / name)) << name;
    for (const char* name : {".young.jpg.0123456789abcdef.tmp", ".held.jpg.0123456789abcdef.tmp",
                             ".folder.0123456789abcdef.tmp", ".link.0123456789abcdef.tmp", "outside"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(d / name))) << name;

    // Once nobody holds it, the old one goes; a missing folder is no failure.
    EXPECT_EQ(files::removeStaleTemporaries(d), 1u);
    // Nothing to clean is reported as 0, not as an exception.
    EXPECT_EQ(files::removeStaleTemporaries(d / "missing"), 0u);
}

TEST(Files, FirstWriteIntoAFolderRemovesItsStaleTemporaries)
{
    using namespace std::chrono_literals;
    TempDir dir;
    const fs::path stale = dir.path / ".index.json.0123456789abcdef.tmp";
    writeAged(stale, 2h);
    // The write itself triggers the cleaning. The folder is new to this process, so this counts as
    // the first write into it.
    files::writeAtomically(dir.path / "index.json", std::string_view("{}"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(slurp(dir.path / "index.json"), "{}");
    // Just the written file: the stale temporary is gone and the write left none.
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(StoredPath, RelativePathGuard)
{
    struct Case {
        const char* path;
        bool safe;
    };
    // Covers an empty path, an absolute one, empty components in the middle and at the end, and
    // dot components in each position. A name that merely starts with a dot passes.
    const Case cases[] = {
        {"2024/05-01/IMG_0001.JPG", true}, {"a", true},       {"", false},
        {"/etc/passwd", false},            {"../x", false},   {"a/../../x", false},
        {"a//b", false},                   {"./a", false},    {"a/.", false},
        {"a/", false},                     {"..", false},     {"a/.hidden", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedpath::isSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(StoredPath, ResolveRefusesLinksOutOfTheRoot)
{
    TempDir dir;
    const fs::path root = dir.path / "Originals";
    fs::create_directories(root / "2024");
    std::ofstream(root / "2024" / "a.jpg") << "x";
    std::ofstream(dir.path / "secret") << "x";
    fs::create_symlink(dir.path / "secret", root / "2024" / "link.jpg");
    // A folder link inside the root that leads to its parent, so "up/secret" has harmless-looking
    // components but ends outside.
    fs::create_directory_symlink(dir.path, root / "up");

    // The result is the path under the given root, not the canonical one.
    EXPECT_EQ(storedpath::resolve(root, "2024/a.jpg"), root / "2024" / "a.jpg");
    // A missing last component is accepted, since the path may be about to be written.
    EXPECT_EQ(storedpath::resolve(root, "2024/not-yet.jpg"), root / "2024" / "not-yet.jpg");
    EXPECT_FALSE(storedpath::resolve(root, "2024/link.jpg"));
    EXPECT_FALSE(storedpath::resolve(root, "up/secret"));
    EXPECT_FALSE(storedpath::resolve(root, "../secret"));
    EXPECT_FALSE(storedpath::resolve(root, "/etc/passwd"));
}

TEST(StoredPath, NamesAndHashes)
{
    EXPECT_TRUE(storedpath::isPlainFileName("look.jpg"));
    for (const char* bad : {"", ".", "..", "a/b", "/a"})
        EXPECT_FALSE(storedpath::isPlainFileName(bad)) << bad;
    EXPECT_TRUE(storedpath::isLowerHex("6691d695ee690a5ece01", 20));
    EXPECT_FALSE(storedpath::isLowerHex("6691D695EE690A5ECE01", 20));
    // One digit short: 19 instead of 20.
    EXPECT_FALSE(storedpath::isLowerHex("6691d695ee690a5ece0", 20));
    // Exactly 20 characters long, so the length check passes and the characters must refuse it.
    EXPECT_FALSE(storedpath::isLowerHex("../../../../etc/pass", 20));
}
