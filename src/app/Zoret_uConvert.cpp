#include "Zoret_uConvert.h"

#include "FileNames.h"
#include "IniFile.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "Zoret_uSettings.h"
#include "Zoret_uSettingsFile.h"
#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"

#include <QCommandLineParser>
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
// terminal's escape in a file name) written as C escapes and the backslash
// doubled, so that every picture stays on one line, names cannot drive the
// terminal, and each printed text stands for one text only.
std::string Shown(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c != 0x7f) {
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

// A name as the report prints it: shown as above, and in double quotes
// (a quote inside as \") when it could be misread, that is when it begins
// with a quote or a blank, is empty, or holds (or ends in the beginning
// of) one of the report's separators ": ", " -> " and two blanks.
std::string ShownName(const std::string& name)
{
    const std::string shown = Shown(name);
    bool quote = shown.empty() || shown[0] == '"' || shown[0] == ' ';
    for (const char* separator : {": ", " -> ", "  "})
        if ((shown + separator).find(separator) != shown.size())
            quote = true;
    if (!quote)
        return shown;
    std::string out = "\"";
    for (const char c : shown) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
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

// Why a picture failed, in the report's words (English).
std::string FailureReason(const TBatchResult& r)
{
    const TBatchFailure& f = r.Failure;
    switch (f.Kind) {
    case TBatchFailure::fkBatch:
        if (f.Row == mbUnknownExtension)
            return "Unknown picture file extension (." + f.Arg + ")";
        break;
    case TBatchFailure::fkMode:
        if (f.Row == mbmHardLinked)
            return "the original has " + f.Arg + " hard links; not replaced (--replace-linked replaces this name only)";
        break;
    case TBatchFailure::fkRead:
    case TBatchFailure::fkWrite:
        // The system's own words, where they were kept.
        if (!r.Message.empty())
            return r.Message;
        break;
    default:
        break;
    }
    return BatchFailureText(f, r.Message, lgEN);
}

// One line of the report.
std::string ReportLine(const TBatchResult& r, const TBatchOptions& options)
{
    const std::string sizes = ByteCountText(r.OriginalSize) + " -> " + ByteCountText(r.NewSize) + "  " +
                              ReportSizeChangeText(r.NewSize, r.OriginalSize);
    const std::string source = ShownName(r.Source), target = ShownName(r.Target);
    const std::string note = r.Note.empty() ? std::string() : "; " + r.Note;
    switch (r.Status) {
    case bsWritten:
        if (options.Replace)
            return source + (r.DryRun ? ": would be replaced  " : ": replaced  ") + sizes + ModeNote(r) + note;
        return source + (r.DryRun ? " -> (dry run) " : " -> ") + target + "  " + sizes + ModeNote(r) + note;
    case bsSkippedNoFit:
        return source + ": skipped, does not fit in " + ByteCountText(r.SizeLimit) + " even at quality 1  " +
               sizes;
    case bsSkippedLarger:
        if (options.Replace)
            return source + ": skipped, would not get smaller  " + sizes + ModeNote(r);
        return source + ": skipped, would grow  " + sizes + ModeNote(r);
    case bsSkippedDone:
        if (r.OtherRun)
            return source + ": skipped, another run is converting it as " + target;
        return source + ": skipped, already converted as " + target;
    case bsCancelled:
        return source + ": not converted, the run was interrupted";
    case bsFailed:
    default:
        return source + ": failed: " + Shown(FailureReason(r));
    }
}

// The line of a path that could not be listed.
std::string ProblemLine(const TBatchListProblem& p)
{
    return ShownName(p.Path) + ": failed: " + Shown(BatchListProblemText(p));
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
    if (t.SkippedDone > t.SkippedOtherRun)
        s += std::to_string(t.SkippedDone - t.SkippedOtherRun) + " skipped (already converted), ";
    if (t.SkippedOtherRun)
        s += std::to_string(t.SkippedOtherRun) + " skipped (converted by another run), ";
    if (t.Cancelled)
        s += std::to_string(t.Cancelled) + " not converted (interrupted), ";
    s += std::to_string(t.Failed) + " failed";
    if (unread)
        s += ", " + std::to_string(unread) + (unread == 1 ? " path" : " paths") + " not read";
    s += "; ";
    const int64_t saved = t.Saved();
    s += (saved < 0 ? ByteCountText(uint64_t(-saved)) + " gained" : ByteCountText(uint64_t(saved)) + " saved");
    if (t.OriginalBytes)
        s += " (" + ReportSizeChangeText(t.NewBytes, t.OriginalBytes) + ")";
    return s;
}

// The length of the valid UTF-8 character at text[i]; 0 when none starts
// there (a stray byte, an overlong form, a surrogate or beyond U+10FFFF).
size_t Utf8CharLength(const std::string& text, size_t i)
{
    const auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = at(i);
    const auto cont = [&](size_t k) { return (at(k) & 0xC0u) == 0x80u; };
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned c1 = at(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
            return 0;
        return cont(i + 1) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = at(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
            return 0;
        return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

bool IsUtf8(const std::string& text)
{
    for (size_t i = 0, n; i < text.size(); i += n)
        if ((n = Utf8CharLength(text, i)) == 0)
            return false;
    return true;
}

// A text as a JSON string; a byte that begins no valid UTF-8 character
// becomes U+FFFD (the name's exact bytes go into a field of their own).
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8CharLength(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

std::string Base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// A name's fields: "key": the name (null when empty), and when the name
// is not valid UTF-8 also "key_base64": its bytes, so that it is kept
// exactly.
std::string JsonName(const char* key, const std::string& name)
{
    std::string out = std::string("\"") + key + "\":" + (name.empty() ? "null" : JsonString(name));
    if (!IsUtf8(name))
        out += std::string(",\"") + key + "_base64\":\"" + Base64(name) + "\"";
    return out;
}

std::string JsonCount(uint64_t n, bool known)
{
    return known ? std::to_string(n) : "null";
}

// One picture as a JSON line.
std::string JsonLine(const TBatchResult& r)
{
    const char* status = "failed";
    switch (r.Status) {
    case bsWritten:
        status = r.Replaced || (r.DryRun && r.Target == r.Source) ? (r.DryRun ? "would-replace" : "replaced")
                                                                  : (r.DryRun ? "would-write" : "written");
        break;
    case bsSkippedLarger: status = "skipped-larger"; break;
    case bsSkippedNoFit: status = "skipped-no-fit"; break;
    case bsSkippedDone: status = r.OtherRun ? "skipped-other-run" : "skipped-done"; break;
    case bsCancelled: status = "interrupted"; break;
    case bsFailed:
    default: break;
    }
    const char* treatment = "encoded";
    switch (r.Treatment) {
    case btQualityChosen: treatment = "quality-chosen"; break;
    case btLossless: treatment = "lossless"; break;
    case btTurnedByPixels: treatment = "turned-by-pixels"; break;
    case btEncoded:
    default: break;
    }
    const bool sized = r.Status == bsWritten || r.Status == bsSkippedLarger || r.Status == bsSkippedNoFit;
    return "{" + JsonName("input", r.Source) + "," + JsonName("output", r.Target) + ",\"status\":\"" + status +
           "\",\"bytes_before\":" + JsonCount(r.OriginalSize, sized || r.OriginalSize > 0) +
           ",\"bytes_after\":" + JsonCount(r.NewSize, sized) +
           ",\"message\":" + (r.Status == bsFailed ? JsonString(FailureReason(r)) : "null") +
           ",\"note\":" + (r.Note.empty() ? "null" : JsonString(r.Note)) + ",\"treatment\":" +
           (sized ? "\"" + std::string(treatment) + "\"" : std::string("null")) +
           ",\"quality\":" + JsonCount(uint64_t(r.Quality), sized && r.Quality > 0) +
           ",\"size_limit\":" + JsonCount(r.SizeLimit, r.SizeLimit > 0) + "}";
}

std::string JsonProblemLine(const TBatchListProblem& p)
{
    return "{" + JsonName("input", p.Path) +
           ",\"output\":null,\"status\":\"not-read\",\"bytes_before\":null,\"bytes_after\":null,\"message\":" +
           JsonString(BatchListProblemText(p)) + ",\"note\":null,\"treatment\":null,\"quality\":null,\"size_limit\":null}";
}

std::string JsonSummary(const TBatchTotals& t, size_t count, size_t unread, const TBatchOptions& options)
{
    return "{\"summary\":{\"dry_run\":" + std::string(options.DryRun ? "true" : "false") +
           ",\"replace\":" + (options.Replace ? "true" : "false") + ",\"pictures\":" + std::to_string(count) +
           ",\"written\":" + std::to_string(t.Written) + ",\"skipped_larger\":" + std::to_string(t.SkippedLarger) +
           ",\"skipped_no_fit\":" + std::to_string(t.SkippedNoFit) +
           ",\"skipped_done\":" + std::to_string(t.SkippedDone - t.SkippedOtherRun) +
           ",\"skipped_other_run\":" + std::to_string(t.SkippedOtherRun) +
           ",\"interrupted\":" + std::to_string(t.Cancelled) + ",\"failed\":" + std::to_string(t.Failed) +
           ",\"not_read\":" + std::to_string(unread) + ",\"bytes_before\":" + std::to_string(t.OriginalBytes) +
           ",\"bytes_after\":" + std::to_string(t.NewBytes) + ",\"bytes_saved\":" + std::to_string(t.Saved()) +
           "}}";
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

namespace {
// The options of zoret --convert, one row each: the parser, the usage text
// and the checks all read this table.
struct TOptionRow {
    std::vector<const char*> Names;  // the first is shown; one letter is a short form
    const char* Value;               // the value's name in the usage text; nullptr for a switch
    const char* Group;               // options of one group exclude each other; nullptr for none
    const char* Needs;               // what the value must be, for the messages
    const char* Help;                // the usage text ("\n" starts a continued line)
    // Takes the value (empty for a switch); false when it is not what the
    // option needs.
    bool (*Apply)(const std::string& value, TConvertArgs& a);
    // Options this one cannot be combined with, and why (for the message).
    std::vector<const char*> Excludes{};
    const char* Because = nullptr;
    // An option this one needs beside it; nullptr for none.
    const char* Requires = nullptr;
};

bool ApplySize(const std::string& kind, const std::string& v, TConvertArgs& a)
{
    return ParseBatchSize(kind + ":" + v, a.Options.Size) && a.Options.Size.Width <= 65535 &&
           a.Options.Size.Height <= 65535;
}

const std::vector<TOptionRow>& OptionTable()
{
    static const std::vector<TOptionRow> table = {
        {{"convert"}, nullptr, nullptr, nullptr, "convert the pictures without a window",
         [](const std::string&, TConvertArgs&) { return true; }},
        {{"quality"}, "N", nullptr, "a number from 1 to 100",
         "JPEG quality 1..100 (default: the quality stored by the\nwindow in its settings file, see zoret(1))",
         [](const std::string& v, TConvertArgs& a) {
             return a.QualityGiven = ParseInt(v, 1, 100, a.Options.Picture.Quality);
         }},
        {{"colors", "colours"}, "MODE", nullptr, "one of rgb24, rgb8, gray, sepia",
         "rgb24 (default), rgb8 (256 colours), gray, sepia",
         [](const std::string& v, TConvertArgs& a) {
             TColorMode& mode = a.Options.Picture.ColorMode;
             if (v == "rgb24")
                 mode = cmRGB24;
             else if (v == "rgb8")
                 mode = cmRGB8;
             else if (v == "gray" || v == "grey")
                 mode = cmGray;
             else if (v == "sepia")
                 mode = cmSepia;
             else
                 return false;
             return true;
         }},
        {{"sepia-depth"}, "N", nullptr, "a number from 0 to 255", "depth of the sepia tone 0..255 (default 20)",
         [](const std::string& v, TConvertArgs& a) {
             int d = 0;
             if (!ParseInt(v, 0, 255, d))
                 return false;
             a.Options.Picture.SepiaDepth = uint8_t(d);
             return true;
         }},
        {{"progressive"}, nullptr, nullptr, nullptr, "write progressive JPEG files",
         [](const std::string&, TConvertArgs& a) { return a.Options.Picture.Progressive = true; }},
        {{"keep-metadata"}, nullptr, "metadata", nullptr,
         "keep the originals' EXIF, XMP, IPTC data and comments\n(default: as stored by the window)",
         [](const std::string&, TConvertArgs& a) {
             a.Options.Picture.KeepMetadata = true;
             return a.MetadataGiven = true;
         }},
        {{"strip-metadata"}, nullptr, "metadata", nullptr, "leave them out",
         [](const std::string&, TConvertArgs& a) {
             a.Options.Picture.KeepMetadata = false;
             return a.MetadataGiven = true;
         }},
        {{"optimized-coding"}, nullptr, "coding", nullptr,
         "Huffman tables computed per picture (default: as stored\nby the window)",
         [](const std::string&, TConvertArgs& a) {
             a.Options.Picture.OptimizedCoding = true;
             a.Options.Picture.SmallestCoding = false;
             return a.CodingGiven = true;
         }},
        {{"standard-coding"}, nullptr, "coding", nullptr, "the standard Huffman tables",
         [](const std::string&, TConvertArgs& a) {
             a.Options.Picture.OptimizedCoding = false;
             a.Options.Picture.SmallestCoding = false;
             return a.CodingGiven = true;
         }},
        {{"coding"}, "KIND", "coding", "one of standard, optimized, smallest",
         "standard (the library's Huffman tables), optimized\n(Huffman tables computed per picture) or smallest (our\n"
         "own coding: the same look in the fewest bytes, slower);\n--optimized-coding and --standard-coding are the same\n"
         "as --coding optimized and --coding standard",
         [](const std::string& v, TConvertArgs& a) {
             return a.CodingGiven = SetCodingByName(a.Options.Picture, v);
         }},
        {{"width"}, "N", "size", "a number of pixels from 1 to 65535", "scale to this width, the height follows",
         [](const std::string& v, TConvertArgs& a) { return ApplySize("width", v, a); }},
        {{"height"}, "N", "size", "a number of pixels from 1 to 65535", "scale to this height, the width follows",
         [](const std::string& v, TConvertArgs& a) { return ApplySize("height", v, a); }},
        {{"fit"}, "WxH", "size", "a size WxH, such as 1920x1080", "scale down to fit within W x H (never enlarged)",
         [](const std::string& v, TConvertArgs& a) { return ApplySize("fit", v, a); }},
        {{"out"}, "DIR", nullptr, "a folder",
         "write into DIR keeping the names (subfolders of a\n--recursive folder are kept); default: beside each\n"
         "original under a numbered name",
         [](const std::string& v, TConvertArgs& a) {
             a.Options.OutDir = v;
             return !v.empty();
         }},
        {{"resume"}, nullptr, nullptr, nullptr,
         "with --out: skip pictures whose output exists there;\nruns sharing DIR split the work",
         [](const std::string&, TConvertArgs& a) { return a.Options.Resume = true; }},
        {{"keep-larger"}, nullptr, nullptr, nullptr, "also write pictures whose new file is larger",
         [](const std::string&, TConvertArgs& a) {
             a.Options.SkipLarger = false;
             return true;
         }},
        {{"preserve-times"}, nullptr, nullptr, nullptr,
         "new files take their originals' modification times\n(they always take their permissions, within the umask)",
         [](const std::string&, TConvertArgs& a) { return a.Options.PreserveTimes = true; }},
        {{"recursive", "r"}, nullptr, nullptr, nullptr, "descend into the subfolders of a folder",
         [](const std::string&, TConvertArgs& a) { return a.Recursive = true; }},
        {{"jobs", "j"}, "N", nullptr, "a number from 1 to 256", "pictures converted at once (default: one per core)",
         [](const std::string& v, TConvertArgs& a) { return ParseInt(v, 1, 256, a.Jobs); }},
        {{"shard"}, "K/N", nullptr, "K/N with 1 <= K <= N, such as 2/8",
         "only every N-th picture of the sorted list, from the K-th",
         [](const std::string& v, TConvertArgs& a) {
             const size_t slash = v.find('/');
             int k = 0, n = 0;
             if (slash == std::string::npos || !ParseInt(v.substr(0, slash), 1, 1000000, k) ||
                 !ParseInt(v.substr(slash + 1), 1, 1000000, n) || k > n)
                 return false;
             a.ShardK = k;
             a.ShardN = n;
             return true;
         }},
        {{"list"}, "FILE", nullptr, "a file (- for standard input)",
         "read paths from FILE, one per line or NUL-separated as\nfind -print0 writes them (- for standard input)",
         [](const std::string& v, TConvertArgs& a) {
             a.ListFile = v;
             return !v.empty();
         }},
        {{"json"}, nullptr, nullptr, nullptr,
         "report as JSON: one object a line per picture, then the\nsummary (see zoret(1))",
         [](const std::string&, TConvertArgs& a) { return a.Json = true; }},
        {{"lossless"}, nullptr, nullptr, nullptr,
         "no recompression: carry each picture's coefficients\nover with optimized Huffman tables (as jpegtran\n"
         "-optimize; --progressive and the metadata choice apply);\nan oriented photo is turned upright losslessly where its\n"
         "size allows, else by encoding it at its own quality",
         [](const std::string&, TConvertArgs& a) { return a.Options.Lossless = true; },
         {"quality", "colors", "width", "height", "fit", "max-quality", "size", "standard-coding", "coding"},
         "the picture is not recompressed"},
        {{"max-quality"}, "N", nullptr, "a number from 1 to 100",
         "encode at quality N (1..100), but copy losslessly a\npicture whose own quality is already N or lower",
         [](const std::string& v, TConvertArgs& a) { return ParseInt(v, 1, 100, a.Options.MaxQuality); },
         {"quality"}, "it is the quality"},
        {{"size"}, "SIZE", nullptr, "a size such as 300k, 2M, 150000B or 40%",
         "the highest quality whose file fits SIZE: 300k (KiB),\n2M (MiB), 150000B (bytes) or 40% (of the original);\n"
         "a picture that does not fit at quality 1 is not written",
         [](const std::string& v, TConvertArgs& a) { return ParseBatchTargetSize(v, a.Options.TargetSize); },
         {"quality", "max-quality"}, "the size chooses the quality"},
        {{"dry-run"}, nullptr, nullptr, nullptr, "report what would be written, write nothing",
         [](const std::string&, TConvertArgs& a) { return a.Options.DryRun = true; }},
        {{"replace"}, nullptr, nullptr, nullptr,
         "replace each original in place when the new file is\nsmaller, keeping its permissions, owner and times",
         [](const std::string&, TConvertArgs& a) { return a.Options.Replace = true; },
         {"out", "keep-larger", "resume"}, "an original is replaced where it is, only by a smaller file"},
        {{"replace-linked"}, nullptr, nullptr, nullptr,
         "with --replace: also originals with several hard links\n(only the named link gets the new file)",
         [](const std::string&, TConvertArgs& a) { return a.Options.ReplaceLinked = true; }, {}, nullptr,
         "replace"},
        {{"help", "h"}, nullptr, nullptr, nullptr, "show this text",
         [](const std::string&, TConvertArgs& a) { return a.Help = true; }},
        {{"version"}, nullptr, nullptr, nullptr, "show the version",
         [](const std::string&, TConvertArgs& a) { return a.Version = true; }},
    };
    return table;
}

// The name as given on the command line: "--name", or "-n" for one letter.
std::string Dashed(const std::string& name)
{
    return (name.size() == 1 ? "-" : "--") + name;
}

// Command-line arguments are bytes; Latin-1 carries every byte through the
// parser and back unchanged, whatever the names' encoding.
QString ArgText(const std::string& s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string ArgBytes(const QString& s)
{
    return s.toLatin1().toStdString();
}
}  // namespace

std::string ConvertUsage()
{
    std::string text =
        "Usage: zoret [--] [PATH]\n"
        "       zoret --convert PATH... [OPTIONS]\n"
        "       zoret --help | --version\n"
        "\n"
        "Without --convert the window opens (a display is needed) on PATH, a picture\n"
        "or a folder, as if it had been chosen; a PATH that begins with - follows --.\n"
        "Qt's own options (such as -platform) are passed on to Qt.\n"
        "\n"
        "With --convert the JPEG pictures are recompressed without a window. PATH is\n"
        "a JPEG file or a folder (its *.jpg and *.jpeg files in name order, in any\n"
        "case; other names, such as backups f.jpg_original or f.jpg~, are left out).\n"
        "Originals are never changed and no existing file is replaced: a taken name\n"
        "gets the next number (\"photo 001.jpg\"). A new file takes its original's\n"
        "permissions (within the umask).\n"
        "\n";
    for (const TOptionRow& row : OptionTable()) {
        std::string left = "  " + Dashed(row.Names[0]);
        if (row.Value)
            left += std::string(" ") + row.Value;
        for (size_t i = 1; i < row.Names.size(); ++i)
            if (std::strlen(row.Names[i]) == 1)
                left += ", " + Dashed(row.Names[i]) + (row.Value ? std::string(" ") + row.Value : std::string());
        // The help in a column of its own; continued lines line up.
        left += left.size() > 20 ? "\n" + std::string(21, ' ') : std::string(21 - left.size(), ' ');
        std::string help;
        for (const char* c = row.Help; *c; ++c)
            help += *c == '\n' ? "\n" + std::string(21, ' ') : std::string(1, *c);
        text += left + help + "\n";
    }
    text += "\n"
            "Exit status: 0 every picture written or skipped by rule, 1 some failed (or\n"
            "the run was interrupted: Ctrl+C, a termination signal or a closed output\n"
            "stops it after the pictures in progress), 2 bad arguments, 128 + the\n"
            "signal's number (130 for Ctrl+C, 143 for SIGTERM) when a second signal\n"
            "stopped it at once. The summary of what was written comes last either way.\n";
    return text;
}

bool IsInfoRequest(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "--version") == 0)
            return true;
    }
    return false;
}

int InfoCommand(int argc, char** argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(ConvertUsage().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    std::printf("zoret %s\n", ZORET_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& out)
{
    const std::vector<TOptionRow>& table = OptionTable();
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    std::map<std::string, size_t> rowOf;
    for (size_t r = 0; r < table.size(); ++r) {
        QStringList names;
        for (const char* n : table[r].Names) {
            names << QString::fromLatin1(n);
            rowOf[n] = r;
        }
        QCommandLineOption option(names);
        if (table[r].Value)
            option.setValueName(QString::fromLatin1(table[r].Value));
        parser.addOption(option);
    }
    QStringList argList{QStringLiteral("zoret")};
    for (const std::string& a : args)
        argList << ArgText(a);
    if (!parser.parse(argList)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return "unknown option '" + Dashed(ArgBytes(unknown.first())) + "'";
        const std::string error = ArgBytes(parser.errorText());
        const size_t open = error.find('\''), close = error.rfind('\'');
        const std::string named =
            open != std::string::npos && close > open ? error.substr(open + 1, close - open - 1) : std::string();
        size_t dashes = 0;
        while (dashes < named.size() && named[dashes] == '-')
            ++dashes;
        const auto row = rowOf.find(named.substr(dashes));
        if (row != rowOf.end() && error.rfind("Missing value", 0) == 0)
            return named + " needs " + table[row->second].Needs;
        if (error.rfind("Unexpected value", 0) == 0)
            return named + " takes no value";
        return error;
    }

    TConvertArgs a;
    for (const QString& p : parser.positionalArguments())
        a.Paths.push_back(ArgBytes(p));
    // The options in the order given, each with its value.
    std::vector<size_t> taken(table.size(), 0);
    std::vector<std::string> groupFirst(table.size());
    std::map<std::string, std::string> groupOption;
    std::map<size_t, std::string> firstValue;
    for (const QString& name : parser.optionNames()) {
        const std::string given = Dashed(ArgBytes(name));
        const size_t r = rowOf.at(ArgBytes(name));
        const TOptionRow& row = table[r];
        std::string value;
        if (row.Value) {
            const QStringList values = parser.values(name);
            value = ArgBytes(values.value(int(taken[r])));
            ++taken[r];
            // Contradictions are refused alike: two options of one group, or
            // one option given twice with different values.
            const auto first = firstValue.emplace(r, value);
            if (!first.second && first.first->second != value)
                return given + " is given twice ('" + first.first->second + "' and '" + value + "')";
        }
        if (row.Group) {
            const auto at = groupOption.emplace(row.Group, Dashed(row.Names[0]));
            if (!at.second && at.first->second != Dashed(row.Names[0]))
                return given + " cannot be combined with " + at.first->second;
        }
        if (!row.Apply(value, a)) {
            if (value.empty() && row.Value)
                return given + " needs " + row.Needs;
            return given + " needs " + row.Needs + " (got '" + value + "')";
        }
    }
    if (a.Help || a.Version) {
        out = a;
        return std::string();
    }
    // The combinations the table refuses, in its order.
    for (const TOptionRow& row : table) {
        if (!parser.isSet(QString::fromLatin1(row.Names[0])))
            continue;
        for (const char* other : row.Excludes)
            if (parser.isSet(QString::fromLatin1(other)))
                return Dashed(row.Names[0]) + " cannot be combined with " + Dashed(other) +
                       (row.Because ? std::string(" (") + row.Because + ")" : std::string());
        if (row.Requires && !parser.isSet(QString::fromLatin1(row.Requires)))
            return Dashed(row.Names[0]) + " needs " + Dashed(row.Requires);
    }
    if (!parser.isSet(QStringLiteral("convert")))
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
    std::vector<TBatchListProblem> problems;
    std::vector<TBatchItem> all = ListBatchPictures(paths, args.Recursive, problems, args.Options.OutDir);
    TBatchOptions options = args.Options;
    if (options.OutDir.empty()) {
        // The copies an earlier run wrote beside their originals are no
        // originals, and a picture that has one made with the same options
        // is done: the same command run again converts nothing.
        all = WithoutBatchCopies(all);
        // Replacing works on the originals themselves: a copy beside one
        // does not make it done.
        options.SkipConverted = !options.Replace;
    }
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
                             ShownName(at->second).c_str(), ShownName(i.Path).c_str(), ShownName(target).c_str());
                return 2;
            }
        }
    }
    const std::vector<TBatchItem> items = ShardOf(all, args.ShardK, args.ShardN);
    for (const TBatchListProblem& p : problems) {
        const std::string line = ProblemLine(p);
        std::fprintf(out, "%s\n", args.Json ? JsonProblemLine(p).c_str() : line.c_str());
        std::fprintf(err, "%s: %s\n", Program, line.c_str());
    }

    const int jobs = args.Jobs > 0 ? args.Jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    auto running = std::make_unique<TBatchRun>(items, options, jobs, encoder);
    TBatchRun& run = *running;
    bool forced = false;
    TBatchTotals totals;
    TBatchProgress pace;
    pace.Start(run.Count());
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
            const std::string line = ReportLine(r, options);
            if (!reportLost) {
                std::fprintf(out, "%s\n", args.Json ? JsonLine(r).c_str() : line.c_str());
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
            const TBatchProgress::TFigures f = pace.Now(run.Done(), totals);
            std::fprintf(err, "\r\033[K%zu/%zu done, %s saved, about %s left", f.Done, f.Count, f.Saved.c_str(),
                         f.Left.c_str());
            std::fflush(err);
            progressShown = true;
        }
    }
    clearProgress();
    const std::string summary = args.Json ? JsonSummary(totals, reported, problems.size(), options)
                                          : Summary(totals, reported, problems.size(), options);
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
    const bool allDone = totals.Failed == 0 && totals.Cancelled == 0 && problems.empty() && !reportLost;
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
    TIniFile file(SettingsFileLocation(exe));
    const TRecompressOptions stored = TZoretSettings(file).PictureOptions();
    if (!parsed.QualityGiven)
        parsed.Options.Picture.Quality = stored.Quality;
    if (!parsed.MetadataGiven)
        parsed.Options.Picture.KeepMetadata = stored.KeepMetadata;
    if (!parsed.CodingGiven) {
        parsed.Options.Picture.OptimizedCoding = stored.OptimizedCoding;
        parsed.Options.Picture.SmallestCoding = stored.SmallestCoding;
    }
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
