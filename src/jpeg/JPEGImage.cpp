#include "JPEGImage.h"

#include "BitmapOrient.h"
#include "OsUtils.h"
#include "Picture.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

// The library reports errors through a hook that must not return. Every
// call into the library therefore runs inside a plain function that has
// called setjmp first and holds only trivially destructible locals; the hook
// longjmps back there and the caller turns the failure into EJPEG after
// cleaning up with ordinary C++.

EJPEG::EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), FCode(code)
{
}

namespace {

// Read by decodes on any thread; set by tests before they start.
std::atomic<uint64_t> g_maxPixels{uint64_t(200) * 1000 * 1000};
constexpr int kMaxScans = 1000;

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    // An error raised by our own code called from inside the library
    // (progress handlers, limits) travels here instead of through it.
    std::exception_ptr pending;
};

void ErrorExit(j_common_ptr cinfo)
{
    ErrorMgr* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void OutputMessage(j_common_ptr)
{
}

void EmitMessage(j_common_ptr, int)
{
    // Warnings and trace messages are dropped.
}

void InitErrorMgr(ErrorMgr& e)
{
    jpeg_std_error(&e.pub);
    e.pub.error_exit = ErrorExit;
    e.pub.output_message = OutputMessage;
    e.pub.emit_message = EmitMessage;
}

// Errors of our own code called from inside the library are stored first,
// by functions that return normally (so that every C++ temporary is gone),
// and the library is then left with Jump(), which holds no C++ objects.
void StorePending(j_common_ptr cinfo, std::exception_ptr ex)
{
    reinterpret_cast<ErrorMgr*>(cinfo->err)->pending = std::move(ex);
}

void StoreMessage(j_common_ptr cinfo, const char* msg, int code)
{
    StorePending(cinfo, std::make_exception_ptr(EJPEG(msg, code)));
}

void StoreOutOfMemory(j_common_ptr cinfo)
{
    StorePending(cinfo, std::make_exception_ptr(EOutOfMemory()));
}

[[noreturn]] void Jump(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

// ---- In-memory source ------------------------------------------------------

const JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};

struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    size_t size;
    bool delivered;  // the real bytes were handed over
};

void SrcInit(j_decompress_ptr)
{
}

boolean SrcFill(j_decompress_ptr cinfo)
{
    MemorySource* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (!src->delivered && src->size > 0) {
        src->pub.next_input_byte = src->data;
        src->pub.bytes_in_buffer = src->size;
        src->delivered = true;
        return TRUE;
    }
    if (!src->delivered || src->size == 0)
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // Cut-off data: finish the picture with what there is.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kFakeEOI;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SrcSkip(j_decompress_ptr cinfo, long count)
{
    MemorySource* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (count <= 0)
        return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        src->pub.bytes_in_buffer = 0;
        SrcFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void SrcTerm(j_decompress_ptr)
{
}

void SetMemorySource(j_decompress_ptr cinfo, MemorySource& src, const TMemoryStream* bytes)
{
    src.pub.init_source = SrcInit;
    src.pub.fill_input_buffer = SrcFill;
    src.pub.skip_input_data = SrcSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = SrcTerm;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    src.data = bytes ? bytes->Memory() : nullptr;
    src.size = bytes ? size_t(bytes->Size()) : 0;
    src.delivered = false;
    cinfo->src = &src.pub;
}

// ---- In-memory destination -------------------------------------------------

constexpr size_t kDestChunk = 64 * 1024;

struct MemoryDest {
    jpeg_destination_mgr pub;
    TMemoryStream* stream;
    size_t flushed;  // bytes of the stream finished before the current chunk
};

void DestInit(j_compress_ptr cinfo)
{
    MemoryDest* d = reinterpret_cast<MemoryDest*>(cinfo->dest);
    d->flushed = size_t(d->stream->Size());
    d->stream->SetSize(d->flushed + kDestChunk);
    d->pub.next_output_byte = d->stream->Memory() + d->flushed;
    d->pub.free_in_buffer = kDestChunk;
}

boolean DestEmpty(j_compress_ptr cinfo)
{
    MemoryDest* d = reinterpret_cast<MemoryDest*>(cinfo->dest);
    // The whole chunk is full; grow the stream by another one.
    d->flushed += kDestChunk;
    bool failed = false;
    try {
        d->stream->SetSize(d->flushed + kDestChunk);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        StoreOutOfMemory(reinterpret_cast<j_common_ptr>(cinfo));
        Jump(reinterpret_cast<j_common_ptr>(cinfo));
    }
    d->pub.next_output_byte = d->stream->Memory() + d->flushed;
    d->pub.free_in_buffer = kDestChunk;
    return TRUE;
}

void DestTerm(j_compress_ptr cinfo)
{
    MemoryDest* d = reinterpret_cast<MemoryDest*>(cinfo->dest);
    d->stream->SetSize(d->flushed + (kDestChunk - d->pub.free_in_buffer));
    d->stream->SetPosition(d->stream->Size());
}

void SetMemoryDest(j_compress_ptr cinfo, MemoryDest& d, TMemoryStream* stream)
{
    d.pub.init_destination = DestInit;
    d.pub.empty_output_buffer = DestEmpty;
    d.pub.term_destination = DestTerm;
    d.stream = stream;
    d.flushed = 0;
    cinfo->dest = &d.pub;
}

// ---- Progress monitor ------------------------------------------------------

struct ProgressMgr {
    jpeg_progress_mgr pub;
    TJPEGImage* image;
    // Raises the image's progress event; set by the image.
    void (*raise)(TJPEGImage*, TProgressStage, uint8_t, bool, const TRect&);
    bool decoding;
    uint32_t lastTime;
    int lastPercent;
    int lastRow;
};

void RaiseProgress(ProgressMgr* p, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                   j_common_ptr cinfo)
{
    bool failed = false;
    try {
        p->raise(p->image, stage, percent, redraw, r);
    } catch (...) {
        if (!cinfo)
            throw;
        StorePending(cinfo, std::current_exception());
        failed = true;
    }
    if (failed)
        Jump(cinfo);
}

void ProgressMonitor(j_common_ptr cinfo)
{
    ProgressMgr* p = reinterpret_cast<ProgressMgr*>(cinfo->progress);
    if (p->decoding) {
        j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // A progressive picture made of thousands of tiny scans could keep
        // the processor busy for minutes; refuse it.
        if (d->input_scan_number > kMaxScans) {
            StoreMessage(cinfo, "JPEG error: too many scans", JERR_NOT_COMPILED);
            Jump(cinfo);
        }
    }
    if (!p->image)
        return;
    const uint32_t now = GetTickCount();
    if (now - p->lastTime < 500 && p->lastTime != 0)
        return;
    const uint32_t previous = p->lastTime;
    p->lastTime = now;
    if (previous == 0)
        return;
    TRect r;
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (p->decoding) {
        r.Left = 0;
        r.Top = p->lastRow;
        r.Right = int(d->output_width);
        r.Bottom = int(d->output_scanline);
        if (r.Bottom < r.Top)
            r.Bottom = int(d->output_height);
    }
    const jpeg_progress_mgr& pm = p->pub;
    double fraction = pm.pass_limit > 0 ? double(pm.pass_counter) / double(pm.pass_limit) : 0.0;
    int percent = pm.total_passes > 0 ? int(100.0 * (pm.completed_passes + fraction) / pm.total_passes) : 0;
    percent = std::clamp(percent, 0, 100);
    if (percent == p->lastPercent)
        return;
    p->lastPercent = percent;
    if (p->decoding)
        p->lastRow = int(d->output_scanline);
    RaiseProgress(p, psRunning, uint8_t(percent), r.Bottom - r.Top >= 4, r, cinfo);
}

void InitProgress(ProgressMgr& p, TJPEGImage* image, bool decoding,
                  void (*raise)(TJPEGImage*, TProgressStage, uint8_t, bool, const TRect&))
{
    std::memset(&p.pub, 0, sizeof p.pub);
    p.pub.progress_monitor = ProgressMonitor;
    p.image = image;
    p.raise = raise;
    p.decoding = decoding;
    p.lastTime = 0;
    p.lastPercent = 0;
    p.lastRow = 0;
}

// ---- Header --------------------------------------------------------------

struct HeaderJob {
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    MemorySource src;
    bool created;
    TJPEGScale scale;
    // results
    int width, height;
    bool gray;
    bool progressive;
    int scaledWidth, scaledHeight;
};

bool RunHeader(HeaderJob* h, const TMemoryStream* bytes)
{
    if (setjmp(h->err.jump))
        return false;
    jpeg_create_decompress(&h->cinfo);
    h->created = true;
    SetMemorySource(&h->cinfo, h->src, bytes);
    jpeg_read_header(&h->cinfo, TRUE);
    h->width = int(h->cinfo.image_width);
    h->height = int(h->cinfo.image_height);
    h->gray = h->cinfo.jpeg_color_space == JCS_GRAYSCALE;
    h->progressive = jpeg_has_multiple_scans(&h->cinfo);
    h->cinfo.scale_num = 1;
    h->cinfo.scale_denom = 1u << unsigned(h->scale);
    jpeg_calc_output_dimensions(&h->cinfo);
    h->scaledWidth = int(h->cinfo.output_width);
    h->scaledHeight = int(h->cinfo.output_height);
    return true;
}

// Reads the header of the bytes (and the output size at a scale) into j;
// raises EJPEG when the library refuses it.
void ReadHeaderOf(const TMemoryStream* bytes, TJPEGScale scale, HeaderJob& j)
{
    j = HeaderJob{};
    InitErrorMgr(j.err);
    j.cinfo.err = &j.err.pub;
    j.scale = scale;
    const bool ok = RunHeader(&j, bytes);
    const int code = j.err.pub.msg_code;
    if (j.created)
        jpeg_destroy_decompress(&j.cinfo);
    if (!ok)
        throw EJPEG(code);
}

// ---- Decode ----------------------------------------------------------------

struct DecodeJob {
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    MemorySource src;
    ProgressMgr progress;
    bool created;
    const TMemoryStream* bytes;
    TJPEGImage* image;
    TBitmap* bitmap;
    // settings
    TJPEGScale scale;
    bool smoothing;
    bool grayMode;
    bool paletteDepth;
    bool fast;
    bool incremental;
    const TPalette* givenPalette;  // used with paletteDepth
    bool dropGivenPalette;         // set: the given palette is to be forgotten
    bool paletteWanted;
    bool tableInstalled;  // a colour table from the library was installed
    bool cmyk;            // four-component data converted to colour here
    bool adobeInverted;
    bool cmykGray;        // four-component data shown in 236 greys
    void (*greyTable)(DecodeJob*);
    unsigned char* rowBuffer;  // one row of four-component samples
    void (*raise)(TJPEGImage*, TProgressStage, uint8_t, bool, const TRect&);
    void (*sizeBitmap)(DecodeJob*, int, int, bool);
    void (*tableFromMap)(DecodeJob*);
    void (*allocRow)(DecodeJob*, size_t);
};

void TableFromColormap(DecodeJob* j)
{
    const jpeg_decompress_struct& c = j->cinfo;
    TPalette t;
    t.reserve(size_t(c.actual_number_of_colors));
    for (int i = 0; i < c.actual_number_of_colors; ++i) {
        if (c.out_color_components == 1) {
            uint8_t v = c.colormap[0][i];
            t.push_back(TRGBQuad{v, v, v, 0});
        } else {
            t.push_back(TRGBQuad{c.colormap[2][i], c.colormap[1][i], c.colormap[0][i], 0});
        }
    }
    j->bitmap->SetColorTable(t);
    j->tableInstalled = true;
}

// The 236 evenly spaced greys a grey decode produces.
void GreyTable(DecodeJob* j)
{
    TPalette t(236);
    for (int i = 0; i < 236; ++i) {
        const uint8_t v = uint8_t((i * 255 + 117) / 235);
        t[size_t(i)] = TRGBQuad{v, v, v, 0};
    }
    j->bitmap->SetColorTable(t);
    j->tableInstalled = true;
}

void SizeBitmap(DecodeJob* j, int w, int h, bool indexed)
{
    bool failed = false;
    try {
        j->bitmap->SetPixelFormat(indexed ? pf8bit : pf24bit);
        j->bitmap->SetSize(w, h);
    } catch (...) {
        StorePending(reinterpret_cast<j_common_ptr>(&j->cinfo), std::current_exception());
        failed = true;
    }
    if (failed)
        Jump(reinterpret_cast<j_common_ptr>(&j->cinfo));
}

void AllocRow(DecodeJob* j, size_t n)
{
    j->rowBuffer = static_cast<unsigned char*>(
        (*j->cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&j->cinfo), JPOOL_IMAGE, n));
}

// Converts one row of CMYK samples to blue, green, red. Adobe files store
// the inks inverted (0 = full ink).
void CmykRowToBgr(const unsigned char* s, uint8_t* d, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
        int c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        d[0] = uint8_t((y * k + 127) / 255);
        d[1] = uint8_t((m * k + 127) / 255);
        d[2] = uint8_t((c * k + 127) / 255);
    }
}

void ReadRows(DecodeJob* j)
{
    jpeg_decompress_struct& c = j->cinfo;
    while (c.output_scanline < c.output_height) {
        int y = int(c.output_scanline);
        if (j->cmyk) {
            JSAMPROW row = j->rowBuffer;
            jpeg_read_scanlines(&c, &row, 1);
            uint8_t* out = j->bitmap->ScanLine(y);
            if (j->cmykGray) {
                uint8_t bgr[3];
                const unsigned char* s = j->rowBuffer;
                for (JDIMENSION x = 0; x < c.output_width; ++x, s += 4) {
                    CmykRowToBgr(s, bgr, 1, j->adobeInverted);
                    // The library's luminance weights, then the nearest of the 236 greys.
                    const int v = (bgr[2] * 19595 + bgr[1] * 38470 + bgr[0] * 7471 + 32768) >> 16;
                    out[x] = uint8_t((v * 235 + 127) / 255);
                }
            } else {
                CmykRowToBgr(j->rowBuffer, out, int(c.output_width), j->adobeInverted);
            }
        } else {
            JSAMPROW rows[8];
            int n = std::min<int>(8, int(c.output_height) - y);
            for (int i = 0; i < n; ++i)
                rows[i] = j->bitmap->ScanLine(y + i);
            jpeg_read_scanlines(&c, rows, JDIMENSION(n));
        }
    }
}

bool RunDecode(DecodeJob* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_decompress_struct& c = j->cinfo;
    jpeg_create_decompress(&c);
    j->created = true;
    c.progress = &j->progress.pub;
    SetMemorySource(&c, j->src, j->bytes);
    jpeg_read_header(&c, TRUE);

    c.scale_num = 1;
    c.scale_denom = 1u << unsigned(j->scale);
    c.do_block_smoothing = j->smoothing ? TRUE : FALSE;
    j->cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    j->adobeInverted = j->cmyk && c.saw_Adobe_marker;
    // The library neither quantizes nor greys four-component (CMYK, YCCK)
    // data; such pictures are turned into colour (or grey) here, row by row.
    if (j->grayMode && !j->cmyk)
        c.out_color_space = JCS_GRAYSCALE;
    const bool gray = c.out_color_space == JCS_GRAYSCALE;
    j->cmykGray = j->cmyk && j->grayMode;
    if (!j->cmyk && (j->paletteDepth || gray)) {
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = 236;
    }
    if (j->fast) {
        c.dct_method = JDCT_IFAST;
        c.two_pass_quantize = FALSE;
        c.dither_mode = JDITHER_ORDERED;
    }
    const J_DCT_METHOD finalDct = c.dct_method;
    const boolean finalTwoPass = c.two_pass_quantize;
    const J_DITHER_MODE finalDither = c.dither_mode;
    const bool buffered = j->incremental && jpeg_has_multiple_scans(&c);
    if (buffered) {
        c.enable_2pass_quant = finalTwoPass;
        c.dct_method = JDCT_IFAST;
        c.two_pass_quantize = FALSE;
        c.dither_mode = JDITHER_ORDERED;
        c.buffered_image = TRUE;
    }
    const bool indexed = j->cmyk ? j->cmykGray : (j->paletteDepth || gray);
    if (j->cmyk)
        c.out_color_space = JCS_CMYK;
    else if (!indexed)
        c.out_color_space = JCS_EXT_BGR;

    // Refuse pictures larger than the program allows itself before the
    // library allocates anything for them.
    jpeg_calc_output_dimensions(&c);
    if (uint64_t(c.image_width) * c.image_height > g_maxPixels ||
        uint64_t(c.output_width) * c.output_height > g_maxPixels) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "JPEG picture too large (%u x %u pixels)", unsigned(c.image_width),
                      unsigned(c.image_height));
        StoreMessage(reinterpret_cast<j_common_ptr>(&c), msg, JERR_IMAGE_TOO_BIG);
        Jump(reinterpret_cast<j_common_ptr>(&c));
    }

    RaiseProgress(&j->progress, psStarting, 0, false, TRect{}, reinterpret_cast<j_common_ptr>(&c));

    if (j->givenPalette) {
        if (j->paletteDepth) {
            const TPalette& p = *j->givenPalette;
            int n = int(std::min<size_t>(p.size(), 256));
            if (n > 0) {
                c.colormap = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, JDIMENSION(n), 3);
                for (int i = 0; i < n; ++i) {
                    c.colormap[0][i] = p[size_t(i)].rgbRed;
                    c.colormap[1][i] = p[size_t(i)].rgbGreen;
                    c.colormap[2][i] = p[size_t(i)].rgbBlue;
                }
                c.actual_number_of_colors = n;
            }
            j->paletteWanted = false;
        } else {
            j->dropGivenPalette = true;
        }
    }

    jpeg_start_decompress(&c);
    j->sizeBitmap(j, int(c.output_width), int(c.output_height), indexed);
    if (j->cmyk) {
        j->allocRow(j, size_t(c.output_width) * 4);
        if (j->cmykGray)
            j->greyTable(j);
    }

    if (buffered) {
        do {
            jpeg_start_output(&c, c.input_scan_number);
            if (j->progress.pub.completed_passes == 0 && c.colormap && indexed && j->paletteWanted)
                j->tableFromMap(j);
            ReadRows(j);
            jpeg_finish_output(&c);
        } while (jpeg_consume_input(&c) != JPEG_REACHED_EOI);
        c.dct_method = finalDct;
        c.dither_mode = finalDither;
        if (finalTwoPass) {
            c.two_pass_quantize = TRUE;
            c.colormap = nullptr;
        }
        jpeg_start_output(&c, c.input_scan_number);
    }
    if (!buffered || finalTwoPass) {
        if (c.colormap && j->paletteWanted)
            j->tableFromMap(j);
    }
    ReadRows(j);
    if (buffered)
        jpeg_finish_output(&c);
    jpeg_finish_decompress(&c);
    return true;
}

// ---- Encode ----------------------------------------------------------------

struct EncodeJob {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    MemoryDest dest;
    ProgressMgr progress;
    bool created;
    TMemoryStream* stream;
    const TBitmap* bitmap;
    int quality;
    bool gray;
    bool progressive;
    unsigned char* rowBuffer;  // 24-bit row made from an 8-bit bitmap
    TJPEGImage* image;
    bool optimize;
    const std::vector<uint8_t>* icc;
    const std::vector<TJPEGSegment>* segments;
};

bool RunEncodeSetup(EncodeJob* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_compress_struct& c = j->cinfo;
    jpeg_create_compress(&c);
    j->created = true;
    c.progress = &j->progress.pub;
    SetMemoryDest(&c, j->dest, j->stream);
    return true;
}

bool RunEncode(EncodeJob* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_compress_struct& c = j->cinfo;
    const TBitmap& b = *j->bitmap;
    c.image_width = JDIMENSION(b.Width());
    c.image_height = JDIMENSION(b.Height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, j->quality, TRUE);
    if (j->gray)
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    if (j->progressive)
        jpeg_simple_progression(&c);
    c.optimize_coding = j->optimize ? TRUE : FALSE;
    RaiseProgress(&j->progress, psStarting, 0, false, TRect{}, reinterpret_cast<j_common_ptr>(&c));
    jpeg_start_compress(&c, TRUE);
    WriteJpegSegments(&c, *j->icc, *j->segments);
    const bool indexed = b.PixelFormat() != pf24bit;
    if (indexed)
        j->rowBuffer = static_cast<unsigned char*>(
            (*c.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, size_t(b.Width()) * 3));
    const TRGBQuad* table = indexed ? b.ColorTable().data() : nullptr;
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        JSAMPROW row;
        if (indexed) {
            const uint8_t* s = b.ScanLine(y);
            for (int x = 0; x < b.Width(); ++x) {
                const TRGBQuad& q = table[s[x]];
                j->rowBuffer[3 * x] = q.rgbBlue;
                j->rowBuffer[3 * x + 1] = q.rgbGreen;
                j->rowBuffer[3 * x + 2] = q.rgbRed;
            }
            row = j->rowBuffer;
        } else {
            row = const_cast<JSAMPROW>(b.ScanLine(y));
        }
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

}  // namespace

// Lets the library callbacks raise the image's (protected) progress event.
struct JPEGCallbacks {
    static void Raise(TJPEGImage* img, TProgressStage st, uint8_t pct, bool redraw, const TRect& r)
    {
        img->Progress(st, pct, redraw, r);
    }
};

namespace {
void RaiseFor(TJPEGImage* image, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r)
{
    JPEGCallbacks::Raise(image, stage, percent, redraw, r);
}
}  // namespace

uint64_t TJPEGLimits::MaxPixels()
{
    return g_maxPixels;
}

void TJPEGLimits::SetMaxPixels(uint64_t n)
{
    g_maxPixels = n;
}

int TJPEGLimits::MaxScans()
{
    return kMaxScans;
}

// ---- TJPEGImage ------------------------------------------------------------

TJPEGImage::TJPEGImage()
    : DecodeDepth(ScreenColorDepth() <= 8 ? ddPalette : ddTrueColor), FShared(std::make_shared<TJPEGData>())
{
}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::NewData()
{
    FShared = std::make_shared<TJPEGData>();
    FScaledValid = false;
}

void TJPEGImage::FreeBitmap()
{
    FDecoded.reset();
}

void TJPEGImage::SetGrayMode(bool on)
{
    if (on == FGrayMode)
        return;
    FGrayMode = on;
    FreeBitmap();
    Changed();
}

void TJPEGImage::SetDecodeSpeed(TJPEGPerformance s)
{
    if (s == FDecodeSpeed)
        return;
    FDecodeSpeed = s;
    FreeBitmap();
    Changed();
}

void TJPEGImage::SetDecodeScale(TJPEGScale s)
{
    if (s == FDecodeScale)
        return;
    FDecodeScale = s;
    FScaledValid = false;
    FreeBitmap();
    Changed();
}

void TJPEGImage::CalcScaledSize()
{
    if (FScaledValid)
        return;
    FScaledWidth = FScaledHeight = 0;
    const TMemoryStream* bytes = Bytes();
    if (bytes && bytes->Size() > 0) {
        HeaderJob j;
        ReadHeaderOf(bytes, FDecodeScale, j);
        FScaledWidth = j.scaledWidth;
        FScaledHeight = j.scaledHeight;
        if (OrientationSwapsSides(Metadata().Orientation))
            std::swap(FScaledWidth, FScaledHeight);
    }
    FScaledValid = true;
}

int TJPEGImage::Width()
{
    if (FDecoded)
        return FDecoded->Width();
    if (FDecodeScale == scFull)
        return FShared->FWidth;
    CalcScaledSize();
    return FScaledWidth;
}

int TJPEGImage::Height()
{
    if (FDecoded)
        return FDecoded->Height();
    if (FDecodeScale == scFull)
        return FShared->FHeight;
    CalcScaledSize();
    return FScaledHeight;
}

void TJPEGImage::SetWidth(int)
{
    throw EInvalidGraphicOperation("Cannot change the size of a JPEG image");
}

void TJPEGImage::SetHeight(int)
{
    throw EInvalidGraphicOperation("Cannot change the size of a JPEG image");
}

bool TJPEGImage::Empty()
{
    if (FDecoded)
        return FDecoded->Width() == 0 || FDecoded->Height() == 0;
    return !FShared->FBytes || FShared->FBytes->Size() == 0;
}

bool TJPEGImage::IsGray() const
{
    return FGrayMode || FShared->FGray;
}

void TJPEGImage::ReadHeader()
{
    HeaderJob j;
    ReadHeaderOf(Bytes(), scFull, j);
    FShared->FWidth = j.width;
    FShared->FHeight = j.height;
    FShared->FGray = j.gray;
    EncodeProgressive = j.progressive;
    ReadMetadata();
}

void TJPEGImage::ReadFromStream(TStream& s)
{
    auto data = std::make_shared<TJPEGData>();
    data->FBytes = std::make_unique<TMemoryStream>();
    const uint64_t pos = s.Position();
    const uint64_t size = s.Size();
    if (size > pos) {
        std::vector<uint8_t>& v = data->FBytes->Bytes();
        v.resize(size_t(size - pos));
        size_t got = s.Read(v.data(), v.size());
        v.resize(got);
    }
    FShared = std::move(data);
    FScaledValid = false;
    FreeBitmap();
    if (FShared->FBytes->Size() > 0)
        ReadHeader();
    Changed();
}

void TJPEGImage::WriteToStream(TStream& s)
{
    EnsureJpegData();
    const TMemoryStream* b = Bytes();
    if (b && b->Size() > 0)
        s.Write(b->Memory(), size_t(b->Size()));
}

void TJPEGImage::WriteToFile(const std::string& path)
{
    // Encode first, so that a failing encode never touches the disk; the
    // file then replaces its target only once it is whole.
    EnsureJpegData();
    SaveFileAtomically(path, [this](TStream& s) { WriteToStream(s); });
}

void TJPEGImage::EnsureJpegData()
{
    if (!FShared->FBytes)
        Encode();
}

void TJPEGImage::Encode()
{
    if (FShared->FBytes)
        NewData();
    FShared->FBytes = std::make_unique<TMemoryStream>();
    FWholeDecode = false;  // the bytes are now made from the bitmap
    if (!FDecoded || FDecoded->Width() == 0 || FDecoded->Height() == 0)
        return;
    if (FDecoded->PixelFormat() != pf24bit && FDecoded->PixelFormat() != pf8bit) {
        // Other formats go through a 24-bit copy.
        TBitmap copy(*FDecoded);
        copy.SetPixelFormat(pf24bit);
        *FDecoded = copy;
    }
    FShared->FWidth = FDecoded->Width();
    FShared->FHeight = FDecoded->Height();
    if (FGrayMode)
        FShared->FGray = true;

    EncodeJob j{};
    InitErrorMgr(j.err);
    j.cinfo.err = &j.err.pub;
    InitProgress(j.progress, this, false, RaiseFor);
    j.stream = FShared->FBytes.get();
    j.bitmap = FDecoded.get();
    j.quality = EncodeQuality;
    j.gray = FGrayMode;
    j.progressive = EncodeProgressive;
    j.image = this;
    j.optimize = EncodeOptimize;
    j.icc = &EncodeIccProfile;
    j.segments = &EncodeSegments;

    bool ok = RunEncodeSetup(&j);
    bool started = ok;
    if (ok)
        ok = RunEncode(&j);
    const int code = j.err.pub.msg_code;
    std::exception_ptr pending = j.err.pending;
    if (started) {
        // psStarting was raised only when setup went through.
        try {
            Progress(psEnding, ok ? 100 : 0, false, TRect{});
        } catch (...) {
            if (j.created)
                jpeg_destroy_compress(&j.cinfo);
            throw;
        }
    }
    if (j.created)
        jpeg_destroy_compress(&j.cinfo);
    if (!ok) {
        if (pending)
            std::rethrow_exception(pending);
        throw EJPEG(code);
    }
}

TBitmap& TJPEGImage::EnsureBitmap()
{
    if (!FDecoded)
        Decode();
    return *FDecoded;
}

void TJPEGImage::Decode()
{
    FDecoded = std::make_unique<TBitmap>();
    FWholeDecode = false;
    PaletteModified = false;

    DecodeJob j{};
    InitErrorMgr(j.err);
    j.cinfo.err = &j.err.pub;
    InitProgress(j.progress, this, true, RaiseFor);
    j.bytes = Bytes();
    j.image = this;
    // A picture stored turned is decoded aside and turned upright afterwards.
    std::unique_ptr<TBitmap> stored = Metadata().Orientation != 1 ? std::make_unique<TBitmap>() : nullptr;
    j.bitmap = stored ? stored.get() : FDecoded.get();
    j.scale = FDecodeScale;
    j.smoothing = BlockSmoothing;
    j.grayMode = FGrayMode;
    j.paletteDepth = DecodeDepth == ddPalette;
    j.fast = FDecodeSpeed == dsFast;
    j.incremental = IncrementalDecode;
    j.givenPalette = FGivenPalette ? &*FGivenPalette : nullptr;
    j.paletteWanted = true;
    j.raise = RaiseFor;
    j.sizeBitmap = SizeBitmap;
    j.tableFromMap = TableFromColormap;
    j.allocRow = AllocRow;
    j.greyTable = GreyTable;
    // The given palette becomes the bitmap's table as the decode starts.
    const bool installGiven = FGivenPalette && j.paletteDepth;
    TPalette given = installGiven ? *FGivenPalette : TPalette();

    bool ok = RunDecode(&j);
    const int code = j.err.pub.msg_code;
    std::exception_ptr pending = j.err.pending;
    if (stored)
        TurnUpright(*stored, ok, pending);
    const bool started = j.created;
    if (j.dropGivenPalette)
        FGivenPalette.reset();
    if (installGiven && ok) {
        FDecoded->SetColorTable(given);
        j.tableInstalled = true;
    }
    if (j.tableInstalled)
        PaletteModified = true;
    const bool redraw = PaletteModified;
    if (started) {
        try {
            Progress(psEnding, ok ? 100 : 0, redraw, TRect{});
            if (redraw)
                Changed();
        } catch (...) {
            jpeg_destroy_decompress(&j.cinfo);
            throw;
        }
        jpeg_destroy_decompress(&j.cinfo);
    }
    if (!ok) {
        if (pending)
            std::rethrow_exception(pending);
        throw EJPEG(code);
    }
    FWholeDecode = true;
}

void TJPEGImage::Draw(TBitmap& target, const TRect& r)
{
    TBitmap& b = EnsureBitmap();
    StretchDrawBitmap(target, r, b);
}

TBitmap* TJPEGImage::DisplayBitmap()
{
    if (!FDecoded && Empty())
        return nullptr;
    TBitmap& b = EnsureBitmap();
    return b.Width() > 0 && b.Height() > 0 ? &b : nullptr;
}

void TJPEGImage::CopyFrom(const TBitmap& b)
{
    NewData();
    auto copy = std::make_unique<TBitmap>(b);
    copy->OnChange = nullptr;
    copy->OnProgress = nullptr;
    FDecoded = std::move(copy);
    FWholeDecode = false;
    Changed();
}

void TJPEGImage::CopyFrom(TBitmap&& b)
{
    NewData();
    auto taken = std::make_unique<TBitmap>(std::move(b));
    taken->OnChange = nullptr;
    taken->OnProgress = nullptr;
    FDecoded = std::move(taken);
    FWholeDecode = false;
    Changed();
}

void TJPEGImage::CopyFrom(TJPEGImage& src)
{
    if (&src == this)
        return;
    FShared = src.FShared;
    FScaledValid = false;
    if (src.FDecoded) {
        auto copy = std::make_unique<TBitmap>(*src.FDecoded);
        copy->OnChange = nullptr;
        copy->OnProgress = nullptr;
        FDecoded = std::move(copy);
        FWholeDecode = src.FWholeDecode;
    }
    Changed();
}

void TJPEGImage::Assign(TGraphic& src)
{
    if (auto* j = dynamic_cast<TJPEGImage*>(&src)) {
        CopyFrom(*j);
    } else if (auto* b = dynamic_cast<TBitmap*>(&src)) {
        CopyFrom(*b);
    } else {
        TBitmap tmp(src.Width(), src.Height(), pf24bit);
        src.Draw(tmp, TRect{0, 0, tmp.Width(), tmp.Height()});
        CopyFrom(tmp);
    }
}

TOptPalette TJPEGImage::Palette()
{
    if (FDecoded)
        return FDecoded->Palette();
    if (FGivenPalette)
        return FGivenPalette;
    if (DecodeDepth == ddPalette)
        return std::nullopt;
    if (ScreenColorDepth() <= 8) {
        FGivenPalette = HalftonePalette();
        return FGivenPalette;
    }
    return std::nullopt;
}

void TJPEGImage::SetPalette(const TOptPalette& p)
{
    if (p == FGivenPalette)
        return;
    bool dropped = false;
    if (FDecoded && FDecoded->Palette() != p) {
        FreeBitmap();
        dropped = true;
    }
    FGivenPalette = p;
    if (dropped)
        Changed();
}

void TJPEGImage::TakeBytes(std::vector<uint8_t>&& bytes)
{
    auto data = std::make_shared<TJPEGData>();
    data->FBytes = std::make_unique<TMemoryStream>(std::move(bytes));
    FShared = std::move(data);
    FScaledValid = false;
    FreeBitmap();
    if (FShared->FBytes->Size() > 0)
        ReadHeader();
    Changed();
}

void TJPEGImage::ShareBytes(const TJPEGImage& src)
{
    if (&src == this)
        return;
    FShared = src.FShared;
    FScaledValid = false;
    FreeBitmap();
    Changed();
}

void RegisterJPEGFormat()
{
    const auto factory = [] { return std::unique_ptr<TGraphic>(std::make_unique<TJPEGImage>()); };
    TPicture::RegisterFileFormat("jpg", "JPEG Image File", factory);
    TPicture::RegisterFileFormat("jpeg", "JPEG Image File", factory);
}

// ---- Orientation and metadata -----------------------------------------------

void TJPEGImage::ReadMetadata()
{
    const TMemoryStream* b = Bytes();
    FShared->FMetadata = ReadJpegMetadata(b->Memory(), size_t(b->Size()));
    if (OrientationSwapsSides(FShared->FMetadata.Orientation))
        std::swap(FShared->FWidth, FShared->FHeight);
}

void TJPEGImage::TurnUpright(const TBitmap& stored, bool& ok, std::exception_ptr& pending)
{
    // Also a partly decoded picture is shown upright.
    try {
        *FDecoded = OrientedBitmap(stored, Metadata().Orientation);
    } catch (...) {
        if (ok)
            pending = std::current_exception();
        ok = false;
    }
}
