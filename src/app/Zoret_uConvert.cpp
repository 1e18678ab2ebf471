#include "Zoret_uConvert.h"

#include "FileNames.h"
#include "IniFile.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "Zoret_uSettingsFile.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr const char* Program = "zoret";

bool ParseInt(const std::string& s, int lo, int hi, int& value)
{
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    const int v = std::stoi(s);
    if (v < lo || v > hi)
        return false;
    value = v;
    return true;
}

// A text as the report prints it: control characters (a line break or a
// terminal's escape in a file name) written as C escapes, so that every
// picture stays on one line and names cannot drive the terminal.
std::string Shown(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// One line of the report.
std::string ReportLine(const TBatchResult& r)
{
    const std::string sizes = ByteCountText(r.OriginalSize) + " -> " + ByteCountText(r.NewSize) + "  " +
                              SizeChangeText(r.NewSize, r.OriginalSize);
    switch (r.Status) {
    case bsWritten:
        return r.Source + " -> " + r.Target + "  " + sizes + (r.Note.empty() ? std::string() : "; " + r.Note);
    case bsSkippedLarger:
        return r.Source + ": skipped, would grow  " + sizes;
    case bsSkippedDone:
        return r.Source + ": skipped, already converted as " + r.Target;
    case bsCancelled:
        return r.Source + ": not converted, the run was interrupted";
    case bsFailed:
    default:
        return r.Source + ": failed: " + r.Message;
    }
}

// The last line: the pictures' counts, the paths that could not be read
// (unread) and the bytes saved.
std::string Summary(const TBatchTotals& t, size_t count, size_t unread)
{
    std::string s = std::to_string(count) + (count == 1 ? " picture: " : " pictures: ") +
                    std::to_string(t.Written) + " written, " + std::to_string(t.SkippedLarger) +
                    " skipped (would grow), ";
    if (t.SkippedDone)
        s += std::to_string(t.SkippedDone) + " skipped (already converted), ";
    if (t.Cancelled)
        s += std::to_string(t.Cancelled) + " not converted (interrupted), ";
    s += std::to_string(t.Failed) + " failed";
    if (unread)
        s += ", " + std::to_string(unread) + (unread == 1 ? " path" : " paths") + " not read";
    s += "; ";
    const int64_t saved = t.Saved();
    s += (saved < 0 ? ByteCountText(uint64_t(-saved)) + " gained" : ByteCountText(uint64_t(saved)) + " saved");
    if (t.OriginalBytes)
        s += " (" + SizeChangeText(t.NewBytes, t.OriginalBytes) + ")";
    return s;
}

// The stop signals received: the first stops the run after the pictures in
// progress, a second one (of any kind) at once; the last one's number.
std::atomic<int> Interrupts{0};
std::atomic<int> LastSignal{0};

extern "C" void OnInterrupt(int signal)
{
    LastSignal = signal;
    // Should the program not end after a second one (its output blocked),
    // a third ends it as the signal does by default.
    if (++Interrupts >= 3) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// The status of a run stopped at once by a signal: 128 and its number, as
// a shell reports a program that the signal ended.
int ForcedStopStatus()
{
    const int s = LastSignal.load();
    return 128 + (s > 0 ? s : SIGINT);
}

// The paths of a --list: separated by NULs when the text holds any (as
// find -print0 writes them: a name may hold a line break), else one a line
// (a line's closing "\r" left out). Empty entries are skipped.
std::vector<std::string> ListedPaths(const std::string& text)
{
    std::vector<std::string> paths;
    const bool nul = text.find('\0') != std::string::npos;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(nul ? '\0' : '\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string path = text.substr(start, end - start);
        if (!nul && !path.empty() && path.back() == '\r')
            path.pop_back();
        if (!path.empty())
            paths.push_back(std::move(path));
        start = end + 1;
    }
    return paths;
}
}  // namespace

bool IsConvertCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--convert") == 0)
            return true;
    }
    return false;
}

std::string ConvertUsage()
{
    return "Usage: zoret --convert PATH... [OPTIONS]\n"
           "Recompresses JPEG pictures without a window. PATH is a JPEG file or a folder\n"
           "(its *.jpg and *.jpeg files in name order, in any case; other names, such as\n"
           "backups f.jpg_original or f.jpg~, are left out). Originals are never changed\n"
           "and no existing file is replaced: a taken name gets the next number\n"
           "(\"photo 001.jpg\"). A new file takes its original's permissions (within the\n"
           "umask).\n"
           "\n"
           "  --quality N        JPEG quality 1..100 (default: the quality stored by the\n"
           "                     window in its settings file, see zoret(1))\n"
           "  --colors MODE      rgb24 (default), rgb8 (256 colours), gray, sepia\n"
           "  --sepia-depth N    depth of the sepia tone 0..255 (default 20)\n"
           "  --progressive      write progressive JPEG files\n"
           "  --keep-metadata, --strip-metadata\n"
           "                     keep the originals' EXIF, XMP, IPTC data and comments,\n"
           "                     or leave them out (default: as stored by the window)\n"
           "  --optimized-coding, --standard-coding\n"
           "                     Huffman tables computed per picture, or the standard\n"
           "                     ones (default: as stored by the window)\n"
           "  --width N          scale to this width, the height follows\n"
           "  --height N         scale to this height, the width follows\n"
           "  --fit WxH          scale down to fit within W x H (never enlarged)\n"
           "  --out DIR          write into DIR keeping the names (subfolders of a\n"
           "                     --recursive folder are kept); default: beside each\n"
           "                     original under a numbered name\n"
           "  --resume           with --out: skip pictures whose output exists there\n"
           "  --keep-larger      also write pictures whose new file is larger\n"
           "  --preserve-times   new files take their originals' modification times\n"
           "                     (they always take their permissions, within the umask)\n"
           "  --recursive        descend into the subfolders of a folder\n"
           "  --jobs N           pictures converted at once (default: one per core)\n"
           "  --shard K/N        only every N-th picture of the sorted list, from the K-th\n"
           "  --list FILE        read paths from FILE, one per line or NUL-separated as\n"
           "                     find -print0 writes them (- for standard input)\n"
           "  --help             show this text\n"
           "  --version          show the version\n"
           "\n"
           "Exit status: 0 every picture written or skipped by rule, 1 some failed (or\n"
           "the run was interrupted: Ctrl+C, a termination signal or a closed output\n"
           "stops it after the pictures in progress), 2 bad arguments, 128 + the\n"
           "signal's number (130 for Ctrl+C, 143 for SIGTERM) when a second signal\n"
           "stopped it at once. The summary of what was written comes last either way.\n";
}

std::string ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& out)
{
    TConvertArgs a;
    bool convert = false, onlyPaths = false;
    bool sizeGiven = false;
    std::string sizeOption;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
            a.Paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPaths = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Takes the option's value from "--opt=value" or the next argument.
        auto take = [&](std::string& v) -> bool {
            if (inlineValue) {
                v = value;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        auto flag = [&]() { return !inlineValue; };
        auto needs = [&](const std::string& what) { return arg + " needs " + what; };
        auto bad = [&](const std::string& v, const std::string& what) {
            return arg + " needs " + what + " (got '" + v + "')";
        };

        std::string v;
        if (arg == "--convert") {
            if (!flag())
                return arg + " takes no value";
            convert = true;
        } else if (arg == "--help" || arg == "-h") {
            a.Help = true;
        } else if (arg == "--version") {
            a.Version = true;
        } else if (arg == "--quality") {
            if (!take(v))
                return needs("a number from 1 to 100");
            if (!ParseInt(v, 1, 100, a.Options.Picture.Quality))
                return bad(v, "a number from 1 to 100");
            a.QualityGiven = true;
        } else if (arg == "--colors" || arg == "--colours") {
            if (!take(v))
                return needs("one of rgb24, rgb8, gray, sepia");
            if (v == "rgb24")
                a.Options.Picture.ColorMode = cmRGB24;
            else if (v == "rgb8")
                a.Options.Picture.ColorMode = cmRGB8;
            else if (v == "gray" || v == "grey")
                a.Options.Picture.ColorMode = cmGray;
            else if (v == "sepia")
                a.Options.Picture.ColorMode = cmSepia;
            else
                return bad(v, "one of rgb24, rgb8, gray, sepia");
        } else if (arg == "--sepia-depth") {
            int d = 0;
            if (!take(v))
                return needs("a number from 0 to 255");
            if (!ParseInt(v, 0, 255, d))
                return bad(v, "a number from 0 to 255");
            a.Options.Picture.SepiaDepth = uint8_t(d);
        } else if (arg == "--progressive") {
            if (!flag())
                return arg + " takes no value";
            a.Options.Picture.Progressive = true;
        } else if (arg == "--keep-metadata" || arg == "--strip-metadata") {
            if (!flag())
                return arg + " takes no value";
            a.Options.Picture.KeepMetadata = arg == "--keep-metadata";
            a.MetadataGiven = true;
        } else if (arg == "--optimized-coding" || arg == "--standard-coding") {
            if (!flag())
                return arg + " takes no value";
            a.Options.Picture.OptimizedCoding = arg == "--optimized-coding";
            a.CodingGiven = true;
        } else if (arg == "--width" || arg == "--height" || arg == "--fit") {
            if (sizeGiven)
                return arg + " cannot be combined with " + sizeOption + " (give one size rule)";
            sizeGiven = true;
            sizeOption = arg;
            const bool fit = arg == "--fit";
            if (!take(v))
                return needs(fit ? "a size WxH, such as 1920x1080" : "a number of pixels from 1 to 65535");
            const std::string text = (fit ? "fit:" : arg.substr(2) + ":") + v;
            if (!ParseBatchSize(text, a.Options.Size) || a.Options.Size.Width > 65535 ||
                a.Options.Size.Height > 65535)
                return bad(v, fit ? "a size WxH, such as 1920x1080" : "a number of pixels from 1 to 65535");
        } else if (arg == "--out") {
            if (!take(v) || v.empty())
                return needs("a folder");
            a.Options.OutDir = v;
        } else if (arg == "--jobs" || arg == "-j") {
            if (!take(v))
                return needs("a number from 1 to 256");
            if (!ParseInt(v, 1, 256, a.Jobs))
                return bad(v, "a number from 1 to 256");
        } else if (arg == "--preserve-times") {
            if (!flag())
                return arg + " takes no value";
            a.Options.PreserveTimes = true;
        } else if (arg == "--keep-larger") {
            if (!flag())
                return arg + " takes no value";
            a.Options.SkipLarger = false;
        } else if (arg == "--recursive" || arg == "-r") {
            if (!flag())
                return arg + " takes no value";
            a.Recursive = true;
        } else if (arg == "--resume") {
            if (!flag())
                return arg + " takes no value";
            a.Options.Resume = true;
        } else if (arg == "--shard") {
            if (!take(v))
                return needs("K/N with 1 <= K <= N, such as 2/8");
            const size_t slash = v.find('/');
            int k = 0, n = 0;
            if (slash == std::string::npos || !ParseInt(v.substr(0, slash), 1, 1000000, k) ||
                !ParseInt(v.substr(slash + 1), 1, 1000000, n) || k > n)
                return bad(v, "K/N with 1 <= K <= N, such as 2/8");
            a.ShardK = k;
            a.ShardN = n;
        } else if (arg == "--list") {
            if (!take(v) || v.empty())
                return needs("a file (- for standard input)");
            a.ListFile = v;
        } else {
            return "unknown option '" + args[i] + "'";
        }
    }
    if (a.Help || a.Version) {
        out = a;
        return std::string();
    }
    if (!convert)
        return "--convert is missing";
    if (a.Paths.empty() && a.ListFile.empty())
        return "--convert needs at least one file or folder (or --list FILE)";
    if (a.Options.Resume && a.Options.OutDir.empty())
        return "--resume needs --out DIR";
    out = a;
    return std::string();
}

int RunConversion(const TConvertArgs& args, std::FILE* out, std::FILE* err, bool progress,
                  std::istream& standardInput, const TBatchEncoder& encoder)
{
    // The report is in English; so are the refusals of the picture limits.
    SetLimitMsgLang(lgEN);
    std::vector<std::string> paths = args.Paths;
    if (!args.ListFile.empty()) {
        std::ifstream file;
        std::istream* in = &standardInput;
        if (args.ListFile != "-") {
            struct stat listStat;
            if (::stat(args.ListFile.c_str(), &listStat) == 0 && S_ISDIR(listStat.st_mode))
                errno = EISDIR;
            else
                file.open(args.ListFile, std::ios::binary);
            if (!file.is_open()) {
                std::fprintf(err, "%s: --list cannot read '%s': %s\n", Program, Shown(args.ListFile).c_str(),
                             std::strerror(errno));
                return 2;
            }
            in = &file;
        }
        const std::string text(std::istreambuf_iterator<char>(*in), {});
        if (in->bad()) {
            std::fprintf(err, "%s: --list cannot read '%s': %s\n", Program, Shown(args.ListFile).c_str(),
                         std::strerror(errno));
            return 2;
        }
        for (std::string& p : ListedPaths(text))
            paths.push_back(std::move(p));
    }

    struct stat outStat;
    if (!args.Options.OutDir.empty() && ::stat(args.Options.OutDir.c_str(), &outStat) == 0 &&
        !S_ISDIR(outStat.st_mode)) {
        std::fprintf(err, "%s: --out '%s' is not a folder\n", Program, Shown(args.Options.OutDir).c_str());
        return 2;
    }
    std::vector<std::string> errors;
    const std::vector<TBatchItem> all = ListBatchPictures(paths, args.Recursive, errors, args.Options.OutDir);
    if (args.Options.Resume) {
        // A resumed run knows a picture as done by its output's name, so two
        // pictures must not share one (checked on the whole list, so that
        // every shard says the same).
        std::map<std::string, std::string> sources;
        for (const TBatchItem& i : all) {
            const std::string target = BatchOutputName(i, args.Options);
            auto [at, added] = sources.emplace(target, i.Path);
            if (!added) {
                std::fprintf(err, "%s: --resume: %s and %s would both be written as %s\n", Program,
                             Shown(at->second).c_str(), Shown(i.Path).c_str(), Shown(target).c_str());
                return 2;
            }
        }
    }
    const std::vector<TBatchItem> items = ShardOf(all, args.ShardK, args.ShardN);
    for (const std::string& e : errors) {
        std::fprintf(out, "%s\n", Shown(e).c_str());
        std::fprintf(err, "%s: %s\n", Program, Shown(e).c_str());
    }

    const int jobs = args.Jobs > 0 ? args.Jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    auto running = std::make_unique<TBatchRun>(items, args.Options, jobs, encoder);
    TBatchRun& run = *running;
    bool forced = false;
    TBatchTotals totals;
    const auto start = std::chrono::steady_clock::now();
    bool progressShown = false;
    auto clearProgress = [&] {
        if (progressShown) {
            std::fputs("\r\033[K", err);
            progressShown = false;
        }
    };
    size_t reported = 0;
    // Once the report cannot be written (its reader has gone), the run
    // stops as when interrupted.
    bool reportLost = false;
    while (!run.Finished()) {
        if (Interrupts >= 2 && !forced) {
            // Stopped at once: no picture in flight writes its file any
            // more, and they are not waited for.
            forced = true;
            run.StopNow();
            AbandonFileWrites();
        }
        if ((Interrupts > 0 || reportLost) && !run.Cancelled())
            run.Cancel();
        TBatchResult r;
        if (run.Next(r, forced ? 0 : 250)) {
            clearProgress();
            totals.Add(r);
            ++reported;
            const std::string line = Shown(ReportLine(r));
            if (!reportLost) {
                std::fprintf(out, "%s\n", line.c_str());
                if (std::fflush(out) != 0 || std::ferror(out)) {
                    reportLost = true;
                    std::fprintf(err, "%s: the report cannot be written: %s; stopping\n", Program,
                                 std::strerror(errno));
                }
            }
            if (r.Status == bsFailed)
                std::fprintf(err, "%s: %s\n", Program, line.c_str());
        }
        if (progress && !forced && !run.Finished()) {
            const size_t done = run.Done();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::string left = "?";
            if (done > 0)
                left = DurationText(seconds / double(done) * double(run.Count() - done));
            std::fprintf(err, "\r\033[K%zu/%zu done, %s saved, about %s left", done, run.Count(),
                         ByteCountText(uint64_t(std::max<int64_t>(0, totals.Saved()))).c_str(), left.c_str());
            std::fflush(err);
            progressShown = true;
        }
    }
    clearProgress();
    const std::string summary = Summary(totals, reported, errors.size());
    if (!reportLost) {
        std::fprintf(out, "%s\n", summary.c_str());
        reportLost = std::fflush(out) != 0 || std::ferror(out);
    }
    if (forced) {
        std::fflush(err);
        // The pictures in flight end with the program (ConvertCommand ends
        // it without waiting for them).
        running.release();
        return ForcedStopStatus();
    }
    const bool allDone = totals.Failed == 0 && totals.Cancelled == 0 && errors.empty() && !reportLost;
    return allDone ? 0 : 1;
}

int ConvertCommand(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TConvertArgs parsed;
    const std::string problem = ParseConvertArgs(args, parsed);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s; see zoret --convert --help\n", Program, Shown(problem).c_str());
        return 2;
    }
    if (parsed.Help) {
        std::fputs(ConvertUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::printf("zoret %s\n", ZORET_VERSION);
        return 0;
    }

    QCoreApplication app(argc, argv);
    RegisterJPEGFormat();
    // What the options do not say comes from the window's settings file
    // (beside the program, or in the user's configuration folder for an
    // installed copy).
    const std::string exe = FileNameFromQt(QCoreApplication::applicationFilePath());
    const TIniFile settings(SettingsFileLocation(exe));
    if (!parsed.QualityGiven) {
        int quality = settings.ReadInteger("ZORET", "quality", 80);
        if (quality < 0 || quality > 100)
            quality = 80;
        parsed.Options.Picture.Quality = quality == 0 ? 1 : quality;
    }
    if (!parsed.MetadataGiven)
        parsed.Options.Picture.KeepMetadata = settings.ReadInteger("ZORET", "keepmetadata", 1) != 0;
    if (!parsed.CodingGiven)
        parsed.Options.Picture.OptimizedCoding = settings.ReadInteger("ZORET", "optimizedcoding", 0) != 0;
    // Ctrl+C, a closed terminal and a job runner's termination all stop
    // the run after the pictures in progress, so that no temporary file is
    // left behind; a report nobody reads is noticed by its failed write.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
    const int status = RunConversion(parsed, stdout, stderr, ::isatty(STDERR_FILENO) != 0, std::cin);
    if (status > 128) {
        // Stopped at once: the worker threads are still busy, and nothing
        // may be torn down under them.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
