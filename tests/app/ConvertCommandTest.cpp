// The command line's mass conversion: its arguments, its report and exit
// status, shards and resuming, and the real program without a display.
#include "JpegFixtures.h"
#include "FileBytes.h"
#include "MetadataFixtures.h"
#include "Zoret_uConvert.h"
#include "Zoret_uStrsLimits.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Everything written to a FILE*, as text.
struct Capture {
    Capture() : f(std::tmpfile()) {}
    ~Capture() { std::fclose(f); }
    std::string Text()
    {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += char(c);
        return s;
    }
    std::FILE* f;
};

class ConvertCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterJPEGFormat();
        root = tmp.path().toStdString();
        pics = root + "/pics";
        ::mkdir(pics.c_str(), 0755);
    }
    void Picture(const std::string& name, int w = 48, int h = 32)
    {
        WriteTestJpeg(pics + "/" + name, JpegKind{w, h, false, false});
    }
    // Parses and runs; the exit status, with standard output and error.
    int Run(const std::vector<std::string>& args, std::string& out, std::string& err,
            const std::string& standardInput = std::string())
    {
        TConvertArgs parsed;
        const std::string problem = ParseConvertArgs(args, parsed);
        EXPECT_EQ(problem, "");
        Capture o, e;
        std::istringstream in(standardInput);
        const int rc = RunConversion(parsed, o.f, e.f, false, in);
        out = o.Text();
        err = e.Text();
        return rc;
    }
    QTemporaryDir tmp;
    std::string root, pics;
};

// Waits until no signal of the kind waits for the process any more (its
// handler has taken it); false after two seconds.
bool SignalTaken(pid_t pid, int signal)
{
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 20000; ++i) {
        std::ifstream f(status);
        std::string line;
        bool pending = false;
        while (std::getline(f, line))
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1);
        if (!pending)
            return true;
        ::usleep(100);
    }
    return false;
}
}  // namespace

TEST(ConvertArgs, ValidArguments)
{
    TConvertArgs a;
    ASSERT_EQ(ParseConvertArgs({"--convert", "a.jpg", "dir", "--quality", "55", "--colors=sepia", "--sepia-depth",
                                "200", "--progressive", "--fit", "1920x1080", "--out", "o", "--jobs", "3",
                                "--keep-larger", "--recursive", "--shard", "2/5", "--list", "-", "--resume",
                                "--strip-metadata", "--optimized-coding", "--preserve-times", "--",
                                "--odd name.jpg"},
                               a),
              "");
    EXPECT_EQ(a.Paths, (std::vector<std::string>{"a.jpg", "dir", "--odd name.jpg"}));
    EXPECT_EQ(a.Options.Picture.Quality, 55);
    EXPECT_TRUE(a.QualityGiven);
    EXPECT_EQ(a.Options.Picture.ColorMode, cmSepia);
    EXPECT_EQ(a.Options.Picture.SepiaDepth, 200);
    EXPECT_TRUE(a.Options.Picture.Progressive);
    EXPECT_EQ(a.Options.Size.Rule, srFit);
    EXPECT_EQ(a.Options.Size.Width, 1920);
    EXPECT_EQ(a.Options.Size.Height, 1080);
    EXPECT_EQ(a.Options.OutDir, "o");
    EXPECT_EQ(a.Jobs, 3);
    EXPECT_FALSE(a.Options.SkipLarger);
    EXPECT_TRUE(a.Recursive);
    EXPECT_EQ(a.ShardK, 2);
    EXPECT_EQ(a.ShardN, 5);
    EXPECT_EQ(a.ListFile, "-");
    EXPECT_TRUE(a.Options.Resume);
    EXPECT_FALSE(a.Options.Picture.KeepMetadata);
    EXPECT_TRUE(a.MetadataGiven);
    EXPECT_TRUE(a.Options.Picture.OptimizedCoding);
    EXPECT_TRUE(a.CodingGiven);
    EXPECT_TRUE(a.Options.PreserveTimes);

    TConvertArgs d;
    ASSERT_EQ(ParseConvertArgs({"pics", "--convert"}, d), "");
    EXPECT_FALSE(d.QualityGiven);
    EXPECT_FALSE(d.MetadataGiven);
    EXPECT_FALSE(d.CodingGiven);
    EXPECT_TRUE(d.Options.SkipLarger) << "skip-if-larger is on by default";
    EXPECT_EQ(d.Options.Size.Rule, srKeep);
    EXPECT_EQ(d.Options.Picture.ColorMode, cmRGB24);
    EXPECT_EQ(d.ShardN, 1);
    EXPECT_FALSE(d.Options.PreserveTimes);
}

TEST(ConvertArgs, CodingByNameAndByItsTwoOldFlags)
{
    struct Case {
        std::vector<std::string> args;
        bool optimized, smallest;
    } cases[] = {
        {{"--coding", "smallest"}, false, true},
        {{"--coding=optimized"}, true, false},
        {{"--coding", "standard"}, false, false},
        {{"--optimized-coding"}, true, false},
        {{"--standard-coding"}, false, false},
    };
    for (const Case& c : cases) {
        TConvertArgs a;
        std::vector<std::string> args{"--convert", "p"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(ParseConvertArgs(args, a), "");
        EXPECT_TRUE(a.CodingGiven);
        EXPECT_EQ(a.Options.Picture.OptimizedCoding, c.optimized) << c.args[0];
        EXPECT_EQ(a.Options.Picture.SmallestCoding, c.smallest) << c.args[0];
    }
    // Two codings named at once contradict each other, whichever way they
    // are spelt; a coding of no known name is refused too.
    const std::vector<std::vector<std::string>> refused = {
        {"--coding", "smallest", "--coding", "standard"},
        {"--coding", "smallest", "--optimized-coding"},
        {"--optimized-coding", "--coding", "smallest"},
        {"--coding", "smallest", "--standard-coding"},
        {"--coding", "fast"},
    };
    for (const auto& extra : refused) {
        TConvertArgs a;
        std::vector<std::string> args{"--convert", "p"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string error = ParseConvertArgs(args, a);
        EXPECT_NE(error.find("--coding"), std::string::npos) << error;
    }
}

TEST(ConvertArgs, UsageErrorsNameTheOption)
{
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--convert"}, "--convert"},
        {{"p"}, "--convert"},
        {{"--convert", "p", "--quality"}, "--quality"},
        {{"--convert", "p", "--quality", "0"}, "--quality"},
        {{"--convert", "p", "--quality", "101"}, "--quality"},
        {{"--convert", "p", "--quality", "8x"}, "--quality"},
        {{"--convert", "p", "--colors", "cmyk"}, "--colors"},
        {{"--convert", "p", "--sepia-depth", "256"}, "--sepia-depth"},
        {{"--convert", "p", "--width", "0"}, "--width"},
        {{"--convert", "p", "--height", "-5"}, "--height"},
        {{"--convert", "p", "--fit", "100"}, "--fit"},
        {{"--convert", "p", "--width", "100", "--fit", "10x10"}, "--fit"},
        {{"--convert", "p", "--jobs", "0"}, "--jobs"},
        {{"--convert", "p", "--shard", "3/2"}, "--shard"},
        {{"--convert", "p", "--shard", "0/2"}, "--shard"},
        {{"--convert", "p", "--shard", "1"}, "--shard"},
        {{"--convert", "p", "--resume"}, "--resume"},
        {{"--convert", "p", "--progressive=yes"}, "--progressive"},
        {{"--convert", "p", "--frobnicate"}, "--frobnicate"},
        {{"--convert", "p", "--out"}, "--out"},
        {{"--convert", "p", "--coding"}, "--coding"},
        {{"--convert", "p", "--coding", "smaller"}, "--coding"},
    };
    for (const Case& c : cases) {
        TConvertArgs a;
        const std::string problem = ParseConvertArgs(c.args, a);
        EXPECT_NE(problem.find(c.named), std::string::npos) << "'" << problem << "' should name " << c.named;
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
}

TEST_F(ConvertCommandTest, ReportsEveryPictureInOrderAndAFailureSetsTheStatus)
{
    Picture("a.jpg");
    WriteTextFile(pics + "/b.jpg", "no picture");
    Picture("C.jpg");
    std::string out, err;
    EXPECT_EQ(Run({"--convert", pics, "--quality", "50", "--jobs", "2"}, out, err), 1);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0].rfind(pics + "/a.jpg -> " + pics + "/a 001.jpg  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(pics + "/b.jpg: failed: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(pics + "/C.jpg -> " + pics + "/C 001.jpg  ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("3 pictures: 2 written, 0 skipped (would grow), 1 failed; ", 0), 0u) << lines[3];
    EXPECT_NE(err.find("b.jpg: failed"), std::string::npos) << "errors go to standard error as well";
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no progress line";

    // All written (or skipped by rule): status 0. At quality 100 the small
    // pictures grow and are skipped, which counts as done.
    ::unlink((pics + "/b.jpg").c_str());
    EXPECT_EQ(Run({"--convert", pics + "/a.jpg", "--quality", "100"}, out, err), 0);
    EXPECT_NE(out.find("a.jpg: skipped, would grow  "), std::string::npos) << out;
    EXPECT_EQ(Names(pics), (std::vector<std::string>{"C 001.jpg", "C.jpg", "a 001.jpg", "a.jpg"}));
}

TEST_F(ConvertCommandTest, ShardsSplitTheArchiveAndResumeDoesOnlyWhatIsMissing)
{
    std::vector<std::string> all;
    for (int i = 0; i < 7; ++i) {
        Picture("p" + std::to_string(i) + ".jpg", 40 + i, 30);
        all.push_back("p" + std::to_string(i) + ".jpg");
    }
    ::mkdir((pics + "/sub").c_str(), 0755);
    WriteTestJpeg(pics + "/sub/q.jpg", JpegKind{40, 30, false, false});
    const std::string out = root + "/out";
    std::string o, e;
    // Three machines, each with its shard, into one folder.
    for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(Run({"--convert", pics, "--recursive", "--keep-larger", "--out", out, "--shard",
                       std::to_string(k) + "/3"},
                      o, e),
                  0)
            << o << e;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg",
                                                    "p6.jpg", "sub"}))
        << "every picture once, none numbered";
    EXPECT_EQ(Names(out + "/sub"), (std::vector<std::string>{"q.jpg"}));

    // After a crash that lost two outputs, a resumed run writes only those.
    ::unlink((out + "/p3.jpg").c_str());
    ::unlink((out + "/sub/q.jpg").c_str());
    ASSERT_EQ(Run({"--convert", pics, "--recursive", "--keep-larger", "--out", out, "--resume"}, o, e), 0) << o;
    EXPECT_NE(o.find("8 pictures: 2 written, 0 skipped (would grow), 6 skipped (already converted), 0 failed"),
              std::string::npos)
        << o;
    EXPECT_EQ(Names(out).size(), 8u);
    EXPECT_EQ(Names(out + "/sub"), (std::vector<std::string>{"q.jpg"}));
}

TEST_F(ConvertCommandTest, ListFromStandardInput)
{
    Picture("a.jpg");
    Picture("b.jpg");
    std::string out, err;
    EXPECT_EQ(Run({"--convert", "--list", "-", "--keep-larger", "--out", root}, out, err,
                  pics + "/b.jpg\r\n\n" + pics + "/a.jpg\n"),
              0);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0].rfind(pics + "/a.jpg -> " + root + "/a.jpg", 0), 0u) << "sorted: " << lines[0];

    // A NUL also ends a path, so that the list of find -print0 works: no
    // picture is taken for another.
    EXPECT_EQ(Run({"--convert", "--list", "-", "--keep-larger", "--out", root + "/nul"}, out, err,
                  pics + "/b.jpg" + std::string(1, '\0') + pics + "/a.jpg" + std::string(1, '\0')),
              0)
        << out << err;
    EXPECT_EQ(Lines(out).size(), 3u) << out;
    EXPECT_EQ(ReadAll(root + "/nul/a.jpg"), ReadAll(root + "/a.jpg"));
    EXPECT_EQ(ReadAll(root + "/nul/b.jpg"), ReadAll(root + "/b.jpg"));

    // Resuming tells pictures apart by their output names: two pictures
    // that would share one are refused before anything is written.
    ::mkdir((root + "/other").c_str(), 0755);
    WriteTestJpeg(root + "/other/a.jpg", JpegKind{40, 30, false, false});
    EXPECT_EQ(Run({"--convert", pics, root + "/other", "--out", root + "/o", "--resume", "--shard", "2/2"}, out, err),
              2);
    EXPECT_NE(err.find(root + "/other/a.jpg and " + pics + "/a.jpg would both be written as " + root + "/o/a.jpg"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "");

    TConvertArgs a;
    ASSERT_EQ(ParseConvertArgs({"--convert", "--list", root + "/missing.txt"}, a), "");
    Capture o, e;
    std::istringstream none;
    EXPECT_EQ(RunConversion(a, o.f, e.f, false, none), 2);
    EXPECT_NE(e.Text().find("--list"), std::string::npos);

    // A folder is no list.
    ASSERT_EQ(ParseConvertArgs({"--convert", "--list", pics}, a), "");
    Capture o2, e2;
    EXPECT_EQ(RunConversion(a, o2.f, e2.f, false, none), 2);
    EXPECT_NE(e2.Text().find("--list"), std::string::npos) << e2.Text();
    EXPECT_EQ(o2.Text(), "");
}

// The real program: no display needed, the stored quality applies, and the
// exit status and messages as a shell sees them.
TEST_F(ConvertCommandTest, TheProgramConvertsWithoutADisplay)
{
    const QString built = QStringLiteral(ZORET_BIN_DIR "/zoret");
    ASSERT_TRUE(QFile::exists(built));
    const QString program = QString::fromStdString(root + "/zoret");
    ASSERT_TRUE(QFile::copy(built, program));
    WriteTextFile(root + "/zoret.ini", "[ZORET]\nquality=35\nkeepmetadata=0\noptimizedcoding=1\n");
    Picture("a.jpg", 160, 120);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    auto run = [&](const QStringList& args, QString& out, QString& err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        out = QString::fromLocal8Bit(p.readAllStandardOutput());
        err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitCode();
    };
    QString out, err;
    const QString dir = QString::fromStdString(pics);
    ASSERT_EQ(run({"--convert", dir, "--out", QString::fromStdString(root + "/stored")}, out, err), 0)
        << err.toStdString();
    EXPECT_TRUE(err.isEmpty()) << "no progress line when standard error is not a terminal: " << err.toStdString();
    EXPECT_EQ(out.count('\n'), 2);
    ASSERT_EQ(run({"--convert", dir, "--out", QString::fromStdString(root + "/given"), "--quality", "35",
                   "--strip-metadata", "--optimized-coding"},
                  out, err),
              0);
    EXPECT_EQ(ReadAll(root + "/stored/a.jpg"), ReadAll(root + "/given/a.jpg"))
        << "the stored quality, metadata and coding choices are the defaults";
    ASSERT_EQ(run({"--convert", dir, "--out", QString::fromStdString(root + "/standard"), "--standard-coding"}, out,
                  err),
              0);
    EXPECT_NE(ReadAll(root + "/stored/a.jpg"), ReadAll(root + "/standard/a.jpg"));

    EXPECT_EQ(run({"--convert", dir, "--colors", "cmyk"}, out, err), 2);
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("--colors")) << err.toStdString();
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(run({"--convert", "--help"}, out, err), 0);
    EXPECT_TRUE(out.contains("--shard K/N"));
}

// Names with line breaks or terminal controls keep the report at one line
// per picture and cannot drive the terminal.
TEST_F(ConvertCommandTest, ControlCharactersInNamesAreShownEscaped)
{
    Picture("new\nline.jpg");
    Picture("red\x1b[31m.jpg");
    std::string out, err;
    EXPECT_EQ(Run({"--convert", pics, "--keep-larger"}, out, err), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0].rfind(pics + "/new\\nline.jpg -> " + pics + "/new\\nline 001.jpg  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(pics + "/red\\x1b[31m.jpg -> ", 0), 0u) << lines[1];
    EXPECT_EQ(out.find('\x1b'), std::string::npos);

    WriteTextFile(pics + "/bad\tname.jpg", "no picture");
    EXPECT_EQ(Run({"--convert", pics + "/bad\tname.jpg", pics + "/gone\r.jpg"}, out, err), 1);
    ASSERT_EQ(Lines(out).size(), 3u) << out;
    EXPECT_EQ(Lines(out)[2].rfind("1 picture: 0 written, 0 skipped (would grow), 1 failed, 1 path not read; ", 0), 0u)
        << "the summary counts the path that could not be read as well";
    EXPECT_EQ(Lines(err).size(), 2u) << err;
    EXPECT_NE(err.find("bad\\tname.jpg: failed"), std::string::npos) << err;
    EXPECT_NE(err.find("gone\\r.jpg"), std::string::npos) << err;
}

// The command line reports in English throughout, also where a picture is
// refused by a size limit (whose words otherwise follow the window).
TEST_F(ConvertCommandTest, LimitRefusalsAreReportedInEnglish)
{
    Picture("a.jpg", 400, 300);
    SetLimitMsgLang(lgPTBR);
    std::string out, err;
    EXPECT_EQ(Run({"--convert", pics, "--width", "65535", "--out", root + "/wide"}, out, err), 1);
    EXPECT_NE(out.find("a.jpg: failed: Picture too large (65535 x 49151 pixels)"), std::string::npos) << out;
    EXPECT_EQ(Names(root + "/wide"), std::vector<std::string>());
}

// An output folder that names a file is a bad argument: nothing is
// converted and the file stays as it was.
TEST_F(ConvertCommandTest, AnOutputFolderThatIsAFileIsRefused)
{
    Picture("a.jpg");
    const std::string file = root + "/taken.jpg";
    WriteTextFile(file, "not a folder");
    TConvertArgs parsed;
    ASSERT_EQ(ParseConvertArgs({"--convert", pics, "--out", file}, parsed), "");
    Capture o, e;
    std::istringstream none;
    EXPECT_EQ(RunConversion(parsed, o.f, e.f, false, none), 2);
    EXPECT_EQ(Lines(e.Text()).size(), 1u) << e.Text();
    EXPECT_NE(e.Text().find("--out"), std::string::npos) << e.Text();
    EXPECT_EQ(o.Text(), "");
    EXPECT_EQ(ReadTextFile(file), "not a folder");
    EXPECT_EQ(Names(pics), std::vector<std::string>{"a.jpg"});
}

namespace {
// Starts the built program with its standard output on outFd and its
// standard error discarded, with SIGPIPE at its default as a shell leaves it.
pid_t StartProgram(const std::vector<std::string>& args, int outFd)
{
    std::vector<std::string> all{ZORET_BIN_DIR "/zoret"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The hidden names a writer may leave in a folder and its subfolders.
std::vector<std::string> HiddenEntries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n[0] == '.')
                out.push_back(n);
        }
        ::closedir(d);
    }
    return out;
}
}  // namespace

// A reader that goes away (zoret --convert ... | head -1) or a job runner's
// SIGTERM stops the run as Ctrl+C does: the pictures in progress are
// finished, nothing half-done stays behind, and the status says the run was
// not completed.
TEST_F(ConvertCommandTest, AGoneReaderOrATerminationStopsTheRunCleanly)
{
    WriteTestJpeg(pics + "/p00.jpg", JpegKind{640, 480, false, false});
    const std::vector<uint8_t> picture = ReadAll(pics + "/p00.jpg");
    for (int i = 1; i < 60; ++i)
        WriteAll(pics + "/p" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg", picture);

    {
        SCOPED_TRACE("reader gone");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        const std::string out = root + "/piped";
        const pid_t pid = StartProgram({"--convert", pics, "--out", out, "--jobs", "2", "--quality", "30"}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_LT(Names(out).size(), 60u) << "the run stops once nobody reads its report";
        EXPECT_EQ(HiddenEntries(out), std::vector<std::string>());
    }
    {
        SCOPED_TRACE("terminated");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string out = root + "/terminated";
        const pid_t pid = StartProgram({"--convert", pics, "--out", out, "--jobs", "1", "--quality", "30"}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid, 0);
        std::string report;
        char buf[4096];
        bool signalled = false;
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            report.append(buf, size_t(n));
            if (!signalled && report.find('\n') != std::string::npos) {
                ::kill(pid, SIGTERM);
                signalled = true;
            }
        }
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(report.find("not converted (interrupted)"), std::string::npos) << report;
        EXPECT_EQ(HiddenEntries(out), std::vector<std::string>());
    }
}

// The same command run again beside the originals converts nothing: the
// copies of the first run are no originals, and each original has its
// copy. Named one by one (as a shell's * names them) it is the same.
TEST_F(ConvertCommandTest, RunningTheSameCommandAgainConvertsNothing)
{
    Picture("photo.jpg", 160, 120);
    Picture("other.jpg", 120, 90);
    std::string out, err;
    ASSERT_EQ(Run({"--convert", pics, "--quality", "40"}, out, err), 0) << out << err;
    const std::vector<std::string> first = Names(pics);
    ASSERT_EQ(first, (std::vector<std::string>{"other 001.jpg", "other.jpg", "photo 001.jpg", "photo.jpg"}));
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Run({"--convert", pics, "--quality", "40"}, out, err), 0) << out << err;
        EXPECT_EQ(Names(pics), first) << out;
        EXPECT_NE(out.find("2 pictures: 0 written, 0 skipped (would grow), 2 skipped (already converted)"),
                  std::string::npos)
            << out;
    }
    std::vector<std::string> named{"--convert", "--quality", "40"};
    for (const std::string& n : first)
        named.push_back(pics + "/" + n);
    ASSERT_EQ(Run(named, out, err), 0) << out << err;
    EXPECT_EQ(Names(pics), first) << out;
    EXPECT_NE(out.find(pics + "/photo.jpg: skipped, already converted as " + pics + "/photo 001.jpg"),
              std::string::npos)
        << out;
}

// Every line of the report reads back as one thing: backslashes are
// doubled, names holding the report's separators are quoted, and a path
// that cannot be read begins its line as a picture does.
TEST_F(ConvertCommandTest, TheReportReadsBackUnambiguously)
{
    Picture("a\\nb.jpg");
    Picture("x -> y.jpg");
    Picture("c: failed: d.jpg");
    Picture("\"q.jpg");
    std::string out, err;
    EXPECT_EQ(Run({"--convert", pics, "--keep-larger", root + "/gone.jpg"}, out, err), 1);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0], root + "/gone.jpg: failed: Cannot open " + root + "/gone.jpg. No such file or directory");
    EXPECT_EQ(lines[1].rfind(pics + "/\"q.jpg -> " + pics + "/\"q 001.jpg  ", 0), 0u)
        << "a quote inside a name needs none: " << lines[1];
    EXPECT_EQ(lines[2].rfind(pics + "/a\\\\nb.jpg -> " + pics + "/a\\\\nb 001.jpg  ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("\"" + pics + "/c: failed: d.jpg\" -> \"" + pics + "/c: failed: d 001.jpg\"  ", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind("\"" + pics + "/x -> y.jpg\" -> \"" + pics + "/x -> y 001.jpg\"  ", 0), 0u)
        << lines[4];
    EXPECT_NE(err.find(root + "/gone.jpg: failed: "), std::string::npos) << err;
}

// --json: one object a line per picture and one for the summary, valid
// JSON also for a name that is not UTF-8 (kept exactly in input_base64).
TEST_F(ConvertCommandTest, JsonReport)
{
    Picture("a.jpg", 160, 120);
    Picture(std::string("caf\xe9\n.jpg"), 48, 32);
    WriteTextFile(pics + "/bad.jpg", "no picture");
    std::string out, err;
    EXPECT_EQ(Run({"--convert", pics, "--json", "--out", root + "/o", "--keep-larger", root + "/gone"}, out, err),
              1);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 5u) << out;
    std::vector<QJsonObject> objects;
    for (const std::string& line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    EXPECT_EQ(objects[0]["input"].toString().toStdString(), root + "/gone");
    EXPECT_EQ(objects[0]["status"].toString(), "not-read");
    EXPECT_TRUE(objects[0]["output"].isNull());

    const QJsonObject& a = objects[1];
    EXPECT_EQ(a["input"].toString().toStdString(), pics + "/a.jpg");
    EXPECT_EQ(a["output"].toString().toStdString(), root + "/o/a.jpg");
    EXPECT_EQ(a["status"].toString(), "written");
    EXPECT_EQ(qint64(a["bytes_before"].toDouble()), qint64(ReadAll(pics + "/a.jpg").size()));
    EXPECT_EQ(qint64(a["bytes_after"].toDouble()), qint64(ReadAll(root + "/o/a.jpg").size()));
    EXPECT_TRUE(a["message"].isNull());

    EXPECT_EQ(objects[2]["status"].toString(), "failed");
    EXPECT_FALSE(objects[2]["message"].toString().isEmpty());
    EXPECT_TRUE(objects[2]["bytes_after"].isNull());

    const QJsonObject& cafe = objects[3];
    EXPECT_EQ(cafe["status"].toString(), "written");
    EXPECT_EQ(QByteArray::fromBase64(cafe["input_base64"].toString().toLatin1()).toStdString(),
              pics + "/caf\xe9\n.jpg")
        << "the exact bytes of the name";
    EXPECT_EQ(QByteArray::fromBase64(cafe["output_base64"].toString().toLatin1()).toStdString(),
              root + "/o/caf\xe9\n.jpg");
    EXPECT_EQ(cafe["input"].toString(), QString::fromStdString(pics) + QString::fromUtf8("/caf\xef\xbf\xbd\n.jpg"));
    EXPECT_FALSE(a.contains("input_base64")) << "only names that are not UTF-8 carry their bytes";

    const QJsonObject summary = objects[4]["summary"].toObject();
    EXPECT_EQ(summary["pictures"].toInt(), 3);
    EXPECT_EQ(summary["written"].toInt(), 2);
    EXPECT_EQ(summary["failed"].toInt(), 1);
    EXPECT_EQ(summary["not_read"].toInt(), 1);
    EXPECT_EQ(qint64(summary["bytes_before"].toDouble()) - qint64(summary["bytes_after"].toDouble()),
              qint64(summary["bytes_saved"].toDouble()));
}

// Options that contradict each other are refused alike, as two size rules
// are.
TEST(ConvertArgs, ContradictionsAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        const char* named;
        const char* other;
    } cases[] = {
        {{"--convert", "p", "--keep-metadata", "--strip-metadata"}, "--strip-metadata", "--keep-metadata"},
        {{"--convert", "p", "--standard-coding", "--optimized-coding"}, "--optimized-coding", "--standard-coding"},
        {{"--convert", "p", "--width", "10", "--height", "10"}, "--height", "--width"},
        {{"--convert", "p", "--quality", "50", "--quality=60"}, "--quality", "50"},
        {{"--convert", "p", "--colors", "gray", "--colours", "sepia"}, "--colours", "gray"},
    };
    for (const Case& c : cases) {
        TConvertArgs a;
        const std::string problem = ParseConvertArgs(c.args, a);
        EXPECT_NE(problem.find(c.named), std::string::npos) << "'" << problem << "' should name " << c.named;
        EXPECT_NE(problem.find(c.other), std::string::npos) << "'" << problem << "' should name " << c.other;
    }
    // Saying the same thing twice is no contradiction.
    TConvertArgs a;
    EXPECT_EQ(ParseConvertArgs({"--convert", "p", "--keep-metadata", "--keep-metadata", "--quality", "5",
                                "--quality", "5", "-j", "2", "--jobs=2"},
                               a),
              "");
    // Every byte of a path comes through, whatever its encoding.
    EXPECT_EQ(ParseConvertArgs({"--convert", "caf\xe9.jpg", "--out", "o\xff", "-r"}, a), "");
    EXPECT_EQ(a.Paths, std::vector<std::string>{"caf\xe9.jpg"});
    EXPECT_EQ(a.Options.OutDir, "o\xff");
    EXPECT_TRUE(a.Recursive);
}

// zoret --help and --version work without a display, anywhere among the
// arguments; the usage text names the window's arguments and the
// conversion's options.
TEST_F(ConvertCommandTest, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    auto run = [&](const QStringList& args, QString& out, QString& err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZORET_BIN_DIR "/zoret"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        out = QString::fromLocal8Bit(p.readAllStandardOutput());
        err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitCode();
    };
    QString out, err;
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"pics", "--help"}}) {
        EXPECT_EQ(run(args, out, err), 0) << err.toStdString();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        for (const char* part : {"zoret [--] [PATH]", "--convert PATH...", "--quality N", "--json", "--shard K/N",
                                 "-platform"})
            EXPECT_TRUE(out.contains(QString::fromLatin1(part))) << part << "\n" << out.toStdString();
    }
    EXPECT_EQ(run({"--version"}, out, err), 0) << err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^zoret [0-9]+(\\.[0-9]+)+\n$")).match(out).hasMatch())
        << out.toStdString();
    // After "--" they are paths, for the window.
    EXPECT_EQ(run({"--", "--help"}, out, err), 2);
    EXPECT_TRUE(err.contains("display")) << err.toStdString();
}

// A list of NUL-separated paths is split at the NULs only: a name may hold
// a line break (as find -print0 | zoret --convert --list - passes it on).
TEST_F(ConvertCommandTest, NulSeparatedListKeepsLineBreaksInNames)
{
    Picture("two\nlines.jpg");
    Picture("plain.jpg");
    const std::string list = pics + "/two\nlines.jpg" + std::string(1, '\0') + pics + "/plain.jpg" + std::string(1, '\0');
    std::string out, err;
    EXPECT_EQ(Run({"--convert", "--list", "-", "--keep-larger", "--out", root + "/out"}, out, err, list), 0)
        << out << err;
    EXPECT_EQ(Names(root + "/out"), (std::vector<std::string>{"plain.jpg", "two\nlines.jpg"}));
    EXPECT_NE(out.find("2 pictures: 2 written"), std::string::npos) << out;

    // The same from a file, as find writes it.
    WriteAll(root + "/list", std::vector<uint8_t>(list.begin(), list.end()));
    EXPECT_EQ(Run({"--convert", "--list", root + "/list", "--keep-larger", "--out", root + "/again"}, out, err), 0)
        << out << err;
    EXPECT_EQ(Names(root + "/again"), (std::vector<std::string>{"plain.jpg", "two\nlines.jpg"}));
}

// --preserve-times: new files take their originals' modification times
// (and, as always, their permissions).
TEST_F(ConvertCommandTest, PreserveTimesGivesTheOriginalsTimes)
{
    Picture("a.jpg");
    const std::string a = pics + "/a.jpg";
    const timespec times[2] = {{1200000000, 0}, {1300000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
    std::string out, err;
    ASSERT_EQ(Run({"--convert", a, "--keep-larger", "--preserve-times", "--out", root + "/out"}, out, err), 0) << err;
    struct stat st;
    ASSERT_EQ(::stat((root + "/out/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(Run({"--convert", a, "--keep-larger"}, out, err), 0) << err;
    ASSERT_EQ(::stat((pics + "/a 001.jpg").c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A picture whose XMP extension lost a chunk: the copy leaves it out, and
// the report line says so.
TEST_F(ConvertCommandTest, TheReportSaysWhatTheCopyLeftOut)
{
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    std::vector<uint8_t> raw = Segment(0xE1, XmpAnnouncing(guid));
    const auto chunk = Segment(0xE1, XmpExtensionChunk(guid, 10, 0, "abcde"));  // of two
    raw.insert(raw.end(), chunk.begin(), chunk.end());
    Picture("a.jpg", 160, 120);
    WriteAll(pics + "/a.jpg", WithSegments(ReadAll(pics + "/a.jpg"), raw));
    std::string out, err;
    ASSERT_EQ(Run({"--convert", pics, "--keep-larger", "--keep-metadata", "--quality", "50"}, out, err), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0].rfind(pics + "/a.jpg -> " + pics + "/a 001.jpg  ", 0), 0u) << lines[0];
    const std::string note = "; extended XMP left out: incomplete in the original";
    EXPECT_EQ(lines[0].substr(lines[0].size() - note.size()), note) << lines[0];
}

// A second Ctrl+C or SIGTERM stops the run at once: the pictures in flight
// write nothing, the report still ends with the summary of what was
// written, nothing half-done stays behind, and the status is 128 + the
// signal's number.
TEST_F(ConvertCommandTest, ASecondSignalStopsAtOnceWithTheSummary)
{
    // Pictures large enough that the ones in flight are still being
    // encoded when the second signal comes, also on an idle machine.
    WriteTestJpeg(pics + "/p00.jpg", JpegKind{4800, 3600, false, false});
    const std::vector<uint8_t> picture = ReadAll(pics + "/p00.jpg");
    for (int i = 1; i < 40; ++i)
        WriteAll(pics + "/p" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg", picture);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string out = root + "/out" + std::to_string(signal);
        const pid_t pid = StartProgram({"--convert", pics, "--out", out, "--jobs", "2", "--quality", "30"}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid, 0);
        std::string report;
        char buf[4096];
        bool signalled = false;
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            report.append(buf, size_t(n));
            if (!signalled && report.find('\n') != std::string::npos) {
                // The second is sent once the first is taken: two sent at
                // once could arrive as one, and a fixed pause could let the
                // pictures in flight end first on a busy machine.
                ::kill(pid, signal);
                ASSERT_TRUE(SignalTaken(pid, signal));
                ::kill(pid, signal);
                signalled = true;
            }
        }
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const std::vector<std::string> lines = Lines(report);
        ASSERT_EQ(lines.size(), 41u) << report;
        EXPECT_NE(lines.back().find("40 pictures: "), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("not converted (interrupted)"), std::string::npos) << lines.back();
        // Exactly the files reported as written are there.
        std::vector<std::string> written;
        for (const std::string& line : lines)
            if (line.find(" -> ") != std::string::npos)
                written.push_back(line.substr(line.find(" -> ") + 4 + out.size() + 1, 7));
        EXPECT_EQ(Names(out), written);
        EXPECT_EQ(HiddenEntries(out), std::vector<std::string>());
    }
}

// The optimizer modes' options, and the combinations that contradict each
// other, refused with a message that names both.
TEST(ConvertArgs, OptimizerModes)
{
    TConvertArgs a;
    ASSERT_EQ(ParseConvertArgs({"--convert", "p", "--lossless", "--dry-run", "--replace", "--replace-linked",
                                "--progressive"},
                               a),
              "");
    EXPECT_TRUE(a.Options.Lossless);
    EXPECT_TRUE(a.Options.DryRun);
    EXPECT_TRUE(a.Options.Replace);
    EXPECT_TRUE(a.Options.ReplaceLinked);
    TConvertArgs m;
    ASSERT_EQ(ParseConvertArgs({"--convert", "p", "--max-quality=85", "--colors", "gray"}, m), "");
    EXPECT_EQ(m.Options.MaxQuality, 85);
    TConvertArgs s;
    ASSERT_EQ(ParseConvertArgs({"--convert", "p", "--size", "300k", "--width", "800"}, s), "");
    EXPECT_EQ(s.Options.TargetSize.Bytes, 300u * 1024);

    struct Case {
        std::vector<std::string> args;
        const char* first;
        const char* second;
    } cases[] = {
        {{"--lossless", "--quality", "80"}, "--lossless", "--quality"},
        {{"--lossless", "--colors", "gray"}, "--lossless", "--colors"},
        {{"--lossless", "--fit", "10x10"}, "--lossless", "--fit"},
        {{"--lossless", "--width", "10"}, "--lossless", "--width"},
        {{"--lossless", "--size", "40%"}, "--lossless", "--size"},
        {{"--lossless", "--max-quality", "80"}, "--lossless", "--max-quality"},
        {{"--lossless", "--standard-coding"}, "--lossless", "--standard-coding"},
        {{"--size", "40%", "--quality", "80"}, "--size", "--quality"},
        {{"--size", "40%", "--max-quality", "80"}, "--size", "--max-quality"},
        {{"--max-quality", "80", "--quality", "70"}, "--max-quality", "--quality"},
        {{"--replace", "--out", "o"}, "--replace", "--out"},
        {{"--replace", "--keep-larger"}, "--replace", "--keep-larger"},
        {{"--replace-linked"}, "--replace-linked", "--replace"},
        {{"--size", "300"}, "--size", "300k"},
        {{"--size", "100%"}, "--size", "40%"},
        {{"--max-quality", "0"}, "--max-quality", "100"},
        {{"--dry-run=1"}, "--dry-run", "no value"},
    };
    for (const Case& c : cases) {
        TConvertArgs parsed;
        const std::string problem = ParseConvertArgs(Concat({"--convert", "p"}, c.args), parsed);
        EXPECT_NE(problem.find(c.first), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.second), std::string::npos) << problem;
    }
}

// The report of a dry run is the report of the real run, marked, and the
// folder stays as it was; a replacing run reports each original replaced
// in place, or skipped when it would not get smaller.
TEST_F(ConvertCommandTest, DryRunAndReplaceReports)
{
    Picture("a.jpg", 160, 120);
    Picture("b.jpg", 160, 120);
    std::string out, err, dryOut;
    EXPECT_EQ(Run({"--convert", pics, "--quality", "40", "--dry-run"}, dryOut, err), 0);
    EXPECT_EQ(Names(pics), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(Run({"--convert", pics, "--quality", "40"}, out, err), 0);
    const std::vector<std::string> dry = Lines(dryOut), real = Lines(out);
    ASSERT_EQ(dry.size(), 3u) << dryOut;
    ASSERT_EQ(real.size(), 3u) << out;
    for (size_t i = 0; i < 2; ++i) {
        std::string marked = real[i];
        marked.replace(marked.find(" -> "), 4, " -> (dry run) ");
        EXPECT_EQ(dry[i], marked) << "the same names and sizes";
    }
    EXPECT_EQ(dry[2].rfind("dry run, nothing written: 2 pictures: 2 to write, ", 0), 0u) << dry[2];

    // A copy an earlier run made beside the original does not keep it from
    // being replaced, and is no original of its own.
    ::unlink((pics + "/b 001.jpg").c_str());
    const std::vector<uint8_t> b = ReadAll(pics + "/b.jpg");
    EXPECT_EQ(Run({"--convert", pics + "/a.jpg", "--quality", "40", "--replace"}, out, err), 0);
    EXPECT_EQ(Lines(out)[0].rfind(pics + "/a.jpg: replaced  ", 0), 0u) << out;
    EXPECT_EQ(Lines(out)[1].rfind("1 picture: 1 replaced, ", 0), 0u) << out;
    EXPECT_EQ(Run({"--convert", pics + "/b.jpg", "--quality", "100", "--replace"}, out, err), 0);
    EXPECT_EQ(Lines(out)[0].rfind(pics + "/b.jpg: skipped, would not get smaller  ", 0), 0u) << out;
    EXPECT_EQ(ReadAll(pics + "/b.jpg"), b);
    EXPECT_EQ(Names(pics), (std::vector<std::string>{"a 001.jpg", "a.jpg", "b.jpg"}));
}

// The failures that the program words itself read in the report as the
// English words of their kind, in the text and the JSON report alike.
TEST_F(ConvertCommandTest, FailuresWordedByTheProgramReadAsTheirKind)
{
    Picture("a.jpg", 160, 120);
    ASSERT_EQ(::link((pics + "/a.jpg").c_str(), (root + "/a-link.jpg").c_str()), 0);
    WriteAll(pics + "/b.jp2", ReadAll(pics + "/a.jpg"));
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{pics + "/b.jp2"}, "Unknown picture file extension (.jp2)"},
        {{pics + "/a.jpg", "--quality", "40", "--replace"},
         "the original has 2 hard links; not replaced (--replace-linked replaces this name only)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> args{"--convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(Run(args, out, err), 1);
        ASSERT_FALSE(Lines(out).empty()) << out;
        EXPECT_EQ(Lines(out)[0], c.args[0] + ": failed: " + c.reason);
        args.push_back("--json");
        EXPECT_EQ(Run(args, out, err), 1);
        ASSERT_FALSE(Lines(out).empty()) << out;
        const QJsonObject line = QJsonDocument::fromJson(QByteArray::fromStdString(Lines(out)[0])).object();
        EXPECT_EQ(line["status"].toString().toStdString(), "failed");
        EXPECT_EQ(line["message"].toString().toStdString(), c.reason);
    }
    EXPECT_EQ(Names(pics), (std::vector<std::string>{"a.jpg", "b.jp2"}));
}

// The JSON report of the optimizer modes and of a note: every status of
// the text report has its own, and how a file was made is a field.
TEST_F(ConvertCommandTest, JsonReportOfTheModesAndNotes)
{
    const auto objectsOf = [](const std::string& out) {
        std::vector<QJsonObject> objects;
        for (const std::string& line : Lines(out)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
            objects.push_back(doc.object());
        }
        return objects;
    };
    Picture("a.jpg", 160, 120);
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    std::vector<uint8_t> raw = Segment(0xE1, XmpAnnouncing(guid));
    const auto chunk = Segment(0xE1, XmpExtensionChunk(guid, 10, 0, "abcde"));  // of two
    raw.insert(raw.end(), chunk.begin(), chunk.end());
    Picture("x.jpg", 160, 120);
    WriteAll(pics + "/x.jpg", WithSegments(ReadAll(pics + "/x.jpg"), raw));
    std::string out, err;

    ASSERT_EQ(Run({"--convert", pics, "--json", "--size", "100B", "--dry-run", "--keep-metadata"}, out, err), 0)
        << err;
    std::vector<QJsonObject> o = objectsOf(out);
    ASSERT_EQ(o.size(), 3u) << out;
    EXPECT_EQ(o[0]["status"].toString(), "skipped-no-fit");
    EXPECT_EQ(qint64(o[0]["size_limit"].toDouble()), 100);
    EXPECT_FALSE(o[0]["bytes_after"].isNull());
    EXPECT_TRUE(o[2]["summary"].toObject()["dry_run"].toBool());
    EXPECT_EQ(o[2]["summary"].toObject()["skipped_no_fit"].toInt(), 2);

    ASSERT_EQ(Run({"--convert", pics, "--json", "--lossless", "--keep-metadata", "--dry-run"}, out, err), 0) << err;
    o = objectsOf(out);
    ASSERT_EQ(o.size(), 3u) << out;
    EXPECT_EQ(o[0]["status"].toString(), "would-write");
    EXPECT_EQ(o[0]["output"].toString().toStdString(), pics + "/a 001.jpg");
    EXPECT_EQ(o[0]["treatment"].toString(), "lossless");
    EXPECT_TRUE(o[0]["note"].isNull());
    EXPECT_EQ(o[1]["note"].toString(), "extended XMP left out: incomplete in the original");
    EXPECT_EQ(Names(pics), (std::vector<std::string>{"a.jpg", "x.jpg"})) << "nothing written";

    ASSERT_EQ(Run({"--convert", pics + "/a.jpg", "--json", "--quality", "30", "--replace"}, out, err), 0) << err;
    o = objectsOf(out);
    ASSERT_EQ(o.size(), 2u) << out;
    EXPECT_EQ(o[0]["status"].toString(), "replaced");
    EXPECT_EQ(o[0]["treatment"].toString(), "encoded");
    EXPECT_TRUE(o[1]["summary"].toObject()["replace"].toBool());
}

// The real program: a lossless run gives jpegtran's bytes, and a target
// size that no quality reaches is reported without a file.
TEST_F(ConvertCommandTest, LosslessAndTargetSizeThroughTheProgram)
{
    SKIP_UNLESS_TOOLS("jpegtran");
    Picture("a.jpg", 160, 120);
    const std::string out = root + "/out";
    std::string report, err;
    EXPECT_EQ(Run({"--convert", pics + "/a.jpg", "--lossless", "--strip-metadata", "--progressive", "--out", out},
                  report, err),
              0);
    EXPECT_NE(report.find("(lossless)"), std::string::npos) << report;
    const ToolRun ref = RunTool("jpegtran", {"-copy", "none", "-optimize", "-progressive", pics + "/a.jpg"});
    ASSERT_TOOL_OK(ref);
    EXPECT_EQ(ReadTextFile(out + "/a.jpg"), ref.Out);

    EXPECT_EQ(Run({"--convert", pics + "/a.jpg", "--size", "100B"}, report, err), 0);
    EXPECT_EQ(Lines(report)[0].rfind(pics + "/a.jpg: skipped, does not fit in 100 bytes even at quality 1", 0), 0u)
        << report;
    EXPECT_NE(Lines(report)[1].find("1 skipped (size out of reach)"), std::string::npos) << report;
    EXPECT_EQ(Names(pics), std::vector<std::string>{"a.jpg"});
}

// Replacing in place, run twice with the same options, replaces nothing the
// second time: the replaced originals are the run's results, not new
// originals. Changed since (or other options) they are pictures again.
TEST_F(ConvertCommandTest, TheSameReplacingRunTwiceReplacesNothingTheSecondTime)
{
    Picture("a.jpg", 160, 120);
    Picture("b.jpg", 160, 120);
    std::string out, err;
    ASSERT_EQ(Run({"--convert", pics, "--quality", "40", "--replace"}, out, err), 0) << err;
    ASSERT_EQ(Lines(out)[2].rfind("2 pictures: 2 replaced, ", 0), 0u) << out;
    const std::vector<uint8_t> a = ReadAll(pics + "/a.jpg"), b = ReadAll(pics + "/b.jpg");

    ASSERT_EQ(Run({"--convert", pics, "--quality", "40", "--replace"}, out, err), 0) << err;
    EXPECT_EQ(Lines(out)[2].rfind("2 pictures: 0 replaced, 0 skipped (would not get smaller), 2 skipped (already "
                                  "converted), 0 failed",
                                  0),
              0u)
        << out;
    EXPECT_EQ(ReadAll(pics + "/a.jpg"), a);
    EXPECT_EQ(ReadAll(pics + "/b.jpg"), b);
    EXPECT_EQ(Names(pics), (std::vector<std::string>{"a.jpg", "b.jpg"}));

    // Edited since: a picture to replace again; other options: likewise.
    const struct timespec edited[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (pics + "/a.jpg").c_str(), edited, 0), 0);
    ASSERT_EQ(Run({"--convert", pics + "/a.jpg", "--quality", "40", "--replace"}, out, err), 0) << err;
    EXPECT_EQ(Lines(out)[0].find("already converted"), std::string::npos) << out;
    ASSERT_EQ(Run({"--convert", pics + "/b.jpg", "--quality", "20", "--replace"}, out, err), 0) << err;
    EXPECT_EQ(Lines(out)[0].rfind(pics + "/b.jpg: replaced  ", 0), 0u) << out;
}
