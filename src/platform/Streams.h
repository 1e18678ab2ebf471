#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <ctime>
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
// all: the data goes to a file of its own in the target's folder (unnamed
// where the file system allows it, else a hidden temporary file), which
// takes the target's name only after everything was written and synced to
// disk. A symbolic link is followed and the file it points to is written
// (created when missing); the link itself stays. An existing file keeps its
// permissions and is refused when the user may not write it; a new file
// gets newFileMode (0: NewFileMode). On failure nothing of the new file
// stays, an existing target stays as it was, and EFileError is raised
// ("Cannot create file ..." / "Cannot write file ...", with the system's
// reason).
void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write,
                        mode_t newFileMode = 0);

// The permissions a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode();

// What a new file made from an original takes from it.
struct TNewFileAttributes {
    mode_t Mode = NewFileMode();
    // With HasTimes, the file also gets these access and modification times.
    bool HasTimes = false;
    timespec Accessed{};
    timespec Modified{};
    // An extended attribute (name and value) the file carries from before
    // it takes its name, so that no one ever sees it without; none when the
    // name is empty. A file system that keeps no such attributes writes the
    // file without.
    std::string AttributeName;
    std::string AttributeValue;
};

// The permission bits of a copy of original: the original's own, never
// more than the umask allows (NewFileMode when the original cannot be
// read).
mode_t NewFileModeLike(const std::string& original);

// The attributes of a copy of original: its permission bits as above and,
// with times set, its access and modification times.
TNewFileAttributes NewFileAttributesLike(const std::string& original, bool times);

// Writes a new file through write() in folder (empty or ending in "/")
// under the first of the names nameFor(0), nameFor(1), ... (at most tries
// of them) that no entry of any kind holds. No entry is ever replaced, also
// when another process takes a name meanwhile. The content is written
// unnamed (O_TMPFILE) and linked into the folder only when it is whole and
// on the disk, so that nothing is left behind whatever ends the program; on
// a file system that cannot do that, a hidden temporary file
// (".zoret-XXXXXX") is renamed instead. mayName, when given, is asked once
// before the file takes a name; when it says no the file is dropped and
// EFileError (code ECANCELED) is raised.
//
// Returns the path written, or an empty text when every name tried was
// taken. Raises EFileError when the file cannot be written, naming the
// first free name ("Cannot create file ..." / "Cannot write file ...", with
// the system's reason).
std::string SaveNewFile(const std::string& folder, const std::function<std::string(int)>& nameFor, int tries,
                        const std::function<void(TStream&)>& write,
                        const TNewFileAttributes& attributes = TNewFileAttributes(),
                        const std::function<bool()>& mayName = std::function<bool()>());

// For a program that is about to end at once: removes the hidden temporary
// files of the writes in progress, and lets no write make another one (they
// fail with ECANCELED). Unnamed files need nothing: they vanish with the
// program.
void AbandonFileWrites();

// Whether new files are written unnamed where the file system allows it
// (the default), or always through a hidden temporary file, as on file
// systems that cannot; for tests of that way.
void SetUnnamedNewFiles(bool on);
