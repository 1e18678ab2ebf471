#include "Streams.h"

#include "Exceptions.h"
#include "Zoret_utils.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

size_t TMemoryStream::Read(void* buf, size_t count)
{
    if (FPos >= FData.size())
        return 0;
    size_t n = std::min<uint64_t>(count, FData.size() - FPos);
    std::memcpy(buf, FData.data() + FPos, n);
    FPos += n;
    return n;
}

void TMemoryStream::Write(const void* buf, size_t count)
{
    if (count == 0)
        return;
    if (FPos + count > FData.size())
        FData.resize(FPos + count);
    std::memcpy(FData.data() + FPos, buf, count);
    FPos += count;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FData.shrink_to_fit();
    FPos = 0;
}

void TMemoryStream::SetSize(size_t n)
{
    FData.resize(n);
    if (FPos > n)
        FPos = n;
}

void TMemoryStream::SaveToStream(TStream& dst) const
{
    dst.Write(FData.data(), FData.size());
}

// The error for a failed file operation, with errno's reason.
static EFileError FileError(const std::string& what, const std::string& path)
{
    const int code = errno;
    return EFileError(what + " " + path + ". " + std::strerror(code), path, code);
}

TFileStream::TFileStream(const std::string& path, Mode mode) : FPath(path)
{
    FFile = std::fopen(path.c_str(), mode == fmCreate ? "wb" : "rb");
    if (!FFile)
        throw FileError(mode == fmCreate ? "Cannot create file" : "Cannot open file", path);
}

TFileStream::TFileStream(std::FILE* file, const std::string& path) : FFile(file), FPath(path) {}

TFileStream::~TFileStream()
{
    if (FFile)
        std::fclose(FFile);
}

size_t TFileStream::Read(void* buf, size_t count)
{
    size_t n = std::fread(buf, 1, count, FFile);
    if (n < count && std::ferror(FFile))
        throw FileError("Cannot read file", FPath);
    return n;
}

void TFileStream::Write(const void* buf, size_t count)
{
    if (count && std::fwrite(buf, 1, count, FFile) != count)
        throw FileError("Cannot write file", FPath);
}

uint64_t TFileStream::Position() const
{
    return uint64_t(ftello(FFile));
}

void TFileStream::SetPosition(uint64_t pos)
{
    fseeko(FFile, off_t(pos), SEEK_SET);
}

uint64_t TFileStream::Size() const
{
    off_t cur = ftello(FFile);
    fseeko(FFile, 0, SEEK_END);
    off_t end = ftello(FFile);
    fseeko(FFile, cur, SEEK_SET);
    return uint64_t(end);
}

void TFileStream::Flush()
{
    if (std::fflush(FFile) != 0)
        throw FileError("Cannot write file", FPath);
}

void TFileStream::Sync()
{
    Flush();
    if (::fdatasync(::fileno(FFile)) != 0)
        throw FileError("Cannot write file", FPath);
}

namespace {
// The process's umask. It cannot be read without setting it, which would
// race with other threads creating files; the kernel shows it in the
// status file.
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        mode_t m = 022;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                m = mode_t(std::strtol(line.c_str() + 6, nullptr, 8));
        return m;
    }();
    return mask;
}
}  // namespace

mode_t NewFileMode()
{
    return mode_t(0666 & ~ProcessUmask());
}

mode_t NewFileModeLike(const std::string& original)
{
    struct stat st;
    if (original.empty() || ::stat(original.c_str(), &st) != 0)
        return NewFileMode();
    return mode_t(st.st_mode & 0777 & ~ProcessUmask());
}

TNewFileAttributes NewFileAttributesLike(const std::string& original, bool times)
{
    TNewFileAttributes a;
    struct stat st;
    if (original.empty() || ::stat(original.c_str(), &st) != 0)
        return a;
    a.Mode = mode_t(st.st_mode & 0777 & ~ProcessUmask());
    if (times) {
        a.HasTimes = true;
        a.Accessed = st.st_atim;
        a.Modified = st.st_mtim;
    }
    return a;
}

namespace {
// The file that a path finally names: symbolic links are followed, also to
// a target that does not exist yet. Returns false (errno set) on a loop of
// links.
bool FollowLinks(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        target.resize(size_t(n));
        path = !target.empty() && target[0] == '/' ? target : FolderOfPath(path) + target;
    }
    errno = ELOOP;
    return false;
}

bool EntryExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::atomic<bool> g_unnamedFiles{true};

// The hidden names that writes in progress have given their files, so that
// a program ending at once can remove them.
std::mutex g_hiddenLock;
std::set<std::string>& HiddenNames()
{
    static std::set<std::string> names;
    return names;
}
bool g_abandoned = false;

void ForgetHiddenName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_hiddenLock);
    HiddenNames().erase(name);
}

// Whether the running kernel can link an unnamed file by its descriptor
// (through /proc, which needs no privilege).
bool ProcFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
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

// A file being written in a folder before it takes its name: unnamed
// (O_TMPFILE) where the file system allows it, else under a hidden
// temporary name. Whatever has not taken a name is removed when it goes.
class TPendingFile {
public:
    TPendingFile() = default;
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    ~TPendingFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FTemp.empty()) {
            ::unlink(FTemp.c_str());
            ForgetHiddenName(FTemp);
        }
    }

    // Creates the file in folder with the permission bits; false (errno
    // set) when it cannot be created.
    bool Open(const std::string& folder, mode_t mode)
    {
        const std::string dir = folder.empty() ? std::string(".") : folder;
        FFolder = AddPathDelimiter(dir);
        if (g_unnamedFiles && ProcFdAvailable()) {
            FFd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (FFd >= 0) {
                FUnnamed = true;
            } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                // The folder refuses any new file (permissions, a full disk):
                // the other way would fail the same.
                return false;
            }
        }
        if (FFd < 0) {
            std::lock_guard<std::mutex> lock(g_hiddenLock);
            if (g_abandoned) {
                errno = ECANCELED;
                return false;
            }
            std::string temp = FFolder + ".zoret-XXXXXX";
            FFd = ::mkostemp(temp.data(), O_CLOEXEC);
            if (FFd < 0)
                return false;
            FTemp = temp;
            HiddenNames().insert(FTemp);
        }
        // The umask has been applied to mode already; a private temporary
        // file's 0600 must not stay either.
        return ::fchmod(FFd, mode) == 0;
    }

    // Writes the content through a stream whose errors name path, and waits
    // until it is on the disk.
    void Write(const std::function<void(TStream&)>& write, const std::string& path)
    {
        const int copy = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
        std::FILE* f = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
        if (!f) {
            const int error = errno;
            if (copy >= 0)
                ::close(copy);
            errno = error;
            throw FileError("Cannot create file", path);
        }
        TFileStream s(f, path);
        write(s);
        s.Sync();
    }

    // Sets the access and modification times; false (errno set) when they
    // cannot be set.
    bool SetTimes(const timespec& accessed, const timespec& modified)
    {
        const timespec times[2] = {accessed, modified};
        return ::futimens(FFd, times) == 0;
    }

    // Sets an extended attribute, lending the owner's write bit for the
    // moment (a user attribute needs it, and a copy of a read-only file is
    // read-only); false when the file system keeps none.
    bool SetAttribute(const std::string& name, const std::string& value, mode_t mode)
    {
        const bool lend = !(mode & S_IWUSR);
        if (lend && ::fchmod(FFd, mode | S_IWUSR) != 0)
            return false;
        const bool set = ::fsetxattr(FFd, name.c_str(), value.data(), value.size(), 0) == 0;
        if (lend)
            ::fchmod(FFd, mode);
        return set;
    }

    // Gives the file the name target when no entry holds it; false with
    // errno EEXIST when one does.
    bool LinkAs(const std::string& target)
    {
        if (FUnnamed) {
            if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return false;
            Close();
            return true;
        }
        if (!RenameNoReplace(FTemp, target))
            return false;
        ForgetHiddenName(FTemp);
        FTemp.clear();
        return true;
    }

    // Gives the file the name target, replacing the file there; false
    // (errno set) when it cannot.
    bool ReplaceAs(const std::string& target)
    {
        if (FUnnamed) {
            // A name is needed to replace a file: a hidden one, for as long
            // as the rename takes.
            if (!LinkHidden())
                return false;
            FUnnamed = false;
            Close();
        }
        if (::rename(FTemp.c_str(), target.c_str()) != 0)
            return false;
        ForgetHiddenName(FTemp);
        FTemp.clear();
        return true;
    }

private:
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(FFd); }

    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    bool LinkHidden()
    {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = FFolder + ".zoret-";
            for (int i = 0; i < 6; ++i)
                name += letters[pick(random)];
            std::lock_guard<std::mutex> lock(g_hiddenLock);
            if (g_abandoned) {
                errno = ECANCELED;
                return false;
            }
            if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                FTemp = name;
                HiddenNames().insert(FTemp);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    std::string FFolder;
    int FFd = -1;
    bool FUnnamed = false;
    std::string FTemp;
};

}  // namespace

void SetUnnamedNewFiles(bool on)
{
    g_unnamedFiles = on;
}

void AbandonFileWrites()
{
    std::lock_guard<std::mutex> lock(g_hiddenLock);
    g_abandoned = true;
    for (const std::string& name : HiddenNames())
        ::unlink(name.c_str());
    HiddenNames().clear();
}

void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write, mode_t newFileMode)
{
    std::string target = path;
    if (!FollowLinks(target))
        throw FileError("Cannot create file", path);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw FileError("Cannot create file", path);
    }
    // A device, pipe or socket under the name is not replaced by a file
    // (nor written into: a pipe would wait for a reader).
    if (exists && !S_ISREG(st.st_mode))
        throw EFileError("Cannot create file " + path + ". Not a regular file", path, 0);
    // A file the user may not write stays as it is, although the folder
    // would allow replacing it.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw FileError("Cannot create file", path);
    const mode_t mode = exists ? mode_t(st.st_mode & 07777) : newFileMode ? newFileMode : NewFileMode();

    TPendingFile file;
    if (!file.Open(FolderOfPath(target), mode))
        throw FileError("Cannot create file", path);
    // Everything reaches the disk before the new file takes the name.
    file.Write(write, path);
    // A new file is linked in, which no other file can have taken meanwhile;
    // an existing one is replaced.
    if (!exists && file.LinkAs(target))
        return;
    if ((exists || errno == EEXIST) && file.ReplaceAs(target))
        return;
    throw FileError("Cannot write file", path);
}

std::string SaveNewFile(const std::string& folder, const std::function<std::string(int)>& nameFor, int tries,
                        const std::function<void(TStream&)>& write, const TNewFileAttributes& attributes,
                        const std::function<bool()>& mayName)
{
    // Failures name the file that was to be written: the first free name.
    auto intended = [&] {
        for (int counter = 0; counter < tries; ++counter)
            if (!EntryExists(folder + nameFor(counter)))
                return folder + nameFor(counter);
        return folder + nameFor(0);
    };
    TPendingFile file;
    if (!file.Open(folder, attributes.Mode)) {
        const int error = errno;
        const std::string name = intended();
        errno = error;
        throw FileError("Cannot create file", name);
    }
    file.Write(write, intended());
    if (attributes.HasTimes && !file.SetTimes(attributes.Accessed, attributes.Modified)) {
        const int error = errno;
        const std::string name = intended();
        errno = error;
        throw FileError("Cannot write file", name);
    }
    if (!attributes.AttributeName.empty())
        file.SetAttribute(attributes.AttributeName, attributes.AttributeValue, attributes.Mode);
    if (mayName && !mayName()) {
        const std::string name = intended();
        throw EFileError("Cannot create file " + name + ". The run was stopped", name, ECANCELED);
    }
    for (int counter = 0; counter < tries; ++counter) {
        const std::string target = folder + nameFor(counter);
        if (EntryExists(target))
            continue;
        if (file.LinkAs(target))
            return target;
        if (errno != EEXIST)
            throw FileError("Cannot write file", target);
    }
    return std::string();
}
