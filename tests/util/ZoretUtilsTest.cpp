/*
 * Checks the path, size-text, file-info, naming and folder helpers, mostly through tables that
 * pair an input with its expected output and print the input when a check fails. TempFolder gives
 * the disk-based tests a private folder whose path ends in a slash. The SizeToText tests change
 * the process-wide separators, so their fixture saves them before each test and restores them
 * after. The permission checks run through RunUnprivileged, since a superuser passes access checks
 * whatever the mode bits say.
 */
#include "Zoret_utils.h"

#include "AsUser.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary folder, as a path ending in "/", removed with everything in it.
class TempFolder {
public:
    // An invalid folder is only reported; the test goes on, and its later file steps fail.
    TempFolder() { EXPECT_TRUE(FDir.isValid()); }
    std::string Path() const { return FDir.path().toStdString() + "/"; }
    std::string Touch(const std::string& name, const std::string& content = std::string()) const
    {
        std::string p = Path() + name;
        // Binary mode writes the content bytes unchanged. The default empty content gives a
        // zero-length file.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string MakeDir(const std::string& name) const
    {
        std::string p = Path() + name;
        EXPECT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
        return p;
    }

private:
    // QTemporaryDir deletes the folder and everything in it when destroyed.
    QTemporaryDir FDir;
};

// Sets the separators for one test and restores the previous ones after it.
class SizeToTextTest : public ::testing::Test {
protected:
    void SetUp() override { FSaved = SizeFormat(); }
    void TearDown() override { SetSizeFormat(FSaved); }
    TSizeFormat FSaved;
};

}  // namespace

// An empty path becomes "/", and the root stays a single "/".
TEST(AddPathDelimiter, EndsThePathInExactlyOneSlash)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"/pics", "/pics/"},
        {"/pics/", "/pics/"},
        {"/", "/"},
        {"", "/"},
        {"pics", "pics/"},
        {"/fotos/ação", "/fotos/ação/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddPathDelimiter(c.in), c.out) << "path \"" << c.in << "\"";
}

TEST(PathParts, FolderNameDelimiterAndExtensionDot)
{
    const size_t none = std::string::npos;
    const struct {
        std::string path, folder, name, bare;
        // `dot` is the index of the extension's dot, e.g. 11 in "/pics/photo.jpg" (6 for "/pics/"
        // plus 5 for "photo"). `dotWithDotNames` also counts a name's leading dot, so ".hidden"
        // gives 0 only there. Dots in folder names never count.
        size_t dot, dotWithDotNames;
    } cases[] = {
        {"/pics/photo.jpg", "/pics/", "photo.jpg", "/pics/photo.jpg", 11, 11},
        {"/pics/.jpg", "/pics/", ".jpg", "/pics/.jpg", none, 6},
        {"/my.pics/noext", "/my.pics/", "noext", "/my.pics/noext", none, none},
        {"/pics//", "/pics//", "", "/pics", none, none},
        {"///", "///", "", "/", none, none},
        {"photo.tar.gz", "", "photo.tar.gz", "photo.tar.gz", 9, 9},
        {".hidden", "", ".hidden", ".hidden", none, 0},
        {"", "", "", "", none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
        EXPECT_EQ(NameOfPath(c.path), c.name) << c.path;
        EXPECT_EQ(RemovePathDelimiter(c.path), c.bare) << c.path;
        EXPECT_EQ(ExtensionDot(c.path), c.dot) << c.path;
        EXPECT_EQ(ExtensionDot(c.path, true), c.dotWithDotNames) << c.path;
    }
}

TEST_F(SizeToTextTest, ChoosesUnitAndRoundsHalvesUp)
{
    SetSizeFormat({",", "."});
    // The first separator groups thousands and the second marks decimals. Sizes under 1024 stay in
    // bytes, and one decimal is rounded half up: 1280 / 1024 = 1.25 gives 1.3. The unit is chosen
    // before rounding, so 1048575 (1023.999 Kb) shows as "1,024.0 Kb", not "1.0 Mb".
    const struct {
        int32_t n;
        const char* text;
    } cases[] = {
        {0, "0 kb"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 Kb"},
        {1075, "1.0 Kb"},     // 1.0498...
        {1076, "1.1 Kb"},     // 1.0508...
        {1100, "1.1 Kb"},
        {1280, "1.3 Kb"},     // exactly 1.25
        {1536, "1.5 Kb"},
        {1792, "1.8 Kb"},     // exactly 1.75
        {65536, "64.0 Kb"},
        {1023 * 1024, "1,023.0 Kb"},
        {1048575, "1,024.0 Kb"},
        {1048576, "1.0 Mb"},
        {1310720, "1.3 Mb"},  // exactly 1.25 MiB
        {1835008, "1.8 Mb"},  // exactly 1.75 MiB
        {5000000, "4.8 Mb"},
        {2147483647, "2,048.0 Mb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeToText(c.n), c.text) << c.n << " bytes";
}

TEST_F(SizeToTextTest, UsesTheGivenSeparators)
{
    SetSizeFormat({".", ","});
    EXPECT_EQ(SizeToText(1536), "1,5 Kb");
    EXPECT_EQ(SizeToText(1048575), "1.024,0 Kb");
    EXPECT_EQ(SizeToText(2147483647), "2.048,0 Mb");
    // Byte counts are never grouped: 1000 would read "1.000" otherwise.
    EXPECT_EQ(SizeToText(1000), "1000 bytes");

    // The grouping separator can be a multi-byte character, here the no-break space.
    SetSizeFormat({"\u00a0", ","});
    EXPECT_EQ(SizeToText(1048575), "1\u00a0" "024,0 Kb");
}

TEST(GetFileInfo, ReportsSizeOfFilesOnly)
{
    TempFolder dir;
    const std::string empty = dir.Touch("empty.jpg");
    const std::string full = dir.Touch("photo.jpg", std::string(5000, 'x'));
    const std::string folder = dir.MakeDir("sub");

    const struct {
        std::string path;
        int result;
        uint32_t size;
    } cases[] = {
        {full, 0, 5000},
        {empty, 0, 0},
        {folder, 0, 0},
        {dir.Path() + "missing.jpg", -1, 0},
        {dir.Path() + "missing/photo.jpg", -1, 0},
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        // The preset 12345 shows that the size is overwritten in every case, failures included.
        uint32_t size = 12345;
        EXPECT_EQ(GetFileInfo(c.path, size), c.result) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
    }
}

TEST(GetFileInfo, FileOf4GiBOrMoreReportsTheLargestSize)
{
    TempFolder dir;
    const std::string path = dir.Touch("huge.jpg");
    // A sparse file of 2^32 + 10 bytes does not fit in uint32_t. The size must clamp to 0xFFFFFFFF
    // instead of wrapping to 10.
    if (::truncate(path.c_str(), (int64_t(1) << 32) + 10) != 0)
        GTEST_SKIP() << "file system cannot hold a sparse 4 GiB file";
    uint32_t size = 0;
    EXPECT_EQ(GetFileInfo(path, size), 0);
    EXPECT_EQ(size, 0xFFFFFFFFu);
}

TEST(SplitFileName, SplitsFolderBaseNameAndExtension)
{
    const struct {
        std::string path, folder, name, ext;
    } cases[] = {
        {"/pics/photo.jpg", "/pics/", "photo", "jpg"},
        {"/pics/archive.tar.gz", "/pics/", "archive.tar", "gz"},
        {"/pics/.hidden", "/pics/", ".hidden", ""},
        {"/pics/.hidden.jpg", "/pics/", ".hidden", "jpg"},
        {"/pics/noext", "/pics/", "noext", ""},
        {"/pics/photo.", "/pics/", "photo", ""},
        {"/pics/", "/pics/", "", ""},
        {"/", "/", "", ""},
        {"photo.jpg", "", "photo", "jpg"},
        {"/my.pics/noext", "/my.pics/", "noext", ""},
        {"/pics/..", "/pics/", ".", ""},
        {"/fotos/ação.jpeg", "/fotos/", "ação", "jpeg"},
    };
    for (const auto& c : cases) {
        // The "x" presets show that every output is set, even when empty.
        std::string folder = "x", name = "x", ext = "x";
        EXPECT_TRUE(SplitFileName(c.path, folder, name, ext)) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
}

TEST(SplitFileName, EmptyPathFailsAndLeavesOutputsAlone)
{
    std::string folder = "f", name = "n", ext = "e";
    EXPECT_FALSE(SplitFileName("", folder, name, ext));
    EXPECT_EQ(folder, "f");
    EXPECT_EQ(name, "n");
    EXPECT_EQ(ext, "e");
}

TEST(UniqueFileName, ProposesTheFirstFreeNumberedName)
{
    TempFolder dir;
    const std::string folder = dir.Path();
    EXPECT_EQ(UniqueFileName(folder, "photo", "jpg"), "photo.jpg");

    dir.Touch("photo.jpg");
    // Numbers start at 001, are padded to three digits and are separated by a space.
    EXPECT_EQ(UniqueFileName(folder, "photo", "jpg"), "photo 001.jpg");

    dir.Touch("photo 001.jpg");
    EXPECT_EQ(UniqueFileName(folder, "photo", "jpg"), "photo 002.jpg");

    // Other extensions do not count as taken names.
    dir.Touch("photo 003.png");
    // Only names with the same extension are taken, so "photo 003.png" does not block 003.
    EXPECT_EQ(UniqueFileName(folder, "photo", "jpg"), "photo 002.jpg");
    EXPECT_EQ(UniqueFileName(folder, "photo", "png"), "photo.png");
}

TEST(UniqueFileName, AnyEntryTakesTheNameDanglingLinksIncluded)
{
    TempFolder dir;
    TempFolder elsewhere;
    const std::string folder = dir.Path();
    dir.Touch("photo.jpg");
    // A folder, a link to a missing file in another folder (saving through
    // it would write there), and a link to an existing file.
    dir.MakeDir("photo 001.jpg");
    ASSERT_EQ(::symlink((elsewhere.Path() + "missing.jpg").c_str(), (folder + "photo 002.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "photo.jpg").c_str(), (folder + "photo 003.jpg").c_str()), 0);
    // The folder (001), the dangling link (002) and the link to a file (003) each take a name, so
    // 004 is next. A check that follows links would see 002 as free.
    EXPECT_EQ(UniqueFileName(folder, "photo", "jpg"), "photo 004.jpg");
}

TEST(UniqueFileName, CounterGrowsPastThreeDigits)
{
    TempFolder dir;
    dir.Touch("photo.jpg");
    char name[32];
    for (int i = 1; i <= 999; ++i) {
        std::snprintf(name, sizeof name, "photo %03d.jpg", i);
        dir.Touch(name);
    }
    // %03d is only a minimum width, so after 999 the counter goes to four digits.
    EXPECT_EQ(UniqueFileName(dir.Path(), "photo", "jpg"), "photo 1000.jpg");
}

TEST(UniqueFileName, BaseNamesLongerThanSixtyCharactersAreCutTo57)
{
    TempFolder dir;
    const std::string b60(60, 'a');
    const std::string b61 = std::string(57, 'b') + "cdef";
    EXPECT_EQ(UniqueFileName(dir.Path(), b60, "jpg"), b60 + ".jpg");
    // 61 characters exceed the limit, so the name is cut to its first 57, dropping "cdef".
    EXPECT_EQ(UniqueFileName(dir.Path(), b61, "jpg"), std::string(57, 'b') + ".jpg");

    // The cut name is the one checked on disk.
    dir.Touch(std::string(57, 'b') + ".jpg");
    EXPECT_EQ(UniqueFileName(dir.Path(), b61, "jpg"), std::string(57, 'b') + " 001.jpg");

    // Characters are counted, not bytes: 61 two-byte letters keep 57 letters.
    std::string accented, cut;
    for (int i = 0; i < 61; ++i)
        accented += "ã";
    for (int i = 0; i < 57; ++i)
        cut += "ã";
    // 61 two-byte letters (122 bytes) are cut to 57 letters. 60 "é" (120 bytes) are kept whole, so
    // the limit counts characters.
    EXPECT_EQ(UniqueFileName(dir.Path(), accented, "jpg"), cut + ".jpg");
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "é";
    EXPECT_EQ(UniqueFileName(dir.Path(), sixty, "jpg"), sixty + ".jpg");
}

// A missing output folder is made with the folders above it; a file in the
// way is no folder.
TEST(ZoretUtilsFolders, MakeFolderPathMakesEveryMissingLevel)
{
    TempFolder t;
    const std::string deep = t.Path() + "a/b c/d";
    // The result is an errno value: 0 on success, ENOTDIR when a file is in the way, ENOENT for an
    // empty path.
    EXPECT_EQ(MakeFolderPath(deep), 0);
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(MakeFolderPath(deep + "/"), 0) << "an existing folder, with its delimiter";
    const std::string file = t.Touch("plain");
    EXPECT_EQ(MakeFolderPath(file), ENOTDIR);
    EXPECT_EQ(MakeFolderPath(file + "/below"), ENOTDIR);
    EXPECT_EQ(MakeFolderPath(""), ENOENT);
}

// Whether a folder takes new files is found by making one, which leaves
// nothing behind; a read-only folder refuses an ordinary user.
TEST(ZoretUtilsFolders, FolderWriteErrorTriesAndLeavesNothing)
{
    TempFolder t;
    const std::string open = t.MakeDir("open");
    EXPECT_EQ(FolderWriteError(open), 0);
    DIR* d = ::opendir(open.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    // Counts the entries other than "." and "..", to prove the probe file was removed.
    while (const dirent* e = ::readdir(d))
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(FolderWriteError(t.Path() + "missing"), ENOENT);

    const std::string locked = t.MakeDir("locked");
    // The parent is opened to 0755 so the other user can reach "locked", which is read-only at
    // 0555.
    ASSERT_EQ(::chmod(t.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(RunUnprivileged([&] { return FolderWriteError(locked); }), EACCES);
    // "open" has mode 0700, so only its owner may write there.
    EXPECT_EQ(RunUnprivileged([&] { return FolderWriteError(open); }), EACCES) << "open, but not to that user";
    ::chmod(locked.c_str(), 0700);
}
