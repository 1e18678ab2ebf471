#include "Graphic.h"

#include "Exceptions.h"
#include "Picture.h"
#include "Streams.h"

#include <cerrno>
#include <sys/stat.h>

void TGraphic::LoadFromFile(const std::string& path)
{
    // Only regular files are read, and only up to a size cap: a pipe or a
    // device named like a picture must not hang or exhaust the program.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw EFileError("Cannot open file " + path + ". Is a directory", path, EISDIR);
        if (!S_ISREG(st.st_mode))
            throw EFileError("Cannot open file " + path + ". Not a regular file", path, ENODEV);
        if (uint64_t(st.st_size) > MaxPictureFileBytes())
            throw EFileError("Cannot open file " + path + ". File too large", path, EFBIG);
    }
    TFileStream f(path, TFileStream::fmOpenRead);
    LoadFromStream(f);
}

void TGraphic::SaveToFile(const std::string& path)
{
    SaveFileAtomically(path, [this](TStream& s) { SaveToStream(s); });
}
