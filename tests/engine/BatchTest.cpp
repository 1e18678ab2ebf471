// The batch conversion: size rules, listing, shards, the new-file writer
// that never replaces anything, one picture's outcomes, and the worker
// pool's ordering and cancelling.
#include "AsUser.h"
#include "JpegFixtures.h"
#include "MetadataFixtures.h"
#include "PnmFiles.h"
#include "ToolRunner.h"
#include "JPEGLossless.h"
#include "FileBytes.h"
#include "TestPictures.h"
#include "Zoret_uBatch.h"
#include "Zoret_utils.h"
#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"
#include "Zoret_uStrsLimits.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Paths(const std::vector<TBatchItem>& items)
{
    std::vector<std::string> out;
    for (const TBatchItem& i : items)
        out.push_back(i.Path);
    return out;
}

// An encoder that makes a recognisable "encoding" of a given length, so
// that the batch's own logic is tested apart from the recompression.
TBatchEncoder FixedSizeEncoder(size_t size)
{
    return [size](TJPEGImage& original, const TPoint& target, const TBatchOptions&) {
        std::vector<uint8_t> out(size, uint8_t(target.X));
        if (!out.empty())
            out[0] = uint8_t(original.Width());
        return out;
    };
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterJPEGFormat();
        root = tmp.path().toStdString();
    }
    std::string Jpeg(const std::string& name, int w = 40, int h = 30)
    {
        const std::string path = root + "/" + name;
        WriteTestJpeg(path, JpegKind{w, h, false, false});
        return path;
    }
    QTemporaryDir tmp;
    std::string root;
};
}  // namespace

TEST(BatchSizeRule, TargetSizes)
{
    struct Case {
        int w, h;
        TBatchSize rule;
        int tw, th;
    } cases[] = {
        {1600, 1200, {srKeep, 0, 0}, 1600, 1200},
        {1600, 1200, {srWidth, 400, 0}, 400, 300},
        {1600, 1200, {srHeight, 0, 101}, 135, 101},     // 134.67 rounds up
        {4, 2, {srWidth, 3, 0}, 3, 2},                  // 1.5 rounds away from zero
        {1600, 1200, {srWidth, 3200, 0}, 3200, 2400},   // a width rule may enlarge
        {1000, 10, {srWidth, 1, 0}, 1, 1},              // never below one pixel
        {1600, 1200, {srFit, 800, 800}, 800, 600},
        {1200, 1600, {srFit, 800, 800}, 600, 800},
        {1600, 1200, {srFit, 1000, 500}, 667, 500},     // the height bound is the tighter
        {1600, 1200, {srFit, 400, 300}, 400, 300},
        {1600, 1200, {srFit, 2000, 2000}, 1600, 1200},  // never enlarged
        {1600, 1200, {srFit, 1600, 1200}, 1600, 1200},
        // A following side beyond the integer range stays as large as it
        // can be, so that the picture is refused as too large; it never
        // wraps round to one pixel.
        {1, 65500, {srWidth, 40000, 0}, 40000, INT32_MAX},
        {65500, 1, {srHeight, 0, 32788}, INT32_MAX, 32788},
    };
    for (const Case& c : cases) {
        const TPoint t = BatchTargetSize(c.w, c.h, c.rule);
        EXPECT_EQ(t.X, c.tw) << c.w << "x" << c.h << " " << BatchSizeText(c.rule);
        EXPECT_EQ(t.Y, c.th) << c.w << "x" << c.h << " " << BatchSizeText(c.rule);
    }
}

TEST(BatchSizeRule, TextRoundTripAndRefusals)
{
    for (const TBatchSize& s : {TBatchSize{srKeep, 0, 0}, TBatchSize{srWidth, 800, 0}, TBatchSize{srHeight, 0, 600},
                                TBatchSize{srFit, 1920, 1080}}) {
        TBatchSize back{srKeep, 7, 7};
        ASSERT_TRUE(ParseBatchSize(BatchSizeText(s), back)) << BatchSizeText(s);
        EXPECT_EQ(back.Rule, s.Rule);
        EXPECT_EQ(back.Width, s.Width);
        EXPECT_EQ(back.Height, s.Height);
    }
    for (const char* bad : {"", "width", "width:", "width:0", "width:-3", "height:x", "fit:10x", "fit:0x5", "fit:5",
                            "keep:1", "stretch:10x10", "width:9999999999"}) {
        TBatchSize s{srWidth, 5, 6};
        EXPECT_FALSE(ParseBatchSize(bad, s)) << bad;
        EXPECT_EQ(s.Width, 5) << "a refused text leaves the size alone: " << bad;
    }
}

TEST(BatchShards, EveryPictureInExactlyOneShard)
{
    for (size_t count : {0u, 1u, 7u, 16u, 101u}) {
        std::vector<TBatchItem> items;
        for (size_t i = 0; i < count; ++i)
            items.push_back({"/p/" + std::to_string(1000 + i) + ".jpg", ""});
        for (int n : {1, 2, 3, 8, 200}) {
            std::multiset<std::string> all;
            size_t smallest = count, largest = 0;
            for (int k = 1; k <= n; ++k) {
                const std::vector<TBatchItem> shard = ShardOf(items, k, n);
                smallest = std::min(smallest, shard.size());
                largest = std::max(largest, shard.size());
                for (const TBatchItem& i : shard)
                    all.insert(i.Path);
            }
            EXPECT_EQ(all.size(), count) << count << " in " << n;
            EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), count) << "no picture twice";
            EXPECT_LE(largest - smallest, 1u) << "shards are balanced";
        }
    }
    // The README's example: 10 pictures in 3 shards.
    std::vector<TBatchItem> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back({std::to_string(i), ""});
    EXPECT_EQ(Paths(ShardOf(ten, 1, 3)), (std::vector<std::string>{"1", "4", "7", "10"}));
    EXPECT_EQ(Paths(ShardOf(ten, 2, 3)), (std::vector<std::string>{"2", "5", "8"}));
    EXPECT_EQ(Paths(ShardOf(ten, 3, 3)), (std::vector<std::string>{"3", "6", "9"}));
    EXPECT_TRUE(ShardOf({{"/a.jpg", ""}}, 0, 2).empty());
    EXPECT_TRUE(ShardOf({{"/a.jpg", ""}}, 3, 2).empty());
}

TEST_F(BatchTest, ListsWhatTheFileListShowsSortedOnceEach)
{
    Jpeg("b.JPG");
    Jpeg("a.jpg");
    Jpeg("c.jpeg");
    Jpeg(".hidden.jpg");
    WriteTextFile(root + "/notes.txt", "x");
    ::mkdir((root + "/folder.jpg").c_str(), 0755);
    ::mkdir((root + "/sub").c_str(), 0755);
    Jpeg("sub/d.jpg");
    ::mkdir((root + "/.cache").c_str(), 0755);
    Jpeg(".cache/e.jpg");
    ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/loop").c_str()), 0);

    std::vector<std::string> errors;
    EXPECT_EQ(Paths(ListBatchPictures({root}, false, errors)),
              (std::vector<std::string>{root + "/a.jpg", root + "/b.JPG", root + "/c.jpeg"}));
    EXPECT_TRUE(errors.empty());

    // Recursive: subfolders too, linked and hidden ones not entered; a path
    // named twice (also through the folder, or spelt with "./" or "//") is
    // taken once.
    const std::vector<TBatchItem> all = ListBatchPictures(
        {root + "/", root + "/a.jpg", root, root + "/./a.jpg", root + "//a.jpg", root + "/.", root + "/sub/./d.jpg"},
        true, errors);
    EXPECT_EQ(Paths(all), (std::vector<std::string>{root + "/a.jpg", root + "/b.JPG", root + "/c.jpeg",
                                                    root + "/sub/d.jpg"}));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].SubDir, "sub/");
    EXPECT_EQ(all[0].SubDir, "");

    // The output folder below a named folder is not descended into.
    EXPECT_EQ(Paths(ListBatchPictures({root}, true, errors, root + "/sub/")),
              (std::vector<std::string>{root + "/a.jpg", root + "/b.JPG", root + "/c.jpeg"}));

    ListBatchPictures({root + "/missing", ""}, false, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find(root + "/missing"), std::string::npos) << errors[0];
}

TEST_F(BatchTest, NewFilesNeverReplaceAnEntry)
{
    const std::vector<uint8_t> original = {1, 2, 3};
    WriteAll(root + "/photo.jpg", original);
    ::mkdir((root + "/photo 001.jpg").c_str(), 0755);  // a folder takes a name too
    const std::vector<uint8_t> bytes = {9, 8, 7, 6};

    EXPECT_EQ(WriteNewFile(root + "/", "photo", "jpg", bytes), root + "/photo 002.jpg");
    EXPECT_EQ(WriteNewFile(root + "/", "photo", "jpg", bytes), root + "/photo 003.jpg");
    EXPECT_EQ(ReadAll(root + "/photo.jpg"), original);
    EXPECT_EQ(ReadAll(root + "/photo 003.jpg"), bytes);
    // Without numbering a taken name writes nothing.
    EXPECT_EQ(WriteNewFile(root + "/", "photo", "jpg", bytes, false), "");
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"photo 001.jpg", "photo 002.jpg", "photo 003.jpg", "photo.jpg"}))
        << "no temporary file is left behind";

    // A new file gets the usual permissions (not those of a private
    // temporary file).
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat((root + "/photo 002.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A long base name is cut as the numbered names of Save are.
    const std::string longName(61, 'x');
    EXPECT_EQ(WriteNewFile(root + "/", longName, "jpg", bytes), root + "/" + std::string(57, 'x') + ".jpg");
}

TEST_F(BatchTest, ReadOnlyFolderFailsCleanly)
{
    ::mkdir((root + "/ro").c_str(), 0755);
    Jpeg("ro/a.jpg");
    ASSERT_EQ(::chmod((root + "/ro").c_str(), 0555), 0);
    // The unprivileged user may read the picture but not write beside it.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const std::string folder = root + "/ro/";
    const int r = RunUnprivileged([&] {
        TBatchResult res = ConvertPicture({folder + "a.jpg", ""}, TBatchOptions(), FixedSizeEncoder(10));
        if (res.Status != bsFailed || res.Message.find(folder + "a 001.jpg. " + std::strerror(EACCES)) == std::string::npos)
            return 1;
        // An output folder that cannot be made says why.
        TBatchOptions into;
        into.OutDir = folder + "out";
        res = ConvertPicture({folder + "a.jpg", ""}, into, FixedSizeEncoder(10));
        return res.Status == bsFailed && res.Message.find(folder + "out") != std::string::npos &&
                       res.Message.find(std::strerror(EACCES)) != std::string::npos
                   ? 0
                   : 2;
    });
    ::chmod((root + "/ro").c_str(), 0755);
    EXPECT_EQ(r, 0) << "1: beside the original, 2: into a folder";
    EXPECT_EQ(Entries(root + "/ro"), (std::vector<std::string>{"a.jpg"}));
}

// A disk that fills up while a picture is written: the failure names the
// picture's new file (not the writer's hidden temporary one) with the
// system's reason, and nothing of it stays.
TEST_F(BatchTest, AFullDiskIsReportedUnderTheNewFilesName)
{
    const std::string a = Jpeg("a.jpg");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Files of this process may not grow beyond 1000 bytes, as on a
        // disk with that much room left.
        const rlimit limit{1000, 1000};
        ::signal(SIGXFSZ, SIG_IGN);
        int r = 10;
        TBatchOptions options;
        options.SkipLarger = false;
        if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
            const TBatchResult res = ConvertPicture({a, ""}, options, FixedSizeEncoder(5000));
            r = res.Status != bsFailed                                   ? 11
                : res.Message.find(root + "/a 001.jpg") == std::string::npos ? 12
                : res.Message.find(".zoret-") != std::string::npos        ? 13
                : res.Failure.Kind != TBatchFailure::fkWrite ||
                        res.Failure.Path != root + "/a 001.jpg"           ? 14
                : res.Failure.Code != EFBIG                               ? 15
                                                                          : 0;
        }
        ::_exit(r);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not failed, 12: the new name is missing, 13: the temporary name "
                                         "shown, 14: the failed path, 15: the system's reason";
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a.jpg"}));
}

TEST_F(BatchTest, OnePictureOutcomes)
{
    const std::string a = Jpeg("a.jpg", 40, 30);
    const uint64_t size = ReadAll(a).size();
    TBatchOptions o;

    // Beside the original, numbered as Save proposes.
    TBatchResult r = ConvertPicture({a, ""}, o, FixedSizeEncoder(size - 1));
    EXPECT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_EQ(r.Target, root + "/a 001.jpg");
    EXPECT_EQ(r.OriginalSize, size);
    EXPECT_EQ(r.NewSize, size - 1);
    EXPECT_EQ(ReadAll(r.Target).size(), size - 1);

    // Would grow: nothing written, both sizes reported; written when allowed.
    r = ConvertPicture({a, ""}, o, FixedSizeEncoder(size + 1));
    EXPECT_EQ(r.Status, bsSkippedLarger);
    EXPECT_EQ(r.NewSize, size + 1);
    EXPECT_EQ(r.OriginalSize, size);
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a 001.jpg", "a.jpg"}));
    o.SkipLarger = false;
    EXPECT_EQ(ConvertPicture({a, ""}, o, FixedSizeEncoder(size + 1)).Target, root + "/a 002.jpg");

    // The size rule reaches the encoder.
    o.Size = {srWidth, 20, 0};
    o.OutDir = root + "/out";
    r = ConvertPicture({a, "sub/"}, o, FixedSizeEncoder(5));
    EXPECT_EQ(r.Target, root + "/out/sub/a.jpg") << r.Message;
    EXPECT_EQ(ReadAll(r.Target), (std::vector<uint8_t>{40, 20, 20, 20, 20}));

    // Into the originals' own folder: the original's name is taken.
    o.OutDir = root;
    EXPECT_EQ(ConvertPicture({a, ""}, o, FixedSizeEncoder(5)).Target, root + "/a 003.jpg");

    // Resuming: an existing output is skipped, but never the original itself.
    o.OutDir = root + "/out";
    o.Resume = true;
    r = ConvertPicture({a, "sub/"}, o, FixedSizeEncoder(5));
    EXPECT_EQ(r.Status, bsSkippedDone);
    EXPECT_EQ(r.Target, root + "/out/sub/a.jpg");
    o.OutDir = root;
    r = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    EXPECT_EQ(r.Status, bsFailed) << "the original's name is taken and a resumed run does not number";
    EXPECT_NE(r.Message.find("original"), std::string::npos) << r.Message;
    EXPECT_EQ(ReadAll(a).size(), size);
}

// An output folder keeps the names as they are: two long names that begin
// alike stay apart, and a resumed run finds each one's own output. Beside
// the originals the names are cut as Save cuts them.
TEST_F(BatchTest, AnOutputFolderKeepsLongNamesWhole)
{
    const std::string common = "Férias em São João del-Rei, praia da Conceição, família reunida ";
    const std::string first = common + "(cópia final)", second = common + "(rascunho)";
    const std::string a = Jpeg(first + ".jpg"), b = Jpeg(second + ".jpg");
    TBatchOptions o;
    o.SkipLarger = false;
    o.OutDir = root + "/out";
    for (const std::string& name : {first, second}) {
        const TBatchResult r = ConvertPicture({root + "/" + name + ".jpg", ""}, o, FixedSizeEncoder(5));
        EXPECT_EQ(r.Status, bsWritten) << r.Message;
        EXPECT_EQ(r.Target, root + "/out/" + name + ".jpg");
        EXPECT_EQ(BatchOutputName({root + "/" + name + ".jpg", ""}, o), r.Target);
    }
    EXPECT_EQ(Entries(root + "/out"), (std::vector<std::string>{first + ".jpg", second + ".jpg"}));
    o.Resume = true;
    for (const std::string& path : {a, b})
        EXPECT_EQ(ConvertPicture({path, ""}, o, FixedSizeEncoder(5)).Status, bsSkippedDone) << path;

    o.OutDir.clear();
    o.Resume = false;
    const TBatchResult beside = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    EXPECT_EQ(beside.Target, root + "/" + NumberedFileName(first, "jpg", 0));
    EXPECT_LT(NumberedFileName(first, "jpg", 0).size(), first.size());
}

TEST_F(BatchTest, BadPicturesFailAloneWithTheirMessage)
{
    Jpeg("a.jpg");
    WriteTextFile(root + "/b.jpg", "not a picture");
    const std::vector<uint8_t> whole = ReadAll(root + "/a.jpg");
    WriteAll(root + "/c.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + 40));
    Jpeg("d.jpg");
    std::vector<std::string> errors;
    TBatchRun run(ListBatchPictures({root}, false, errors), TBatchOptions(), 2, FixedSizeEncoder(10));
    std::vector<TBatchResult> results;
    TBatchResult r;
    while (run.Next(r))
        results.push_back(r);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].Status, bsWritten);
    EXPECT_EQ(results[1].Status, bsFailed);
    EXPECT_FALSE(results[1].Message.empty());
    EXPECT_EQ(results[2].Status, bsFailed) << "a cut picture";
    EXPECT_EQ(results[3].Status, bsWritten);
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a 001.jpg", "a.jpg", "b.jpg", "c.jpg", "d 001.jpg", "d.jpg"}));

    // A picture that vanished after listing.
    ::unlink((root + "/d.jpg").c_str());
    TBatchResult gone = ConvertPicture({root + "/d.jpg", ""}, TBatchOptions(), FixedSizeEncoder(10));
    EXPECT_EQ(gone.Status, bsFailed);
    EXPECT_NE(gone.Message.find("d.jpg"), std::string::npos) << gone.Message;
}

// A picture whose file ends inside its picture data (a download or copy
// that stopped) decodes with its lower part missing. A batch does not pass
// such a picture off as converted: in every colour mode and size rule it
// fails with its own message and nothing is written.
TEST_F(BatchTest, APictureCutInItsDataFailsInEveryMode)
{
    Jpeg("whole.jpg", 320, 240);
    const std::vector<uint8_t> whole = ReadAll(root + "/whole.jpg");
    WriteAll(root + "/cut.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia})
        for (TBatchSizeRule rule : {srKeep, srWidth}) {
            SCOPED_TRACE(int(mode) * 10 + int(rule));
            TBatchOptions options;
            options.Picture.ColorMode = mode;
            options.Size = TBatchSize{rule, 100, 0};
            options.SkipLarger = false;
            const TBatchResult cut = ConvertPicture({root + "/cut.jpg", ""}, options, EngineBatchEncoder());
            EXPECT_EQ(cut.Status, bsFailed);
            EXPECT_EQ(cut.Failure.Kind, TBatchFailure::fkBatch);
            EXPECT_EQ(cut.Failure.Row, mbFileCut);
            EXPECT_EQ(BatchFailureText(cut.Failure, cut.Message, lgEN), BatchMsg(mbFileCut, lgEN));
            const TBatchResult fine = ConvertPicture({root + "/whole.jpg", ""}, options, EngineBatchEncoder());
            EXPECT_EQ(fine.Status, bsWritten) << fine.Message;
            EXPECT_EQ(fine.Failure.Kind, TBatchFailure::fkNone);
            ::unlink(fine.Target.c_str());
        }
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"cut.jpg", "whole.jpg"}));
}

TEST_F(BatchTest, ResultsComeInListOrderWhateverFinishesFirst)
{
    std::vector<TBatchItem> items;
    for (int i = 0; i < 8; ++i)
        items.push_back({Jpeg("p" + std::to_string(i) + ".jpg", 10 + i, 10), ""});
    // The earlier a picture, the longer it takes.
    TBatchEncoder slowFirst = [](TJPEGImage& original, const TPoint&, const TBatchOptions&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (18 - original.Width())));
        return std::vector<uint8_t>(4, uint8_t(original.Width()));
    };
    TBatchRun run(items, TBatchOptions(), 4, slowFirst);
    TBatchResult r;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(run.Next(r));
        EXPECT_EQ(r.Source, items[size_t(i)].Path);
        EXPECT_EQ(ReadAll(r.Target), std::vector<uint8_t>(4, uint8_t(10 + i)));
    }
    EXPECT_FALSE(run.Next(r));
    EXPECT_TRUE(run.Finished());
}

TEST_F(BatchTest, CancelFinishesThePicturesInFlightAndStartsNoOther)
{
    std::vector<TBatchItem> items;
    for (int i = 0; i < 10; ++i)
        items.push_back({Jpeg("p" + std::to_string(i) + ".jpg"), ""});
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    const std::vector<uint8_t> big(200000, 7);
    TBatchEncoder held = [&](TJPEGImage&, const TPoint&, const TBatchOptions&) {
        std::unique_lock<std::mutex> lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return big;
    };
    TBatchOptions o;
    o.SkipLarger = false;
    o.OutDir = root + "/out";
    TBatchRun run(items, o, 3, held);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return started == 3; });
    }
    run.Cancel();
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    std::vector<TBatchResult> results;
    TBatchResult r;
    while (run.Next(r))
        results.push_back(r);
    ASSERT_EQ(results.size(), 10u);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].Status, i < 3 ? bsWritten : bsCancelled) << i;
    EXPECT_EQ(Entries(root + "/out"), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg"}));
    for (const char* n : {"p0.jpg", "p1.jpg", "p2.jpg"})
        EXPECT_EQ(ReadAll(root + "/out/" + n), big) << "written whole";
    EXPECT_EQ(started, 3);
}

TEST(BatchTotals, CountsAndChange)
{
    TBatchTotals t;
    t.Add({bsWritten, "a", "b", 2000, 1500, ""});
    t.Add({bsWritten, "a", "b", 1000, 1100, ""});
    t.Add({bsSkippedLarger, "a", "", 1000, 1200, ""});
    t.Add({bsFailed, "a", "", 0, 0, "x"});
    t.Add({bsCancelled, "a", "", 0, 0, ""});
    EXPECT_EQ(t.Written, 2u);
    EXPECT_EQ(t.SkippedLarger, 1u);
    EXPECT_EQ(t.Failed, 1u);
    EXPECT_EQ(t.Cancelled, 1u);
    EXPECT_EQ(t.Saved(), 400);
    // The percentage rules of the size label.
    EXPECT_EQ(SizeChangeText(1500, 2000), "- 25%");
    EXPECT_EQ(SizeChangeText(2300, 2000), "+ 15%");
    EXPECT_EQ(SizeChangeText(2010, 2000), "0%");
    EXPECT_EQ(SizeChangeText(7000, 8000), "- 13%");
}

// Pictures converted side by side on several threads come out exactly as
// one at a time, in every colour mode (no state is shared between them).
TEST_F(BatchTest, SeveralThreadsGiveTheBytesOfOne)
{
    std::vector<TBatchItem> items;
    for (int i = 0; i < 6; ++i) {
        TJPEGImage photo;
        photo.CopyFrom(MakeTestPicture(90 + 7 * i, 60 + 3 * i));
        const std::string path = root + "/p" + std::to_string(i) + ".jpg";
        photo.WriteToFile(path);
        items.push_back({path, ""});
    }
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia}) {
        SCOPED_TRACE(int(mode));
        std::vector<std::vector<uint8_t>> outputs[2];
        for (int jobs : {1, 3}) {
            TBatchOptions o;
            o.Picture.ColorMode = mode;
            o.SkipLarger = false;
            o.Size = {srWidth, 64, 0};
            o.OutDir = root + "/out" + std::to_string(jobs) + "-" + std::to_string(int(mode));
            TBatchRun run(items, o, jobs);
            TBatchResult r;
            while (run.Next(r)) {
                ASSERT_EQ(r.Status, bsWritten) << r.Message;
                outputs[jobs == 3].push_back(ReadAll(r.Target));
            }
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

// Beside the originals, the copies a batch writes are marked as its own: a
// second run over the same folder takes them for no originals, and skips a
// picture that has a copy made with the same options from the same,
// unchanged original.
TEST_F(BatchTest, ASecondRunBesideTheOriginalsConvertsNothing)
{
    const std::string a = Jpeg("a.jpg"), b = Jpeg("b.jpg");
    TBatchOptions o;
    o.SkipLarger = false;
    o.SkipConverted = true;
    std::vector<std::string> errors;
    for (const std::string& p : {a, b})
        ASSERT_EQ(ConvertPicture({p, ""}, o, FixedSizeEncoder(5)).Status, bsWritten);
    const std::vector<std::string> afterFirst = Entries(root);
    ASSERT_EQ(afterFirst, (std::vector<std::string>{"a 001.jpg", "a.jpg", "b 001.jpg", "b.jpg"}));
    // The fixed encoder writes no JPEG; copies that a real run wrote are.
    for (const char* n : {"a 001.jpg", "b 001.jpg"}) {
        const std::string copy = root + "/" + n;
        std::vector<char> mark(4096);
        const ssize_t len = ::getxattr(copy.c_str(), "user.zoret.copy-of", mark.data(), mark.size());
        ASSERT_GT(len, 0) << n;
        ::unlink(copy.c_str());
        WriteAll(copy, ReadAll(a));
        ASSERT_EQ(::setxattr(copy.c_str(), "user.zoret.copy-of", mark.data(), size_t(len), 0), 0);
    }

    const std::vector<TBatchItem> listed = WithoutBatchCopies(ListBatchPictures({root}, false, errors));
    EXPECT_EQ(Paths(listed), (std::vector<std::string>{a, b})) << "the copies are no originals";
    for (const TBatchItem& i : listed) {
        const TBatchResult r = ConvertPicture(i, o, FixedSizeEncoder(5));
        EXPECT_EQ(r.Status, bsSkippedDone) << i.Path;
        EXPECT_EQ(r.Target, i.Path.substr(0, i.Path.size() - 4) + " 001.jpg");
    }
    EXPECT_EQ(Entries(root), afterFirst);

    // Other options, or a changed original, make a new copy.
    o.Picture.Quality = 55;
    EXPECT_EQ(ConvertPicture({a, ""}, o, FixedSizeEncoder(5)).Target, root + "/a 002.jpg");
    WriteTestJpeg(b, JpegKind{44, 30, false, false});
    o.Picture.Quality = 80;
    EXPECT_EQ(ConvertPicture({b, ""}, o, FixedSizeEncoder(5)).Target, root + "/b 002.jpg");
    // A copy whose original is gone is a picture of its own.
    ::unlink(b.c_str());
    EXPECT_EQ(Paths(WithoutBatchCopies(ListBatchPictures({root}, false, errors))),
              (std::vector<std::string>{a, root + "/b 001.jpg", root + "/b 002.jpg"}));
}

// A copy of a read-only original is read-only as well, and still carries
// its mark (a user attribute needs write permission, which the owner of a
// read-only file lacks); the optimizer modes are options of the mark too.
TEST_F(BatchTest, CopiesOfReadOnlyOriginalsAreMarkedAndTheModesAreOptionsOfTheMark)
{
    const std::string a = Jpeg("a.jpg");
    ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // As root every permission is granted: run as another user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        const std::string own = root + "/own.jpg";
        WriteAll(own, ReadAll(a));
        ::chmod(own.c_str(), 0444);
        TBatchOptions o;
        o.SkipLarger = false;
        o.SkipConverted = true;
        const TBatchResult r = ConvertPicture({own, ""}, o, FixedSizeEncoder(5));
        if (r.Status != bsWritten)
            ::_exit(11);
        struct stat st;
        if (::stat(r.Target.c_str(), &st) != 0 || (st.st_mode & 0777) != (0444 & ~mask))
            ::_exit(12);
        char mark[4096];
        ::_exit(::getxattr(r.Target.c_str(), "user.zoret.copy-of", mark, sizeof mark) > 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: not written, 12: mode, 13: no mark";

    TBatchOptions o;
    o.SkipLarger = false;
    o.SkipConverted = true;
    const TBatchResult first = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    ASSERT_EQ(first.Status, bsWritten) << first.Message;
    // The fixed encoder writes no JPEG; a copy a real run wrote is one.
    std::vector<char> mark(4096);
    const ssize_t len = ::getxattr(first.Target.c_str(), "user.zoret.copy-of", mark.data(), mark.size());
    ASSERT_GT(len, 0);
    ::unlink(first.Target.c_str());
    WriteAll(first.Target, ReadAll(a));
    ASSERT_EQ(::setxattr(first.Target.c_str(), "user.zoret.copy-of", mark.data(), size_t(len), 0), 0);
    EXPECT_EQ(ConvertPicture({a, ""}, o, FixedSizeEncoder(5)).Status, bsSkippedDone);
    TBatchOptions lossless = o, capped = o, sized = o;
    lossless.Lossless = true;
    capped.MaxQuality = 70;
    ASSERT_TRUE(ParseBatchTargetSize("40%", sized.TargetSize));
    for (const TBatchOptions* other : {&lossless, &capped, &sized})
        EXPECT_NE(ConvertPicture({a, ""}, *other, FixedSizeEncoder(5)).Status, bsSkippedDone);
}

// Runs that share an output folder with --resume split the work: a picture
// whose output another run has claimed is left to it, and the claim of a
// run that has ended (killed, say) blocks nothing.
TEST_F(BatchTest, ResumedRunsSharingAFolderSplitTheWork)
{
    const std::string a = Jpeg("a.jpg");
    TBatchOptions o;
    o.SkipLarger = false;
    o.Resume = true;
    o.OutDir = root + "/out";
    ::mkdir(o.OutDir.c_str(), 0755);
    const std::string claimPath = o.OutDir + "/.a.jpg.zoret-claim";
    // Another run holds the claim.
    const int fd = ::open(claimPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    TBatchResult r = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    EXPECT_EQ(r.Status, bsSkippedDone);
    EXPECT_TRUE(r.OtherRun);
    EXPECT_EQ(Entries(o.OutDir), (std::vector<std::string>{".a.jpg.zoret-claim"})) << "nothing converted";
    TBatchTotals t;
    t.Add(r);
    EXPECT_EQ(t.SkippedOtherRun, 1u);

    // That run ends without cleaning up: its claim file stays but holds
    // nothing; this run takes it over and removes it when done.
    ::close(fd);
    r = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    EXPECT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_FALSE(r.OtherRun);
    EXPECT_EQ(Entries(o.OutDir), (std::vector<std::string>{"a.jpg"}));
}

// With --resume only a whole JPEG file under the output's name counts as
// done; anything else (a text file, a pipe, a cut file) is left as it is
// and reported, without hanging on the pipe.
TEST_F(BatchTest, ResumeTakesOnlyAWholeJpegAsDone)
{
    const std::string a = Jpeg("a.jpg");
    TBatchOptions o;
    o.SkipLarger = false;
    o.Resume = true;
    o.OutDir = root + "/out";
    ::mkdir(o.OutDir.c_str(), 0755);
    const std::string done = o.OutDir + "/a.jpg";
    const std::vector<uint8_t> whole = ReadAll(a);
    struct Case {
        const char* what;
        std::function<void()> make;
        TBatchStatus status;
    } cases[] = {
        {"text", [&] { WriteTextFile(done, "9 bytes!\n"); }, bsFailed},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(done.c_str(), 0644), 0); }, bsFailed},
        {"cut", [&] { WriteAll(done, std::vector<uint8_t>(whole.begin(), whole.end() - 10)); }, bsFailed},
        {"folder", [&] { ::mkdir(done.c_str(), 0755); }, bsFailed},
        {"whole", [&] { WriteAll(done, whole); }, bsSkippedDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const TBatchResult r = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
        EXPECT_EQ(r.Status, c.status) << r.Message;
        if (c.status == bsFailed) {
            EXPECT_NE(r.Message.find(done), std::string::npos) << r.Message;
            EXPECT_EQ(r.Failure.Kind, TBatchFailure::fkWrite);
            EXPECT_EQ(r.Failure.Path, done);
        }
        EXPECT_EQ(Entries(o.OutDir), std::vector<std::string>{"a.jpg"}) << "left as it was";
        ::unlink(done.c_str());
        ::rmdir(done.c_str());
    }
    EXPECT_TRUE(IsWholeJpegFile(a));
    EXPECT_FALSE(IsWholeJpegFile(root + "/missing.jpg"));
}

// One file named in two ways (through "..", or a link) is one picture;
// ".." after a linked folder leads where the link points, and is another.
TEST_F(BatchTest, PicturesAreToldApartByTheirResolvedPaths)
{
    ::mkdir((root + "/a").c_str(), 0755);
    ::mkdir((root + "/a/ro").c_str(), 0755);
    ::mkdir((root + "/a/b").c_str(), 0755);
    Jpeg("a/b/x.jpg");
    ::mkdir((root + "/elsewhere").c_str(), 0755);
    ::mkdir((root + "/elsewhere/deep").c_str(), 0755);
    ::mkdir((root + "/elsewhere/b").c_str(), 0755);
    Jpeg("elsewhere/b/x.jpg");
    ASSERT_EQ(::symlink((root + "/elsewhere/deep").c_str(), (root + "/a/link").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/a/b/x.jpg").c_str(), (root + "/a/alias.jpg").c_str()), 0);
    std::vector<std::string> errors;
    EXPECT_EQ(Paths(ListBatchPictures({root + "/a/ro/../b/x.jpg", root + "/a/b/x.jpg"}, false, errors)),
              std::vector<std::string>{root + "/a/b/x.jpg"});
    EXPECT_EQ(Paths(ListBatchPictures({root + "/a/alias.jpg", root + "/a/b/x.jpg"}, false, errors)).size(), 1u);
    EXPECT_EQ(Paths(ListBatchPictures({root + "/a/link/../b/x.jpg", root + "/a/b/x.jpg"}, false, errors)).size(),
              2u)
        << "through the link, .. leads to another folder";
    EXPECT_TRUE(errors.empty());
}

// A run whose pictures all fail (a full disk) leaves no empty folders it
// made in the output folder; folders that were there, or got a file, stay.
TEST_F(BatchTest, FoldersARunMadeAndLeftEmptyAreRemoved)
{
    ::mkdir((root + "/in").c_str(), 0755);
    ::mkdir((root + "/in/s1").c_str(), 0755);
    ::mkdir((root + "/in/s1/s2").c_str(), 0755);
    Jpeg("in/s1/s2/p.jpg");
    Jpeg("in/s1/q.jpg");
    ::mkdir((root + "/out").c_str(), 0755);
    ::mkdir((root + "/out/kept").c_str(), 0755);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{1000, 1000};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        TBatchOptions o;
        o.SkipLarger = false;
        o.OutDir = root + "/out/new";
        std::vector<std::string> errors;
        {
            TBatchRun run(ListBatchPictures({root + "/in"}, true, errors), o, 2, FixedSizeEncoder(5000));
            TBatchResult r;
            while (run.Next(r))
                if (r.Status != bsFailed)
                    ::_exit(11);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: a picture did not fail";
    EXPECT_EQ(Entries(root + "/out"), std::vector<std::string>{"kept"});

    // A folder that got a picture stays; one whose only picture failed goes.
    TBatchOptions o;
    o.SkipLarger = false;
    o.OutDir = root + "/out/new";
    ::unlink((root + "/in/s1/s2/p.jpg").c_str());
    WriteTextFile(root + "/in/s1/s2/bad.jpg", "no picture");
    std::vector<std::string> errors;
    {
        TBatchRun run(ListBatchPictures({root + "/in"}, true, errors), o, 1, FixedSizeEncoder(5));
        TBatchResult r;
        while (run.Next(r)) {
        }
    }
    EXPECT_EQ(Entries(root + "/out/new"), std::vector<std::string>{"s1"});
    EXPECT_EQ(Entries(root + "/out/new/s1"), std::vector<std::string>{"q.jpg"});
}

// The output folder is made level by level below what is there: new folders
// get 0777 less the umask, a linked folder on the way is followed, and a
// level whose name a file holds fails with the system's reason, as a value
// too, leaving nothing behind.
TEST_F(BatchTest, OutputFoldersAreMadeBelowWhatIsThere)
{
    const std::string a = Jpeg("a.jpg");
    ::mkdir((root + "/real").c_str(), 0755);
    ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/link").c_str()), 0);
    WriteTextFile(root + "/taken", "a file");
    TBatchOptions o;
    o.SkipLarger = false;

    const mode_t mask = ::umask(027);
    o.OutDir = root + "/link/new/deeper";
    const TBatchResult made = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    ::umask(mask);
    ASSERT_EQ(made.Status, bsWritten) << made.Message;
    EXPECT_EQ(made.Target, root + "/link/new/deeper/a.jpg");
    for (const std::string& folder : {root + "/real/new", root + "/real/new/deeper"}) {
        struct stat st;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0750u) << folder;
    }

    o.OutDir = root + "/taken/sub";
    const TBatchResult refused = ConvertPicture({a, ""}, o, FixedSizeEncoder(5));
    EXPECT_EQ(refused.Status, bsFailed);
    EXPECT_EQ(refused.Message, "Cannot create folder " + root + "/taken. " + std::strerror(ENOTDIR));
    EXPECT_EQ(refused.Failure.Kind, TBatchFailure::fkWrite);
    EXPECT_EQ(refused.Failure.Path, root + "/taken");
    EXPECT_EQ(refused.Failure.Code, ENOTDIR);
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"a.jpg", "link", "real", "taken"}));
}

// Changes below 1 % show one decimal in the reports, so that they do not
// read as none.
TEST(BatchTotals, SmallChangesShowADecimal)
{
    const TSizeFormat saved = SizeFormat();
    SetSizeFormat({",", "."});
    EXPECT_EQ(ReportSizeChangeText(2010, 2000), "+ 0.5%");
    EXPECT_EQ(ReportSizeChangeText(99601, 100000), "- 0.4%");
    EXPECT_EQ(ReportSizeChangeText(2000, 2000), "0%");
    EXPECT_EQ(ReportSizeChangeText(1500, 2000), "- 25%");
    EXPECT_EQ(ReportSizeChangeText(2300, 2000), "+ 15%");
    SetSizeFormat({".", ","});
    EXPECT_EQ(ReportSizeChangeText(99601, 100000), "- 0,4%");
    SetSizeFormat(saved);
}

// A folder scan takes only the names a conversion takes: backups that
// exiftool and editors leave beside a picture, and other formats that the
// mask shows, are left out rather than failed on every run. Named on the
// command line they are still tried, and fail clearly.
TEST_F(BatchTest, AFolderScanTakesOnlyNamesItConverts)
{
    const std::string a = Jpeg("a.jpg");
    Jpeg("b.JPEG");
    for (const char* n : {"a.jpg_original", "a.jpg~", "a.jpg.bak", "c.jp2", "d.jpe", "e.jpg.part"})
        WriteAll(root + "/" + n, ReadAll(a));
    std::vector<std::string> errors;
    EXPECT_EQ(Paths(ListBatchPictures({root}, true, errors)),
              (std::vector<std::string>{root + "/a.jpg", root + "/b.JPEG"}));
    EXPECT_TRUE(errors.empty());

    const std::vector<TBatchItem> named = ListBatchPictures({root + "/a.jpg_original"}, false, errors);
    ASSERT_EQ(Paths(named), std::vector<std::string>{root + "/a.jpg_original"});
    const TBatchResult r = ConvertPicture(named[0], TBatchOptions(), FixedSizeEncoder(10));
    EXPECT_EQ(r.Status, bsFailed);
    EXPECT_EQ(r.Failure.Kind, TBatchFailure::fkBatch);
    EXPECT_EQ(r.Failure.Row, mbUnknownExtension);
    EXPECT_EQ(r.Failure.Arg, "jpg_original");
}

// A private photo's copy stays private: a new file takes the original's
// permission bits, never more than the umask allows, beside it and in an
// output folder; by choice it also takes its access and modification times.
TEST_F(BatchTest, NewFilesTakeTheOriginalsPermissionsAndByChoiceItsTimes)
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string a = Jpeg("a.jpg");
    const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    auto modeOf = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(-1);
    };
    auto modifiedOf = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? st.st_mtim : timespec{-1, -1};
    };
    const mode_t modes[] = {0600, 0640, 0444, 0666, 0755, 04755};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(a.c_str(), mode), 0);
        for (const bool toFolder : {false, true}) {
            TBatchOptions o;
            o.SkipLarger = false;
            if (toFolder)
                o.OutDir = root + "/out" + std::to_string(mode);
            const TBatchResult r = ConvertPicture({a, ""}, o, FixedSizeEncoder(10));
            ASSERT_EQ(r.Status, bsWritten) << r.Message;
            EXPECT_EQ(modeOf(r.Target), mode & 0777 & ~mask) << r.Target;
            EXPECT_NE(modifiedOf(r.Target).tv_sec, times[1].tv_sec) << "a new file's own time by default";
        }
    }
    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
    TBatchOptions o;
    o.PreserveTimes = true;
    o.SkipLarger = false;
    o.OutDir = root + "/timed";
    const TBatchResult r = ConvertPicture({a, ""}, o, FixedSizeEncoder(10));
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_EQ(modifiedOf(r.Target).tv_sec, times[1].tv_sec);
    EXPECT_EQ(modifiedOf(r.Target).tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(modeOf(r.Target), 0600u);
    EXPECT_EQ(modifiedOf(a).tv_sec, times[1].tv_sec) << "the original is untouched";
}

// A forced stop: no picture in flight writes its file any more, the run
// does not wait for them, and every file written has its result.
TEST_F(BatchTest, StopNowLetsNoPictureInFlightWriteItsFile)
{
    std::vector<TBatchItem> items;
    for (int i = 0; i < 6; ++i)
        items.push_back({Jpeg("p" + std::to_string(i) + ".jpg"), ""});
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    // The first picture is done at once; the next two are held in flight.
    TBatchEncoder held = [&](TJPEGImage& original, const TPoint&, const TBatchOptions&) {
        std::unique_lock<std::mutex> lock(m);
        if (original.Width() != 41) {
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        return std::vector<uint8_t>(100, 7);
    };
    items[0] = {Jpeg("p0.jpg", 41, 30), ""};
    TBatchOptions o;
    o.SkipLarger = false;
    o.OutDir = root + "/out";
    auto running = std::make_unique<TBatchRun>(items, o, 3, held);
    TBatchRun& run = *running;
    TBatchResult r;
    ASSERT_TRUE(run.Next(r));
    EXPECT_EQ(r.Status, bsWritten);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return started >= 2; });
    }
    run.StopNow();
    std::vector<TBatchStatus> rest;
    while (run.Next(r, 0))
        rest.push_back(r.Status);
    EXPECT_EQ(rest, std::vector<TBatchStatus>(5, bsCancelled)) << "the pictures in flight are not waited for";
    EXPECT_TRUE(run.Finished());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // Once the held pictures are encoded, they still write nothing.
    running.reset();
    EXPECT_EQ(Entries(root + "/out"), std::vector<std::string>{"p0.jpg"});
}

// Totals of a large archive: 300 pictures that save 2,468.7 MiB, and
// originals beyond 4 GiB.
TEST(BatchTotals, SumsBeyondTwoAndFourGiB)
{
    SetSizeFormat(TSizeFormat{",", "."});
    TBatchTotals t;
    const uint64_t saving = uint64_t(2468.7 * 1048576 / 300);
    for (int i = 0; i < 300; ++i)
        t.Add({bsWritten, "a", "b", 12 * 1048576 + saving, 12 * 1048576, ""});
    EXPECT_EQ(t.Saved(), int64_t(300 * saving));
    EXPECT_EQ(ByteCountText(uint64_t(t.Saved())), "2,468.7 Mb");
    EXPECT_EQ(ByteCountText(uint64_t(5) << 40), "5,242,880.0 Mb");
    EXPECT_EQ(SizeChangeText(t.NewBytes, t.OriginalBytes), "- 41%");
    EXPECT_EQ(SizeChangeText(uint64_t(3) << 30, uint64_t(6) << 30), "- 50%");
    EXPECT_EQ(SizeChangeText(uint64_t(9) << 30, uint64_t(6) << 30), "+ 50%");
}

// ---- The optimizer modes: lossless copies, a quality cap, a target size,
// dry runs, replacing the originals.

TEST(BatchTargetSize, ReadsUnitsAndRefusesBareNumbers)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
        int percent;
    } cases[] = {
        {"300k", true, 300 * 1024, 0}, {"300K", true, 300 * 1024, 0}, {"2M", true, 2u << 20, 0},
        {"150000B", true, 150000, 0},  {"40%", true, 0, 40},          {"99%", true, 0, 99},
        {"300", false, 0, 0},          {"0k", false, 0, 0},           {"100%", false, 0, 0},
        {"0%", false, 0, 0},           {"-3k", false, 0, 0},          {"k", false, 0, 0},
        {"3.5M", false, 0, 0},         {"", false, 0, 0},             {"5G", false, 0, 0},
    };
    for (const Case& c : cases) {
        TBatchTargetSize size;
        EXPECT_EQ(ParseBatchTargetSize(c.text, size), c.ok) << c.text;
        EXPECT_EQ(size.Bytes, c.bytes) << c.text;
        EXPECT_EQ(size.Percent, c.percent) << c.text;
        if (c.ok) {
            TBatchTargetSize again;
            EXPECT_TRUE(ParseBatchTargetSize(BatchTargetSizeText(size), again)) << c.text;
            EXPECT_EQ(again.Bytes, size.Bytes);
            EXPECT_EQ(again.Percent, size.Percent);
        }
    }
    const TBatchTargetSize percent{0, 40}, bytes{5000, 0};
    EXPECT_EQ(percent.For(1000), 400u);
    EXPECT_EQ(bytes.For(1000), 5000u);
}

// The search finds the boundary between the qualities that fit and those
// that do not, with a handful of encodings, and says when none fits.
TEST(BatchQualitySearch, FindsTheHighestQualityThatFits)
{
    for (uint64_t limit : {1000u, 555u, 10u, 9u, 551u}) {
        int calls = 0;
        auto encode = [&](int q) {
            ++calls;
            return std::vector<uint8_t>(size_t(q) * 10, uint8_t(q));
        };
        std::vector<uint8_t> bytes;
        const int q = SearchQualityForSize(encode, limit, bytes);
        const int expected = int(std::min<uint64_t>(100, limit / 10));
        EXPECT_EQ(q, expected) << limit;
        EXPECT_LE(calls, 8) << limit;
        if (expected > 0)
            EXPECT_EQ(bytes, std::vector<uint8_t>(size_t(expected) * 10, uint8_t(expected)));
        else
            EXPECT_EQ(bytes.size(), 10u) << "quality 1's encoding";
    }
}

namespace {
class BatchModesTest : public BatchTest {
protected:
    // A picture encoded by cjpeg at a known quality (colour or grey).
    std::string Cjpeg(const std::string& name, int quality, int w = 96, int h = 64, bool gray = false)
    {
        const std::string ppm = root + "/" + name + ".ppm";
        WritePpm(ppm, MakeTestPicture(w, h, uint32_t(w + quality)));
        const std::string path = root + "/" + name;
        std::vector<std::string> args = {"-quality", std::to_string(quality), "-outfile", path};
        if (gray)
            args.insert(args.begin(), "-grayscale");
        args.push_back(ppm);
        const ToolRun run = RunTool("cjpeg", args);
        EXPECT_TRUE(run.Ok()) << run.Describe();
        ::unlink(ppm.c_str());
        return path;
    }
    // What jpegtran writes for the file with the options.
    std::vector<uint8_t> Jpegtran(const std::string& path, const std::string& options)
    {
        const std::string out = root + "/jpegtran.out";
        const ToolRun run = RunTool("jpegtran", Concat(Words(options), {"-outfile", out, path}));
        EXPECT_TRUE(run.Ok()) << run.Describe();
        std::vector<uint8_t> bytes = ReadAll(out);
        ::unlink(out.c_str());
        return bytes;
    }
    void SetOrientation(const std::string& path, int orientation)
    {
        WriteAll(path, WithSegments(ReadAll(path), Segment(kMarkerApp1, ExifWithOrientation(orientation))));
    }
    TBatchResult Convert(const std::string& path, const TBatchOptions& options)
    {
        return ConvertPicture({path, ""}, options, EngineBatchEncoder());
    }
};
}  // namespace

// Lossless copies are jpegtran's: the same bytes as -copy none -optimize
// (and -progressive) with the turn that makes an oriented photo upright,
// for every orientation and for a size whose edges are partial blocks,
// where only the transposing turn is lossless.
TEST_F(BatchModesTest, LosslessCopiesAreJpegtransBytes)
{
    SKIP_UNLESS_TOOLS("cjpeg", "jpegtran");
    const char* turns[] = {"", "", "-flip horizontal", "-rotate 180", "-flip vertical",
                           "-transpose", "-rotate 90", "-transverse", "-rotate 270"};
    TBatchOptions options;
    options.Lossless = true;
    options.Picture.KeepMetadata = false;
    options.SkipLarger = false;
    options.OutDir = root + "/out";
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::to_string(orientation) + (progressive ? " progressive" : ""));
            const std::string name = "o" + std::to_string(orientation) + (progressive ? "p" : "") + ".jpg";
            const std::string path = Cjpeg(name, 85, 96, 64);
            if (orientation > 1)
                SetOrientation(path, orientation);
            options.Picture.Progressive = progressive;
            const TBatchResult r = Convert(path, options);
            ASSERT_EQ(r.Status, bsWritten) << r.Message;
            EXPECT_EQ(r.Treatment, btLossless);
            EXPECT_EQ(ReadAll(r.Target), Jpegtran(path, std::string("-copy none -optimize ") +
                                                            (progressive ? "-progressive " : "") + turns[orientation]));
        }

    // 90 x 70 in 16 x 16 MCUs: transposing is lossless, turning by 90
    // degrees is not; that picture is turned by its pixels at its own quality.
    const std::string odd5 = Cjpeg("odd5.jpg", 70, 90, 70), odd6 = Cjpeg("odd6.jpg", 70, 90, 70);
    SetOrientation(odd5, 5);
    SetOrientation(odd6, 6);
    options.Picture.Progressive = false;
    const TBatchResult transposed = Convert(odd5, options);
    ASSERT_EQ(transposed.Status, bsWritten) << transposed.Message;
    EXPECT_EQ(transposed.Treatment, btLossless);
    EXPECT_EQ(ReadAll(transposed.Target), Jpegtran(odd5, "-copy none -optimize -transpose"));
    const TBatchResult turned = Convert(odd6, options);
    ASSERT_EQ(turned.Status, bsWritten) << turned.Message;
    EXPECT_EQ(turned.Treatment, btTurnedByPixels);
    EXPECT_EQ(turned.Quality, 70);
    auto upright = FromBytes(ReadAll(turned.Target));
    EXPECT_EQ(upright->Width(), 70);
    EXPECT_EQ(upright->Height(), 90);
    EXPECT_EQ(upright->Metadata().Orientation, 1);
}

// Kept metadata survives a lossless copy, with the orientation that the
// turn has made true; stripped, only the colour profile stays.
TEST_F(BatchModesTest, LosslessCopiesKeepOrStripMetadata)
{
    SKIP_UNLESS_TOOLS("cjpeg", "exiftool");
    const std::string path = Cjpeg("meta.jpg", 80, 96, 64);
    SetOrientation(path, 6);
    const ToolRun tag = RunTool("exiftool", {"-q", "-overwrite_original", "-Artist=Someone", path});
    ASSERT_TOOL_OK(tag);
    TBatchOptions options;
    options.Lossless = true;
    options.SkipLarger = false;
    const TBatchResult kept = Convert(path, options);
    ASSERT_EQ(kept.Status, bsWritten) << kept.Message;
    const ToolRun read = RunTool("exiftool", {"-s3", "-Artist", "-Orientation#", "-ImageWidth", kept.Target});
    ASSERT_TOOL_OK(read);
    EXPECT_EQ(read.Out, "Someone\n1\n64\n");
    options.Picture.KeepMetadata = false;
    const TBatchResult stripped = Convert(path, options);
    ASSERT_EQ(stripped.Status, bsWritten) << stripped.Message;
    const std::vector<uint8_t> bytes = ReadAll(stripped.Target);
    EXPECT_TRUE(ReadJpegMetadata(bytes.data(), bytes.size()).Segments.empty());
}

// The estimate of a picture's quality agrees with ImageMagick's for
// pictures made at known qualities, colour and grey. Below 25 cjpeg writes
// 16-bit tables, which ImageMagick misreads (it reports 92 for them); there
// the estimate is checked against the quality the picture was made at.
TEST_F(BatchModesTest, QualityEstimateAgreesWithImageMagick)
{
    SKIP_UNLESS_TOOLS("cjpeg", "identify");
    for (bool gray : {false, true})
        for (int q : {1, 5, 10, 20, 25, 40, 50, 60, 75, 85, 90, 95, 98, 100}) {
            SCOPED_TRACE(std::to_string(q) + (gray ? " grey" : ""));
            const std::string path = Cjpeg("q.jpg", q, 64, 48, gray);
            const TMemoryStream bytes(ReadAll(path));
            const int estimate = EstimateJpegQuality(bytes);
            EXPECT_EQ(estimate, q);
            if (q >= 25) {
                const ToolRun im = RunTool("identify", {"-format", "%Q", path});
                ASSERT_TOOL_OK(im);
                EXPECT_EQ(std::to_string(estimate), im.Out);
            }
        }
    EXPECT_EQ(EstimateJpegQuality(TMemoryStream(std::vector<uint8_t>{'n', 'o'})), 0);
}

// A quality cap never raises a picture's quality: one already at or below
// it is copied losslessly (jpegtran's bytes), one above it is encoded at
// the cap, and one whose colours change is encoded at its own quality.
TEST_F(BatchModesTest, MaxQualityNeverRaisesTheQuality)
{
    SKIP_UNLESS_TOOLS("cjpeg", "jpegtran");
    const std::string low = Cjpeg("low.jpg", 60), high = Cjpeg("high.jpg", 95);
    TBatchOptions options;
    options.MaxQuality = 80;
    options.Picture.KeepMetadata = false;
    options.SkipLarger = false;
    const TBatchResult kept = Convert(low, options);
    ASSERT_EQ(kept.Status, bsWritten) << kept.Message;
    EXPECT_EQ(kept.Treatment, btLossless);
    EXPECT_EQ(ReadAll(kept.Target), Jpegtran(low, "-copy none -optimize"));

    const TBatchResult capped = Convert(high, options);
    ASSERT_EQ(capped.Status, bsWritten) << capped.Message;
    EXPECT_EQ(capped.Treatment, btQualityChosen);
    EXPECT_EQ(capped.Quality, 80);
    TBatchOptions at80 = options;
    at80.MaxQuality = 0;
    at80.Picture.Quality = 80;
    at80.OutDir = root + "/at80";
    const TBatchResult reference = Convert(high, at80);
    ASSERT_EQ(reference.Status, bsWritten) << reference.Message;
    EXPECT_EQ(ReadAll(capped.Target), ReadAll(reference.Target));

    options.Picture.ColorMode = cmGray;
    const TBatchResult gray = Convert(low, options);
    ASSERT_EQ(gray.Status, bsWritten) << gray.Message;
    EXPECT_EQ(gray.Treatment, btQualityChosen);
    EXPECT_EQ(gray.Quality, 60);
}

// A target size gives the highest quality whose file fits: its file is at
// most the size, and one quality more would not be. A size out of reach
// even at quality 1 writes nothing.
TEST_F(BatchModesTest, TargetSizeTakesTheHighestQualityThatFits)
{
    SKIP_UNLESS_TOOLS("cjpeg");
    const std::string path = Cjpeg("big.jpg", 95, 160, 120);
    const uint64_t original = ReadAll(path).size();
    TBatchOptions options;
    options.Picture.KeepMetadata = false;
    options.TargetSize.Percent = 40;
    options.OutDir = root + "/out";
    const TBatchResult r = Convert(path, options);
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_EQ(r.Treatment, btQualityChosen);
    EXPECT_EQ(r.SizeLimit, original * 40 / 100);
    EXPECT_LE(ReadAll(r.Target).size(), r.SizeLimit);
    ASSERT_GT(r.Quality, 1);
    ASSERT_LT(r.Quality, 100);
    for (int q : {r.Quality, r.Quality + 1}) {
        TBatchOptions fixed = options;
        fixed.TargetSize = TBatchTargetSize();
        fixed.Picture.Quality = q;
        fixed.SkipLarger = false;
        fixed.OutDir = root + "/q" + std::to_string(q);
        const TBatchResult at = Convert(path, fixed);
        ASSERT_EQ(at.Status, bsWritten) << at.Message;
        if (q == r.Quality)
            EXPECT_EQ(ReadAll(at.Target), ReadAll(r.Target));
        else
            EXPECT_GT(at.NewSize, r.SizeLimit);
    }

    options.TargetSize = TBatchTargetSize{200, 0};
    options.OutDir = root + "/none";
    const TBatchResult none = Convert(path, options);
    EXPECT_EQ(none.Status, bsSkippedNoFit);
    EXPECT_EQ(none.SizeLimit, 200u);
    EXPECT_GT(none.NewSize, 200u);
    struct stat st;
    EXPECT_NE(::stat((root + "/none").c_str(), &st), 0) << "not even the output folder is made";
}

// A dry run reports what a run writes, with the same sizes and names, and
// touches nothing; so does a dry run of a replacement.
TEST_F(BatchModesTest, DryRunReportsTheSameAndWritesNothing)
{
    const std::string path = Jpeg("a.jpg", 160, 120);
    const std::vector<uint8_t> before = ReadAll(path);
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        TBatchOptions options;
        options.Picture.Quality = 40;
        options.Replace = replace;
        options.DryRun = true;
        const TBatchResult dry = Convert(path, options);
        ASSERT_EQ(dry.Status, bsWritten) << dry.Message;
        EXPECT_TRUE(dry.DryRun);
        EXPECT_EQ(Entries(root), std::vector<std::string>{"a.jpg"});
        EXPECT_EQ(ReadAll(path), before);
        options.DryRun = false;
        const TBatchResult real = Convert(path, options);
        ASSERT_EQ(real.Status, bsWritten) << real.Message;
        EXPECT_EQ(real.Target, dry.Target);
        EXPECT_EQ(real.NewSize, dry.NewSize);
        EXPECT_EQ(ReadAll(real.Target).size(), dry.NewSize);
        if (!replace)
            ::unlink(real.Target.c_str());
    }
}

namespace {
struct stat StatOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}
}  // namespace

// Replacing an original: atomically (a new inode under the old name), only
// when smaller, with its permissions and times; an original with a second
// hard link is refused unless asked for, and then only the named link
// changes; a symbolic link stays a link to the replaced file; an original
// changed meanwhile is left as it is.
TEST_F(BatchModesTest, ReplaceKeepsPermissionsAndTimesAndRefusesLinks)
{
    const std::string path = Jpeg("a.jpg", 160, 120);
    ::chmod(path.c_str(), 0640);
    const struct timespec old[2] = {{1000000000, 5}, {1000000100, 7}};
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    const struct stat before = StatOf(path);
    TBatchOptions options;
    options.Picture.Quality = 40;
    options.Replace = true;
    const TBatchResult r = Convert(path, options);
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_TRUE(r.Replaced);
    EXPECT_EQ(r.Target, path);
    const struct stat after = StatOf(path);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(uint64_t(after.st_size), r.NewSize);
    EXPECT_LT(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000100);
    EXPECT_EQ(after.st_mtim.tv_nsec, 7);
    EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(Entries(root), std::vector<std::string>{"a.jpg"}) << "no temporary file is left";

    // Not smaller: left alone.
    const std::vector<uint8_t> small = ReadAll(path);
    options.Picture.Quality = 100;
    EXPECT_EQ(Convert(path, options).Status, bsSkippedLarger);
    EXPECT_EQ(ReadAll(path), small);

    // A second hard link: refused, then with ReplaceLinked only this name.
    const std::string linked = Jpeg("b.jpg", 160, 120), other = root + "/b-link.jpg";
    ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
    const std::vector<uint8_t> original = ReadAll(linked);
    options.Picture.Quality = 40;
    const TBatchResult refused = Convert(linked, options);
    EXPECT_EQ(refused.Status, bsFailed);
    EXPECT_EQ(refused.Failure.Kind, TBatchFailure::fkMode);
    EXPECT_EQ(refused.Failure.Row, mbmHardLinked);
    EXPECT_EQ(refused.Failure.Arg, "2");
    EXPECT_EQ(refused.Message, "") << "worded where it is shown (the command line names --replace-linked)";
    EXPECT_EQ(ReadAll(linked), original);
    options.ReplaceLinked = true;
    ASSERT_EQ(Convert(linked, options).Status, bsWritten);
    EXPECT_LT(ReadAll(linked).size(), original.size());
    EXPECT_EQ(ReadAll(other), original);

    // A symbolic link: the file it leads to is replaced, the link stays.
    const std::string target = Jpeg("c.jpg", 160, 120), symlink = root + "/c-link.jpg";
    ASSERT_EQ(::symlink("c.jpg", symlink.c_str()), 0);
    const std::vector<uint8_t> c = ReadAll(target);
    ASSERT_EQ(Convert(symlink, options).Status, bsWritten);
    struct stat ls;
    ASSERT_EQ(::lstat(symlink.c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_LT(ReadAll(target).size(), c.size());

    // Changed since it was read: left as it is.
    const struct stat stale = StatOf(target);
    const std::vector<uint8_t> now = ReadAll(target);
    WriteAll(target, std::vector<uint8_t>(now.begin(), now.end() - 1));
    EXPECT_THROW(ReplaceOriginal(target, stale, {1, 2, 3}), EFileError);
    EXPECT_EQ(ReadAll(target).size(), now.size() - 1);
}

// The progress figures both the window and the command line show: the time
// left follows the pace so far and is unknown until a picture is done; a
// run that has so far grown its pictures shows nothing saved.
TEST(BatchProgress, FiguresFollowThePaceSoFar)
{
    TBatchProgress p;
    p.Start(10);
    TBatchTotals totals;
    TBatchProgress::TFigures f = p.After(5, 0, totals);
    EXPECT_EQ(f.Left, "?");
    EXPECT_EQ(f.Count, 10u);
    TBatchResult written;
    written.Status = bsWritten;
    written.OriginalSize = 3000;
    written.NewSize = 1000;
    totals.Add(written);
    totals.Add(written);
    f = p.After(20, 2, totals);
    EXPECT_EQ(f.Done, 2u);
    EXPECT_EQ(f.Left, "1:20");
    EXPECT_EQ(f.Saved, ByteCountText(4000));
    EXPECT_EQ(p.After(3600 * 2, 5, totals).Left, "2:00:00");
    TBatchResult grown = written;
    grown.NewSize = 9000;
    totals.Add(grown);
    EXPECT_EQ(p.After(1, 3, totals).Saved, ByteCountText(0));
    EXPECT_EQ(p.After(1, 10, totals).Left, "0:00");
}

// A new file carries its mark before it takes its name: the program killed
// at any moment leaves no unmarked copy that a later run would take for an
// original. Seen through the hidden temporary file that file systems
// without unnamed files use, at the moment the file is about to be named.
TEST_F(BatchTest, ACopyIsMarkedBeforeItTakesItsName)
{
    const std::string a = Jpeg("a.jpg");
    TBatchOptions o;
    o.SkipLarger = false;
    o.SkipConverted = true;
    std::string pending, markBeforeName;
    const auto mayName = [&] {
        for (const std::string& e : Entries(root))
            if (e.rfind(".zoret-", 0) == 0) {
                pending = root + "/" + e;
                std::vector<char> mark(8192);
                const ssize_t n = ::getxattr(pending.c_str(), "user.zoret.copy-of", mark.data(), mark.size());
                if (n > 0)
                    markBeforeName.assign(mark.data(), size_t(n));
            }
        return true;
    };
    SetUnnamedNewFiles(false);
    const TBatchResult r = ConvertPicture({a, ""}, o, FixedSizeEncoder(5), mayName);
    SetUnnamedNewFiles(true);
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    ASSERT_FALSE(pending.empty()) << "the file was written under a hidden name first";
    std::vector<char> mark(8192);
    const ssize_t n = ::getxattr(r.Target.c_str(), "user.zoret.copy-of", mark.data(), mark.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(markBeforeName, std::string(mark.data(), size_t(n)));
    EXPECT_EQ(markBeforeName.rfind("a.jpg\n", 0), 0u) << markBeforeName;
}

// A failure is worded where it is shown, from its kind: each kind in the
// table its words come from, filled in, in the language asked; a failure
// without a kind of its own keeps the system's or library's English words.
TEST(BatchFailure, WordedByKindInTheLanguageAsked)
{
    const auto failure = [](TBatchFailure::TKind kind, int row, const std::string& arg, const std::string& path,
                            int code) {
        TBatchFailure f;
        f.Kind = kind;
        f.Row = row;
        f.Arg = arg;
        f.Path = path;
        f.Code = code;
        return f;
    };
    struct Case {
        TBatchFailure f;
        const char* pt;  // a part of the Portuguese words
        const char* en;  // a part of the English ones
    } cases[] = {
        {failure(TBatchFailure::fkBatch, mbUnknownExtension, "jp2", "", 0), "desconhecida (.jp2)",
         "unknown picture file extension (.jp2)"},
        {failure(TBatchFailure::fkMode, mbmHardLinked, "3", "", 0), "o original tem 3 links", "3"},
        {failure(TBatchFailure::fkRead, -1, "", "/p/a.jpg", ENOENT), "o arquivo não existe",
         "the file does not exist"},
        {failure(TBatchFailure::fkWrite, -1, "", "/p/a 001.jpg", EACCES), "a 001.jpg", "a 001.jpg"},
        {failure(TBatchFailure::fkNone, -1, "", "", 0), "library words", "library words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.f.Kind));
        const std::string pt = BatchFailureText(c.f, "library words", lgPTBR);
        const std::string en = BatchFailureText(c.f, "library words", lgEN);
        EXPECT_NE(pt.find(c.pt), std::string::npos) << pt;
        EXPECT_NE(en.find(c.en), std::string::npos) << en;
        EXPECT_EQ(pt.find("%1"), std::string::npos) << pt;
        if (c.f.Kind != TBatchFailure::fkNone) {
            EXPECT_NE(pt, en);
        }
    }
    const TBatchFailure memory = failure(TBatchFailure::fkLimit, lmOutOfMemory, "", "", 0);
    EXPECT_EQ(BatchFailureText(memory, "x", lgEN), LimitText(lmOutOfMemory, {}, lgEN));
    EXPECT_EQ(BatchFailureText(memory, "x", lgPTBR), LimitText(lmOutOfMemory, {}, lgPTBR));
    EXPECT_NE(LimitText(lmOutOfMemory, {}, lgEN), LimitText(lmOutOfMemory, {}, lgPTBR));
}
