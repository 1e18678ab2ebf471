/*
 * Tests TPicture's loading by file extension, its keeping of the current graphic when a load
 * fails, its forwarding of change and progress events, and SetGraphic's copying. TFakeGraphic is a
 * minimal TGraphic whose files hold the text "FAKE <width> <height>". The fixture registers it
 * under a mixed-case extension before each test, counts OnChange calls and records each OnProgress
 * sender and stage, and writes test files into a temporary folder that is removed with the
 * fixture.
 */
#include "Exceptions.h"
#include "Picture.h"
#include "Streams.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A tiny picture class: its files read "FAKE <width> <height>"; anything
// else is refused. It reports progress while it reads.
class TFakeGraphic : public TGraphic {
public:
    int Width() override { return FWidth; }
    int Height() override { return FHeight; }
    void SetWidth(int w) override { FWidth = w; }
    void SetHeight(int h) override { FHeight = h; }
    void Draw(TBitmap&, const TRect&) override {}
    TBitmap* DisplayBitmap() override { return nullptr; }

    // Reads at most 256 bytes and keeps only what Read returned. psStarting is reported before
    // parsing, so a refused file has already reported its start. The sizes are set only after a
    // successful parse, so a throw leaves them unchanged.
    void LoadFromStream(TStream& s) override
    {
        std::string text(256, '\0');
        text.resize(s.Read(text.data(), text.size()));
        Progress(psStarting, 0, false, TRect{});
        std::istringstream in(text);
        std::string magic;
        int w = 0, h = 0;
        if (!(in >> magic >> w >> h) || magic != "FAKE")
            throw EInvalidGraphic("Not a fake picture");
        FWidth = w;
        FHeight = h;
        Progress(psEnding, 100, false, TRect{});
    }
    void SaveToStream(TStream& s) override
    {
        std::string text = "FAKE " + std::to_string(FWidth) + " " + std::to_string(FHeight);
        s.Write(text.data(), text.size());
    }
    // Gives a new, empty TFakeGraphic of the same class, with both sizes zero.
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TFakeGraphic>(); }
    // Only the two sizes are copied, which is all the SetGraphic test compares.
    void Assign(TGraphic& src) override
    {
        FWidth = src.Width();
        FHeight = src.Height();
    }

    // Makes the protected Changed callable from the tests, so that a change can be raised on the
    // loaded graphic.
    void Touch() { Changed(); }

private:
    int FWidth = 0;
    int FHeight = 0;
};

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // The registration is static and is repeated before each test; the mixed case "ZfK" lets
        // the tests show that lookups ignore case.
        TPicture::RegisterFileFormat("ZfK", "Fake Picture File", [] { return std::make_unique<TFakeGraphic>(); });
        // Change events must name the picture itself as sender, whereas progress senders are
        // recorded as given.
        FPicture.OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, &FPicture);
            ++FChanges;
        };
        FPicture.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&,
                                     const std::string&) {
            FProgressSenders.push_back(sender);
            FStages.push_back(stage);
        };
    }

    std::string Write(const std::string& name, const std::string& content)
    {
        std::string path = FDir.filePath(QString::fromStdString(name)).toStdString();
        // The temporary ofstream is closed at the end of this statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Gives the EInvalidGraphic message, or "(loaded)" when the load succeeds; any other exception
    // propagates to the test.
    std::string LoadError(const std::string& path)
    {
        try {
            FPicture.LoadFromFile(path);
        } catch (const EInvalidGraphic& e) {
            return e.what();
        }
        return "(loaded)";
    }

    QTemporaryDir FDir;
    TPicture FPicture;
    int FChanges = 0;
    std::vector<TObject*> FProgressSenders;
    std::vector<int> FStages;
};

}  // namespace

TEST_F(PictureTest, LoadsThroughTheClassRegisteredForTheExtensionInAnyCase)
{
    EXPECT_EQ(TPicture::FileFormatDescription("zfk"), "Fake Picture File");
    EXPECT_EQ(TPicture::FileFormatDescription("ZFK"), "Fake Picture File");
    EXPECT_EQ(TPicture::FileFormatDescription("nope"), "");

    int n = 0;
    // "archive.tar.zfk" shows that only the last dot counts. The width 10 + n tells each load
    // apart from the one before.
    for (const char* name : {"a.zfk", "b.ZFK", "c.Zfk", "archive.tar.zfk"}) {
        FPicture.LoadFromFile(Write(name, "FAKE " + std::to_string(10 + n) + " 20"));
        ASSERT_NE(dynamic_cast<TFakeGraphic*>(FPicture.Graphic()), nullptr) << name;
        EXPECT_EQ(FPicture.Width(), 10 + n) << name;
        EXPECT_EQ(FPicture.Height(), 20) << name;
        ++n;
    }
    // Each of the four successful loads raised exactly one change.
    EXPECT_EQ(FChanges, n);
}

TEST_F(PictureTest, UnknownExtensionIsRefusedWithItsName)
{
    const struct {
        std::string name, message;
    } cases[] = {
        {"photo.xyz", "Unknown picture file extension (.xyz)"},
        {"photo.XyZ", "Unknown picture file extension (.XyZ)"},
        {"photo", "Unknown picture file extension (.)"},
    };
    // The message repeats the extension in its own case; a name without a dot gives "(.)".
    for (const auto& c : cases)
        EXPECT_EQ(LoadError(Write(c.name, "FAKE 1 1")), c.message) << c.name;

    // A dot in a folder name does not give the file an extension.
    ASSERT_TRUE(QDir(FDir.path()).mkdir("pics.zfk"));
    EXPECT_EQ(LoadError(Write("pics.zfk/noext", "FAKE 1 1")), "Unknown picture file extension (.)");

    // No load succeeded, so no graphic was created and no change was reported.
    EXPECT_EQ(FPicture.Graphic(), nullptr);
    EXPECT_EQ(FChanges, 0);
}

TEST_F(PictureTest, GraphicIsReplacedOnlyAfterASuccessfulRead)
{
    FPicture.LoadFromFile(Write("good.zfk", "FAKE 3 4"));
    TGraphic* before = FPicture.Graphic();
    ASSERT_NE(before, nullptr);
    FChanges = 0;

    EXPECT_THROW(FPicture.LoadFromFile(Write("bad.zfk", "GIF89a")), EInvalidGraphic);
    // A missing file fails with EFileError rather than EInvalidGraphic; a .png has no registered
    // class.
    EXPECT_THROW(FPicture.LoadFromFile(FDir.filePath("missing.zfk").toStdString()), EFileError);
    EXPECT_THROW(FPicture.LoadFromFile(Write("other.png", "FAKE 9 9")), EInvalidGraphic);
    EXPECT_EQ(FPicture.Graphic(), before);
    EXPECT_EQ(FPicture.Width(), 3);
    EXPECT_EQ(FPicture.Height(), 4);
    EXPECT_EQ(FChanges, 0);

    FPicture.LoadFromFile(Write("next.zfk", "FAKE 5 6"));
    EXPECT_NE(FPicture.Graphic(), nullptr);
    EXPECT_EQ(FPicture.Width(), 5);
    EXPECT_EQ(FChanges, 1);
}

TEST_F(PictureTest, ForwardsTheGraphicsChangesAndProgressReports)
{
    FPicture.LoadFromFile(Write("a.zfk", "FAKE 3 4"));
    auto* g = dynamic_cast<TFakeGraphic*>(FPicture.Graphic());
    ASSERT_NE(g, nullptr);

    // Reports raised while the file is read reach the picture too.
    EXPECT_EQ(FStages, (std::vector<int>{psStarting, psEnding}));
    // The recorded progress sender is the graphic, not the picture.
    EXPECT_EQ(FProgressSenders, (std::vector<TObject*>{g, g}));

    FChanges = 0;
    g->Touch();
    EXPECT_EQ(FChanges, 1);

    FStages.clear();
    FPicture.LoadFromFile(Write("b.zfk", "FAKE 1 1"));
    FChanges = 0;
    // The second load replaced the graphic, so the new one is fetched; its changes must reach the
    // picture as well.
    g = dynamic_cast<TFakeGraphic*>(FPicture.Graphic());
    g->Touch();
    EXPECT_EQ(FChanges, 1);
}

TEST_F(PictureTest, SetGraphicTakesACopy)
{
    TFakeGraphic source;
    source.SetWidth(7);
    source.SetHeight(8);
    FPicture.SetGraphic(&source);
    ASSERT_NE(FPicture.Graphic(), nullptr);
    EXPECT_NE(FPicture.Graphic(), &source);
    EXPECT_NE(dynamic_cast<TFakeGraphic*>(FPicture.Graphic()), nullptr);
    EXPECT_EQ(FPicture.Width(), 7);
    EXPECT_EQ(FPicture.Height(), 8);
    // Changing the source afterwards must not affect the picture, since it holds a separate copy.
    source.SetWidth(1);
    EXPECT_EQ(FPicture.Width(), 7);
    EXPECT_EQ(FChanges, 1);

    // Clearing the graphic makes the width read as 0 and counts as a second change.
    FPicture.SetGraphic(nullptr);
    EXPECT_EQ(FPicture.Graphic(), nullptr);
    EXPECT_EQ(FPicture.Width(), 0);
    EXPECT_EQ(FChanges, 2);
}

TEST(PictureRegistry, LaterRegistrationReplacesTheEarlierOne)
{
    // This test uses no fixture and a separate extension; the second call differs only in case and
    // replaces the first entry.
    TPicture::RegisterFileFormat("zfk2", "First", [] { return std::make_unique<TFakeGraphic>(); });
    TPicture::RegisterFileFormat("ZFK2", "Second", [] { return std::make_unique<TFakeGraphic>(); });
    EXPECT_EQ(TPicture::FileFormatDescription("zfk2"), "Second");
}
