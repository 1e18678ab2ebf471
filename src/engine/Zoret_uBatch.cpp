#include "Zoret_uBatch.h"
#include "Zoret_uBatchModes.h"

#include "Exceptions.h"
#include "FileNames.h"
#include "FolderListing.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "Picture.h"
#include "Streams.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrs.h"
#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int32_t AtLeastOne(int32_t n)
{
    return n < 1 ? 1 : n;
}

bool IsNumber(const std::string& s)
{
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The file list's order of names, applied to whole paths.
bool PathBefore(const TBatchItem& a, const TBatchItem& b)
{
    return ListingOrderLess(a.Path, b.Path);
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A path without its empty and "." parts ("a//./b" is "a/b"), so that one
// file named in two spellings is one picture. ".." stays: with linked
// folders it need not lead back where it came from.
std::string CleanPath(const std::string& path)
{
    if (path.empty())
        return path;
    std::string out = path[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/')
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out.empty() ? "." : out;
}

// A folder's identity on disk; none (0, 0) when it cannot be read.
struct TFolderId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool operator==(const TFolderId& o) const { return Dev == o.Dev && Ino == o.Ino && Ino != 0; }
};

TFolderId FolderId(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return TFolderId();
    return TFolderId{st.st_dev, st.st_ino};
}

// Adds the pictures of a folder (and of its subfolders when recursive).
void AddFolder(const std::string& folder, const std::string& subDir, bool recursive, const TFolderId& skip,
               std::vector<TBatchItem>& items, std::vector<std::string>& errors)
{
    std::vector<std::string> names;
    try {
        names = ReadFolderNames(folder, "*.jp*");
    } catch (const std::exception& e) {
        errors.push_back(e.what());
        return;
    }
    for (const std::string& n : names)
        items.push_back({Joined(folder, n), subDir});
    if (!recursive)
        return;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;  // ReadFolder has just read it; a folder gone since adds nothing
    std::vector<std::string> subfolders;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // Linked folders are not entered: a link back up would never end.
        struct stat st;
        if (::lstat(Joined(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !(TFolderId{st.st_dev, st.st_ino} == skip))
            subfolders.push_back(name);
    }
    ::closedir(d);
    for (const std::string& s : subfolders)
        AddFolder(Joined(folder, s), subDir + s + "/", recursive, skip, items, errors);
}

// Moves from to to only when to does not exist; errno EEXIST when it does.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link is created
    // only under a free name as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// Makes a folder and the folders above it that are missing; raises
// EFileError with the system's reason when one cannot be made.
void MakeFolders(const std::string& folder)
{
    const std::string path = RemovePathDelimiter(folder);
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat st;
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 &&
            !(errno == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            const int error = errno == EEXIST ? ENOTDIR : errno;
            throw EFileError("Cannot create folder " + part + ". " + std::strerror(error), part, error);
        }
        if (end == std::string::npos)
            return;
    }
}

bool EntryExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
}  // namespace

TPoint BatchTargetSize(int32_t width, int32_t height, const TBatchSize& size)
{
    if (width < 1 || height < 1)
        return TPoint{width, height};
    switch (size.Rule) {
    case srWidth:
        return TPoint{size.Width, AtLeastOne(ScaledSide(height, size.Width, width))};
    case srHeight:
        return TPoint{AtLeastOne(ScaledSide(width, size.Height, height)), size.Height};
    case srFit:
        if (width <= size.Width && height <= size.Height)
            return TPoint{width, height};
        // The side whose bound is tighter takes it exactly.
        if (int64_t(width) * size.Height >= int64_t(height) * size.Width)
            return TPoint{size.Width, AtLeastOne(ScaledSide(height, size.Width, width))};
        return TPoint{AtLeastOne(ScaledSide(width, size.Height, height)), size.Height};
    case srKeep:
    default:
        return TPoint{width, height};
    }
}

bool ParseBatchSize(const std::string& text, TBatchSize& size)
{
    TBatchSize s;
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (kind == "keep" && colon == std::string::npos) {
        s.Rule = srKeep;
    } else if ((kind == "width" || kind == "height") && IsNumber(value) && std::stoi(value) > 0) {
        s.Rule = kind == "width" ? srWidth : srHeight;
        (kind == "width" ? s.Width : s.Height) = std::stoi(value);
    } else if (kind == "fit") {
        const size_t x = value.find('x');
        if (x == std::string::npos)
            return false;
        const std::string w = value.substr(0, x), h = value.substr(x + 1);
        if (!IsNumber(w) || !IsNumber(h) || std::stoi(w) < 1 || std::stoi(h) < 1)
            return false;
        s.Rule = srFit;
        s.Width = std::stoi(w);
        s.Height = std::stoi(h);
    } else {
        return false;
    }
    size = s;
    return true;
}

std::string BatchSizeText(const TBatchSize& size)
{
    switch (size.Rule) {
    case srWidth:
        return "width:" + std::to_string(size.Width);
    case srHeight:
        return "height:" + std::to_string(size.Height);
    case srFit:
        return "fit:" + std::to_string(size.Width) + "x" + std::to_string(size.Height);
    case srKeep:
    default:
        return "keep";
    }
}

std::vector<TBatchItem> ListBatchPictures(const std::vector<std::string>& paths, bool recursive,
                                          std::vector<std::string>& errors, const std::string& skip)
{
    const TFolderId skipId = FolderId(skip);
    std::vector<TBatchItem> items;
    for (const std::string& named : paths) {
        const std::string p = CleanPath(named);
        struct stat st;
        if (p.empty() || ::stat(p.c_str(), &st) != 0) {
            errors.push_back("Cannot open " + (p.empty() ? std::string("\"\"") : p) + ". " +
                             std::strerror(p.empty() ? ENOENT : errno));
        } else if (S_ISDIR(st.st_mode)) {
            AddFolder(RemovePathDelimiter(p), std::string(), recursive, skipId, items, errors);
        } else {
            // A file named directly is taken whatever its name; the
            // conversion says so when it is no JPEG.
            items.push_back({p, std::string()});
        }
    }
    std::stable_sort(items.begin(), items.end(), PathBefore);
    std::set<std::string> seen;
    std::vector<TBatchItem> unique;
    for (TBatchItem& i : items)
        if (seen.insert(i.Path).second)
            unique.push_back(std::move(i));
    return unique;
}

std::vector<TBatchItem> ShardOf(const std::vector<TBatchItem>& items, int k, int n)
{
    std::vector<TBatchItem> out;
    if (n < 1 || k < 1 || k > n)
        return out;
    for (size_t p = size_t(k - 1); p < items.size(); p += size_t(n))
        out.push_back(items[p]);
    return out;
}

std::string WriteNewFile(const std::string& folder, const std::string& base, const std::string& ext,
                         const std::vector<uint8_t>& bytes, bool numbered, bool wholeName)
{
    const auto nameFor = [&](int counter) {
        return wholeName ? WholeNumberedFileName(base, ext, counter) : NumberedFileName(base, ext, counter);
    };
    // Failures name the file that was to be written: the first free name
    // (beside an original that is the numbered one, never the original's).
    auto intended = [&] {
        int counter = 0;
        while (numbered && EntryExists(folder + nameFor(counter)))
            ++counter;
        return folder + nameFor(counter);
    };
    // A placeholder under a name of our own reserves the temporary file; the
    // atomic writer then replaces it with the complete content.
    std::string temp = folder + ".zoret-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        const std::string name = intended();
        throw EFileError("Cannot create file " + name + ". " + std::strerror(error), name, error);
    }
    ::fchmod(fd, NewFileMode());
    ::close(fd);
    try {
        try {
            SaveFileAtomically(temp, [&bytes](TStream& s) { s.Write(bytes.data(), bytes.size()); });
        } catch (const EFileError& e) {
            // The hidden temporary name means nothing to the user; the
            // message names the file that was to be written.
            ::unlink(temp.c_str());
            const std::string name = intended();
            std::string text = e.what();
            const size_t at = text.find(temp);
            if (at != std::string::npos)
                text.replace(at, temp.size(), name);
            throw EFileError(text, name, e.Code());
        }
        for (int counter = 0;; ++counter) {
            if (counter > 0 && !numbered) {
                ::unlink(temp.c_str());
                return std::string();
            }
            const std::string target = folder + nameFor(counter);
            if (EntryExists(target))
                continue;
            if (RenameNoReplace(temp, target))
                return target;
            if (errno != EEXIST) {
                const int code = errno;
                throw EFileError("Cannot write file " + target + ". " + std::strerror(code), target, code);
            }
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

TBatchEncoder EngineBatchEncoder()
{
    return [](TJPEGImage& original, const TPoint& target, const TBatchOptions& options) {
        TRecompressOptions o = options.Picture;
        o.TargetWidth = target.X;
        o.TargetHeight = target.Y;
        // The batch drops the original once its copy is made.
        return RecompressTakingDecode(original, o).Bytes();
    };
}

std::string BatchOutputName(const TBatchItem& item, const TBatchOptions& options)
{
    std::string folder, base, ext;
    if (options.OutDir.empty() || !SplitFileName(item.Path, folder, base, ext))
        return std::string();
    return AddPathDelimiter(options.OutDir) + item.SubDir + WholeNumberedFileName(base, ext, 0);
}

TBatchResult ConvertPicture(const TBatchItem& item, const TBatchOptions& options, const TBatchEncoder& encoder)
{
    TBatchResult r;
    r.Source = item.Path;
    try {
        std::string folder, base, ext;
        SplitFileName(item.Path, folder, base, ext);
        const bool toFolder = !options.OutDir.empty();
        if (toFolder) {
            folder = AddPathDelimiter(options.OutDir) + item.SubDir;
            if (options.Resume) {
                const std::string done = BatchOutputName(item, options);
                if (SameFile(done, item.Path))
                    throw EFileError("Cannot write file " + done +
                                     ". It is the original itself; a resumed run writes into another folder");
                if (EntryExists(done)) {
                    r.Status = bsSkippedDone;
                    r.Target = done;
                    return r;
                }
            }
        }
        // In place: the file the name leads to is replaced, as it is now.
        std::string replaced;
        struct stat before {};
        if (options.Replace) {
            replaced = ReplaceTarget(item.Path, before);
            if (before.st_nlink > 1 && !options.ReplaceLinked) {
                r.ModeProblem = mbmHardLinked;
                r.ProblemArg = std::to_string(before.st_nlink);
                throw Exception("the original has " + r.ProblemArg +
                                " hard links; not replaced (--replace-linked replaces this name only)");
            }
        }

        TPicture picture;
        try {
            picture.LoadFromFile(item.Path);
        } catch (const EFileError& e) {
            r.ReadFailedPath = e.Path();
            r.ReadFailedCode = e.Code();
            throw;
        } catch (const EInvalidGraphic&) {
            if (TPicture::FileFormatDescription(ext).empty()) {
                // A name the file list shows ("*.jp*") that is no JPEG
                // picture's, such as .jpe or .jp2.
                r.Problem = mbUnknownExtension;
                r.ProblemArg = ext;
            }
            throw;
        }
        auto* original = dynamic_cast<TJPEGImage*>(picture.Graphic());
        if (!original || !original->Bytes())
            throw Exception(Msg(msNotJpeg, lgEN));
        r.OriginalSize = original->Bytes()->Size();
        const TPoint target = BatchTargetSize(original->Width(), original->Height(), options.Size);
        bool cut = false;
        const std::vector<uint8_t> bytes = NewEncoding(*original, target, options, encoder, r, cut);
        if (cut || original->DataCut()) {
            // Its lower part would be written as plain grey under a name that
            // looks like a finished conversion.
            r.Status = bsFailed;
            r.Problem = mbFileCut;
            r.Message = BatchMsg(mbFileCut, lgEN);
            return r;
        }
        r.NewSize = bytes.size();
        if (r.Status == bsSkippedNoFit)
            return r;
        if ((options.Replace && r.NewSize >= r.OriginalSize) || (options.SkipLarger && r.NewSize > r.OriginalSize)) {
            r.Status = bsSkippedLarger;
            return r;
        }
        try {
            if (options.DryRun) {
                r.DryRun = true;
                r.Target = options.Replace ? item.Path
                                           : FreeName(folder, base, ext, !(toFolder && options.Resume), toFolder);
            } else if (options.Replace) {
                ReplaceOriginal(replaced, before, bytes);
                r.Target = item.Path;
                r.Replaced = true;
            } else {
                if (toFolder)
                    MakeFolders(folder);
                r.Target = WriteNewFile(folder, base, ext, bytes, !(toFolder && options.Resume), toFolder);
            }
        } catch (const EFileError& e) {
            r.WriteFailedPath = e.Path();
            r.WriteFailedCode = e.Code();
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
        r.Message = LimitMsg(lmOutOfMemory, LimitMsgLang());
        r.LimitRow = lmOutOfMemory;
    } catch (const std::exception& e) {
        r.Status = bsFailed;
        r.Message = e.what();
        if (const auto* limit = dynamic_cast<const TLimitRefusal*>(&e)) {
            r.LimitRow = limit->LimitRow();
            r.LimitArgs = limit->LimitArgs();
        }
    }
    return r;
}

TBatchRun::TBatchRun(std::vector<TBatchItem> items, TBatchOptions options, int jobs, TBatchEncoder encoder)
    : FItems(std::move(items)), FOptions(std::move(options)), FEncoder(std::move(encoder))
{
    FResults.resize(FItems.size());
    FReady.assign(FItems.size(), false);
    const size_t workers = std::min(FItems.size(), size_t(std::max(1, jobs)));
    for (size_t i = 0; i < workers; ++i)
        FWorkers.emplace_back([this] { Work(); });
}

TBatchRun::~TBatchRun()
{
    Cancel();
    for (std::thread& t : FWorkers)
        t.join();
}

void TBatchRun::Cancel()
{
    std::lock_guard<std::mutex> lock(FLock);
    FCancel = true;
    FChanged.notify_all();
}

void TBatchRun::Work()
{
    for (;;) {
        size_t i;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FCancel || FNextTask >= FItems.size())
                return;
            i = FNextTask++;
        }
        TBatchResult r = ConvertPicture(FItems[i], FOptions, FEncoder);
        std::lock_guard<std::mutex> lock(FLock);
        FResults[i] = std::move(r);
        FReady[i] = true;
        ++FDone;
        FChanged.notify_all();
    }
}

bool TBatchRun::Next(TBatchResult& result, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    auto available = [this] {
        return FNextResult < FItems.size() &&
               (FReady[FNextResult] || (FCancel && FNextResult >= FNextTask));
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
    return true;
}

bool TBatchRun::Finished() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FNextResult >= FItems.size();
}

size_t TBatchRun::Done() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FDone;
}

void TBatchTotals::Add(const TBatchResult& r)
{
    switch (r.Status) {
    case bsWritten:
        ++Written;
        OriginalBytes += r.OriginalSize;
        NewBytes += r.NewSize;
        break;
    case bsSkippedLarger:
        ++SkippedLarger;
        break;
    case bsSkippedDone:
        ++SkippedDone;
        break;
    case bsCancelled:
        ++Cancelled;
        break;
    case bsSkippedNoFit:
        ++SkippedNoFit;
        break;
    case bsFailed:
    default:
        ++Failed;
        break;
    }
}

std::string ByteCountText(uint64_t n)
{
    return SizeToText(n > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(n));
}

std::string DurationText(double seconds)
{
    const long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string SizeChangeText(uint64_t size, uint64_t originalSize)
{
    const uint32_t original = originalSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(originalSize);
    std::string text = SizeComparison(size, original).substr(ByteCountText(size).size());
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    return text.empty() ? "0%" : text;
}
