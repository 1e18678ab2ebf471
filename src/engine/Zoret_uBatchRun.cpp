// One picture's conversion, and the worker threads that convert a list.
#include "Zoret_uBatch.h"
#include "Zoret_uBatchFiles.h"
#include "Zoret_uBatchModes.h"

#include "BitmapSpare.h"
#include "Exceptions.h"
#include "FileNames.h"
#include "JPEGImage.h"
#include "Picture.h"
#include "Zoret_utils.h"
#include "Streams.h"
#include "Zoret_uMetadata.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrs.h"
#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"
#include "Zoret_uStrsFileErrors.h"
#include "Zoret_uStrsLimits.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>

using namespace BatchFiles;

namespace {
// The note of a copy's report on its original's XMP extension; -1 when
// there is nothing to say.
int XmpExtensionNoteRow(TXmpExtensionState state)
{
    // Only an incomplete or too-large extension gets a note.
    switch (state) {
    case xeIncomplete:
        return mbXmpExtensionIncomplete;
    case xeTooLarge:
        return mbXmpExtensionTooLarge;
    default:
        return -1;
    }
}
// Copies the failing path and system error code so the report can word the reason in the user's
// language.
TBatchFailure WriteFailure(const EFileError& e)
{
    TBatchFailure f;
    f.Kind = TBatchFailure::fkWrite;
    f.Path = e.Path();
    f.Code = e.Code();
    return f;
}

// A text with its "%1" filled in.
std::string Filled(std::string text, const std::string& arg)
{
    // Replaces only the first "%1". A text without one comes back unchanged, so a missing argument
    // leaves no gap.
    const size_t at = text.find("%1");
    return at == std::string::npos ? text : text.replace(at, 2, arg);
}
}  // namespace

// Each kind rebuilds the message from its row, numbers or error code in the asked language.
// fkNone, or any kind not listed, falls back to the English text given.
std::string BatchFailureText(const TBatchFailure& failure, const std::string& english, TLang lang)
{
    switch (failure.Kind) {
    case TBatchFailure::fkBatch:
        return Filled(BatchMsg(failure.Row, lang), failure.Arg);
    case TBatchFailure::fkMode:
        return Filled(BatchModeMsg(failure.Row, lang), failure.Arg);
    case TBatchFailure::fkLimit:
        return LimitText(failure.Row, failure.Numbers, lang);
    case TBatchFailure::fkRead:
        return ReadErrorReason(failure.Path, failure.Code, lang);
    case TBatchFailure::fkWrite:
        return FileErrorReason(failure.Path, failure.Code, lang);
    case TBatchFailure::fkNone:
    default:
        return english;
    }
}

TBatchEncoder EngineBatchEncoder()
{
    // Returns a function that makes a new encoding of the original, which NewEncoding calls once
    // or, for a target size, several times.
    return [](TJPEGImage& original, const TPoint& target, const TBatchOptions& options) {
        TRecompressOptions o = options.Picture;
        o.TargetWidth = target.X;
        o.TargetHeight = target.Y;
        // The batch drops the original once its copy is made.
        return RecompressTakingDecode(original, o).Bytes();
    };
}

// For a single picture: the folders it made are tidied as soon as it is done. TBatchRun instead
// passes its shared list and tidies it once, at the end.
TBatchResult ConvertPicture(const TBatchItem& item, const TBatchOptions& options, const TBatchEncoder& encoder,
                            const std::function<bool()>& mayName)
{
    TBatchFolders made;
    TBatchResult r = ConvertPicture(item, options, encoder, made, mayName);
    made.RemoveEmpty();
    return r;
}

TBatchResult ConvertPicture(const TBatchItem& item, const TBatchOptions& options, const TBatchEncoder& encoder,
                            TBatchFolders& made, const std::function<bool()>& mayName)
{
    TBatchResult r;
    r.Source = item.Path;
    // Declared outside the try, so a claim taken on a resumed output is held until this function
    // returns.
    TOutputClaim claim;
    try {
        std::string folder, base, ext;
        SplitFileName(item.Path, folder, base, ext);
        const bool toFolder = !options.OutDir.empty();
        if (toFolder) {
            folder = AddPathDelimiter(options.OutDir) + item.SubDir;
            if (options.Resume) {
                const std::string done = BatchOutputName(item, options);
                // An output folder that leads back to the original's own folder would make the
                // output name the original itself.
                if (SameFile(done, item.Path))
                    throw EFileError("Cannot write file " + done +
                                     ". It is the original itself; a resumed run writes into another folder");
                try {
                    MakeFolders(folder, made);
                } catch (const EFileError& e) {
                    r.Failure = WriteFailure(e);
                    // The failure filled in here survives the rethrow, because the general handler
                    // below replaces Failure only for a limit refusal.
                    throw;
                }
                // The claim is taken before looking for the output, so two runs sharing the folder
                // cannot both find it missing and both convert the picture.
                if (claim.Take(done) == TOutputClaim::HeldElsewhere) {
                    r.Status = bsSkippedDone;
                    r.OtherRun = true;
                    r.Target = done;
                    return r;
                }
                if (EntryExists(done)) {
                    // Only a whole picture (or a file a batch marked as its
                    // output) counts as done; anything else under the name is
                    // left as it is, and said.
                    struct stat st;
                    // A regular file with any batch mark counts as output without being checked as
                    // JPEG.
                    const bool marked =
                        ::stat(done.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !ReadCopyMark(done).empty();
                    if (!marked && !IsWholeJpegFile(done)) {
                        r.Failure.Kind = TBatchFailure::fkWrite;
                        r.Failure.Path = done;
                        throw EFileError("Cannot write file " + done +
                                             ". Something that is not a whole JPEG picture has its name; it is "
                                             "left as it is",
                                         done, EEXIST);
                    }
                    r.Status = bsSkippedDone;
                    r.Target = done;
                    return r;
                }
            }
        } else if (options.SkipConverted) {
            // Looks beside the original for a copy made by an earlier batch with the same options;
            // used only when no output folder is set.
            const std::string copy = MarkedCopyOf(item.Path, folder, base, ext, options);
            if (!copy.empty()) {
                r.Status = bsSkippedDone;
                r.Target = copy;
                return r;
            }
        }
        // In place: the file the name leads to is replaced, as it is now.
        std::string replaced;
        struct stat before {};
        if (options.Replace) {
            replaced = ReplaceTarget(item.Path, before);
            // An original this batch replaced under the same options (and
            // that is unchanged since) carries its own mark: it is done.
            const std::string mark = ReadCopyMark(replaced);
            if (!mark.empty() && mark == CopyMarkFor(replaced, options)) {
                r.Status = bsSkippedDone;
                r.Target = item.Path;
                return r;
            }
            // The new file gets a new inode, so the other names of a hard-linked original would
            // keep the old bytes. The picture is refused unless ReplaceLinked allows it.
            if (before.st_nlink > 1 && !options.ReplaceLinked) {
                r.Status = bsFailed;
                r.Failure.Kind = TBatchFailure::fkMode;
                r.Failure.Row = mbmHardLinked;
                r.Failure.Arg = std::to_string(before.st_nlink);
                return r;
            }
        }

        TPicture picture;
        try {
            picture.LoadFromFile(item.Path);
        } catch (const EFileError& e) {
            r.Failure.Kind = TBatchFailure::fkRead;
            r.Failure.Path = e.Path();
            r.Failure.Code = e.Code();
            throw;
        } catch (const EUnknownPictureExtension& e) {
            // A name the file list shows ("*.jp*") that is no JPEG
            // picture's, such as .jpe or .jp2.
            r.Status = bsFailed;
            r.Failure.Kind = TBatchFailure::fkBatch;
            r.Failure.Row = mbUnknownExtension;
            r.Failure.Arg = e.Extension();
            return r;
        }
        auto* original = dynamic_cast<TJPEGImage*>(picture.Graphic());
        // A file that loads as some other kind of picture, or a JPEG without its bytes, is
        // reported as not a JPEG.
        if (!original || !original->Bytes())
            throw Exception(Msg(msNotJpeg, lgEN));
        r.OriginalSize = original->Bytes()->Size();
        if (options.Picture.KeepMetadata) {
            r.NoteRow = XmpExtensionNoteRow(XmpExtensionStateOf(original->Metadata()));
            if (r.NoteRow >= 0)
                r.Note = BatchMsg(r.NoteRow, lgEN);
        }
        const TPoint target = BatchTargetSize(original->Width(), original->Height(), options.Size);
        bool cut = false;
        const std::vector<uint8_t> bytes = NewEncoding(*original, target, options, encoder, r, cut);
        if (cut || original->DataCut()) {
            // Its lower part would be written as plain grey under a name that
            // looks like a finished conversion.
            r.Status = bsFailed;
            r.Failure.Kind = TBatchFailure::fkBatch;
            r.Failure.Row = mbFileCut;
            return r;
        }
        r.NewSize = bytes.size();
        // NewSize is set first, so a picture that fits at no quality still reports its quality-1
        // size.
        if (r.Status == bsSkippedNoFit)
            return r;
        // A replacement must be strictly smaller, while SkipLarger also writes a copy of equal
        // size. With an original of 100000 bytes and a new one of 100000 bytes, Replace skips the
        // picture but SkipLarger writes it.
        if ((options.Replace && r.NewSize >= r.OriginalSize) || (options.SkipLarger && r.NewSize > r.OriginalSize)) {
            r.Status = bsSkippedLarger;
            return r;
        }
        try {
            if (options.DryRun) {
                r.DryRun = true;
                // The numbered and whole-name flags are the ones passed to WriteNewFile below, so
                // the name reported by a dry run is the one a real run would take at this moment.
                r.Target = options.Replace ? item.Path
                                           : FreeName(folder, base, ext, !(toFolder && options.Resume), toFolder);
            } else if (options.Replace) {
                ReplaceOriginal(replaced, before, bytes,
                                MarkText(NameOfPath(replaced), bytes.size(), before.st_mtim, options));
                r.Target = item.Path;
                r.Replaced = true;
            } else {
                if (toFolder)
                    MakeFolders(folder, made);
                // mayName is passed to WriteNewFile, which uses it to ask the run whether this
                // picture may still take a name.
                r.Target = WriteNewFile(folder, base, ext, bytes, !(toFolder && options.Resume), toFolder,
                                        MarkedAttributes(NewFileAttributesLike(item.Path, options.PreserveTimes),
                                                         CopyMarkFor(item.Path, options)),
                                        mayName);
            }
        } catch (const EFileError& e) {
            r.Failure = WriteFailure(e);
            throw;
        }
        if (r.Target.empty()) {
            // Another run wrote this picture meanwhile.
            r.Status = bsSkippedDone;
            r.Target = folder + WholeNumberedFileName(base, ext, 0);  // only with an output folder
            return r;
        }
        r.Status = bsWritten;
    } catch (const std::bad_alloc&) {
        r.Status = bsFailed;
        r.Failure = TBatchFailure();
        r.Failure.Kind = TBatchFailure::fkLimit;
        r.Failure.Row = lmOutOfMemory;
    } catch (const std::exception& e) {
        r.Status = bsFailed;
        // A refusal by a limit says so; any other failure keeps the words
        // of the system or the library that found it.
        const auto* limit = dynamic_cast<const TLimitRefusal*>(&e);
        if (limit && limit->LimitRow() >= 0) {
            r.Failure = TBatchFailure();
            r.Failure.Kind = TBatchFailure::fkLimit;
            r.Failure.Row = limit->LimitRow();
            r.Failure.Numbers = limit->LimitArgs();
        } else {
            r.Message = e.what();
        }
    }
    return r;
}

// The result slots are sized before any thread starts, because the workers index them without
// resizing. There are never more threads than pictures, so an empty list starts none.
TBatchRun::TBatchRun(std::vector<TBatchItem> items, TBatchOptions options, int jobs, TBatchEncoder encoder)
    : FItems(std::move(items)), FOptions(std::move(options)), FEncoder(std::move(encoder))
{
    FResults.resize(FItems.size());
    FReady.assign(FItems.size(), false);
    KeepFreedBlocksForReuse();
    const size_t workers = std::min(FItems.size(), size_t(std::max(1, jobs)));
    for (size_t i = 0; i < workers; ++i)
        FWorkers.emplace_back([this] { Work(); });
}

// After Cancel, each worker finishes its current picture and takes no more; only then are the
// unused folders removed.
TBatchRun::~TBatchRun()
{
    Cancel();
    for (std::thread& t : FWorkers)
        t.join();
    FMadeFolders.RemoveEmpty();
}

// Pictures already started still finish and report; Next reports every picture not yet started as
// cancelled.
void TBatchRun::Cancel()
{
    std::lock_guard<std::mutex> lock(FLock);
    FCancel = true;
    FChanged.notify_all();
}

// After this, mayName refuses every picture that has not yet asked for a name. A picture that
// already asked is waited for until its conversion returns, so its file and its report agree.
void TBatchRun::StopNow()
{
    std::unique_lock<std::mutex> lock(FLock);
    FCancel = true;
    FStopped = true;
    FChanged.notify_all();
    // Taking a name is a matter of a system call or two.
    FChanged.wait(lock, [this] { return FNaming == 0; });
}

void TBatchRun::Work()
{
    for (;;) {
        size_t i;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Indices are handed out in list order under the lock, so each picture goes to exactly
            // one worker.
            if (FCancel || FNextTask >= FItems.size())
                return;
            i = FNextTask++;
        }
        bool naming = false;
        // A worker is counted in FNaming at most once per picture, however often the writing asks.
        const auto mayName = [this, &naming] {
            std::lock_guard<std::mutex> lock(FLock);
            if (FStopped)
                return false;
            if (!naming)
                ++FNaming;
            naming = true;
            return true;
        };
        TBatchResult r = ConvertPicture(FItems[i], FOptions, FEncoder, FMadeFolders, mayName);
        std::lock_guard<std::mutex> lock(FLock);
        if (naming)
            --FNaming;
        // After a stop only the pictures that were naming their files count:
        // the others are reported as not converted.
        if (!FStopped || naming) {
            FResults[i] = std::move(r);
            FReady[i] = true;
            ++FDone;
        }
        FChanged.notify_all();
    }
}

// Results come out strictly in list order, so a slow early picture holds back later ones that are
// ready. Gives false on timeout, or once every result has been taken.
bool TBatchRun::Next(TBatchResult& result, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    auto available = [this] {
        // An unfinished picture still counts as available after a stop, or after a cancel that
        // came before it started, and is then reported as cancelled. For example, if Cancel comes
        // when pictures 0 to 2 have started, Next waits for those three, then reports 3 onward as
        // cancelled at once.
        return FNextResult < FItems.size() &&
               (FReady[FNextResult] || FStopped || (FCancel && FNextResult >= FNextTask));
    };
    if (timeoutMs < 0)
        FChanged.wait(lock, [&] { return available() || FNextResult >= FItems.size(); });
    else
        FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), available);
    if (!available())
        return false;
    if (FReady[FNextResult]) {
        result = std::move(FResults[FNextResult]);
    } else {
        result = TBatchResult();
        result.Status = bsCancelled;
        result.Source = FItems[FNextResult].Path;
    }
    ++FNextResult;
    // The folders are tidied once, when the last result is handed out.
    if (FNextResult >= FItems.size() && !FTidied) {
        // Every picture is done with: the output folders that got nothing go.
        FTidied = true;
        FMadeFolders.RemoveEmpty();
    }
    return true;
}

bool TBatchRun::Finished() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FNextResult >= FItems.size();
}

// Counts results stored by the workers, whether or not Next has handed them out. After a stop,
// pictures whose results were dropped are not counted.
size_t TBatchRun::Done() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FDone;
}
