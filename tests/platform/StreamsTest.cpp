#include "AsUser.h"
#include "Exceptions.h"
#include "Streams.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string ReadAll(TStream& s, size_t max = 1024)
{
    std::string out(max, '\0');
    out.resize(s.Read(out.data(), max));
    return out;
}

std::string FileContent(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(MemoryStream, ReadsAndWritesAtThePosition)
{
    TMemoryStream m;
    m.Write("hello world", 11);
    EXPECT_EQ(m.Size(), 11u);
    EXPECT_EQ(m.Position(), 11u);
    EXPECT_EQ(ReadAll(m), "");  // at the end

    // Overwriting inside keeps the size; writing across the end grows it.
    m.SetPosition(6);
    m.Write("there!", 6);
    EXPECT_EQ(m.Size(), 12u);
    m.SetPosition(0);
    EXPECT_EQ(ReadAll(m, 5), "hello");
    EXPECT_EQ(m.Position(), 5u);
    EXPECT_EQ(ReadAll(m), " there!");  // a short read at the end
    EXPECT_EQ(m.Position(), 12u);

    // Writing past the end fills the gap with zeros.
    m.SetPosition(14);
    m.Write("x", 1);
    EXPECT_EQ(m.Bytes(), Bytes(std::string("hello there!\0\0x", 15)));

    // Reading from beyond the end gives nothing.
    m.SetPosition(100);
    EXPECT_EQ(ReadAll(m), "");
}

TEST(MemoryStream, SizeClearAndSaveToStream)
{
    TMemoryStream m(Bytes("abcdef"));
    EXPECT_EQ(m.Position(), 0u);
    EXPECT_EQ(ReadAll(m, 2), "ab");

    // The whole content is saved, whatever the position.
    TMemoryStream copy;
    m.SaveToStream(copy);
    EXPECT_EQ(copy.Bytes(), Bytes("abcdef"));
    EXPECT_EQ(m.Position(), 2u);

    m.SetPosition(5);
    m.SetSize(3);
    EXPECT_EQ(m.Size(), 3u);
    EXPECT_EQ(m.Position(), 3u);
    m.SetSize(5);
    EXPECT_EQ(m.Bytes(), Bytes(std::string("abc\0\0", 5)));

    m.Clear();
    EXPECT_EQ(m.Size(), 0u);
    EXPECT_EQ(m.Position(), 0u);
    EXPECT_EQ(ReadAll(m), "");
}

TEST(FileStream, WritesAndReadsBackAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("photo.jpg").toStdString();
    std::ofstream(path) << "old content that is longer";
    {
        TFileStream f(path, TFileStream::fmCreate);  // replaces the old content
        f.Write("0123456789", 10);
        EXPECT_EQ(f.Position(), 10u);
        EXPECT_EQ(f.Size(), 10u);
        f.Flush();
    }
    EXPECT_EQ(FileContent(path), "0123456789");

    TFileStream f(path, TFileStream::fmOpenRead);
    EXPECT_EQ(f.Size(), 10u);
    EXPECT_EQ(f.Position(), 0u);
    f.SetPosition(7);
    EXPECT_EQ(ReadAll(f), "789");
    EXPECT_EQ(f.Position(), 10u);
    EXPECT_EQ(ReadAll(f), "");
}

TEST(FileStream, FailuresRaiseFileErrorsNamingThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("missing.jpg").toStdString();
    const std::string noFolder = dir.filePath("nofolder/new.jpg").toStdString();
    for (const auto& [path, mode] : {std::pair{missing, TFileStream::fmOpenRead},
                                     std::pair{noFolder, TFileStream::fmCreate}}) {
        try {
            TFileStream f(path, mode);
            ADD_FAILURE() << "opened " << path;
        } catch (const EFileError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(noFolder)));
}

TEST(FileStream, FullDeviceFailsOnWriteOrFlush)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TFileStream f("/dev/full", TFileStream::fmCreate);
    const std::vector<uint8_t> block(1 << 16, 0x55);
    EXPECT_THROW(
        {
            f.Write(block.data(), block.size());
            f.Flush();
        },
        EFileError);
}

namespace {
void SaveText(const std::string& path, const std::string& text)
{
    SaveFileAtomically(path, [&text](TStream& s) { s.Write(text.data(), text.size()); });
}

QStringList Entries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(-1);
}
}  // namespace

TEST(AtomicSave, ReplacesWholeKeepsPermissionsAndLeavesNothingBeside)
{
    QTemporaryDir dir;
    const std::string old = dir.filePath("a.jpg").toStdString();
    std::ofstream(old) << "a much longer old content";
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    SaveText(old, "new");
    EXPECT_EQ(FileContent(old), "new");
    EXPECT_EQ(ModeOf(old), 0640u);

    const std::string fresh = dir.filePath("b.jpg").toStdString();
    SaveText(fresh, "b");
    EXPECT_EQ(FileContent(fresh), "b");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(ModeOf(fresh), 0666 & ~mask) << "a new file gets the usual permissions, not a temporary file's";
    EXPECT_EQ(NewFileMode(), 0666 & ~mask);

    // A writer that fails half-way leaves the old file and no temporary one.
    EXPECT_THROW(SaveFileAtomically(old,
                                    [](TStream& s) {
                                        s.Write("xx", 2);
                                        throw EFileError("disk gone");
                                    }),
                 EFileError);
    EXPECT_EQ(FileContent(old), "new");
    EXPECT_EQ(Entries(dir), (QStringList{"a.jpg", "b.jpg"}));
}

TEST(AtomicSave, WritesThroughSymbolicLinksAndKeepsThem)
{
    QTemporaryDir dir;
    const std::string real = dir.filePath("real.jpg").toStdString();
    const std::string link = dir.filePath("link.jpg").toStdString();
    const std::string chain = dir.filePath("chain.jpg").toStdString();
    std::ofstream(real) << "old";
    ASSERT_EQ(::symlink("real.jpg", link.c_str()), 0);  // relative to the link's folder
    ASSERT_EQ(::symlink(link.c_str(), chain.c_str()), 0);
    SaveText(chain, "new");
    EXPECT_EQ(FileContent(real), "new");
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(chain.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link to a file not made yet: the file is made, the link stays.
    const std::string dangling = dir.filePath("dangling.jpg").toStdString();
    ASSERT_EQ(::symlink("later.jpg", dangling.c_str()), 0);
    SaveText(dangling, "later");
    EXPECT_EQ(FileContent(dir.filePath("later.jpg").toStdString()), "later");
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A loop of links is refused and writes nothing.
    const std::string loopA = dir.filePath("loopA").toStdString();
    const std::string loopB = dir.filePath("loopB").toStdString();
    ASSERT_EQ(::symlink("loopB", loopA.c_str()), 0);
    ASSERT_EQ(::symlink("loopA", loopB.c_str()), 0);
    EXPECT_THROW(SaveText(loopA, "x"), EFileError);
    EXPECT_EQ(Entries(dir), (QStringList{"chain.jpg", "dangling.jpg", "later.jpg", "link.jpg", "loopA", "loopB",
                                         "real.jpg"}));
}

// Run as an unprivileged user, so that the refusals hold for root too.
TEST(AtomicSave, RefusalsNameThePathAndKeepTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(dir.path().toStdString().c_str(), 0777), 0);
    const std::string ro = dir.filePath("ro.jpg").toStdString();
    std::ofstream(ro) << "old";
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    const int r = RunUnprivileged([&] {
        try {
            SaveText(ro, "new");
            return 1;
        } catch (const EFileError& e) {
            return std::string(e.what()).rfind("Cannot create file " + ro + ". ", 0) == 0 ? 0 : 2;
        }
    });
    EXPECT_EQ(r, 0) << "a read-only file is not replaced, although its folder allows it";
    EXPECT_EQ(FileContent(ro), "old");

    QDir(dir.path()).mkdir("folder.jpg");
    const std::string folder = dir.filePath("folder.jpg").toStdString();
    EXPECT_THROW(SaveText(folder, "x"), EFileError);
    EXPECT_THROW(SaveText(dir.filePath("missing/x.jpg").toStdString(), "x"), EFileError);
    // A pipe (like a device) under the name is neither replaced by a file
    // nor written into.
    const std::string pipe = dir.filePath("pipe.jpg").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    EXPECT_THROW(SaveText(pipe, "x"), EFileError);
    struct stat st;
    EXPECT_TRUE(::lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_EQ(Entries(dir), (QStringList{"folder.jpg", "pipe.jpg", "ro.jpg"}));
}

// While a new file is written it has no name at all (O_TMPFILE), so that
// nothing is left behind whatever ends the program, even kill -9; it is
// linked in only when whole. That holds for a new file that replaces
// nothing and for a file that replaces another (which takes a hidden name
// only for the rename).
TEST(NewFiles, AreWrittenUnnamedAndLinkedInWhole)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    QStringList during;
    auto writeAndLook = [&](TStream& s) {
        s.Write("abc", 3);
        during = Entries(dir);
    };
    EXPECT_EQ(SaveNewFile(folder, [](int n) { return "n" + std::to_string(n) + ".jpg"; }, 3, writeAndLook),
              folder + "n0.jpg");
    EXPECT_EQ(during, QStringList());
    SaveFileAtomically(folder + "s.jpg", writeAndLook);
    EXPECT_EQ(during, QStringList{"n0.jpg"});
    SaveFileAtomically(folder + "s.jpg", writeAndLook);
    EXPECT_EQ(during, (QStringList{"n0.jpg", "s.jpg"})) << "also while a file that it replaces is written";
    EXPECT_EQ(FileContent(folder + "s.jpg"), "abc");
    EXPECT_EQ(Entries(dir), (QStringList{"n0.jpg", "s.jpg"}));

    // Killed while writing: nothing stays.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        SaveNewFile(folder, [](int) { return std::string("killed.jpg"); }, 1, [&](TStream& s) {
            s.Write("partial", 7);
            ::write(fds[1], "w", 1);
            ::pause();
        });
        ::_exit(0);
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(Entries(dir), (QStringList{"n0.jpg", "s.jpg"}));
}

// Where unnamed files cannot be used, a hidden temporary file takes the
// content and is renamed; the rules are the same: no name is ever replaced,
// a taken name moves on to the next, the first free name is the one a
// failure names, and a program that ends at once removes what it wrote.
TEST(NewFiles, ThroughAHiddenFileWhereUnnamedOnesCannotBeUsed)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    SetUnnamedNewFiles(false);
    QStringList during;
    const auto names = [](int n) { return "n" + std::to_string(n) + ".jpg"; };
    std::ofstream(folder + "n0.jpg") << "old";
    const std::string written = SaveNewFile(folder, names, 3, [&](TStream& s) {
        s.Write("abc", 3);
        during = Entries(dir);
    });
    EXPECT_EQ(written, folder + "n1.jpg");
    ASSERT_EQ(during.size(), 2);
    EXPECT_TRUE(during[0].startsWith(".zoret-")) << during[0].toStdString();
    EXPECT_EQ(FileContent(folder + "n0.jpg"), "old");
    EXPECT_EQ(FileContent(folder + "n1.jpg"), "abc");
    EXPECT_EQ(SaveNewFile(folder, names, 2, [](TStream& s) { s.Write("x", 1); }), "") << "both names taken";
    EXPECT_EQ(Entries(dir), (QStringList{"n0.jpg", "n1.jpg"}));
    try {
        SaveNewFile(folder, names, 3, [](TStream& s) {
            s.Write("x", 1);
            throw EFileError("Cannot write file " + std::string("somewhere"), "somewhere", ENOSPC);
        });
        ADD_FAILURE() << "no error";
    } catch (const EFileError&) {
    }
    EXPECT_EQ(Entries(dir), (QStringList{"n0.jpg", "n1.jpg"}));

    // A program ending at once removes the hidden file of a write in
    // progress.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            SaveNewFile(folder, names, 5, [&](TStream& s) {
                s.Write("partial", 7);
                AbandonFileWrites();
                ::_exit(0);
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Entries(dir), (QStringList{"n0.jpg", "n1.jpg"}));
    SetUnnamedNewFiles(true);
}

// A copy takes the original's permission bits within the umask, and its
// times when asked.
TEST(NewFiles, TakeTheOriginalsPermissionsAndTimes)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    const std::string original = folder + "o.jpg";
    std::ofstream(original) << "o";
    const timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const mode_t mode : {0600, 0640, 0664, 0777}) {
        ASSERT_EQ(::chmod(original.c_str(), mode), 0);
        EXPECT_EQ(NewFileModeLike(original), mode & ~mask) << mode;
    }
    EXPECT_EQ(NewFileModeLike(folder + "missing.jpg"), NewFileMode());
    ASSERT_EQ(::chmod(original.c_str(), 0600), 0);
    const std::string copy = SaveNewFile(folder, [](int) { return std::string("c.jpg"); }, 1,
                                         [](TStream& s) { s.Write("c", 1); }, NewFileAttributesLike(original, true));
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    // A save to a new name made from a private original stays private too.
    SaveFileAtomically(folder + "saved.jpg", [](TStream& s) { s.Write("s", 1); }, NewFileModeLike(original));
    EXPECT_EQ(ModeOf(folder + "saved.jpg"), 0600u);
}
