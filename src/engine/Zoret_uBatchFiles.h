#pragma once
// The batch's own files beside the pictures: the folders it makes, the
// mark every file it writes carries, and the claims that runs sharing an
// output folder take. Shared by the listing, the naming and the run of a
// batch; not for use outside them.
#include "Zoret_uBatch.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace BatchFiles {
// Makes a folder and the folders above it that are missing; raises
// EFileError with the system's reason when one cannot be made.
void MakeFolders(const std::string& folder, TBatchFolders& made);

bool EntryExists(const std::string& path);
bool SameFile(const std::string& a, const std::string& b);

// The extended attribute that marks a file a batch wrote: the original's
// name, its size and modification time, and the options the copy was made
// with, one a line. A replaced original's mark names the file itself, with
// its new size and its kept time. A file system without user attributes
// keeps no mark; there copies beside their originals are taken for
// originals.
extern const char* const CopyMark;

// The mark of a file named name, of size bytes and modified at modified,
// made under the options.
std::string MarkText(const std::string& name, uint64_t size, const timespec& modified, const TBatchOptions& options);
// The mark a copy of the original gets under the options (the original as
// it is now); empty when the original cannot be read.
std::string CopyMarkFor(const std::string& original, const TBatchOptions& options);
// A file's mark; empty when it has none.
std::string ReadCopyMark(const std::string& path);
// The attributes with the mark added (none when it is empty): a new file
// carries its mark before it takes its name, so that no file a batch wrote
// is ever seen unmarked.
TNewFileAttributes MarkedAttributes(TNewFileAttributes attributes, const std::string& mark);
// The copy beside the original that an earlier batch made with the same
// options from the same original (unchanged since); empty when there is
// none.
std::string MarkedCopyOf(const std::string& path, const std::string& folder, const std::string& base,
                         const std::string& ext, const TBatchOptions& options);

// A claim on an output that runs sharing a folder respect: a hidden file
// beside the output, write-locked by the run that converts the picture.
// The lock goes with the process, so the claim of a run that was killed
// holds nothing and is taken over by the next run that comes to it.
class TOutputClaim {
public:
    enum TState { Taken, HeldElsewhere };
    TOutputClaim() = default;
    TOutputClaim(const TOutputClaim&) = delete;
    TOutputClaim& operator=(const TOutputClaim&) = delete;
    TState Take(const std::string& output);
    ~TOutputClaim();

private:
    std::string FPath;
    int FFd = -1;
};
}  // namespace BatchFiles
