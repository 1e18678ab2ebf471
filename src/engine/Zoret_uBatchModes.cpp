/*
 * Makes the new bytes for one picture and, for a replacement, writes them over the original.
 * NewEncoding picks the path: a lossless coefficient copy through LosslessBatchCopy, a re-encode
 * at a capped quality, or a binary search through SearchQualityForSize for the best quality under
 * a byte limit parsed by ParseBatchTargetSize. For in-place runs, ReplaceTarget resolves the file
 * and records its stat first. ReplaceOriginal later uses that stat to give the new file the old
 * owner, mode and times, and to refuse the swap if the original changed in between. FreeName
 * predicts a numbered name without creating anything.
 */
#include "Zoret_uBatchModes.h"
#include "Zoret_uBatchFiles.h"

#include "Exceptions.h"
#include "FileNames.h"
#include "JPEGImage.h"
#include "JPEGLossless.h"
#include "Zoret_uMetadata.h"
#include "Zoret_utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// Uses lstat, so a dangling symbolic link still counts as taken.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool SameTimes(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Keeps the trailing slash, and gives "./" for a bare name: "a/b.jpg" gives "a/", "b.jpg" gives
// "./". The temporary file goes in this folder so that the final rename stays on one file system.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}
}  // namespace

// The last character is the unit and everything before it must be decimal digits. "500k" gives
// Bytes = 512000, "20%" gives Percent = 20, and "k", "5x" or "-5k" are rejected.
bool ParseBatchTargetSize(const std::string& text, TBatchTargetSize& size)
{
    if (text.size() < 2 || text.size() > 16)
        return false;
    const char unit = text.back();
    const std::string digits = text.substr(0, text.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    // The length check allows at most 15 digits, so strtoull cannot overflow here.
    const unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
    // A default TBatchTargetSize has Percent 0, which the check below takes to mean a byte size.
    TBatchTargetSize s;
    switch (unit) {
    case '%':
        if (n < 1 || n > 99)
            return false;
        s.Percent = int(n);
        break;
    case 'k':
    case 'K':
        s.Bytes = n << 10;
        break;
    case 'm':
    case 'M':
        s.Bytes = n << 20;
        break;
    case 'b':
    case 'B':
        s.Bytes = n;
        break;
    default:
        return false;
    }
    // A size in bytes from 1 byte to 1 TiB.
    if (s.Percent == 0 && (n < 1 || n > (1ull << 40) || s.Bytes == 0))
        return false;
    // The caller's size is written only on success; on any false return it keeps its old value.
    size = s;
    return true;
}

// Uses the largest unit that divides exactly, so the text parses back to the same size. 2097152
// gives "2M", 2048 gives "2k" and 1536 gives "1536B". Gives an empty string when neither a percent
// nor a byte count is set.
std::string BatchTargetSizeText(const TBatchTargetSize& size)
{
    if (size.Percent)
        return std::to_string(size.Percent) + "%";
    if (size.Bytes == 0)
        return std::string();
    if (size.Bytes % (1u << 20) == 0)
        return std::to_string(size.Bytes >> 20) + "M";
    if (size.Bytes % 1024 == 0)
        return std::to_string(size.Bytes >> 10) + "k";
    return std::to_string(size.Bytes) + "B";
}

// Assumes the encoded size grows with quality and searches 1..top, encoding about seven times for
// top = 100. Returns the highest quality that fits, with its bytes. When even quality 1 is too
// big, returns 0 and hands back quality 1's oversize bytes.
int SearchQualityForSize(const std::function<std::vector<uint8_t>(int quality)>& encode, uint64_t maxBytes,
                         std::vector<uint8_t>& bytes, int top)
{
    // Only the best encoding that fits is kept (and quality 1's, for the
    // report of a picture that fits at no quality).
    int bestQuality = 0;
    std::vector<uint8_t> best, lowest;
    // Only encodings that fit, or the one at quality 1, are kept; every other buffer is dropped as
    // soon as it is measured.
    auto fits = [&](int q) {
        std::vector<uint8_t> b = encode(q);
        if (b.size() <= maxBytes) {
            if (q > bestQuality) {
                bestQuality = q;
                best = std::move(b);
            }
            return true;
        }
        if (q == 1)
            lowest = std::move(b);
        return false;
    };
    top = std::clamp(top, 1, 100);
    int lo = 1, hi = top;  // the answer lies in [lo, hi], if quality lo fits
    while (lo < hi) {
        // Rounding mid up makes each step shrink the range: with lo = 4, hi = 5, mid is 5, and
        // either lo becomes 5 or hi becomes 4.
        const int mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    // lo rises only when fits(mid) succeeds, which also sets bestQuality to mid. So a mismatch
    // here means lo is still 1 and quality 1 was never encoded, as when every mid failed or top is
    // 1.
    if (bestQuality != lo)
        fits(lo);  // quality 1, not tried yet
    if (bestQuality == lo) {
        bytes = std::move(best);
        return lo;
    }
    bytes = std::move(lowest);
    return 0;
}

// Tries counter 0, 1, 2 and so on until a name is free. When numbered is false, counter 0's name
// is returned even if something already has it.
std::string FreeName(const std::string& folder, const std::string& base, const std::string& ext, bool numbered,
                     bool wholeName)
{
    int counter = 0;
    auto name = [&] {
        return folder + (wholeName ? WholeNumberedFileName(base, ext, counter) : NumberedFileName(base, ext, counter));
    };
    while (numbered && Exists(name()))
        ++counter;
    return name();
}

// canonical follows every symbolic link and fails when the file is missing. The stat that follows
// fills st with the real file's device, inode, size and times, which ReplaceOriginal compares
// later. Both errors name the path as given, not the resolved one.
std::string ReplaceTarget(const std::string& path, struct stat& st)
{
    std::error_code resolving;
    const std::string target = std::filesystem::canonical(path, resolving).string();
    if (resolving) {
        const int error = resolving.value();
        throw EFileError("Cannot open " + path + ". " + std::strerror(error), path, error);
    }
    if (::stat(target.c_str(), &st) != 0) {
        const int error = errno;
        throw EFileError("Cannot open " + path + ". " + std::strerror(error), path, error);
    }
    return target;
}

// The new bytes go to a temporary file in the same folder, which only replaces path once it is
// complete, flushed and carries the original's owner, mode and times. Any failure before the
// rename removes the temporary file, and the original is left alone.
void ReplaceOriginal(const std::string& path, const struct stat& before, const std::vector<uint8_t>& bytes,
                     const std::string& mark)
{
    auto fail = [&](const std::string& what, int error) {
        throw EFileError(what + " " + path + ". " + std::strerror(error), path, error);
    };
    std::string temp = FolderOf(path) + ".zoret-XXXXXX";
    // mkstemp fills in the six X characters in temp and creates the file with mode 0600, so no
    // other user can open it before the permissions are copied.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail("Cannot write file", errno);
    try {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            // A write interrupted by a signal is retried. A short write advances done and loops
            // for the rest.
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 bytes is reported as a full disk.
            if (n <= 0)
                fail("Cannot write file", n < 0 ? errno : ENOSPC);
            done += size_t(n);
        }
        if (::fsync(fd) != 0)
            fail("Cannot write file", errno);
        // Marked while it is still private and ours: the new file is never
        // seen without its mark.
        if (!mark.empty())
            ::fsetxattr(fd, BatchFiles::CopyMark, mark.data(), mark.size(), 0);
        // The owner first (changing it clears the set-id bits), then the
        // permissions; a file we may not give away keeps our ownership
        // and loses the set-id bits.
        const bool owned = ::fchown(fd, before.st_uid, before.st_gid) == 0;
        // With an empty body, this branch leaves its one failure unhandled, so neither a failure
        // here nor one from the mark above stops the replacement.
        if (!owned && ::fchown(fd, uid_t(-1), before.st_gid) != 0) {
            // The group cannot be kept either; the permissions still are.
        }
        // A file with the original's owner keeps the set-id bits: 04755 stays 04755. A file we
        // could not give away gets 0755.
        if (::fchmod(fd, before.st_mode & (owned ? 07777 : 0777)) != 0)
            fail("Cannot write file", errno);
        // Setting mtime to the original's makes the new file match the mark written for it (its
        // own size and before's mtime). CopyMarkFor then reproduces that mark until the file is
        // touched again.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (::futimens(fd, times) != 0)
            fail("Cannot write file", errno);
        const int closed = ::close(fd);
        if (closed != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            fail("Cannot write file", error);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Only the file that was read is replaced: a file changed or put in
    // its place meanwhile stays.
    struct stat now;
    // The same device, inode, size and modification time as when the original was read mean it is
    // still the file that was converted.
    if (::stat(path.c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
        now.st_size != before.st_size || !SameTimes(now.st_mtim, before.st_mtim)) {
        ::unlink(temp.c_str());
        throw EFileError("Cannot replace " + path + ". The original changed while it was converted; left as it was",
                         path, 0);
    }
    // rename swaps the finished file in as one step, so the name never leads to a partly written
    // picture.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail("Cannot write file", error);
    }
}

// Only progressive coding, orientation, colour profile and (with KeepMetadata) metadata segments
// are taken from the options. The quality and size options play no part.
std::vector<uint8_t> LosslessBatchCopy(TJPEGImage& original, const TBatchOptions& options, bool& turned, bool& cut)
{
    const TJPEGMetadata& meta = original.Metadata();
    TLosslessOptions o;
    o.Progressive = options.Picture.Progressive;
    o.Orientation = meta.Orientation;
    // The colours do not change: the profile stays whatever it describes.
    o.IccProfile = meta.IccProfile;
    // With orientation 1 there is no turn, so the segments, including the whole XMP extension, go
    // over as they are. Any other orientation needs SegmentsForCopy, which is given the picture's
    // width and height.
    if (options.Picture.KeepMetadata)
        o.Segments = meta.Orientation == 1 ? SegmentsWithWholeXmpExtension(meta)
                                           : SegmentsForCopy(meta, original.Width(), original.Height());
    TLosslessResult r = LosslessCopy(*original.Bytes(), o);
    turned = r.Turned;
    cut = r.Cut;
    return std::move(r.Bytes);
}

// Picks the first mode that applies, in this order: Lossless, MaxQuality, TargetSize, then a plain
// encode. When both MaxQuality and TargetSize are given, TargetSize is not used.
std::vector<uint8_t> NewEncoding(TJPEGImage& original, const TPoint& target, const TBatchOptions& options,
                                 const TBatchEncoder& encoder, TBatchResult& result, bool& cut)
{
    cut = false;
    // Each call copies the options and changes only the quality, so the caller's options stay as
    // they were.
    auto atQuality = [&](int quality) {
        TBatchOptions o = options;
        o.Picture.Quality = quality;
        return encoder(original, target, o);
    };
    const bool pixelsChange = options.Picture.ColorMode != cmRGB24 || target.X != original.Width() ||
                              target.Y != original.Height();
    int own = 0;
    // The original's own quality is estimated only when a mode needs it; 0 means it could not be
    // told.
    if (options.Lossless || options.MaxQuality > 0)
        own = EstimateJpegQuality(*original.Bytes());
    // A capped run copies losslessly only when re-encoding could not help. For example, with
    // MaxQuality 85, a picture at its own quality 80 with unchanged size and RGB24 colours is
    // copied, while one at 92 is re-encoded at 85.
    if (options.Lossless || (options.MaxQuality > 0 && own > 0 && own <= options.MaxQuality && !pixelsChange)) {
        bool turned = true;
        std::vector<uint8_t> bytes = LosslessBatchCopy(original, options, turned, cut);
        if (turned) {
            result.Treatment = btLossless;
            return bytes;
        }
        // The turn would move partial blocks: the pixels are turned and
        // encoded at the picture's own quality instead.
        result.Treatment = btTurnedByPixels;
        // When the estimate failed, the options' quality is used instead.
        result.Quality = own > 0 ? own : options.Picture.Quality;
        return atQuality(result.Quality);
    }
    if (options.MaxQuality > 0) {
        result.Treatment = btQualityChosen;
        result.Quality = own > 0 ? std::min(own, options.MaxQuality) : options.MaxQuality;
        return atQuality(result.Quality);
    }
    if (options.TargetSize.Given()) {
        // The limit is worked out from the original file's size, so a percent target scales with
        // each picture.
        result.SizeLimit = options.TargetSize.For(original.Bytes()->Size());
        std::vector<uint8_t> bytes;
        result.Quality = SearchQualityForSize(atQuality, result.SizeLimit, bytes);
        result.Treatment = btQualityChosen;
        // When nothing fits, the report says quality 1, and the returned bytes are quality 1's
        // oversize encoding, so the caller can still report its size.
        if (result.Quality == 0) {
            result.Quality = 1;
            result.Status = bsSkippedNoFit;
        }
        return bytes;
    }
    return encoder(original, target, options);
}
