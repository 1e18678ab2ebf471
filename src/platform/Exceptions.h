#pragma once
#include "Zoret_uStrsLimits.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Base of every error the program raises and reports to the user; what()
// is the text shown on the status line or in an error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
};

// A picture that cannot be loaded or understood.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A file whose extension no picture class is registered for. what() is
// the English text; the extension (without its dot) lets a window word it
// in its own language.
class EUnknownPictureExtension : public EInvalidGraphic {
public:
    explicit EUnknownPictureExtension(const std::string& ext)
        : EInvalidGraphic("Unknown picture file extension (." + ext + ")"), FExtension(ext)
    {
    }
    const std::string& Extension() const { return FExtension; }

private:
    std::string FExtension;
};

// An operation a picture class does not allow (resizing a JPEG image, ...).
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

// Signed 32-bit arithmetic that would overflow.
class EIntOverflow : public Exception {
public:
    EIntOverflow() : Exception("Integer overflow") {}
};

// A value outside its allowed range.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
};

// A request for more memory than the program allows itself.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    using Exception::Exception;
};

// A refusal by one of the program's own limits: the row of its message and
// the numbers it names, so that whoever keeps it can word it again in the
// other language. Row -1: a refusal with a fixed text.
class TLimitRefusal {
public:
    explicit TLimitRefusal(int row = -1, std::vector<unsigned> args = {}) : FRow(row), FArgs(std::move(args)) {}
    virtual ~TLimitRefusal() = default;
    int LimitRow() const { return FRow; }
    const std::vector<unsigned>& LimitArgs() const { return FArgs; }

private:
    int FRow;
    std::vector<unsigned> FArgs;
};

// A picture refused by a size limit of the program before any memory was
// asked for (unlike a plain EOutOfMemory, where an allocation failed).
class EPictureTooLarge : public EOutOfMemory, public TLimitRefusal {
public:
    using EOutOfMemory::EOutOfMemory;
    // The limit message of the row in the current language of the limit
    // messages.
    EPictureTooLarge(int row, std::vector<unsigned> args)
        : EOutOfMemory(LimitText(row, args, LimitMsgLang())), TLimitRefusal(row, std::move(args))
    {
    }
};

// A file that cannot be created, read or written. Where the system said
// why, the error carries its error number and the path it refused, so
// that the window can say it in its own language.
class EFileError : public Exception {
public:
    using Exception::Exception;
    EFileError(const std::string& msg, const std::string& path, int code)
        : Exception(msg), FPath(path), FCode(code)
    {
    }
    const std::string& Path() const { return FPath; }
    // The system's error number; 0 when not known.
    int Code() const { return FCode; }

private:
    std::string FPath;
    int FCode = 0;
};
