// The File menu's save and export commands, answered through the dialog seam.
#include "UiFixture.h"

#include "ImageControl.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "TagLabel.h"
#include "Zoret_uStrsFileErrors.h"

#include <QAction>
#include <QComboBox>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sstream>

namespace {
// Asks Qt whether a file exists at the given path.
bool Exists(const std::string& path)
{
    return QFile::exists(QString::fromStdString(path));
}

// Returns the list box's item names in the order they are shown.
std::vector<std::string> Listed(TFileListBox* lb)
{
    std::vector<std::string> names;
    for (int i = 0; i < lb->count(); ++i)
        names.push_back(lb->ItemName(i));
    return names;
}

// Serialises the helper's altered JPEG into memory so a file written by the window can be compared
// with it byte for byte; Altered() must be non-null.
std::string AlteredBytes(T2JpgHelper& h)
{
    TMemoryStream s;
    h.Altered()->WriteToStream(s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}
}  // namespace

using SaveExportTest = UiTest;

// Before any picture is loaded, both Save and Export report msNothingToSave in the chosen
// language, and no dialog is opened.
TEST_F(SaveExportTest, NothingToSaveBeforeAPictureInEitherLanguage)
{
    TFormMain& f = Open();
    for (TLang lang : {lgPTBR, lgEN}) {
        (lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
        for (QAction* command : {f.mnFileSave, f.mnFileExportBMP}) {
            // Cleared first so the check sees the message this command wrote, not one left over
            // from before.
            f.stbStatus->clearMessage();
            command->trigger();
            EXPECT_EQ(Status(), Msg(msNothingToSave, lang));
        }
    }
    EXPECT_TRUE(dialogs.Saves.empty()) << "no dialog without a picture";
}

TEST_F(SaveExportTest, SaveProposesNumberedNamesAndTheListGainsTheCopyOnce)
{
    TFormMain& f = Open();
    Pick("photo.jpg");
    QDir(dir.path()).mkpath("elsewhere");
    const std::vector<std::string> before = Listed(f.lbFiles);
    // The answers are used in order, one for each Save: two new numbered copies, an overwrite of
    // copy 001, a copy in another folder, and an empty answer, which cancels.
    dialogs.Answers = {pics + "/photo 001.jpg", pics + "/photo 002.jpg", pics + "/photo 001.jpg",
                       root + "/elsewhere/copy.jpg", ""};
    for (int i = 0; i < 5; ++i)
        f.mnFileSave->trigger();

    ASSERT_EQ(dialogs.Saves.size(), 5u);
    // In the picture's folder, where the numbered name is free.
    const char* proposed[] = {"photo 001.jpg", "photo 002.jpg", "photo 003.jpg", "photo 003.jpg",
                              "photo 003.jpg"};
    // The proposal is the first numbered name not yet on disk. After 001 and 002 are written it is
    // 003, and it stays 003 because the later answers overwrite 001, write elsewhere or cancel.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dialogs.Saves[i].FileName, pics + "/" + proposed[i]) << i;
        // The JPEG filter, filter index 1 and default extension JPG must be the same in every
        // dialog.
        EXPECT_EQ(dialogs.Saves[i].Filter, "JPG|*.JPG;*.JPEG|*.*|*.*");
        EXPECT_EQ(dialogs.Saves[i].FilterIndex, 1);
        EXPECT_EQ(dialogs.Saves[i].DefaultExt, "JPG");
    }
    // The bytes written are the measured altered picture, byte for byte.
    const std::string bytes = AlteredBytes(f.Helper());
    EXPECT_EQ(ReadTextFile(pics + "/photo 001.jpg"), bytes);
    EXPECT_EQ(ReadTextFile(root + "/elsewhere/copy.jpg"), bytes);

    // Only the two new copies in the picture's folder are added, ahead of photo.jpg. Overwriting
    // 001 adds nothing, and elsewhere/copy.jpg is outside the listed folder.
    std::vector<std::string> expected = before;
    expected.insert(expected.begin(), {"photo 001.jpg", "photo 002.jpg"});
    EXPECT_EQ(Listed(f.lbFiles), expected) << "added once, in listing order; other folders leave the list";
    // The selection must stay on the source file, and the helper must still point at it rather
    // than at the copy just written.
    EXPECT_EQ(f.lbFiles->ItemName(f.lbFiles->ItemIndex()), "photo.jpg") << "the selection stays";
    EXPECT_EQ(f.Helper().FileName(), pics + "/photo.jpg");
    EXPECT_FALSE(Exists(pics + "/photo 003.jpg")) << "cancelled";
}

TEST_F(SaveExportTest, NothingIsWrittenWhenNoAlteredPictureMatchesTheScreen)
{
    TFormMain& f = Open();
    // Picks the photo at 400 x 100, so the size rule further down has a known aspect ratio.
    Pick("photo.jpg", {400, 100});
    // A width far beyond the size limits makes the run fail.
    f.cbOptResizeX->setEditText(QStringLiteral("99999"));
    f.ApplyTypedSize(true);
    // Any status except "done" counts as the failure; the status must also be non-empty.
    EXPECT_NE(Status(), Msg(msStageDone, lgPTBR)) << "the run failed";
    EXPECT_FALSE(Status().empty());
    EXPECT_EQ(f.laInfoASize->text().toStdString(), "") << "no size of a picture that is not there";
    EXPECT_EQ(f.imJpgAltered->Picture().Graphic(), nullptr);
    for (QAction* command : {f.mnFileSave, f.mnFileExportBMP}) {
        f.stbStatus->clearMessage();
        command->trigger();
        EXPECT_EQ(Status(), Msg(msNothingToSave, lgPTBR));
    }
    // The helper's own save and export calls throw when there is no altered picture, instead of
    // writing a file.
    EXPECT_THROW(f.Helper().SaveJpeg(pics + "/direct.jpg"), std::exception);
    EXPECT_THROW(f.Helper().ExportBitmap(pics + "/direct.bmp"), std::exception);
    EXPECT_TRUE(dialogs.Saves.empty()) << "no dialog";
    // Only the picked photo is left in the folder.
    EXPECT_EQ(QDir(QString::fromStdString(pics)).entryList(QDir::Files).size(), 1) << "nothing written";

    // A width of 1 leaves a height of a quarter pixel, which keeps one
    // pixel: the 1 x 1 copy on the screen is what gets saved.
    f.cbOptResizeX->setEditText(QStringLiteral("1"));
    f.ApplyTypedSize(true);
    // 400 x 100 at width 1 gives 0.25 for the height, and the helper keeps 1.
    ASSERT_EQ(f.Helper().TargetHeight(), 1);
    EXPECT_EQ(Status(), Msg(msStageDone, lgPTBR));
    EXPECT_NE(f.laInfoASize->text().toStdString(), "");
    dialogs.Answers = {pics + "/tiny.jpg"};
    f.mnFileSave->trigger();
    ASSERT_EQ(dialogs.Saves.size(), 1u);
    // The 1 x 1 copy now shown is what Save writes.
    EXPECT_EQ(ReadTextFile(pics + "/tiny.jpg"), AlteredBytes(f.Helper()));
}

// Saves a grey version over the picture's own file. The altered graphic must still be the same
// object, and the list must not gain a second entry.
TEST_F(SaveExportTest, SavingOverTheOriginalKeepsThePanes)
{
    TFormMain& f = Open();
    Pick("photo.jpg");
    f.mnColorGray->trigger();
    TGraphic* shown = f.imJpgAltered->Picture().Graphic();
    dialogs.Answers = {pics + "/photo.jpg"};
    f.mnFileSave->trigger();
    EXPECT_EQ(ReadTextFile(pics + "/photo.jpg"), AlteredBytes(f.Helper()));
    EXPECT_EQ(f.imJpgAltered->Picture().Graphic(), shown);
    EXPECT_EQ(f.lbFiles->count(), 1);
}

TEST_F(SaveExportTest, FailuresShowTheRowACarriageReturnAndTheReasonInTheWindowsLanguage)
{
    TFormMain& f = Open();
    Pick("photo.jpg");
    const std::vector<std::string> before = Listed(f.lbFiles);
    const std::string keep = root + "/keep.jpg", keepBmp = root + "/keep.bmp";
    WriteTextFile(keep, "old");
    WriteTextFile(keepBmp, "old");
    // A file in place of a folder cannot be written into, not even by root;
    // a disk that fills up after 4 KiB refuses the copy of the old file.
    const struct {
        // The JPEG and BMP targets, the expected reason, and the soft file-size limit to apply
        // (RLIM_INFINITY leaves it unlimited).
        std::string jpg, bmp;
        TFileErrorMsgId reason;
        rlim_t fileLimit;
    } cases[] = {
        {pics + "/photo.jpg/x.jpg", pics + "/photo.jpg/x.bmp", feNotAFolder, RLIM_INFINITY},
        {keep, keepBmp, feNoSpace, 4096},
    };
    for (const auto& c : cases)
        for (TLang lang : {lgPTBR, lgEN}) {
            SCOPED_TRACE(c.jpg + (lang == lgEN ? " EN" : " PT"));
            (lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
            // Keeps the current limits so they can be put back after the two commands.
            rlimit old{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit limited = old;
            // Capped at the hard limit, because an unprivileged process cannot raise its soft
            // limit above the hard one.
            limited.rlim_cur = std::min(c.fileLimit, old.rlim_max);
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending
            // the test process.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            dialogs.Answers = {c.jpg};
            f.mnFileSave->trigger();
            const std::string saved = Status();
            dialogs.Answers = {c.bmp};
            f.mnFileExportBMP->trigger();
            const std::string exported = Status();
            // The limit and the signal handler are restored straight after the two commands, so
            // nothing else the test or the framework writes runs under the limit.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);

            // The expected status has four parts: the failure message, a carriage return, the
            // target path, and ": " with the reason, all in the window's current language.
            EXPECT_EQ(saved, std::string(Msg(msSaveFailed, lang)) + "\r" + c.jpg + ": " +
                                 FileErrorMsg(c.reason, lang));
            EXPECT_EQ(exported, std::string(Msg(msExportFailed, lang)) + "\r" + c.bmp + ": " +
                                    FileErrorMsg(c.reason, lang));
        }
    // The failed writes must leave the old files unchanged and the file list as it was.
    EXPECT_EQ(ReadTextFile(keep), "old");
    EXPECT_EQ(ReadTextFile(keepBmp), "old");
    EXPECT_EQ(Listed(f.lbFiles), before);
}

TEST_F(SaveExportTest, ExportProposesTheBmpBesideTheOriginalAndWritesIt)
{
    TFormMain& f = Open();
    // A name with two dots checks that only the last extension is replaced.
    Pick("archive.tar.jpg", {64, 48});
    // The second answer is empty, so the second export is cancelled, though its dialog is still
    // recorded.
    dialogs.Answers = {pics + "/archive.tar.bmp", ""};
    f.mnFileExportBMP->trigger();
    f.mnFileExportBMP->trigger();
    ASSERT_EQ(dialogs.Saves.size(), 2u);
    EXPECT_EQ(dialogs.Saves[0].FileName, pics + "/archive.tar.bmp");
    EXPECT_EQ(dialogs.Saves[0].Filter, "BMP|*.BMP|*.*|*.*");
    EXPECT_EQ(dialogs.Saves[0].FilterIndex, 1);
    EXPECT_EQ(dialogs.Saves[0].DefaultExt, "BMP");
    const std::string bmp = ReadTextFile(pics + "/archive.tar.bmp");
    // 54 bytes is the size of a BMP file header (14) plus a BITMAPINFOHEADER (40), so the file
    // must hold more than the headers.
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Listed(f.lbFiles), std::vector<std::string>{"archive.tar.jpg"}) << "export leaves the list";

    // The proposal's rule, also for names without an extension and for no
    // selection at all.
    EXPECT_EQ(TFormMain::BitmapNameFor("/pics/photo.jpg"), "/pics/photo.bmp");
    EXPECT_EQ(TFormMain::BitmapNameFor("/pics.d/noext"), "/pics.d/noext.bmp");
    // With no file name at all, the proposal is just the extension.
    EXPECT_EQ(TFormMain::BitmapNameFor(""), ".bmp");
}

// The picture is loaded through the helper rather than picked from the list. Save then fails with
// msFileNameError and opens no dialog, while Export proposes ".bmp", as BitmapNameFor("") gives.
TEST_F(SaveExportTest, APictureWithoutASelectedFileCannotBeSavedButCanBeExported)
{
    TFormMain& f = Open();
    WriteTestJpeg(pics + "/loose.jpg", {32, 24});
    f.Helper().LoadFile(pics + "/loose.jpg");
    ASSERT_TRUE(f.Helper().HasAlteredJpeg());
    f.mnFileSave->trigger();
    EXPECT_EQ(Status(), Msg(msFileNameError, lgPTBR));
    EXPECT_TRUE(dialogs.Saves.empty());
    f.mnFileExportBMP->trigger();
    ASSERT_EQ(dialogs.Saves.size(), 1u);
    EXPECT_EQ(dialogs.Saves[0].FileName, ".bmp");
}

TEST_F(SaveExportTest, TheSaveDialogRefusesAMissingFolderAndReadOnlyFilesInTheWindowsLanguage)
{
    const std::string writable = pics + "/writable.jpg";
    const std::string readOnly = pics + "/locked.jpg";
    WriteTextFile(writable, "x");
    WriteTextFile(readOnly, "x");
    // Only the read bits are set for owner and group, so the file cannot be written.
    QFile::setPermissions(QString::fromStdString(readOnly), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    // A named pipe stands for a path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo((pics + "/pipe.jpg").c_str(), 0666), 0);
    // Each case is a path, whether it may be used as a save target, and a fragment the Portuguese
    // refusal must contain. An empty fragment matches any text, since find("") returns 0.
    const struct {
        std::string path;
        bool taken;
        const char* portuguese;
    } cases[] = {
        {pics + "/new.jpg", true, ""},
        {writable, true, ""},
        {readOnly, false, "somente leitura"},
        {root + "/nowhere/new.jpg", false, "A pasta não existe"},
        {pics, false, "uma pasta, não um arquivo"},
        {pics + "/pipe.jpg", false, "não é um arquivo comum"},
    };
    for (const auto& c : cases) {
        const std::string refusal = SaveTargetRefusal(c.path, lgEN);
        EXPECT_EQ(refusal.empty(), c.taken) << c.path << ": " << refusal;
        const std::string recusa = SaveTargetRefusal(c.path, lgPTBR);
        EXPECT_NE(recusa.find(c.portuguese), std::string::npos) << recusa;
        // When a path is refused, the English and Portuguese reasons must be different texts.
        EXPECT_TRUE(c.taken || recusa != refusal) << "each language has its own reason";
    }
    // Checking a target must not change the file.
    EXPECT_EQ(ReadTextFile(readOnly), "x");

    // The dialogs speak the window's language.
    TFormMain& f = Open();
    Pick("photo.jpg");
    for (TLang lang : {lgEN, lgPTBR}) {
        (lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
        f.mnFileSave->trigger();
        f.mnFileExportBMP->trigger();
        ASSERT_GE(dialogs.Saves.size(), 2u);
        // end()[-2] is the record just before the last one, that is, this round's save dialog;
        // back() is its export dialog.
        EXPECT_EQ(dialogs.Saves.end()[-2].Lang, lang);
        EXPECT_EQ(dialogs.Saves.back().Lang, lang);
    }
}
