#include "Streams.h"

#include "Exceptions.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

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

static std::string ErrText(const std::string& what, const std::string& path)
{
    return what + " " + path + ". " + std::strerror(errno);
}

TFileStream::TFileStream(const std::string& path, Mode mode) : FPath(path)
{
    FFile = std::fopen(path.c_str(), mode == fmCreate ? "wb" : "rb");
    if (!FFile)
        throw EFileError(ErrText(mode == fmCreate ? "Cannot create file" : "Cannot open file", path));
}

TFileStream::~TFileStream()
{
    if (FFile)
        std::fclose(FFile);
}

size_t TFileStream::Read(void* buf, size_t count)
{
    size_t n = std::fread(buf, 1, count, FFile);
    if (n < count && std::ferror(FFile))
        throw EFileError(ErrText("Cannot read file", FPath));
    return n;
}

void TFileStream::Write(const void* buf, size_t count)
{
    if (count && std::fwrite(buf, 1, count, FFile) != count)
        throw EFileError(ErrText("Cannot write file", FPath));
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
        throw EFileError(ErrText("Cannot write file", FPath));
}

namespace {
// A write-only stream over a file being saved atomically.
class TSaveFileStream : public TStream {
public:
    TSaveFileStream(QSaveFile& f, const std::string& path) : FFile(f), FPath(path) {}
    size_t Read(void*, size_t) override { return 0; }
    void Write(const void* buf, size_t count) override
    {
        if (count && FFile.write(static_cast<const char*>(buf), qint64(count)) != qint64(count))
            throw EFileError("Cannot write file " + FPath + ". " + FFile.errorString().toStdString());
    }
    uint64_t Position() const override { return uint64_t(FFile.pos()); }
    void SetPosition(uint64_t pos) override { FFile.seek(qint64(pos)); }
    uint64_t Size() const override { return uint64_t(FFile.size()); }

private:
    QSaveFile& FFile;
    std::string FPath;
};
}  // namespace

void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write)
{
    QSaveFile f(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!f.open(QIODevice::WriteOnly))
        throw EFileError("Cannot create file " + path + ". " + f.errorString().toStdString());
    try {
        TSaveFileStream s(f, path);
        write(s);
    } catch (...) {
        f.cancelWriting();
        throw;
    }
    if (!f.commit())
        throw EFileError("Cannot write file " + path + ". " + f.errorString().toStdString());
}
