#pragma once
#include "Graphic.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

enum TPixelFormat { pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

// The fixed general-purpose 256-colour table every new 8-bit bitmap starts with.
const TPalette& HalftonePalette();

// Largest pixel buffer one bitmap may hold; larger sizes raise EPictureTooLarge.
uint64_t MaxBitmapBytes();
void SetMaxBitmapBytes(uint64_t bytes);

// Memory for pixel buffers. A large buffer is mapped on its own, aligned
// to and asking for the processor's large pages, so that a picture's tens
// of megabytes reach the program in a few dozen page faults rather than
// thousands (each one costly under a hypervisor); a small one comes from
// operator new. FreePixelMemory takes the byte count that was asked for.
void* AllocatePixelMemory(size_t bytes);
void FreePixelMemory(void* p, size_t bytes) noexcept;

// Allocates like std::allocator, but leaves bytes added by a resize unset
// instead of zeroing them: pixel buffers are written whole before they are
// read, so zeroing them first only costs time.
template <class T>
struct TUnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TUnsetAllocator<U>;
    };
    TUnsetAllocator() = default;
    template <class U>
    TUnsetAllocator(const TUnsetAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t), "pixel memory is aligned as operator new's");
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocatePixelMemory(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreePixelMemory(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using TPixelBuffer = std::vector<uint8_t, TUnsetAllocator<uint8_t>>;

// Asks for a bitmap whose pixels are left unset, for a caller that writes
// every one of them before anything reads it.
struct TUnsetPixels {
};
constexpr TUnsetPixels UnsetPixels{};

// A raster of pixels stored top row first, rows packed without padding.
// 24-bit pixels are the bytes blue, green, red; 8-bit (and 1/4-bit) pixels
// index a colour table of 256 entries; 16- and 32-bit pixels are raw words.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    // Every pixel 0.
    TBitmap(int w, int h, TPixelFormat pf);
    // Pixels unset: the caller writes every one.
    TBitmap(int w, int h, TPixelFormat pf, TUnsetPixels);
    TBitmap(const TBitmap& o) = default;
    TBitmap(TBitmap&& o) = default;
    TBitmap& operator=(TBitmap&& o);
    TBitmap& operator=(const TBitmap& o) = default;
    // A large pixel buffer is kept as its thread's spare (see Reshape).
    ~TBitmap() override;

    int Width() override { return FWidth; }
    int Height() override { return FHeight; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int w) override { SetSize(w, FHeight); }
    void SetHeight(int h) override { SetSize(FWidth, h); }
    // Changes the size; the overlapping top-left part of the pixels is kept,
    // new pixels are 0.
    void SetSize(int w, int h);
    // Gives the bitmap this size and format with its pixels unset, for a
    // caller that writes every one of them (a decode, a conversion, a
    // stretch). The bitmap's own buffer, or the spare buffer of its thread
    // (the last large one a bitmap let go there), is used again when it
    // holds the pixels without wasting more than their own size, so a
    // picture made again at the same size costs no new memory; otherwise a
    // new buffer is taken. An indexed format keeps a 256-entry table
    // (the halftone table when it had none). Raises as the constructor does,
    // and then leaves the bitmap as it was.
    void Reshape(int w, int h, TPixelFormat pf);
    // Raises what asking for a bitmap of this size and format raises
    // (EInvalidGraphicOperation for a negative side, EPictureTooLarge beyond
    // MaxBitmapBytes), without allocating anything.
    static void CheckSize(int w, int h, TPixelFormat pf);

    TPixelFormat PixelFormat() const { return FFormat; }
    // Changes the pixel format. 8-bit (and 1/4-bit) to 24-bit replaces each
    // index by its table colour; 24-bit to 8-bit matches every pixel to the
    // nearest colour of the halftone table, which becomes the bitmap's table.
    void SetPixelFormat(TPixelFormat pf);
    int BitsPerPixel() const;
    size_t RowBytes() const { return FRowBytes; }

    uint8_t* ScanLine(int y) { return FPixels.data() + size_t(y) * FRowBytes; }
    const uint8_t* ScanLine(int y) const { return FPixels.data() + size_t(y) * FRowBytes; }
    uint8_t* Bits() { return FPixels.data(); }
    const uint8_t* Bits() const { return FPixels.data(); }

    // The 256-entry colour table of an indexed bitmap (empty for 16/24/32 bits).
    const TPalette& ColorTable() const { return FColorTable; }
    // Sets the first entries of the table (at most 256); the rest stay.
    void SetColorTable(const TPalette& colors);

    // Lets go of the pixels: size 0 x 0, format unchanged.
    void Clear();

    void Draw(TBitmap& target, const TRect& r) override;
    TBitmap* DisplayBitmap() override { return Empty() ? nullptr : this; }
    // Reads and writes Windows BMP files (8-bit with its table, or 24-bit).
    void LoadFromStream(TStream& s) override;
    void SaveToStream(TStream& s) override;
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TBitmap>(); }
    void Assign(TGraphic& src) override;
    TOptPalette Palette() override;
    void SetPalette(const TOptPalette& p) override;

private:
    void Allocate(int w, int h, TPixelFormat pf, bool zero);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FFormat = pf24bit;
    size_t FRowBytes = 0;
    TPixelBuffer FPixels;
    TPalette FColorTable;
};

// The rows of src stretched to width x height by nearest-neighbour sampling
// as 24-bit rows, one at a time: the rows StretchDrawBitmap draws into a
// 24-bit bitmap of that size, without the bitmap. src is 24- or 8-bit and
// must outlive the object. Raises what a bitmap of that size raises.
class TStretchedRows {
public:
    TStretchedRows(const TBitmap& src, int width, int height);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Row y (valid until the next call): the source's own row where the
    // columns are taken one for one, else a row made here. Never throws.
    const uint8_t* Row(int y);

private:
    // Target columns whose source columns are neighbours, copied at once:
    // bytes from the source row's byte From to the made row's byte To.
    struct TRun {
        uint32_t From, To, Bytes;
    };
    static constexpr uint32_t kCopyBytes = 16;

    const TBitmap& FSrc;
    int FWidth, FHeight;
    std::vector<TRun> FRuns;  // of a 24-bit source
    size_t FWholeFrom = 0;    // runs from here on may not read past their end
    std::vector<uint32_t> FSrcX;  // of an 8-bit source: each target column's source column
    std::vector<uint8_t> FRow;
    int FMadeFrom = -1;
    uint8_t FLut[256][4];  // blue, green, red and a spare byte
};

// Copies src stretched into the rectangle r of dst by nearest-neighbour
// sampling (rows and columns repeated or dropped, never blended), clipped
// to dst. Colours are matched to dst's table when dst is 8-bit.
void StretchDrawBitmap(TBitmap& dst, const TRect& r, const TBitmap& src);

// Index of the entry of table nearest to the colour (squared distance in
// red, green, blue; the lowest index wins a tie, so an exact colour always
// finds its own first entry).
int NearestColorIndex(const TPalette& table, uint8_t r, uint8_t g, uint8_t b);
