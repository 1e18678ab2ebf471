#include "JPEGLossless.h"
#include "JPEGGlue.h"

#include "Zoret_uStrsLimits.h"

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

// As in JPEGImage.cpp, every call into the library runs inside a plain
// Run... function that has called setjmp first and holds only trivially
// destructible locals.

namespace {

using namespace JPEGGlue;

// The library's example tables (natural order), which jpeg_set_quality
// scales.
const unsigned kLuminance[DCTSIZE2] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned kChrominance[DCTSIZE2] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// An entry of the table that jpeg_set_quality makes for quality q, limited
// to 255 for a baseline file (cjpeg leaves low qualities' tables 16-bit).
unsigned ScaledEntry(unsigned base, int q, bool baseline)
{
    const long scale = q < 50 ? 5000 / q : 200 - q * 2;
    long v = (long(base) * scale + 50) / 100;
    if (v < 1)
        v = 1;
    if (v > (baseline ? 255 : 32767))
        v = baseline ? 255 : 32767;
    return unsigned(v);
}

struct HeaderOnly {
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    MemorySource src;
    bool created;
    // Copies of the first two tables (natural order); present[i] when read.
    unsigned tables[2][DCTSIZE2];
    bool present[2];
};

bool RunReadTables(HeaderOnly* h, const TMemoryStream* bytes)
{
    if (setjmp(h->err.jump))
        return false;
    jpeg_create_decompress(&h->cinfo);
    h->created = true;
    SetMemorySource(&h->cinfo, h->src, bytes);
    jpeg_read_header(&h->cinfo, TRUE);
    // The tables the luminance and the (first) chrominance component use.
    for (int c = 0; c < h->cinfo.num_components && c < 2; ++c) {
        const int slot = h->cinfo.comp_info[c].quant_tbl_no;
        const JQUANT_TBL* t = slot >= 0 && slot < NUM_QUANT_TBLS ? h->cinfo.quant_tbl_ptrs[slot] : nullptr;
        if (!t)
            continue;
        for (int k = 0; k < DCTSIZE2; ++k)
            h->tables[c][k] = t->quantval[k];
        h->present[c] = true;
    }
    return true;
}

// ---- Lossless transforms -----------------------------------------------------

enum Turn { tNone, tFlipH, tRot180, tFlipV, tTranspose, tRot90, tTransverse, tRot270 };

// The turn that makes a picture of the EXIF orientation upright.
Turn TurnFor(int orientation)
{
    switch (orientation) {
    case 2: return tFlipH;
    case 3: return tRot180;
    case 4: return tFlipV;
    case 5: return tTranspose;
    case 6: return tRot90;
    case 7: return tTransverse;
    case 8: return tRot270;
    default: return tNone;
    }
}

bool Transposes(Turn t)
{
    return t == tTranspose || t == tRot90 || t == tTransverse || t == tRot270;
}

struct LosslessJob {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    ErrorMgr err;
    MemorySource in;
    MemoryDest out;
    ProgressMgr progress;
    MemoryCounter memory;
    TJPEGDecodeStats stats;
    bool srcCreated;
    bool dstCreated;
    const TMemoryStream* bytes;
    TMemoryStream* stream;
    int orientation;
    bool progressive;
    bool turnRefused;  // the size does not allow the turn
    const std::vector<uint8_t>* icc;
    const std::vector<TJPEGSegment>* segments;
    jvirt_barray_ptr turned[MAX_COMPONENTS];
};

// Copies one block into its turned place: coefficient (v, u) of the source
// becomes (u, v) for turns that transpose, and changes sign where the turn
// mirrors an odd frequency.
void TurnBlock(const JCOEF* s, JCOEF* d, Turn t)
{
    for (int v = 0; v < DCTSIZE; ++v)
        for (int u = 0; u < DCTSIZE; ++u) {
            // (dv, du): the coefficient's place in the turned block.
            const bool swap = Transposes(t);
            const int dv = swap ? u : v, du = swap ? v : u;
            bool negate = false;
            switch (t) {
            case tFlipH: negate = du & 1; break;
            case tFlipV: negate = dv & 1; break;
            case tRot180: negate = (du ^ dv) & 1; break;
            case tRot90: negate = du & 1; break;
            case tRot270: negate = dv & 1; break;
            case tTransverse: negate = (du ^ dv) & 1; break;
            default: break;
            }
            const JCOEF c = s[v * DCTSIZE + u];
            d[dv * DCTSIZE + du] = negate ? JCOEF(-c) : c;
        }
}

bool RunLossless(LosslessJob* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_decompress_struct& s = j->src;
    jpeg_compress_struct& d = j->dst;
    jpeg_create_decompress(&s);
    j->srcCreated = true;
    CountMemory(&s, j->memory);
    s.progress = &j->progress.pub;
    SetMemorySource(&s, j->in, j->bytes);
    jpeg_read_header(&s, TRUE);
    if (uint64_t(s.image_width) * s.image_height > g_maxPixels) {
        StoreLimit(reinterpret_cast<j_common_ptr>(&s), lmJpegTooLarge,
                   {unsigned(s.image_width), unsigned(s.image_height)}, JERR_IMAGE_TOO_BIG);
        Jump(reinterpret_cast<j_common_ptr>(&s));
    }
    j->stats.pictureBlocks = PictureBlocks(&s);

    const Turn turn = TurnFor(j->orientation);
    int maxH = 1, maxV = 1;
    for (int c = 0; c < s.num_components; ++c) {
        maxH = s.comp_info[c].h_samp_factor > maxH ? s.comp_info[c].h_samp_factor : maxH;
        maxV = s.comp_info[c].v_samp_factor > maxV ? s.comp_info[c].v_samp_factor : maxV;
    }
    if (turn != tNone && !LosslessTurnFits(j->orientation, int(s.image_width), int(s.image_height),
                                           maxH * DCTSIZE, maxV * DCTSIZE)) {
        j->turnRefused = true;
        return true;
    }
    // The turned picture's block arrays, requested before the library
    // reads the coefficients so that it makes them with its own; each is
    // the source's array (whole MCUs) with its sides swapped where the turn
    // transposes.
    if (turn != tNone)
        for (int c = 0; c < s.num_components; ++c) {
            const jpeg_component_info& ci = s.comp_info[c];
            const JDIMENSION w = JDIMENSION((ci.width_in_blocks + JDIMENSION(ci.h_samp_factor) - 1) /
                                            JDIMENSION(ci.h_samp_factor) * JDIMENSION(ci.h_samp_factor));
            const JDIMENSION h = JDIMENSION((ci.height_in_blocks + JDIMENSION(ci.v_samp_factor) - 1) /
                                            JDIMENSION(ci.v_samp_factor) * JDIMENSION(ci.v_samp_factor));
            const bool swap = Transposes(turn);
            j->turned[c] = (*s.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&s), JPOOL_IMAGE, FALSE,
                                                         swap ? h : w, swap ? w : h,
                                                         JDIMENSION(swap ? ci.h_samp_factor : ci.v_samp_factor));
        }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&s);

    jpeg_create_compress(&d);
    j->dstCreated = true;
    SetMemoryDest(&d, j->out, j->stream);
    jpeg_copy_critical_parameters(&s, &d);
    jvirt_barray_ptr* written = coefficients;
    if (turn != tNone) {
        const bool swap = Transposes(turn);
        if (swap) {
            d.image_width = s.image_height;
            d.image_height = s.image_width;
            for (int c = 0; c < d.num_components; ++c) {
                const int h = d.comp_info[c].h_samp_factor;
                d.comp_info[c].h_samp_factor = d.comp_info[c].v_samp_factor;
                d.comp_info[c].v_samp_factor = h;
            }
            for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
                JQUANT_TBL* q = d.quant_tbl_ptrs[t];
                if (!q)
                    continue;
                for (int v = 0; v < DCTSIZE; ++v)
                    for (int u = v + 1; u < DCTSIZE; ++u) {
                        const UINT16 a = q->quantval[v * DCTSIZE + u];
                        q->quantval[v * DCTSIZE + u] = q->quantval[u * DCTSIZE + v];
                        q->quantval[u * DCTSIZE + v] = a;
                    }
            }
        }
        const j_common_ptr sc = reinterpret_cast<j_common_ptr>(&s);
        for (int c = 0; c < s.num_components; ++c) {
            const jpeg_component_info& ci = s.comp_info[c];
            // The source's block array in whole MCUs.
            const JDIMENSION sw = (ci.width_in_blocks + JDIMENSION(ci.h_samp_factor) - 1) /
                                  JDIMENSION(ci.h_samp_factor) * JDIMENSION(ci.h_samp_factor);
            const JDIMENSION sh = (ci.height_in_blocks + JDIMENSION(ci.v_samp_factor) - 1) /
                                  JDIMENSION(ci.v_samp_factor) * JDIMENSION(ci.v_samp_factor);
            const JDIMENSION dw = swap ? sh : sw, dh = swap ? sw : sh;
            for (JDIMENSION y = 0; y < dh; ++y) {
                JBLOCKARRAY drow = (*s.mem->access_virt_barray)(sc, j->turned[c], y, 1, TRUE);
                for (JDIMENSION x = 0; x < dw; ++x) {
                    // The source block that lands at (x, y).
                    JDIMENSION sx = x, sy = y;
                    switch (turn) {
                    case tFlipH: sx = sw - 1 - x; break;
                    case tFlipV: sy = sh - 1 - y; break;
                    case tRot180: sx = sw - 1 - x; sy = sh - 1 - y; break;
                    case tTranspose: sx = y; sy = x; break;
                    case tRot90: sx = y; sy = sh - 1 - x; break;
                    case tRot270: sx = sw - 1 - y; sy = x; break;
                    case tTransverse: sx = sw - 1 - y; sy = sh - 1 - x; break;
                    default: break;
                    }
                    JBLOCKARRAY srow = (*s.mem->access_virt_barray)(sc, coefficients[c], sy, 1, FALSE);
                    TurnBlock(srow[0][sx], drow[0][x], turn);
                }
            }
        }
        written = j->turned;
    }
    d.optimize_coding = TRUE;
    if (j->progressive)
        jpeg_simple_progression(&d);
    jpeg_write_coefficients(&d, written);
    WriteJpegSegments(&d, *j->icc, *j->segments);
    jpeg_finish_compress(&d);
    jpeg_finish_decompress(&s);
    return true;
}

}  // namespace

int EstimateJpegQuality(const TMemoryStream& bytes)
{
    HeaderOnly h{};
    InitErrorMgr(h.err);
    h.cinfo.err = &h.err.pub;
    TLibraryGuard guard(reinterpret_cast<j_common_ptr>(&h.cinfo), h.created);
    if (!RunReadTables(&h, &bytes) || !h.present[0])
        return 0;
    bool baseline = true;
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < DCTSIZE2; ++k)
            baseline = baseline && (!h.present[t] || h.tables[t][k] <= 255);
    int best = 0;
    unsigned long bestDistance = ULONG_MAX;
    for (int q = 1; q <= 100; ++q) {
        unsigned long distance = 0;
        for (int k = 0; k < DCTSIZE2; ++k) {
            distance += unsigned(std::abs(int(h.tables[0][k]) - int(ScaledEntry(kLuminance[k], q, baseline))));
            if (h.present[1])
                distance += unsigned(std::abs(int(h.tables[1][k]) - int(ScaledEntry(kChrominance[k], q, baseline))));
        }
        // Ties go to the higher quality: the lowest qualities share tables
        // clipped at 255, and the highest of them is the one a re-encode
        // would have to exceed.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = q;
        }
    }
    return best;
}

bool LosslessTurnFits(int orientation, int width, int height, int mcuWidth, int mcuHeight)
{
    const bool wholeWidth = mcuWidth > 0 && width % mcuWidth == 0;
    const bool wholeHeight = mcuHeight > 0 && height % mcuHeight == 0;
    switch (TurnFor(orientation)) {
    case tFlipH:
    case tRot270:
        return wholeWidth;
    case tFlipV:
    case tRot90:
        return wholeHeight;
    case tRot180:
    case tTransverse:
        return wholeWidth && wholeHeight;
    case tTranspose:
    case tNone:
    default:
        return true;
    }
}

TLosslessResult LosslessCopy(const TMemoryStream& bytes, const TLosslessOptions& options)
{
    TMemoryStream stream;
    LosslessJob j{};
    InitErrorMgr(j.err);
    j.src.err = &j.err.pub;
    j.dst.err = &j.err.pub;
    InitProgress(j.progress, nullptr, true);
    j.progress.stats = &j.stats;
    j.memory.stats = &j.stats;
    j.memory.budget = g_maxDecodeBytes;
    j.bytes = &bytes;
    j.stream = &stream;
    j.orientation = options.Orientation;
    j.progressive = options.Progressive;
    j.icc = &options.IccProfile;
    j.segments = &options.Segments;
    TLosslessResult result;
    {
        TLibraryGuard dstGuard(reinterpret_cast<j_common_ptr>(&j.dst), j.dstCreated);
        TLibraryGuard srcGuard(reinterpret_cast<j_common_ptr>(&j.src), j.srcCreated);
        const bool ok = RunLossless(&j);
        if (!ok) {
            std::exception_ptr pending = j.err.pending;
            if (!pending)
                pending = std::make_exception_ptr(LibraryError(j.err, reinterpret_cast<j_common_ptr>(&j.src)));
            std::rethrow_exception(pending);
        }
    }
    if (j.turnRefused) {
        result.Turned = false;
        return result;
    }
    result.Cut = j.in.cut;
    result.Bytes = std::move(stream.Bytes());
    return result;
}
