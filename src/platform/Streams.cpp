#include "Streams.h"

#include "Exceptions.h"
#include "Zoret_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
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

mode_t NewFileMode()
{
    // The umask cannot be read without setting it, which would race with
    // other threads creating files; the kernel shows it in the status file.
    static const mode_t mode = [] {
        mode_t mask = 022;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                mask = mode_t(std::strtol(line.c_str() + 6, nullptr, 8));
        return mode_t(0666 & ~mask);
    }();
    return mode;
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

}  // namespace

void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write)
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
    const mode_t mode = exists ? mode_t(st.st_mode & 07777) : NewFileMode();

    std::string temp = FolderOfPath(target) + ".zoret-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw FileError("Cannot create file", path);
    std::FILE* f = ::fchmod(fd, mode) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = err;
        throw FileError("Cannot create file", path);
    }
    try {
        {
            TFileStream s(f, path);
            write(s);
            // Everything reaches the disk before the new file takes the name.
            s.Sync();
        }
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw FileError("Cannot write file", path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}
