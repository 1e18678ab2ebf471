#include "Zoret_uBatch.h"
#include "Zoret_uBatchModes.h"

#include "BitmapSpare.h"
#include "Exceptions.h"
#include "FileNames.h"
#include "FolderListing.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "Picture.h"
#include "Streams.h"
#include "Zoret_uMetadata.h"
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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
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
               std::vector<TBatchItem>& items, std::vector<TBatchListProblem>& errors)
{
    std::vector<std::string> names;
    try {
        names = ReadFolderNames(folder, "*.jp*");
    } catch (const std::exception& e) {
        errors.push_back({folder, e.what()});
        return;
    }
    for (const std::string& n : names) {
        // Only the names a conversion takes: the mask also shows backups
        // ("f.jpg_original", "f.jpg~", "f.jpg.bak") and other formats
        // ("f.jp2"), which would fail on every run.
        const size_t dot = ExtensionDot(n, true);
        if (dot != std::string::npos && !TPicture::FileFormatDescription(n.substr(dot + 1)).empty())
            items.push_back({Joined(folder, n), subDir});
    }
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

// Makes a folder and the folders above it that are missing; raises
// EFileError with the system's reason when one cannot be made.
void MakeFolders(const std::string& folder, TBatchFolders& made)
{
    const std::string path = RemovePathDelimiter(folder);
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat st;
        if (part.empty()) {
        } else if (::mkdir(part.c_str(), 0777) == 0) {
            made.Add(part);
        } else if (!(errno == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            const int error = errno == EEXIST ? ENOTDIR : errno;
            throw EFileError("Cannot create folder " + part + ". " + std::strerror(error), part, error);
        }
        if (end == std::string::npos)
            return;
    }
}

// The note of a copy's report on its original's XMP extension; -1 when
// there is nothing to say.
int XmpExtensionNoteRow(TXmpExtensionState state)
{
    switch (state) {
    case xeIncomplete:
        return mbXmpExtensionIncomplete;
    case xeTooLarge:
        return mbXmpExtensionTooLarge;
    default:
        return -1;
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

// A path as the file system resolves it (links and ".." followed), which
// tells two spellings of one file apart from two files; the path cleaned
// when it cannot be resolved.
std::string ResolvedPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? CleanPath(path) : resolved.string();
}

// The extended attribute that marks a file a batch wrote: the original's
// name, its size and modification time, and the options the copy was made
// with, one a line. A file system without user attributes keeps no mark;
// there copies beside their originals are taken for originals as before.
constexpr const char* CopyMark = "user.zoret.copy-of";

std::string OptionsKey(const TBatchOptions& o)
{
    const TRecompressOptions& p = o.Picture;
    return "q" + std::to_string(p.Quality) + " c" + std::to_string(int(p.ColorMode)) + " s" +
           std::to_string(int(p.SepiaDepth)) + " p" + std::to_string(int(p.Progressive)) + " m" +
           std::to_string(int(p.KeepMetadata)) + " o" + std::to_string(int(p.OptimizedCoding)) +
           (p.SmallestCoding ? " z1 " : " ") +
           BatchSizeText(o.Size) + " l" + std::to_string(int(o.Lossless)) + " x" + std::to_string(o.MaxQuality) +
           " t" + (o.TargetSize.Given() ? BatchTargetSizeText(o.TargetSize) : std::string("-"));
}

// The mark a copy of the original gets under the options; empty when the
// original cannot be read.
std::string CopyMarkFor(const std::string& original, const TBatchOptions& options)
{
    struct stat st;
    if (::stat(original.c_str(), &st) != 0)
        return std::string();
    const size_t slash = original.rfind('/');
    return original.substr(slash == std::string::npos ? 0 : slash + 1) + "\n" + std::to_string(st.st_size) +
           "\n" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n" +
           OptionsKey(options);
}

// Marks a copy the batch wrote. A copy of a read-only original is
// read-only too, and a user attribute needs write permission: the owner's
// write bit is lent for the moment of marking (the times stay as they are).
void SetCopyMark(const std::string& path, const std::string& mark)
{
    if (mark.empty() || ::setxattr(path.c_str(), CopyMark, mark.data(), mark.size(), 0) == 0 || errno != EACCES)
        return;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) || ::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0)
        return;
    ::setxattr(path.c_str(), CopyMark, mark.data(), mark.size(), 0);
    ::chmod(path.c_str(), st.st_mode & 07777);
}

std::string ReadCopyMark(const std::string& path)
{
    char buf[8192];
    const ssize_t n = ::getxattr(path.c_str(), CopyMark, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The copy beside the original that an earlier batch made with the same
// options from the same original (unchanged since); empty when there is
// none. Copies take the numbered names in turn, so the search ends at the
// first free one.
std::string MarkedCopyOf(const std::string& path, const std::string& folder, const std::string& base,
                         const std::string& ext, const TBatchOptions& options)
{
    const std::string mark = CopyMarkFor(path, options);
    if (mark.empty())
        return std::string();
    for (int counter = 0; counter < 100000; ++counter) {
        const std::string candidate = folder + NumberedFileName(base, ext, counter);
        if (candidate == path)
            continue;
        if (!EntryExists(candidate))
            break;
        if (ReadCopyMark(candidate) == mark && IsWholeJpegFile(candidate))
            return candidate;
    }
    return std::string();
}

// A claim on an output that runs sharing a folder respect: a hidden file
// beside the output, write-locked by the run that converts the picture.
// The lock goes with the process, so the claim of a run that was killed
// holds nothing and is taken over by the next run that comes to it.
class TOutputClaim {
public:
    enum TState { Taken, HeldElsewhere };
    TState Take(const std::string& output)
    {
        const size_t slash = output.rfind('/');
        FPath = output.substr(0, slash + 1) + "." + output.substr(slash + 1) + ".zoret-claim";
        for (int attempt = 0; attempt < 8; ++attempt) {
            FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (FFd < 0)
                return Taken;  // nowhere to claim: the output's writing says why
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            int rc = ::fcntl(FFd, F_OFD_SETLK, &lock);
            if (rc != 0 && errno == EINVAL)
                rc = ::fcntl(FFd, F_SETLK, &lock);
            if (rc != 0) {
                const int error = errno;
                ::close(FFd);
                FFd = -1;
                if (error == EAGAIN || error == EACCES)
                    return HeldElsewhere;
                return Taken;  // no locks on this file system: no sharing
            }
            // Its former owner may have removed the file meanwhile; then the
            // lock is on a file nobody else sees.
            struct stat held, named;
            if (::fstat(FFd, &held) == 0 && ::lstat(FPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return Taken;
            ::close(FFd);
            FFd = -1;
        }
        return Taken;
    }
    ~TOutputClaim()
    {
        if (FFd >= 0) {
            ::unlink(FPath.c_str());
            ::close(FFd);
        }
    }

private:
    std::string FPath;
    int FFd = -1;
};
}  // namespace

void TBatchFolders::Add(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(FLock);
    FMade.push_back(folder);
}

void TBatchFolders::RemoveEmpty()
{
    std::lock_guard<std::mutex> lock(FLock);
    std::sort(FMade.begin(), FMade.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Only an empty folder can be removed; one that got a file stays.
    for (const std::string& f : FMade)
        ::rmdir(f.c_str());
    FMade.clear();
}

bool IsWholeJpegFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    uint8_t head[3] = {}, tail[2] = {};
    const bool whole = ::pread(fd, head, 3, 0) == 3 && ::pread(fd, tail, 2, st.st_size - 2) == 2 &&
                       head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && tail[0] == 0xFF && tail[1] == 0xD9;
    ::close(fd);
    return whole;
}

std::vector<TBatchItem> WithoutBatchCopies(const std::vector<TBatchItem>& items)
{
    std::vector<TBatchItem> out;
    for (const TBatchItem& i : items) {
        const std::string mark = ReadCopyMark(i.Path);
        const size_t slash = i.Path.rfind('/');
        const std::string original = mark.empty() ? std::string()
                                                  : i.Path.substr(0, slash + 1) + mark.substr(0, mark.find('\n'));
        if (!original.empty() && original != i.Path && EntryExists(original))
            continue;
        out.push_back(i);
    }
    return out;
}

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
                                          std::vector<TBatchListProblem>& problems, const std::string& skip)
{
    const TFolderId skipId = FolderId(skip);
    std::vector<TBatchItem> items;
    for (const std::string& named : paths) {
        const std::string p = CleanPath(named);
        struct stat st;
        if (p.empty() || ::stat(p.c_str(), &st) != 0) {
            problems.push_back({named, "Cannot open " + (p.empty() ? std::string("\"\"") : p) + ". " +
                                           std::strerror(p.empty() ? ENOENT : errno)});
        } else if (S_ISDIR(st.st_mode)) {
            AddFolder(RemovePathDelimiter(p), std::string(), recursive, skipId, items, problems);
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
        if (seen.insert(ResolvedPath(i.Path)).second)
            unique.push_back(std::move(i));
    return unique;
}

std::vector<TBatchItem> ListBatchPictures(const std::vector<std::string>& paths, bool recursive,
                                          std::vector<std::string>& errors, const std::string& skip)
{
    std::vector<TBatchListProblem> problems;
    std::vector<TBatchItem> items = ListBatchPictures(paths, recursive, problems, skip);
    for (TBatchListProblem& p : problems)
        errors.push_back(std::move(p.Message));
    return items;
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
                         const std::vector<uint8_t>& bytes, bool numbered, bool wholeName,
                         const TNewFileAttributes& attributes, const std::function<bool()>& mayName)
{
    const auto nameFor = [&](int counter) {
        return wholeName ? WholeNumberedFileName(base, ext, counter) : NumberedFileName(base, ext, counter);
    };
    // Numbers run out only after a thousand million taken names.
    const int tries = numbered ? 1000000000 : 1;
    return SaveNewFile(
        folder, nameFor, tries, [&bytes](TStream& s) { s.Write(bytes.data(), bytes.size()); }, attributes, mayName);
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
    TOutputClaim claim;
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
                try {
                    MakeFolders(folder, made);
                } catch (const EFileError& e) {
                    r.WriteFailedPath = e.Path();
                    r.WriteFailedCode = e.Code();
                    throw;
                }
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
                    const bool marked =
                        ::stat(done.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !ReadCopyMark(done).empty();
                    if (!marked && !IsWholeJpegFile(done)) {
                        r.WriteFailedPath = done;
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
                    MakeFolders(folder, made);
                r.Target = WriteNewFile(folder, base, ext, bytes, !(toFolder && options.Resume), toFolder,
                                        NewFileAttributesLike(item.Path, options.PreserveTimes), mayName);
                if (!r.Target.empty())
                    SetCopyMark(r.Target, CopyMarkFor(item.Path, options));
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
    KeepFreedBlocksForReuse();
    const size_t workers = std::min(FItems.size(), size_t(std::max(1, jobs)));
    for (size_t i = 0; i < workers; ++i)
        FWorkers.emplace_back([this] { Work(); });
}

TBatchRun::~TBatchRun()
{
    Cancel();
    for (std::thread& t : FWorkers)
        t.join();
    FMadeFolders.RemoveEmpty();
}

void TBatchRun::Cancel()
{
    std::lock_guard<std::mutex> lock(FLock);
    FCancel = true;
    FChanged.notify_all();
}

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
            if (FCancel || FNextTask >= FItems.size())
                return;
            i = FNextTask++;
        }
        bool naming = false;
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

bool TBatchRun::Next(TBatchResult& result, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    auto available = [this] {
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
        if (r.OtherRun)
            ++SkippedOtherRun;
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
    return SizeToText(n > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(n));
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

std::string ReportSizeChangeText(uint64_t size, uint64_t originalSize)
{
    if (size == originalSize || originalSize == 0)
        return SizeChangeText(size, originalSize);
    const double percent = (double(size) - double(originalSize)) / double(originalSize) * 100.0;
    if (std::fabs(percent) >= 1.0)
        return SizeChangeText(size, originalSize);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::fabs(percent));
    std::string number = buf;
    const size_t dot = number.find('.');
    if (dot != std::string::npos)
        number.replace(dot, 1, SizeFormat().DecimalSeparator);
    return std::string(percent < 0 ? "- " : "+ ") + number + "%";
}

std::string SizeChangeText(uint64_t size, uint64_t originalSize)
{
    std::string text = SizeComparison(size, originalSize).substr(ByteCountText(size).size());
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    return text.empty() ? "0%" : text;
}
