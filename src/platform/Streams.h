#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A byte stream with a position, as pictures read and write themselves.
class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes at the position; returns how many were read.
    virtual size_t Read(void* buf, size_t count) = 0;
    // Writes count bytes at the position; throws EFileError when it cannot.
    virtual void Write(const void* buf, size_t count) = 0;
    virtual uint64_t Position() const = 0;
    virtual void SetPosition(uint64_t pos) = 0;
    virtual uint64_t Size() const = 0;
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : FData(std::move(bytes)) {}

    size_t Read(void* buf, size_t count) override;
    void Write(const void* buf, size_t count) override;
    uint64_t Position() const override { return FPos; }
    void SetPosition(uint64_t pos) override { FPos = pos; }
    uint64_t Size() const override { return FData.size(); }

    // Empties the stream and rewinds it.
    void Clear();
    void SetSize(size_t n);
    const uint8_t* Memory() const { return FData.data(); }
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    std::vector<uint8_t>& Bytes() { return FData; }

    // Writes the whole content (not only from the position) to a stream.
    void SaveToStream(TStream& dst) const;

private:
    std::vector<uint8_t> FData;
    uint64_t FPos = 0;
};

// A stream over a file on disk (paths are bytes, as the file system has them).
class TFileStream : public TStream {
public:
    enum Mode { fmOpenRead, fmCreate };
    TFileStream(const std::string& path, Mode mode);
    // Takes over a file already open; errors name path.
    TFileStream(std::FILE* file, const std::string& path);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    size_t Read(void* buf, size_t count) override;
    void Write(const void* buf, size_t count) override;
    uint64_t Position() const override;
    void SetPosition(uint64_t pos) override;
    uint64_t Size() const override;
    // Flushes buffered data; throws EFileError when it cannot be written.
    void Flush();
    // Flushes and waits until the data is on the disk; throws EFileError
    // when it cannot be written.
    void Sync();

private:
    std::FILE* FFile = nullptr;
    std::string FPath;
};

// Writes a file through write() so that it either appears whole or not at
// all: the data goes to a temporary file in the target's folder, which
// replaces the target only after everything was written and synced to disk.
// A symbolic link is followed and the file it points to is written (created
// when missing); the link itself stays. An existing file keeps its
// permissions and is refused when the user may not write it; a new file
// gets NewFileMode. On failure the temporary file is removed, an existing
// target stays as it was, and EFileError is raised ("Cannot create file
// ..." / "Cannot write file ...", with the system's reason).
void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write);

// The permissions a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode();
