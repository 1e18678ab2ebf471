// Orientation, colour profile and metadata blocks: read from the bytes in
// front of the first scan, applied when decoding, written when encoding.
#include "JPEGImage.h"
#include "JPEGMetadata.h"

#include "BitmapOrient.h"
#include "JpegFixtures.h"
#include "MetadataFixtures.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

namespace {

// Encodes at the fixed quality 85, optionally in grey, so two calls on the same bitmap give byte
// streams that can be compared or given extra segments.
std::vector<uint8_t> EncodeBitmap(const TBitmap& b, bool gray = false)
{
    TJPEGImage j;
    j.SetGrayMode(gray);
    j.CopyFrom(b);
    j.EncodeQuality = 85;
    return Encoded(j);
}

// Equal only when size, pixel format and the first RowBytes bytes of every row match.
bool SameBitmaps(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), a.RowBytes()) != 0)
            return false;
    // An 8-bit bitmap's rows hold palette indices, so its colour tables must match too; other
    // formats need no table check.
    return a.PixelFormat() != pf8bit || a.ColorTable() == b.ColorTable();
}

// The profile as libjpeg-turbo's own reader puts it together.
std::vector<uint8_t> LibjpegIcc(const std::vector<uint8_t>& jpeg)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // Without asking libjpeg to keep APP2 markers of up to 0xFFFF bytes, jpeg_read_icc_profile
    // would find no chunks to assemble.
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    JOCTET* data = nullptr;
    unsigned int len = 0;
    std::vector<uint8_t> out;
    // libjpeg-turbo allocates the assembled profile with malloc and hands it to the caller, hence
    // the free; when it finds no valid profile the result stays empty.
    if (jpeg_read_icc_profile(&c, &data, &len)) {
        out.assign(data, data + len);
        std::free(data);
    }
    jpeg_destroy_decompress(&c);
    return out;
}

// ---- EXIF orientation ---------------------------------------------------------

TEST(ExifOrientation, ReadsTheTagInBothByteOrders)
{
    // All eight orientation values in both little- and big-endian TIFF blocks, 16 cases in all.
    for (bool little : {true, false})
        for (int o = 1; o <= 8; ++o) {
            // The tag among others, as cameras write it.
            const auto t = TiffBlock(little, {{0x010F, 2, 4, 0x00414243}, {0x0112, 3, 1, uint32_t(o)},
                                              {0x011A, 5, 1, 200}});
            EXPECT_EQ(ExifOrientation(t.data(), t.size()), o) << little << " " << o;
        }
}

// A damaged TIFF block, with a name printed when its check fails.
struct BrokenExif {
    const char* name;
    std::vector<uint8_t> tiff;
};

std::vector<BrokenExif> BrokenExifBlocks()
{
    // The damaged blocks built from this one start as a valid block holding orientation 6, so
    // damage the parser failed to notice would read as 6, not 1.
    auto valid = TiffBlock(true, {{0x0112, 3, 1, 6}});
    auto bigEndianMagic = valid;
    bigEndianMagic[0] = bigEndianMagic[1] = 'M';  // the wrong byte order for its numbers
    auto wrongMagic = valid;
    // Byte 2 is the low byte of the 42 that follows the byte-order mark in a little-endian TIFF
    // header.
    wrongMagic[2] = 43;
    auto cut = valid;
    cut.resize(valid.size() - 8);  // the entry ends early
    auto manyEntries = TiffBlock(true, {{0x010F, 2, 4, 0}});
    manyEntries[8] = manyEntries[9] = 0xFF;  // 65535 entries announced, one there
    auto beyond = valid;
    // Keeps the 8-byte header and one more byte, so the two-byte entry count at offset 8 cannot be
    // read whole.
    beyond.resize(9);
    // Among the inline cases, an IFD offset of 0xFFFFFFFF must not wrap when sizes are added to
    // it, and an offset of 2 lands inside the 8-byte header; the last six are well formed but
    // their orientation entry has the wrong type, count or value, or is absent.
    return {
        {"empty", {}},
        {"seven bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 7)},
        {"unknown byte order", [&] { auto v = valid; v[0] = v[1] = 'X'; return v; }()},
        {"wrong byte order", bigEndianMagic},
        {"wrong magic", wrongMagic},
        {"IFD beyond the block", beyond},
        {"IFD offset at the end of 32 bits", [&] { auto v = valid; v[4] = v[5] = v[6] = v[7] = 0xFF; return v; }()},
        {"IFD offset pointing into its own header", [&] { auto v = valid; v[4] = 2; return v; }()},
        {"entry cut off", cut},
        {"65535 entries announced", manyEntries},
        {"orientation as LONG", TiffBlock(true, {{0x0112, 4, 1, 6}})},
        {"orientation count 0", TiffBlock(true, {{0x0112, 3, 0, 6}})},
        {"orientation 0", TiffBlock(true, {{0x0112, 3, 1, 0}})},
        {"orientation 9", TiffBlock(true, {{0x0112, 3, 1, 9}})},
        {"orientation 65535", TiffBlock(false, {{0x0112, 3, 1, 65535}})},
        {"no orientation tag", TiffBlock(true, {{0x010F, 2, 4, 0}})},
    };
}

TEST(ExifOrientation, BrokenBlocksMeanAsStored)
{
    // ExifOrientation must fall back to 1, upright as stored, for every one of them.
    for (const BrokenExif& c : BrokenExifBlocks())
        EXPECT_EQ(ExifOrientation(c.tiff.data(), c.tiff.size()), 1) << c.name;
}

TEST(ExifOrientation, HostileBlockInAFileDecodesAsStored)
{
    const TBitmap picture = MakeTestPicture(24, 16);
    const auto plain = EncodeBitmap(picture);
    auto reference = FromBytes(plain);
    // Decoded without EXIF, these are the stored pixels every damaged-EXIF file must reproduce.
    const TBitmap stored = reference->EnsureBitmap();
    for (const BrokenExif& c : BrokenExifBlocks()) {
        // The APP1 body puts the "Exif" signature and a zero byte ahead of the TIFF block.
        std::vector<uint8_t> exif = Text("Exif", true);
        exif.push_back(0);
        exif.insert(exif.end(), c.tiff.begin(), c.tiff.end());
        auto img = FromBytes(WithSegments(plain, Segment(0xE1, exif)));
        EXPECT_EQ(img->Metadata().Orientation, 1) << c.name;
        EXPECT_EQ(img->Width(), 24) << c.name;
        // Besides the orientation, the width and the pixels show that no turn was applied.
        EXPECT_TRUE(SameBitmaps(img->EnsureBitmap(), stored)) << c.name;
    }
}

// ---- Orientation applied when decoding --------------------------------------------

TEST(OrientedDecode, EveryOrientationDecodesUpright)
{
    const auto plain = EncodeBitmap(MakeTestPicture(40, 24));
    const auto grey = EncodeBitmap(MakeTestPicture(40, 24), true);
    // Both the colour and the grey encoding go through all eight orientations.
    for (const auto* bytes : {&plain, &grey})
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(o);
            auto stored = FromBytes(*bytes);
            auto img = FromBytes(WithSegments(*bytes, Segment(0xE1, ExifWithOrientation(o, o % 2 == 0))));
            ASSERT_EQ(img->Metadata().Orientation, o);
            // Orientations 5 to 8 turn the picture a quarter, so width and height trade places.
            const bool swap = o >= 5;
            // The size is the upright one before any decoding, at every scale.
            EXPECT_EQ(img->Width(), swap ? 24 : 40);
            EXPECT_EQ(img->Height(), swap ? 40 : 24);
            // At half scale the upright width follows: 40 becomes 20, or, turned, 24 becomes 12.
            img->SetDecodeScale(scHalf);
            EXPECT_EQ(img->Width(), swap ? 12 : 20);
            // Back to full scale before decoding, so the bitmap compares with the full-size stored
            // one turned by OrientedBitmap.
            img->SetDecodeScale(scFull);
            EXPECT_TRUE(SameBitmaps(img->EnsureBitmap(), OrientedBitmap(stored->EnsureBitmap(), o)));
            EXPECT_EQ(img->Width(), swap ? 24 : 40);
        }
}

TEST(OrientedDecode, IncrementalDecodeOfAProgressiveFileEndsUpright)
{
    TJPEGImage j;
    j.CopyFrom(MakeTestPicture(33, 17));
    j.EncodeProgressive = true;
    const auto bytes = Encoded(j);
    auto stored = FromBytes(bytes);
    auto img = FromBytes(WithSegments(bytes, Segment(0xE1, ExifWithOrientation(6))));
    // The incremental path over a progressive file's several scans must end with the same turned
    // picture as a one-pass decode.
    img->IncrementalDecode = true;
    EXPECT_TRUE(SameBitmaps(img->EnsureBitmap(), OrientedBitmap(stored->EnsureBitmap(), 6)));
}

// ---- Blocks kept and profiles put together ------------------------------------------

TEST(ReadJpegMetadata, KeepsTheBlocksThatTravelInFileOrder)
{
    const auto profile = TestIccProfile("RGB ", 150000);
    const auto exif = ExifWithOrientation(6);
    std::vector<uint8_t> xmpData = Text("http://ns.adobe.com/xap/1.0/", true);
    const auto xmpBody = Text("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    xmpData.insert(xmpData.end(), xmpBody.begin(), xmpBody.end());
    std::vector<uint8_t> xmpExtData = Text("http://ns.adobe.com/xmp/extension/", true);
    xmpExtData.push_back('G');
    std::vector<uint8_t> iptcData = Text("Photoshop 3.0", true);
    iptcData.push_back('8');

    // The profile's chunks out of order, with blocks that do not travel in
    // between: a second EXIF block, a multi-picture index, Adobe's APP14
    // and an APP13 that is not IPTC.
    const auto chunks = IccSegments(profile);
    // 65535 minus the 2-byte length field and 14 bytes of chunk header leaves 65519 profile bytes
    // per chunk, plus 4 bytes of marker and length; 150000 bytes split as 65519, 65519 and 18962.
    const size_t second = 4 + 65519 + 14;  // length of the first chunk's segment
    std::vector<uint8_t> raw;
    auto add = [&raw](const std::vector<uint8_t>& s) { raw.insert(raw.end(), s.begin(), s.end()); };
    add(Segment(0xE1, exif));
    // The later chunks come first, so the reader must put them in order by sequence number.
    add(std::vector<uint8_t>(chunks.begin() + long(second), chunks.end()));
    // A second EXIF block with orientation 3: the first block's 6 must win and this one is not
    // kept.
    add(Segment(0xE1, ExifWithOrientation(3)));
    add(Segment(0xE1, xmpData));
    // Neither this APP2, nor the APP13 without the "Photoshop 3.0" signature, nor the APP14
    // appears among the kept blocks.
    add(Segment(0xE2, Text("MPF", true)));
    add(std::vector<uint8_t>(chunks.begin(), chunks.begin() + long(second)));
    add(Segment(0xE1, xmpExtData));
    add(Segment(0xED, iptcData));
    add(Segment(0xED, Text("Other")));
    add(Segment(0xEE, Text("Adobe")));
    add(Segment(0xFE, Text("first comment")));
    add(Segment(0xFE, Text("second comment")));
    const auto file = WithSegments(EncodeBitmap(MakeTestPicture(16, 8)), raw);

    const TJPEGMetadata m = ReadJpegMetadata(file.data(), file.size());
    EXPECT_EQ(m.Orientation, 6);
    EXPECT_EQ(m.IccProfile, profile);
    // The profile must match byte for byte what libjpeg-turbo assembles from the same file.
    EXPECT_EQ(m.IccProfile, LibjpegIcc(file));
    EXPECT_EQ(IccColorSpace(m.IccProfile), "RGB ");
    // Kept blocks appear in file order; the ICC chunks are not among them, since they come back
    // assembled in IccProfile.
    const std::vector<TJPEGSegment> want = {{0xE1, exif},     {0xE1, xmpData},  {0xE1, xmpExtData},
                                            {0xED, iptcData}, {0xFE, Text("first comment")},
                                            {0xFE, Text("second comment")}};
    EXPECT_EQ(m.Segments, want);
    std::vector<TSegmentKind> kinds;
    for (const TJPEGSegment& s : m.Segments)
        kinds.push_back(SegmentKind(s));
    EXPECT_EQ(kinds, (std::vector<TSegmentKind>{skExif, skXmp, skXmpExtension, skIptc, skComment, skComment}));
}

TEST(ReadJpegMetadata, ProfilesWhoseChunksDoNotFitAreLeftOut)
{
    const auto profile = TestIccProfile("RGB ", 3000);
    // Builds one APP2 chunk: signature, sequence number, chunk count, then profile bytes from
    // `from` up to `to`.
    auto chunk = [&](int seq, int count, size_t from, size_t to) {
        std::vector<uint8_t> d = Text("ICC_PROFILE", true);
        d.push_back(uint8_t(seq));
        d.push_back(uint8_t(count));
        d.insert(d.end(), profile.begin() + long(from), profile.begin() + long(to));
        return Segment(0xE2, d);
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> r;
        for (const auto& p : parts)
            r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    const auto plain = EncodeBitmap(MakeTestPicture(8, 8));
    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
    } cases[] = {
        {"chunk missing", chunk(1, 2, 0, 1500)},
        {"chunk twice", join({chunk(1, 2, 0, 1500), chunk(1, 2, 0, 1500)})},
        {"counts differ", join({chunk(1, 2, 0, 1500), chunk(2, 3, 1500, 3000)})},
        {"sequence number 0", join({chunk(0, 2, 0, 1500), chunk(2, 2, 1500, 3000)})},
        {"count 0", chunk(0, 0, 0, 3000)},
        {"chunk header cut", Segment(0xE2, Text("ICC_PROFILE", true))},
    };
    // Each case breaks the set of chunks in one way, and the profile must then be left out
    // altogether rather than assembled from what is there.
    for (const Case& c : cases) {
        const auto file = WithSegments(plain, c.raw);
        EXPECT_TRUE(ReadJpegMetadata(file.data(), file.size()).IccProfile.empty()) << c.name;
    }
    // Put together, but not a profile: its declared size is wrong.
    auto wrongSize = profile;
    // An ICC header opens with its size as a big-endian 32-bit number, so flipping bit 0 of byte 3
    // makes the declared size 3001 against the 3000 bytes present.
    wrongSize[3] ^= 1;
    EXPECT_EQ(IccColorSpace(wrongSize), "");
    EXPECT_EQ(IccColorSpace(TestIccProfile("GRAY", 500)), "GRAY");
}

TEST(ReadJpegMetadata, RepeatedAndBrokenSegmentsAreBounded)
{
    const auto plain = EncodeBitmap(MakeTestPicture(8, 8));
    // 300 comments of the largest size, then 5000 empty ones.
    std::vector<uint8_t> raw;
    // 65533 data bytes plus the 2-byte length field fill the 65535 a segment length can hold.
    const auto big = Segment(0xFE, std::vector<uint8_t>(65533, 'z'));
    for (int i = 0; i < 300; ++i)
        raw.insert(raw.end(), big.begin(), big.end());
    for (int i = 0; i < 5000; ++i)
        raw.insert(raw.end(), {0xFF, 0xFE, 0x00, 0x02});
    const auto file = WithSegments(plain, raw);
    const TJPEGMetadata m = ReadJpegMetadata(file.data(), file.size());
    size_t total = 0;
    for (const TJPEGSegment& s : m.Segments)
        total += s.Data.size();
    // Of the 5300 comments only kMaxKeptSegments are kept, and their data stays within
    // kMaxKeptBytes.
    EXPECT_EQ(m.Segments.size(), kMaxKeptSegments);
    EXPECT_LE(total, kMaxKeptBytes);
    // The first comment is kept at its full size.
    EXPECT_EQ(m.Segments.front().Data.size(), 65533u);

    // A segment whose length runs past the end, and garbage between
    // segments, end the walk; the blocks before them are kept.
    auto cut = WithSegments(plain, Segment(0xFE, Text("kept")));
    const auto tail = Segment(0xE1, ExifWithOrientation(6));
    // Offset 10 is just after the 2-byte start marker and the 8-byte "kept" comment; the APP1's
    // first 8 bytes go there and the file ends after them, so that segment's length points past
    // the end.
    cut.insert(cut.begin() + 10, tail.begin(), tail.begin() + 8);
    cut.resize(10 + 8);
    const TJPEGMetadata c = ReadJpegMetadata(cut.data(), cut.size());
    // The cut EXIF block is never read, so the orientation stays 1.
    EXPECT_EQ(c.Orientation, 1);
    ASSERT_EQ(c.Segments.size(), 1u);
    EXPECT_EQ(c.Segments[0].Data, Text("kept"));
    // After the start marker, 0x12 0x34 is no marker, so the walk ends before the APP1 that
    // follows and keeps nothing.
    const std::vector<uint8_t> garbage = {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xE1, 0x00, 0x04, 'E', 'x'};
    EXPECT_TRUE(ReadJpegMetadata(garbage.data(), garbage.size()).Segments.empty());
}

// ---- Written when encoding ----------------------------------------------------------

TEST(EncodeWithMetadata, ProfileAndSegmentsAroundTheSamePicture)
{
    const TBitmap picture = MakeTestPicture(30, 20);
    const auto plain = EncodeBitmap(picture);
    const auto profile = TestIccProfile("RGB ", 140000);  // three chunks
    const std::vector<TJPEGSegment> segments = {{0xFE, Text("a comment")}, {0xE1, ExifWithOrientation(1)},
                                                {0xED, Text("Photoshop 3.0", true)}};
    TJPEGImage j;
    j.CopyFrom(picture);
    j.EncodeQuality = 85;
    // 140000 bytes split into chunks of 65519, 65519 and 8962.
    j.EncodeIccProfile = profile;
    j.EncodeSegments = segments;
    const auto bytes = Encoded(j);

    // Apart from APP and comment segments the file must be byte-identical to the plain encoding,
    // so the metadata changes nothing in the coded picture.
    EXPECT_EQ(WithoutAppAndComments(bytes), WithoutAppAndComments(plain));
    EXPECT_EQ(LibjpegIcc(bytes), profile);
    const TJPEGMetadata m = ReadJpegMetadata(bytes.data(), bytes.size());
    EXPECT_EQ(m.IccProfile, profile);
    // APP1 first, then the profile's APP2 chunks, then the rest as given.
    const std::vector<TJPEGSegment> want = {segments[1], segments[0], segments[2]};
    EXPECT_EQ(m.Segments, want);
    // std::search finds where the EXIF data and the ICC signature first occur, which stand for
    // where the APP1 and the first APP2 start.
    const size_t app1 = size_t(std::search(bytes.begin(), bytes.end(), segments[1].Data.begin(),
                                           segments[1].Data.end()) - bytes.begin());
    const auto iccSig = Text("ICC_PROFILE", true);
    const size_t app2 = size_t(std::search(bytes.begin(), bytes.end(), iccSig.begin(), iccSig.end()) - bytes.begin());
    EXPECT_LT(app1, app2);
}

}  // namespace
