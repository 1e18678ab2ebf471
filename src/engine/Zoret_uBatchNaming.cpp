// Naming and writing a batch's new files: the output names, the folders
// made for them, the marks they carry and the claims shared runs take.
#include "Zoret_uBatch.h"
#include "Zoret_uBatchFiles.h"

#include "Exceptions.h"
#include "FileNames.h"
#include "Streams.h"
#include "Zoret_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace BatchFiles {
const char* const CopyMark = "user.zoret.copy-of";
}  // namespace BatchFiles

namespace {
// The options as a mark holds them: every choice that changes the bytes.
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
}  // namespace

namespace BatchFiles {
// Makes a folder and the folders above it that are missing; raises
// EFileError with the system's reason when one cannot be made.
void MakeFolders(const std::string& folder, TBatchFolders& made)
{
    const std::string path = RemovePathDelimiter(folder);
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        // One level at a time, so that only the folders this call made are
        // recorded (and removed when they stay empty), never one that
        // another run made meanwhile. New folders get 0777 less the umask.
        std::error_code error;
        if (part.empty()) {
        } else if (std::filesystem::create_directory(part, error)) {
            made.Add(part);
        } else if (error) {
            // A name taken by something that is no folder.
            const int code = error.value() == EEXIST ? ENOTDIR : error.value();
            throw EFileError("Cannot create folder " + part + ". " + std::strerror(code), part, code);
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

// The mark of a file named name, of size bytes and modified at modified,
// made under the options.
std::string MarkText(const std::string& name, uint64_t size, const timespec& modified, const TBatchOptions& options)
{
    return name + "\n" + std::to_string(size) + "\n" + std::to_string(modified.tv_sec) + "." +
           std::to_string(modified.tv_nsec) + "\n" + OptionsKey(options);
}

std::string CopyMarkFor(const std::string& original, const TBatchOptions& options)
{
    struct stat st;
    if (::stat(original.c_str(), &st) != 0)
        return std::string();
    return MarkText(NameOfPath(original), uint64_t(st.st_size), st.st_mtim, options);
}

std::string ReadCopyMark(const std::string& path)
{
    char buf[8192];
    const ssize_t n = ::getxattr(path.c_str(), CopyMark, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TNewFileAttributes MarkedAttributes(TNewFileAttributes attributes, const std::string& mark)
{
    if (!mark.empty()) {
        attributes.AttributeName = CopyMark;
        attributes.AttributeValue = mark;
    }
    return attributes;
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


TOutputClaim::TState TOutputClaim::Take(const std::string& output)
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

TOutputClaim::~TOutputClaim()
{
    if (FFd >= 0) {
        ::unlink(FPath.c_str());
        ::close(FFd);
    }
}

}  // namespace BatchFiles

using namespace BatchFiles;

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

std::string BatchOutputName(const TBatchItem& item, const TBatchOptions& options)
{
    std::string folder, base, ext;
    if (options.OutDir.empty() || !SplitFileName(item.Path, folder, base, ext))
        return std::string();
    return AddPathDelimiter(options.OutDir) + item.SubDir + WholeNumberedFileName(base, ext, 0);
}
