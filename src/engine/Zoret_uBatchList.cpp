// Listing a batch's pictures: the files and folders named, walked with
// std::filesystem, sorted as the file list sorts them and told apart by
// their resolved paths; the copies of earlier runs left out; shards.
#include "Zoret_uBatch.h"
#include "Zoret_uBatchFiles.h"

#include "FileNames.h"
#include "FolderListing.h"
#include "Picture.h"
#include "Zoret_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace BatchFiles;

namespace {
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
    fs::path out;
    for (const fs::path& part : fs::path(path))
        if (!part.empty() && part != ".")
            out /= part;
    return out.empty() ? "." : out.string();
}

// Whether the folder is the one to skip (none when skip is empty or gone).
bool IsSkippedFolder(const fs::path& folder, const std::string& skip)
{
    std::error_code error;
    return !skip.empty() && fs::equivalent(folder, skip, error) && !error;
}

// Adds the pictures of a folder (and of its subfolders when recursive).
void AddFolder(const std::string& folder, const std::string& subDir, bool recursive, const std::string& skip,
               std::vector<TBatchItem>& items, std::vector<TBatchListProblem>& errors)
{
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : fs::path(folder), error);
    std::vector<std::string> subfolders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;  // hidden
        std::error_code kind;
        if (entry.is_regular_file(kind)) {
            // Only the names a conversion takes: the file list's mask
            // ("*.jp*") also shows backups ("f.jpg_original", "f.jpg~",
            // "f.jpg.bak") and other formats ("f.jp2"), which would fail on
            // every run.
            const size_t dot = ExtensionDot(name, true);
            if (NameMatchesMask(name, "*.jp*") && dot != std::string::npos &&
                !TPicture::FileFormatDescription(name.substr(dot + 1)).empty())
                items.push_back({Joined(folder, name), subDir});
        } else if (recursive && entry.symlink_status(kind).type() == fs::file_type::directory &&
                   !IsSkippedFolder(entry.path(), skip)) {
            // Linked folders are not entered: a link back up would never end.
            subfolders.push_back(name);
        }
    }
    if (error) {
        errors.push_back({TBatchListProblem::lpCannotReadFolder, folder, folder, error.value()});
        return;
    }
    std::sort(subfolders.begin(), subfolders.end(), ListingOrderLess);
    for (const std::string& s : subfolders)
        AddFolder(Joined(folder, s), subDir + s + "/", recursive, skip, items, errors);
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
}  // namespace

std::string BatchListProblemText(const TBatchListProblem& problem)
{
    if (problem.Kind == TBatchListProblem::lpCannotReadFolder)
        return "Cannot read folder " + problem.Tried + ": " + std::strerror(problem.Code);
    return "Cannot open " + (problem.Tried.empty() ? std::string("\"\"") : problem.Tried) + ". " +
           std::strerror(problem.Code);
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

std::string BatchCopyOriginal(const std::string& path)
{
    const std::string mark = ReadCopyMark(path);
    if (mark.empty())
        return std::string();
    const std::string original = path.substr(0, path.rfind('/') + 1) + mark.substr(0, mark.find('\n'));
    return original != path && EntryExists(original) && !SameFile(original, path) ? original : std::string();
}

std::vector<TBatchItem> WithoutBatchCopies(const std::vector<TBatchItem>& items)
{
    std::vector<TBatchItem> out;
    for (const TBatchItem& i : items)
        if (BatchCopyOriginal(i.Path).empty())
            out.push_back(i);
    return out;
}

std::vector<TBatchItem> ListBatchPictures(const std::vector<std::string>& paths, bool recursive,
                                          std::vector<TBatchListProblem>& problems, const std::string& skip)
{
    std::vector<TBatchItem> items;
    for (const std::string& named : paths) {
        const std::string p = CleanPath(named);
        struct stat st;
        if (p.empty() || ::stat(p.c_str(), &st) != 0) {
            problems.push_back({TBatchListProblem::lpCannotOpen, named, p, p.empty() ? ENOENT : errno});
        } else if (S_ISDIR(st.st_mode)) {
            AddFolder(RemovePathDelimiter(p), std::string(), recursive, skip, items, problems);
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
        errors.push_back(BatchListProblemText(p));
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
