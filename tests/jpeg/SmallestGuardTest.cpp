#include "JPEGImage.h"
#include "OptimizedSize.h"
#include "SmallestEncoder.h"

#include "JpegFixtures.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// The library's optimized coding of a picture, as the program makes it.
std::vector<uint8_t> Optimized(const TBitmap& b, int quality, bool grey, bool progressive)
{
    TJPEGImage img;
    img.SetGrayMode(grey);
    img.CopyFrom(b);
    img.EncodeQuality = quality;
    img.EncodeOptimize = true;
    img.EncodeProgressive = progressive;
    return Encoded(img);
}

// The quantized coefficients of a file as the library holds them (whole
// MCUs), and the size the counter gives for them: given all the blocks, or
// only those that hold the picture (the counter then makes the empty
// blocks of the MCUs as the library's encoder does).
size_t CountedSize(const std::vector<uint8_t>& file, bool ownBlocksOnly)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    std::vector<std::vector<int16_t>> blocks(size_t(d.num_components));
    std::vector<TQuantizedPlane> planes;
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& ci = d.comp_info[c];
        const int wb = int((ci.width_in_blocks + ci.h_samp_factor - 1) / ci.h_samp_factor * ci.h_samp_factor);
        const int hb = int((ci.height_in_blocks + ci.v_samp_factor - 1) / ci.v_samp_factor * ci.v_samp_factor);
        std::vector<int16_t>& q = blocks[size_t(c)];
        q.resize(size_t(wb) * hb * 64);
        for (int by = 0; by < hb; ++by) {
            JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c],
                                                           JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < wb; ++bx)
                for (int k = 0; k < 64; ++k)
                    q[(size_t(by) * wb + bx) * 64 + k] = row[0][bx][k];
        }
        if (ownBlocksOnly)
            planes.push_back({q.data(), int(ci.width_in_blocks), int(ci.height_in_blocks), ci.h_samp_factor,
                              ci.v_samp_factor, wb});
        else
            planes.push_back({q.data(), wb, hb, ci.h_samp_factor, ci.v_samp_factor, wb});
    }
    const size_t n = OptimizedCodingBytes(planes.data(), int(planes.size()), int(d.image_width),
                                          int(d.image_height), d.progressive_mode);
    jpeg_destroy_decompress(&d);
    return n;
}

// The zero bytes the coder put after 0xFF bytes of its coded data (the
// tables and headers of these files hold no 0xFF byte).
size_t StuffedBytes(const std::vector<uint8_t>& file)
{
    size_t n = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        n += file[i] == 0xFF && file[i + 1] == 0x00;
    return n;
}

// Counted from the coefficients of the library's own files, the size is
// the files' size to the byte (but for the stuffed zero bytes): colour and
// grey, sequential and progressive, sizes that leave blocks and MCUs cut
// at the edges, low and high quality.
TEST(OptimizedCodingSize, CountsTheLibrarysOwnFilesToTheByte)
{
    RegisterJPEGFormat();
    for (const TPoint size : {TPoint{160, 96}, TPoint{61, 37}, TPoint{35, 37}, TPoint{203, 9}})
        for (int quality : {40, 93})
            for (bool grey : {false, true})
                for (bool progressive : {false, true}) {
                    SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) + " q" +
                                 std::to_string(quality) + (grey ? " grey" : "") + (progressive ? " progressive" : ""));
                    const std::vector<uint8_t> file =
                        Optimized(MakeTestPicture(size.X, size.Y, 5), quality, grey, progressive);
                    EXPECT_EQ(CountedSize(file, false) + StuffedBytes(file), file.size());
                    EXPECT_EQ(CountedSize(file, true) + StuffedBytes(file), file.size());
                }
}

// The size the encoder counts for the optimized coding of the same pixels,
// from its own transform of them, is a little below the true size (the
// library rounds every sample to a whole number, which adds some noise to
// code) and never above it, whether the encoder halves the colours itself
// or not: the guard that keeps the smaller file may trust it.
TEST(OptimizedCodingSize, EncoderCountsTheOptimizedCodingsSize)
{
    RegisterJPEGFormat();
    // A photograph-like picture, and the same with colour that changes
    // from pixel to pixel (which the encoder keeps at full size).
    const TBitmap photo = MakeTestPicture(333, 250, 3);
    TBitmap coloured = photo;
    for (int y = 0; y < coloured.Height(); ++y)
        for (int x = 0; x < coloured.Width(); ++x)
            coloured.ScanLine(y)[3 * x + ((x + y) % 2 ? 0 : 2)] ^= 0x60;
    bool sampling[2] = {false, false};
    for (const TBitmap* picture : {&photo, static_cast<const TBitmap*>(&coloured)})
        for (int quality : {60, 80, 95})
            for (bool grey : {false, true})
                for (bool progressive : {false, true}) {
                    SCOPED_TRACE((picture == &photo ? "photo q" : "coloured q") + std::to_string(quality) +
                                 (grey ? " grey" : "") + (progressive ? " progressive" : ""));
                    TSmallestSettings s;
                    s.Quality = quality;
                    s.Gray = grey;
                    s.Progressive = progressive;
                    TMemoryStream out;
                    const TSmallestChoice choice = EncodeSmallest(*picture, s, out);
                    if (!grey)
                        sampling[choice.Subsampled] = true;
                    const double truth = double(Optimized(*picture, quality, grey, progressive).size());
                    EXPECT_LE(double(choice.OptimizedBytes), truth);
                    EXPECT_GE(double(choice.OptimizedBytes), 0.97 * truth);
                }
    // Both ways of holding the colours were counted.
    EXPECT_TRUE(sampling[0] && sampling[1]);
}

// With the colours kept whole, the encoder converts the picture 8 rows at a
// time, and the library's halved colours of the last MCU row come partly
// from rows below the picture (its last row repeated): with an odd number
// of rows of blocks, and colour in the last rows unlike the rest, the size
// it counts still lies just below the true one.
TEST(OptimizedCodingSize, EncoderCountsTheLastRowsOfWholeColours)
{
    RegisterJPEGFormat();
    TBitmap picture = MakeTestPicture(480, 40, 7);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            uint8_t* p = picture.ScanLine(y) + 3 * x;
            p[(x + y) % 2 ? 0 : 2] ^= 0x60;
            if (y >= 32)
                p[(x / 8) % 2 ? 0 : 2] = 255;
        }
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        TSmallestSettings s;
        s.Quality = 95;
        s.Progressive = progressive;
        TMemoryStream out;
        const TSmallestChoice choice = EncodeSmallest(picture, s, out);
        ASSERT_FALSE(choice.Subsampled);
        const double truth = double(Optimized(picture, s.Quality, false, progressive).size());
        EXPECT_LE(double(choice.OptimizedBytes), truth);
        EXPECT_GE(double(choice.OptimizedBytes), 0.97 * truth);
    }
}

}  // namespace
