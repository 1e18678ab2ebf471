#include "FileBytes.h"
#include "JpegFixtures.h"
#include "RecompressFixtures.h"
#include "TestPictures.h"

#include "JPEGImage.h"
#include "Zoret_uPictureSession.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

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
        // The original as the picture session holds it once opened (decoded
        // pass by pass, as its pane shows it), and what it builds from there.
        TPictureSession session(ModeOptions(cmRGB24, 0, 0));
        std::exception_ptr loadError, buildError;
        session.OnReport = [&](TSessionReport& r) {
            if (r.Kind == TSessionReport::rkOriginal)
                loadError = r.Error;
            if (r.Kind == TSessionReport::rkBuildFailed)
                buildError = r.Error;
            if (r.Kind == TSessionReport::rkAltered)
                buildError = nullptr;
        };
        session.Open(bytes);
        session.Settle();
        ASSERT_NE(session.Original(), nullptr) << name;
        for (TColorMode mode : {cmRGB24, cmGray, cmRGB8}) {
            const std::string what = name + " " + kModeNames[mode];
            auto header = PictureFromBytes(bytes);
            // The 256 colours of a grey original depend on whether it was
            // decoded before (its own grey table, or the halftone table).
            if (mode == cmRGB8 && header->IsGray())
                continue;
            for (const TPoint size : {TPoint{header->Width(), header->Height()}, TPoint{7, 5}}) {
                const TRecompressOptions o = ModeOptions(mode, size.X, size.Y);
                std::vector<uint8_t> fresh;
                std::string freshError;
                try {
                    fresh = RecompressBytes(bytes, o).Bytes();
                } catch (const Exception& e) {
                    freshError = e.what();
                }
                session.SetOptions(o);
                session.Settle();
                if (buildError) {
                    try {
                        std::rethrow_exception(buildError);
                    } catch (const std::exception& e) {
                        EXPECT_EQ(e.what(), freshError) << what << ", session";
                    }
                } else {
                    ASSERT_NE(session.Altered(), nullptr) << what;
                    EXPECT_EQ(session.Altered()->Bytes()->Bytes(), fresh) << what << ", session";
                    EXPECT_EQ(freshError, "") << what << ", session";
                }
                for (bool incremental : {true, false}) {
                    std::unique_ptr<TJPEGImage> own;
                    TJPEGImage* original = session.Original();
                    if (!incremental || loadError) {
                        own = PictureFromBytes(bytes);
                        try {
                            if (!loadError)
                                own->EnsureBitmap();
                        } catch (const Exception&) {
                            own = PictureFromBytes(bytes);  // a failed decode is not reused
                        }
                        original = own.get();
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
            const TRecompressOptions o = ModeOptions(cmGray, size.X, size.Y);
            EXPECT_EQ(RecompressPicture(*original, o).Bytes(), RecompressBytes(first, o).Bytes()) << run;
        }

    original->TakeBytes(std::vector<uint8_t>(second));
    const TRecompressOptions o = ModeOptions(cmGray, 41, 29);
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
    const TRecompressOptions o = ModeOptions(cmRGB24, 40, 30);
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
        TRecompressOptions o = ModeOptions(c.mode, 40, 30, true, c.quality);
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
        EXPECT_THROW(RecompressBytes({}, ModeOptions(mode, 4, 4)), Exception) << kModeNames[mode];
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
        return RecompressBytes(inputs[size_t(k / 4)], ModeOptions(mode, 50, 30 + k, k % 3 == 0)).Bytes();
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
