// The settings file's keys as the window, mass convert and the command line
// read and write them through one type.
#include "FileBytes.h"
#include "IniFile.h"
#include "Zoret_uSettings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {
std::string Ini(const QTemporaryDir& dir, const std::string& body)
{
    const std::string path = dir.path().toStdString() + "/zoret.ini";
    WriteAll(path, std::vector<uint8_t>(body.begin(), body.end()));
    return path;
}
}  // namespace

// Every reading rule of the picture keys: the quality's range, default and
// hexadecimal form (0 kept for the window, 1 for the conversion), keep
// metadata on by default, the older "optimizedcoding" key and "coding"
// naming the coding above it.
TEST(Settings, PictureKeysReadByTheirRules)
{
    struct Case {
        const char* body;
        int quality, workQuality;
        bool keep, optimized, smallest;
    } cases[] = {
        {"", 80, 80, true, false, false},
        {"quality=0\n", 0, 1, true, false, false},
        {"quality=101\n", 80, 80, true, false, false},
        {"quality=-5\n", 80, 80, true, false, false},
        {"quality=abc\n", 80, 80, true, false, false},
        {"quality=0x32\n", 50, 50, true, false, false},
        {"quality=35\nkeepmetadata=0\noptimizedcoding=1\n", 35, 35, false, true, false},
        {"keepmetadata=abc\noptimizedcoding=0x1\n", 80, 80, true, true, false},
        {"optimizedcoding=1\ncoding=standard\n", 80, 80, true, false, false},
        {"optimizedcoding=0\ncoding=smallest\n", 80, 80, true, false, true},
        {"optimizedcoding=1\ncoding=bogus\n", 80, 80, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QTemporaryDir dir;
        TIniFile file(Ini(dir, std::string("[ZORET]\n") + c.body));
        const TZoretSettings settings(file);
        EXPECT_EQ(settings.Quality(), c.quality);
        const TRecompressOptions o = settings.PictureOptions();
        EXPECT_EQ(o.Quality, c.workQuality);
        EXPECT_EQ(o.KeepMetadata, c.keep);
        EXPECT_EQ(o.OptimizedCoding, c.optimized);
        EXPECT_EQ(o.SmallestCoding, c.smallest);
    }
}

// What is written is read back the same, in the file's fixed form; keys
// written only once they differ from their default ("coding", "zoom") stay
// out of a file that never held them, and a layout or dialog size of no use
// reads as none.
TEST(Settings, WrittenChoicesReadBackAndKeepTheFileForm)
{
    QTemporaryDir dir;
    const std::string path = Ini(dir, "");
    {
        TIniFile file(path);
        TZoretSettings settings(file);
        TRecompressOptions o;
        o.KeepMetadata = false;
        o.OptimizedCoding = true;
        settings.WritePicture(55, lgEN, "/pics", o);
        settings.WriteZoom(TZoretSettings::DefaultZoom);
        settings.WriteSaveDialogSize(640, 480);
        settings.WriteLayout({-20, 10, 700, 500, 0, 185, 152, 200});
        TBatchSize fit{srFit, 32, 30};
        settings.WriteMassChoices({"out", fit, false, true});
        file.UpdateFile();
    }
    const std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "[ZORET]\nquality=55\nlang=1\nlastfolder=/pics\nkeepmetadata=0\noptimizedcoding=1\n"
              "savedialogwidth=640\nsavedialogheight=480\nwindowleft=-20\nwindowtop=10\nwindowwidth=700\n"
              "windowheight=500\nwindowmaximized=0\nsplitleft=185\nsplitfolders=152\nsplitpictures=200\n"
              "massoutfolder=out\nmasssize=fit:32x30\nmassskiplarger=0\nmasspreservetimes=1\n");

    TIniFile file(path);
    TZoretSettings settings(file);
    EXPECT_EQ(settings.LastFolder("?"), "/pics");
    int w = 0, h = 0;
    EXPECT_TRUE(settings.SaveDialogSize(w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    TZoretSettings::TLayout layout{};
    EXPECT_TRUE(settings.Layout(layout));
    EXPECT_EQ(layout, (TZoretSettings::TLayout{-20, 10, 700, 500, 0, 185, 152, 200}));
    const TZoretSettings::TMassChoices mass = settings.MassChoices({});
    EXPECT_EQ(mass.OutFolder, "out");
    EXPECT_EQ(BatchSizeText(mass.Size), "fit:32x30");
    EXPECT_FALSE(mass.SkipLarger);
    EXPECT_TRUE(mass.PreserveTimes);

    // Once the smallest coding was chosen "coding" is kept; a zoom other
    // than 100 % is written and from then on always.
    TRecompressOptions smallest;
    smallest.SmallestCoding = true;
    settings.WritePicture(55, lgEN, "/pics", smallest);
    settings.WritePicture(55, lgEN, "/pics", TRecompressOptions());
    settings.WriteZoom(5);
    settings.WriteZoom(TZoretSettings::DefaultZoom);
    EXPECT_EQ(file.ReadString("ZORET", "coding", "?"), "standard");
    EXPECT_EQ(settings.Zoom(), TZoretSettings::DefaultZoom);
    EXPECT_EQ(file.ReadString("ZORET", "zoom", "?"), "3");

    file.WriteInteger("ZORET", "windowwidth", -1);
    file.WriteInteger("ZORET", "savedialogwidth", 199);
    EXPECT_FALSE(settings.Layout(layout));
    EXPECT_FALSE(settings.SaveDialogSize(w, h));
}
