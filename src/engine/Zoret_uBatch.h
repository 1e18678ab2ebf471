#pragma once
// Converting many pictures at once: the list of pictures, the size rules,
// the choice of output names, one picture's conversion, and a pool of worker
// threads that converts a list and hands the results back in list order.
// Nothing here needs a window; the tool window and the command line both
// drive it.
#include "Streams.h"
#include "Types.h"
#include "Zoret_uRecompress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

class TJPEGImage;

// How a batch sizes its pictures.
enum TBatchSizeRule : uint8_t {
    srKeep = 0,    // each picture keeps its own size
    srWidth = 1,   // the given width; the height follows the aspect ratio
    srHeight = 2,  // the given height; the width follows the aspect ratio
    srFit = 3,     // the larger side bounded by width x height, never enlarged
};

struct TBatchSize {
    TBatchSizeRule Rule = srKeep;
    int32_t Width = 0;
    int32_t Height = 0;
};

// The size a picture of width x height gets under the rule. Width and
// height rules scale with MulDiv (halves away from zero); "fit" keeps a
// picture that already fits and otherwise scales it by the tighter of the
// two bounds, its other side following with MulDiv (at least 1 pixel).
TPoint BatchTargetSize(int32_t width, int32_t height, const TBatchSize& size);

// Reads "keep", "width:N", "height:N" or "fit:WxH" (the form the settings
// file keeps); false when the text is none of them.
bool ParseBatchSize(const std::string& text, TBatchSize& size);
std::string BatchSizeText(const TBatchSize& size);

// A target file size: at most Bytes, or at most Percent per cent of each
// original's size. Off when both are 0.
struct TBatchTargetSize {
    uint64_t Bytes = 0;
    int Percent = 0;
    bool Given() const { return Bytes != 0 || Percent != 0; }
    // The most bytes a picture of originalSize bytes may take.
    uint64_t For(uint64_t originalSize) const { return Percent ? originalSize * uint64_t(Percent) / 100 : Bytes; }
};

// Reads "300k" (KiB), "2M" (MiB), "150000B" (bytes) or "40%" (1..99, of
// each original); false for anything else, such as a number without unit.
bool ParseBatchTargetSize(const std::string& text, TBatchTargetSize& size);
std::string BatchTargetSizeText(const TBatchTargetSize& size);

struct TBatchOptions {
    TBatchOptions() { Picture.Quality = 80; }
    // How each picture is recompressed (colours, quality, progressive,
    // sepia depth, metadata, coding); its target size is left out, since
    // the size rule gives one per picture.
    TRecompressOptions Picture;
    TBatchSize Size;
    // Write nothing for a picture whose new file would be larger.
    bool SkipLarger = true;
    // Empty: beside each original, under the numbered name that Save
    // proposes. Otherwise the folder the new files go to, keeping the
    // originals' names (and, for pictures found in subfolders, their
    // subfolders).
    std::string OutDir;
    // With OutDir: a picture whose output already exists (a whole JPEG
    // file, or a file a batch wrote and marked) is skipped. Runs sharing the folder split the work: each claims
    // an output before making it, and a claim whose run has ended (also
    // one killed) is taken over.
    bool Resume = false;
    // Without OutDir: a picture that has a copy beside it made from the same
    // original with the same options (a copy the batch marked as its own)
    // is skipped as done. Every file a batch writes is marked (an extended
    // attribute naming its original and the options).
    bool SkipConverted = false;
    // A new file takes its original's access and modification times (it
    // always takes its permission bits, as far as the umask allows).
    bool PreserveTimes = false;

    // Carry each picture's coefficients over into a new file with
    // optimized Huffman tables instead of decoding and encoding it: no
    // pixel changes. Picture.Progressive and Picture.KeepMetadata apply;
    // an oriented photo is turned upright losslessly where its size
    // allows, otherwise by encoding its pixels at its own quality.
    bool Lossless = false;
    // 1..100, 0 for none: pictures are encoded at this quality, except
    // that a picture whose own quality (estimated from its tables) is at
    // or below it is never encoded again: it is copied losslessly, or,
    // where colours or size change, encoded at its own quality.
    int MaxQuality = 0;
    // Each picture gets the highest quality whose file fits the size;
    // one that does not fit even at quality 1 is not written.
    TBatchTargetSize TargetSize;
    // Everything but the writing: the same report and sizes, no file
    // touched.
    bool DryRun = false;
    // Replace each original (atomically, keeping its permissions, owner
    // where possible and times) when the new file is smaller. An original
    // with more than one hard link is refused unless ReplaceLinked: then
    // only the named link gets the new file, the others keep the old one.
    bool Replace = false;
    bool ReplaceLinked = false;
};

// One picture of a batch: its path, and the subfolder (relative, ending in
// "/", or empty) in which it was found below a folder that was named.
struct TBatchItem {
    std::string Path;
    std::string SubDir;
};

// The pictures named by files and folders, in the order a batch takes them:
// every file named directly (whatever its name: one that is no JPEG fails
// when it is converted), and the files of a named folder whose names a
// conversion takes (the JPEG extensions, ".jpg" and ".jpeg" in any case;
// hidden files left out, and so are backups such as "f.jpg_original",
// "f.jpg~" or "f.jpg.bak"), with its subfolders' files when recursive
// (hidden and linked subfolders are not entered). The whole list is sorted by path as the file list sorts names
// (letters without regard to case first) and a path named twice is taken
// once. A path that is neither a file nor a readable folder adds its
// message to errors. The folder skip (the output folder, when it lies
// below a named one) is not descended into, so that a later run does not
// take the converted pictures for originals.
std::vector<TBatchItem> ListBatchPictures(const std::vector<std::string>& paths, bool recursive,
                                          std::vector<std::string>& errors, const std::string& skip = std::string());

// A path that could not be listed, as a value: what failed, the path as it
// was named (Path), the path the system was asked about (Tried: the named
// path cleaned, or the folder being read) and the system's error number.
struct TBatchListProblem {
    enum TKind : uint8_t {
        lpCannotOpen,        // a named path that is neither file nor folder
        lpCannotReadFolder,  // a folder whose entries could not be read
    };
    TKind Kind = lpCannotOpen;
    std::string Path;
    std::string Tried;
    int Code = 0;
};

// The problem in the words of the command line's report (English).
std::string BatchListProblemText(const TBatchListProblem& problem);

// The same, with each problem's path. Pictures are told apart by their
// resolved paths (links and ".." followed), so one file named in two ways
// is taken once, under the spelling that sorts first.
std::vector<TBatchItem> ListBatchPictures(const std::vector<std::string>& paths, bool recursive,
                                          std::vector<TBatchListProblem>& problems,
                                          const std::string& skip = std::string());

// The list without the copies that an earlier batch made beside their
// originals (files it marked as its copies whose original is still there),
// so that a second run over the same folder takes only originals.
std::vector<TBatchItem> WithoutBatchCopies(const std::vector<TBatchItem>& items);

// The original that a batch made the file at path a copy of, when the file
// carries the batch's mark and that original is still there; empty for any
// other file (also for an original the batch replaced, which names itself).
std::string BatchCopyOriginal(const std::string& path);

// True when the file is a readable, whole JPEG file: a regular file that
// begins with a JPEG start marker and ends with its end marker.
bool IsWholeJpegFile(const std::string& path);

// The items of shard k of n (k from 1): those whose position p (from 0) in
// the list has p mod n = k - 1. The n shards together hold every item
// exactly once.
std::vector<TBatchItem> ShardOf(const std::vector<TBatchItem>& items, int k, int n);

enum TBatchStatus : uint8_t {
    bsWritten = 0,
    bsSkippedLarger,  // the new file would have been larger
    bsSkippedDone,    // resuming: the output exists already
    bsFailed,
    bsCancelled,      // not started before the run was cancelled
    bsSkippedNoFit,   // the target size is out of reach even at quality 1
};

// How a picture's new file was made.
enum TBatchTreatment : uint8_t {
    btEncoded = 0,     // decoded and encoded at the options' quality
    btQualityChosen,   // encoded at a quality chosen for it (Quality)
    btLossless,        // its coefficients carried over
    btTurnedByPixels,  // lossless was asked, but its size allows no
                       // lossless turn: encoded upright at Quality
};

// Why a picture failed, as a value carried from where it happened: its kind
// and what its words need. It is worded where it is shown, in the reader's
// language (BatchFailureText).
struct TBatchFailure {
    enum TKind : uint8_t {
        fkNone = 0,  // the system's or the JPEG library's own words (English only)
        fkBatch,     // found by the batch itself: Row of the batch texts, Arg fills its %1
        fkMode,      // refused by an optimizer mode: Row of their texts, Arg fills its %1
        fkLimit,     // refused by a limit of the program: Row of its texts, Numbers fill them
        fkRead,      // the picture file could not be read: Path, Code (errno; 0 when not known)
        fkWrite,     // the new file could not be written: Path, Code
    };
    TKind Kind = fkNone;
    int Row = -1;
    std::string Arg;
    std::vector<unsigned> Numbers;
    std::string Path;
    int Code = 0;
};

struct TBatchResult {
    TBatchStatus Status = bsFailed;
    std::string Source;       // the original's path
    std::string Target;       // the path written (bsWritten) or found (bsSkippedDone)
    uint64_t OriginalSize = 0;
    uint64_t NewSize = 0;     // the new encoding's size (bsWritten, bsSkippedLarger)
    // The system's or the JPEG library's own words (English) for a failure
    // whose value does not word it alone (kinds fkNone, fkRead, fkWrite);
    // empty for the failures the program words itself.
    std::string Message;
    // Why it failed, as a value worded where it is shown
    // (BatchFailureText, or the command line's report).
    TBatchFailure Failure{};
    // bsSkippedDone: another run sharing the output folder was converting
    // the picture when this one came to it.
    bool OtherRun = false;
    // bsSkippedDone: the picture is itself a copy that an earlier run made
    // of Target.
    bool CopyOfTarget = false;
    // What the new file left out of the original that a reader should
    // know of: a row of the batch texts (-1 for nothing), and its English
    // text.
    int NoteRow = -1;
    std::string Note{};
    TBatchTreatment Treatment = btEncoded;
    int Quality = 0;          // with btQualityChosen and btTurnedByPixels
    uint64_t SizeLimit = 0;   // the target size's bytes, when one was given
    bool DryRun = false;      // bsWritten: would have been written as Target
    bool Replaced = false;    // bsWritten: Target is the original, replaced
};

// The reason a picture failed in the language: the failure's own words, or
// english (the system's or the library's words) when it has none.
std::string BatchFailureText(const TBatchFailure& failure, const std::string& english, TLang lang);

// Makes the new encoding of one picture from its original at the given
// target size, with the batch's other options.
using TBatchEncoder = std::function<std::vector<uint8_t>(TJPEGImage& original, const TPoint& target,
                                                         const TBatchOptions& options)>;

// The encoder that the window's Save uses as well.
TBatchEncoder EngineBatchEncoder();

// Writes bytes as a new file in a folder (ending in "/") under the first
// free name "base.ext", "base 001.ext", "base 002.ext", ... (numbered and
// cut as UniqueFileName does, or with the base name whole when
// wholeName is set; with numbered false only "base.ext" is tried), with the
// attributes. No existing entry of any kind is ever replaced, also when
// another process takes a name meanwhile, and the file appears only when
// whole (SaveNewFile). mayName, when given, may still refuse the file its
// name (SaveNewFile).
// Returns the path written, or an empty text when the one allowed name is
// taken; raises EFileError (with the system's reason) when the file cannot
// be written.
std::string WriteNewFile(const std::string& folder, const std::string& base, const std::string& ext,
                         const std::vector<uint8_t>& bytes, bool numbered = true, bool wholeName = false,
                         const TNewFileAttributes& attributes = TNewFileAttributes(),
                         const std::function<bool()>& mayName = std::function<bool()>());

// The path a picture gets in the output folder before any numbering
// (OutDir, the picture's subfolder, its whole name: an output folder keeps
// the names as they are); empty without an OutDir.
std::string BatchOutputName(const TBatchItem& item, const TBatchOptions& options);

// Converts one picture: reads it, makes the new encoding, and writes it
// under a free name (or skips it by rule), with the original's permission
// bits (and times, by choice). Every error ends up in the result; nothing
// is thrown. mayName, when given, is asked before the new file takes its
// name (WriteNewFile).
TBatchResult ConvertPicture(const TBatchItem& item, const TBatchOptions& options,
                            const TBatchEncoder& encoder,
                            const std::function<bool()>& mayName = std::function<bool()>());

// The folders a batch made for its output, so that those left empty (all
// their pictures failed, as on a full disk) are removed at its end.
class TBatchFolders {
public:
    void Add(const std::string& folder);
    // Removes the folders that are empty, the deepest first.
    void RemoveEmpty();

private:
    std::mutex FLock;
    std::vector<std::string> FMade;
};

// The same, recording the folders it makes in made.
TBatchResult ConvertPicture(const TBatchItem& item, const TBatchOptions& options,
                            const TBatchEncoder& encoder, TBatchFolders& made,
                            const std::function<bool()>& mayName = std::function<bool()>());

// Converts a list on worker threads, one picture per task, and hands the
// results back in list order. Cancel lets the pictures in flight finish
// and starts no other; those are reported as bsCancelled.
class TBatchRun {
public:
    TBatchRun(std::vector<TBatchItem> items, TBatchOptions options, int jobs,
              TBatchEncoder encoder = EngineBatchEncoder());
    ~TBatchRun();  // cancels and waits
    TBatchRun(const TBatchRun&) = delete;
    TBatchRun& operator=(const TBatchRun&) = delete;

    void Cancel();
    bool Cancelled() const { return FCancel.load(); }
    // Cancels, and lets no picture in flight write its file any more:
    // returns once every file that took its name has its result. From then
    // on Next hands out the results that were ready and reports every other
    // picture as bsCancelled, without waiting for the pictures in flight.
    void StopNow();

    // The next result in list order, waiting at most timeoutMs for it
    // (negative: as long as it takes); false when it is not ready yet or
    // when every result has been taken.
    bool Next(TBatchResult& result, int timeoutMs = -1);
    // True once every result has been taken.
    bool Finished() const;
    size_t Count() const { return FItems.size(); }
    // Pictures finished so far (in any order).
    size_t Done() const;

private:
    void Work();

    std::vector<TBatchItem> FItems;
    TBatchOptions FOptions;
    TBatchEncoder FEncoder;
    std::vector<TBatchResult> FResults;
    std::vector<bool> FReady;
    size_t FNextTask = 0;
    size_t FNextResult = 0;
    size_t FDone = 0;
    // Pictures whose new file may be taking its name and whose result is
    // not stored yet; after StopNow no picture starts to.
    size_t FNaming = 0;
    bool FStopped = false;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::atomic<bool> FCancel{false};
    TBatchFolders FMadeFolders;
    bool FTidied = false;
    std::vector<std::thread> FWorkers;
};

// The highest quality from 1 to top whose encoding is at most maxBytes
// long, found by bisection over encode (the sizes grow with the quality);
// its bytes in bytes. 0 when even quality 1 is longer (bytes then hold
// quality 1's encoding).
int SearchQualityForSize(const std::function<std::vector<uint8_t>(int quality)>& encode, uint64_t maxBytes,
                         std::vector<uint8_t>& bytes, int top = 100);

// Replaces the file at path (the original, as stat gave it in before)
// with bytes: written to a new file in its folder, given the original's
// permissions, owner where possible and access and modification times,
// then renamed over it. Refuses (EFileError, nothing changed) when the
// original changed since before. The new file carries the batch's mark
// (none when empty) from before it takes the name.
void ReplaceOriginal(const std::string& path, const struct stat& before, const std::vector<uint8_t>& bytes,
                     const std::string& mark = std::string());

// Totals of a finished (or cancelled) run.
struct TBatchTotals {
    size_t Written = 0, SkippedLarger = 0, SkippedDone = 0, Failed = 0, Cancelled = 0, SkippedNoFit = 0;
    size_t SkippedOtherRun = 0;  // of SkippedDone: left to another run
    uint64_t OriginalBytes = 0;  // of the pictures written
    uint64_t NewBytes = 0;
    void Add(const TBatchResult& r);
    // Bytes saved by the pictures written; a picture that grew (written
    // with skip-if-larger off) counts as a negative saving.
    int64_t Saved() const { return int64_t(OriginalBytes) - int64_t(NewBytes); }
};

// How far a run has come, as the mass conversion window and the command
// line's progress line both show it: pictures done of all, the bytes saved
// so far, and the time left at the pace so far.
class TBatchProgress {
public:
    // Starts the clock for a run of count pictures.
    void Start(size_t count);
    struct TFigures {
        size_t Done = 0, Count = 0;
        std::string Saved;  // ByteCountText of the saving, 0 while it is a loss
        std::string Left;   // DurationText, or "?" until a picture is done
    };
    // The figures now, with done pictures finished and these totals.
    TFigures Now(size_t done, const TBatchTotals& totals) const;
    // The same after elapsed seconds of the run.
    TFigures After(double elapsed, size_t done, const TBatchTotals& totals) const;

private:
    size_t FCount = 0;
    std::chrono::steady_clock::time_point FStart{};
};

// A byte count as the size labels show it (SizeToText).
std::string ByteCountText(uint64_t n);

// A time span as "m:ss", or "h:mm:ss" from one hour on.
std::string DurationText(double seconds);

// The change of size as the size label words it, without the size: "- 25%",
// "+ 15%", or "0%" within 1 %.
std::string SizeChangeText(uint64_t size, uint64_t originalSize);

// The change as the batch reports show it: as SizeChangeText from 1 % on,
// and below it with one decimal ("- 0.4%", "+ 0.1%"), so that a small
// change does not read as none; "0%" only for the same size.
std::string ReportSizeChangeText(uint64_t size, uint64_t originalSize);
