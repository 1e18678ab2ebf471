#include "EngineTestView.h"
#include "FileBytes.h"
#include "TestPictures.h"
#include "WindowPictures.h"

#include "Dialogs.h"
#include "JPEGImage.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> PhotoBytes(int w, int h, bool progressive, bool gray = false)
{
    TJPEGImage j;
    j.SetGrayMode(gray);
    j.CopyFrom(MakeTestPicture(w, h, 3));
    j.EncodeQuality = 92;
    j.EncodeProgressive = progressive;
    j.Encode();
    return j.Bytes()->Bytes();
}

TRecompressOptions Options(TColorMode mode, int w, int h, bool progressive = false, int quality = 75)
{
    TRecompressOptions o;
    o.ColorMode = mode;
    o.TargetWidth = w;
    o.TargetHeight = h;
    o.Quality = quality;
    o.Progressive = progressive;
    o.SepiaDepth = 33;
    return o;
}

const char* const kModeNames[] = {"rgb24", "rgb8", "gray", "sepia"};

// ---- The window saves what the function makes ---------------------------------

TEST(RecompressFunction, GivesTheBytesTheWindowSaves)
{
    RegisterJPEGFormat();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("p.jpg").toStdString();
    const std::vector<uint8_t> original = PhotoBytes(121, 77, true);
    WriteAll(file, original);

    TestView view;
    T2JpgHelper h(view.v);
    h.SetQuality(66);
    h.LoadFile(file);
    h.SetSepiaDepth(33);
    ASSERT_EQ(view.Status(), "(pronto!)");

    struct Case {
        int width;
        bool progressive;
    } cases[] = {{121, false}, {121, true}, {60, false}, {250, true}};
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia}) {
        for (const Case& c : cases) {
            const std::string what = std::string(kModeNames[mode]) + " width " + std::to_string(c.width) +
                                     (c.progressive ? " progressive" : "");
            h.SetColorMode(mode);
            h.SetProgressive(c.progressive);
            h.SetTargetWidth(c.width);
            ASSERT_EQ(view.Status(), "(pronto!)") << what;
            const std::string saved = dir.filePath("saved.jpg").toStdString();
            h.SaveJpeg(saved);
            const std::vector<uint8_t> windowBytes = ReadAll(saved);

            const TRecompressOptions o = Options(mode, h.TargetWidth(), h.TargetHeight(), c.progressive, 66);
            const TRecompressResult fromBytes = RecompressBytes(original, o);
            EXPECT_EQ(fromBytes.Bytes(), windowBytes) << what;
            EXPECT_EQ(fromBytes.Size, windowBytes.size()) << what;
            EXPECT_EQ(fromBytes.ColorFlags, view.v.laInfoAColors->Tag) << what;
            EXPECT_EQ(fromBytes.ColorFlags, ColorFlagsOf(o)) << what;
            EXPECT_FALSE(fromBytes.Altered->HasBitmap()) << what;

            // From an original that is already decoded, as the upper pane
            // holds it: the same bytes.
            auto decoded = DecodedOriginal(original);
            EXPECT_EQ(RecompressPicture(*decoded, o).Bytes(), windowBytes) << what;

            // The size can come from a rule over the original's size.
            const TRecompressResult ruled = RecompressBytes(original, Options(mode, 0, 0, c.progressive, 66),
                                                            [&](int32_t w, int32_t hh) {
                                                                EXPECT_EQ(w, 121);
                                                                EXPECT_EQ(hh, 77);
                                                                return TPoint{h.TargetWidth(), h.TargetHeight()};
                                                            });
            EXPECT_EQ(ruled.Bytes(), windowBytes) << what;
        }
    }
}

TEST(RecompressFunction, TheWindowsPaneGivesUpItsPixelsWhileTheNextPictureIsBuilt)
{
    RegisterJPEGFormat();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("p.jpg").toStdString();
    WriteAll(file, PhotoBytes(64, 40, false));
    TestView view;
    T2JpgHelper h(view.v);
    h.SetQuality(70);
    h.LoadFile(file);
    auto* pane = dynamic_cast<TJPEGImage*>(view.v.imJpgAltered->Picture().Graphic());
    ASSERT_NE(pane, nullptr);
    const TBitmap shownPixels = *pane->DisplayBitmap();
    const std::shared_ptr<TJPEGData> shownBytes = pane->Data();

    // While the next picture is built the pane keeps the last one,
    // undecoded; painted meanwhile, it shows the same pixels.
    TPicture& picture = view.v.imJpgAltered->Picture();
    const TNotifyEvent repaint = picture.OnChange;
    bool seen = false;
    picture.OnChange = [&](TObject* sender) {
        repaint(sender);
        auto* lean = dynamic_cast<TJPEGImage*>(picture.Graphic());
        if (seen || !h.Busy() || !lean || lean->Data() != shownBytes)
            return;
        seen = true;
        EXPECT_FALSE(lean->HasBitmap());
        TBitmap* again = lean->DisplayBitmap();
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->Width(), shownPixels.Width());
        for (int y = 0; y < again->Height(); ++y)
            EXPECT_EQ(std::memcmp(again->ScanLine(y), shownPixels.ScanLine(y), again->RowBytes()), 0) << y;
    };
    // A run that then fails leaves no altered picture at all.
    h.SetQuality(101);
    picture.OnChange = repaint;
    EXPECT_TRUE(seen);
    ASSERT_EQ(view.Status(), "Range check error");
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(h.Altered(), nullptr);
}

// ---- A decoded original stands in for a new decode only where it may -----------

TEST(RecompressFunction, DecodedOriginalGivesTheBytesOfANewDecode)
{
    // Every kind of picture of the fuzz corpus (baseline, progressive, cut
    // off, grey, CMYK, arithmetic, odd samplings, restarts), and colour and
    // grey originals made here.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
    for (const auto& e : std::filesystem::directory_iterator(ZORET_SOURCE_DIR "/fuzz/corpus"))
        if (e.path().filename().string().rfind("seed-", 0) == 0)
            pictures.emplace_back(e.path().filename().string(), ReadAll(e.path().string()));
    pictures.emplace_back("grey original", PhotoBytes(50, 31, true, true));
    ASSERT_GT(pictures.size(), 10u);

    for (const auto& [name, bytes] : pictures) {
        for (TColorMode mode : {cmRGB24, cmGray, cmRGB8}) {
            const std::string what = name + " " + kModeNames[mode];
            auto header = PictureFromBytes(bytes);
            // The 256 colours of a grey original depend on whether it was
            // decoded before (its own grey table, or the halftone table).
            if (mode == cmRGB8 && header->IsGray())
                continue;
            for (const TPoint size : {TPoint{header->Width(), header->Height()}, TPoint{7, 5}}) {
                const TRecompressOptions o = Options(mode, size.X, size.Y);
                std::vector<uint8_t> fresh;
                std::string freshError;
                try {
                    fresh = RecompressBytes(bytes, o).Bytes();
                } catch (const Exception& e) {
                    freshError = e.what();
                }
                for (bool incremental : {true, false}) {
                    std::unique_ptr<TJPEGImage> original;
                    try {
                        original = DecodedOriginal(bytes, incremental);
                    } catch (const Exception&) {
                        original = PictureFromBytes(bytes);  // a failed decode is not reused
                    }
                    try {
                        EXPECT_EQ(RecompressPicture(*original, o).Bytes(), fresh) << what;
                        EXPECT_EQ(freshError, "") << what;
                    } catch (const Exception& e) {
                        EXPECT_EQ(e.what(), freshError) << what;
                    }
                }
            }
        }
    }
}

// The grey decode an original keeps between runs gives the bytes of a new
// decode, at its own size and stretched, and follows the original's bytes
// when they change.
TEST(RecompressFunction, TheGreyDecodeKeptByAnOriginalFollowsItsBytes)
{
    const std::vector<uint8_t> first = PhotoBytes(40, 30, false), second = PhotoBytes(41, 29, true);
    auto original = PictureFromBytes(first);
    for (int run = 0; run < 2; ++run)
        for (const TPoint size : {TPoint{40, 30}, TPoint{23, 17}}) {
            const TRecompressOptions o = Options(cmGray, size.X, size.Y);
            EXPECT_EQ(RecompressPicture(*original, o).Bytes(), RecompressBytes(first, o).Bytes()) << run;
        }

    original->TakeBytes(std::vector<uint8_t>(second));
    const TRecompressOptions o = Options(cmGray, 41, 29);
    EXPECT_EQ(RecompressPicture(*original, o).Bytes(), RecompressBytes(second, o).Bytes());

    // A bitmap given to the original is encoded anew and decoded from there.
    const TBitmap given = MakeTestPicture(41, 29, 9);
    original->CopyFrom(given);
    TJPEGImage fresh;
    fresh.CopyFrom(given);
    EXPECT_EQ(RecompressPicture(*original, o).Bytes(), RecompressTakingDecode(fresh, o).Bytes());
}

TEST(RecompressFunction, AFailedDecodeOfTheOriginalIsDecodedAgain)
{
    const std::vector<uint8_t> bytes = PhotoBytes(40, 30, true);
    const TRecompressOptions o = Options(cmRGB24, 40, 30);
    const std::vector<uint8_t> expected = RecompressBytes(bytes, o).Bytes();

    auto original = PictureFromBytes(bytes);
    const uint64_t limit = TJPEGLimits::MaxPixels();
    TJPEGLimits::SetMaxPixels(100);
    EXPECT_THROW(original->EnsureBitmap(), EJPEG);
    TJPEGLimits::SetMaxPixels(limit);
    ASSERT_FALSE(original->HasBitmap()) << "the refused decode leaves no bitmap behind";
    EXPECT_FALSE(original->HasWholeDecode());

    EXPECT_EQ(RecompressPicture(*original, o).Bytes(), expected);
    // A bitmap given to the image is not a decode of its bytes either.
    auto given = PictureFromBytes(bytes);
    given->EnsureBitmap();
    EXPECT_TRUE(given->HasWholeDecode());
    given->CopyFrom(MakeTestPicture(40, 30, 9));
    EXPECT_FALSE(given->HasWholeDecode());
}

// ---- Steps and errors -----------------------------------------------------------

TEST(RecompressFunction, StepsAndErrorsLeaveWhatWasBuilt)
{
    const std::vector<uint8_t> bytes = PhotoBytes(40, 30, false);
    char tooLarge[100];
    std::snprintf(tooLarge, sizeof tooLarge, LimitMsg(lmJpegTooLarge, LimitMsgLang()), 40u, 30u);
    struct Case {
        const char* name;
        TColorMode mode;
        int quality;
        uint64_t maxPixels;
        std::vector<int> steps;  // flags passed to ColorsChosen, then Resized
        const char* error;       // "" when the run succeeds
        bool conversionError;
        bool sharesOriginalBytes;  // while the colours are chosen
    } cases[] = {
        {"grey", cmGray, 75, 0, {lfGray, lfGray | lfProgressive}, "", false, true},
        {"colour", cmRGB24, 75, 0, {lfRGB24, lfRGB24 | lfProgressive}, "", false, true},
        {"quality 0", cmGray, 0, 0, {lfGray, lfGray | lfProgressive}, "Range check error", false, true},
        {"quality 101", cmRGB8, 101, 0, {lfRGB8, lfRGB8 | lfProgressive}, "Range check error", false, false},
        {"sepia of a refused original", cmSepia, 75, 100, {}, tooLarge, true, false},
        {"colour of a refused original", cmRGB24, 75, 100, {lfRGB24}, tooLarge, false, true},
    };
    const uint64_t limit = TJPEGLimits::MaxPixels();
    for (const Case& c : cases) {
        auto original = PictureFromBytes(bytes);
        TRecompressOptions o = Options(c.mode, 40, 30, true, c.quality);
        TRecompressResult result;
        std::vector<int> seen;
        bool shared = false;
        TRecompressSteps steps;
        steps.ColorsChosen = [&](int flags) {
            seen.push_back(flags);
            shared = result.Altered && result.Altered->Data() == original->Data();
        };
        steps.Resized = [&](int flags) { seen.push_back(flags); };
        if (c.maxPixels)
            TJPEGLimits::SetMaxPixels(c.maxPixels);
        std::string error;
        bool conversion = false;
        try {
            RecompressPicture(*original, o, result, &steps);
        } catch (const EColorConversion& e) {
            error = e.what();
            conversion = true;
        } catch (const Exception& e) {
            error = e.what();
        }
        TJPEGLimits::SetMaxPixels(limit);
        EXPECT_EQ(seen, c.steps) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(conversion, c.conversionError) << c.name;
        EXPECT_EQ(shared, c.sharesOriginalBytes) << c.name;
        // A failed conversion builds nothing; a later failure leaves the
        // altered image as far as it got, without encoded bytes of its own.
        EXPECT_EQ(result.Altered == nullptr, c.conversionError) << c.name;
        if (*c.error) {
            EXPECT_EQ(result.Size, 0u) << c.name;
            EXPECT_EQ(result.ColorFlags, 0) << c.name;
        } else {
            EXPECT_EQ(result.Size, result.Bytes().size()) << c.name;
            EXPECT_NE(result.Altered->Data(), original->Data()) << c.name;
        }
    }
}

TEST(RecompressFunction, BytesAreTakenOverAndBytesThatAreNoJpegRefused)
{
    std::vector<uint8_t> bytes = PhotoBytes(16, 16, false);
    const uint8_t* memory = bytes.data();
    auto picture = PictureFromBytes(std::move(bytes));
    EXPECT_EQ(picture->Bytes()->Memory(), memory) << "the bytes are not copied";
    EXPECT_EQ(picture->Width(), 16);

    EXPECT_THROW(PictureFromBytes({'G', 'I', 'F', '8', '9', 'a', 0, 0}), EJPEG);
    // Nothing to decode: every mode reports the library's error.
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia})
        EXPECT_THROW(RecompressBytes({}, Options(mode, 4, 4)), Exception) << kModeNames[mode];
}

// ---- Several pictures at once -------------------------------------------------------

TEST(RecompressFunction, CallsOnSeveralThreadsGiveTheBytesOfOneAtATime)
{
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 0; i < 4; ++i)
        inputs.push_back(PhotoBytes(96 + 8 * i, 64, i % 2 == 1));
    std::vector<std::vector<uint8_t>> serial(16), parallel(16);
    auto run = [&](int k) {
        const TColorMode mode = TColorMode(k % 4);
        return RecompressBytes(inputs[size_t(k / 4)], Options(mode, 50, 30 + k, k % 3 == 0)).Bytes();
    };
    for (int k = 0; k < 16; ++k)
        serial[size_t(k)] = run(k);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = t; k < 16; k += 4)
                parallel[size_t(k)] = run(k);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(parallel, serial);
}

}  // namespace
