#include "Zoret_uConvert.h"

#include "FileNames.h"
#include "IniFile.h"
#include "JPEGImage.h"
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
#include <map>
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

// How the optimizer modes made a picture's new file, for its report line.
std::string ModeNote(const TBatchResult& r)
{
    switch (r.Treatment) {
    case btLossless:
        return "  (lossless)";
    case btQualityChosen:
        return "  (quality " + std::to_string(r.Quality) + ")";
    case btTurnedByPixels:
        return "  (turned upright by encoding at quality " + std::to_string(r.Quality) +
               ": its size allows no lossless turn)";
    case btEncoded:
    default:
        return std::string();
    }
}

// One line of the report.
std::string ReportLine(const TBatchResult& r, const TBatchOptions& options)
{
    const std::string sizes = ByteCountText(r.OriginalSize) + " -> " + ByteCountText(r.NewSize) + "  " +
                              SizeChangeText(r.NewSize, r.OriginalSize);
    switch (r.Status) {
    case bsWritten:
        if (options.Replace)
            return r.Source + (r.DryRun ? ": would be replaced  " : ": replaced  ") + sizes + ModeNote(r);
        return r.Source + (r.DryRun ? " -> (dry run) " : " -> ") + r.Target + "  " + sizes + ModeNote(r);
    case bsSkippedNoFit:
        return r.Source + ": skipped, does not fit in " + ByteCountText(r.SizeLimit) + " even at quality 1  " +
               sizes;
    case bsSkippedLarger:
        if (options.Replace)
            return r.Source + ": skipped, would not get smaller  " + sizes + ModeNote(r);
        return r.Source + ": skipped, would grow  " + sizes + ModeNote(r);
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
std::string Summary(const TBatchTotals& t, size_t count, size_t unread, const TBatchOptions& options)
{
    std::string s = std::string(options.DryRun ? "dry run, nothing written: " : "") + std::to_string(count) +
                    (count == 1 ? " picture: " : " pictures: ") + std::to_string(t.Written) +
                    (options.DryRun ? " to write, " : options.Replace ? " replaced, " : " written, ") +
                    std::to_string(t.SkippedLarger) +
                    (options.Replace ? " skipped (would not get smaller), " : " skipped (would grow), ");
    if (t.SkippedNoFit)
        s += std::to_string(t.SkippedNoFit) + " skipped (size out of reach), ";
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

// Why the optimizer modes given cannot go together or with the other
// options; empty when they can.
std::string OptimizerModeConflict(const TConvertArgs& a)
{
    const TBatchOptions& o = a.Options;
    const char* sizeRule = o.Size.Rule == srWidth ? "--width" : o.Size.Rule == srHeight ? "--height" : "--fit";
    if (o.Lossless) {
        if (a.QualityGiven)
            return "--lossless cannot be combined with --quality (nothing is recompressed)";
        if (o.Picture.ColorMode != cmRGB24)
            return "--lossless cannot be combined with --colors (the pixels stay as they are)";
        if (o.Size.Rule != srKeep)
            return std::string("--lossless cannot be combined with ") + sizeRule + " (the pixels stay as they are)";
        if (o.MaxQuality)
            return "--lossless cannot be combined with --max-quality (nothing is recompressed)";
        if (o.TargetSize.Given())
            return "--lossless cannot be combined with --size (nothing is recompressed)";
        if (a.CodingGiven && !o.Picture.OptimizedCoding)
            return "--lossless cannot be combined with --standard-coding (it optimizes the coding)";
    }
    if (o.MaxQuality && a.QualityGiven)
        return "--max-quality cannot be combined with --quality (it is the quality)";
    if (o.TargetSize.Given() && a.QualityGiven)
        return "--size cannot be combined with --quality (the size chooses the quality)";
    if (o.TargetSize.Given() && o.MaxQuality)
        return "--size cannot be combined with --max-quality (the size chooses the quality)";
    if (o.ReplaceLinked && !o.Replace)
        return "--replace-linked needs --replace";
    if (o.Replace) {
        if (!o.OutDir.empty())
            return "--replace cannot be combined with --out (the originals are replaced where they are)";
        if (!o.SkipLarger)
            return "--replace cannot be combined with --keep-larger (an original is replaced only by a smaller file)";
    }
    return std::string();
}

std::atomic<bool> Interrupted{false};

extern "C" void OnInterrupt(int signal)
{
    Interrupted = true;
    // A second one ends the program at once.
    std::signal(signal, SIG_DFL);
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
           "(its *.jp* files in name order). Originals are never changed and no existing\n"
           "file is replaced: a taken name gets the next number (\"photo 001.jpg\").\n"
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
           "  --recursive        descend into the subfolders of a folder\n"
           "  --jobs N           pictures converted at once (default: one per core)\n"
           "  --shard K/N        only every N-th picture of the sorted list, from the K-th\n"
           "  --list FILE        read paths from FILE, one per line or NUL-separated as\n"
           "                     find -print0 writes them (- for standard input)\n"
           "\n"
           "  --lossless         no recompression: carry each picture's coefficients\n"
           "                     over with optimized Huffman tables (as jpegtran\n"
           "                     -optimize; --progressive and the metadata choice apply);\n"
           "                     an oriented photo is turned upright losslessly where its\n"
           "                     size allows, else by encoding it at its own quality\n"
           "  --max-quality N    encode at quality N (1..100), but copy losslessly a\n"
           "                     picture whose own quality is already N or lower\n"
           "  --size SIZE        the highest quality whose file fits SIZE: 300k (KiB),\n"
           "                     2M (MiB), 150000B (bytes) or 40% (of the original);\n"
           "                     a picture that does not fit at quality 1 is not written\n"
           "  --dry-run          report what would be written, write nothing\n"
           "  --replace          replace each original in place when the new file is\n"
           "                     smaller, keeping its permissions, owner and times\n"
           "  --replace-linked   with --replace: also originals with several hard links\n"
           "                     (only the named link gets the new file)\n"
           "  --help             show this text\n"
           "  --version          show the version\n"
           "\n"
           "Exit status: 0 every picture written or skipped by rule, 1 some failed (or\n"
           "the run was interrupted: Ctrl+C, a termination signal or a closed output\n"
           "stops it after the pictures in progress), 2 bad arguments.\n";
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
        } else if (arg == "--lossless" || arg == "--dry-run" || arg == "--replace" || arg == "--replace-linked") {
            // The optimizer modes (checked together below).
            if (!flag())
                return arg + " takes no value";
            (arg == "--lossless"  ? a.Options.Lossless
             : arg == "--dry-run" ? a.Options.DryRun
             : arg == "--replace" ? a.Options.Replace
                                  : a.Options.ReplaceLinked) = true;
        } else if (arg == "--max-quality") {
            if (!take(v))
                return needs("a number from 1 to 100");
            if (!ParseInt(v, 1, 100, a.Options.MaxQuality))
                return bad(v, "a number from 1 to 100");
        } else if (arg == "--size") {
            if (!take(v))
                return needs("a size such as 300k, 2M, 150000B or 40%");
            if (!ParseBatchTargetSize(v, a.Options.TargetSize))
                return bad(v, "a size such as 300k, 2M, 150000B or 40%");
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
    const std::string conflict = OptimizerModeConflict(a);
    if (!conflict.empty())
        return conflict;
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
        // One path a line; a NUL (which no path holds) ends a path as well,
        // so that the output of find -print0 reads as meant.
        std::string line;
        while (std::getline(*in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t start = 0;
            for (size_t nul; (nul = line.find('\0', start)) != std::string::npos; start = nul + 1)
                if (nul > start)
                    paths.push_back(line.substr(start, nul - start));
            if (start < line.size())
                paths.push_back(line.substr(start));
        }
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
    TBatchRun run(items, args.Options, jobs, encoder);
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
        if ((Interrupted || reportLost) && !run.Cancelled())
            run.Cancel();
        TBatchResult r;
        if (run.Next(r, progress ? 250 : 500)) {
            clearProgress();
            totals.Add(r);
            ++reported;
            const std::string line = Shown(ReportLine(r, args.Options));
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
        if (progress && !run.Finished()) {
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
    const std::string summary = Summary(totals, reported, errors.size(), args.Options);
    if (!reportLost) {
        std::fprintf(out, "%s\n", summary.c_str());
        reportLost = std::fflush(out) != 0 || std::ferror(out);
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
    return RunConversion(parsed, stdout, stderr, ::isatty(STDERR_FILENO) != 0, std::cin);
}
