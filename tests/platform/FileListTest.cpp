/*
 * Checks TFileListBox, a list widget showing the entries of one folder whose names match its mask,
 * using a fixture that fills a fresh temporary folder for each test. SetDirectory loads a folder
 * and raises Change, SetItemIndex selects a row and FileName gives its full path. Refresh rereads
 * the same folder, keeps the selection and scroll position, and raises SelectedGone and
 * SelectedBack when the selected name leaves and returns.
 */
#include "Exceptions.h"
#include "FileListBox.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
class FileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path().toStdString();
        // Only names containing ".jp" in any case and not starting with a dot are expected in the
        // list: f.png fails the mask, .hidden.jpg is hidden, and g.txt.jpg.bak matches because the
        // mask's trailing star takes "g.bak".
        for (const char* n : {"b.jpg", "A.JPG", "c.jpeg", "d.JPE", "e.jp2", "f.png", "g.txt.jpg.bak", ".hidden.jpg"})
            Touch(n);
        ::mkdir((folder + "/sub.jpg").c_str(), 0755);  // a folder named like a picture
        ::symlink((folder + "/b.jpg").c_str(), (folder + "/link.jpg").c_str());
        ::symlink((folder + "/nowhere").c_str(), (folder + "/dangling.jpg").c_str());
    }
    // Writes one byte, so each name is a regular non-empty file; the stream is a temporary and
    // closes at the end of the statement.
    void Touch(const std::string& name) { std::ofstream(folder + "/" + name) << "x"; }

    // Declared before folder, and removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
    std::string folder;
};

std::vector<std::string> Names(const TFileListBox& lb)
{
    std::vector<std::string> out;
    for (int i = 0; i < lb.count(); ++i)
        out.push_back(lb.ItemName(i));
    return out;
}
}  // namespace

TEST_F(FileListTest, ListsMatchingRegularFilesWithoutRegardToCase)
{
    TFileListBox lb;
    EXPECT_EQ(lb.Mask(), "*.jp*");
    QSignalSpy change(&lb, &TFileListBox::Change);
    lb.SetDirectory(folder + "/");
    // The order ignores case, so A.JPG comes first. The subfolder sub.jpg and the link to a
    // missing target are left out, while the link to b.jpg stays.
    EXPECT_EQ(Names(lb), (std::vector<std::string>{"A.JPG", "b.jpg", "c.jpeg", "d.JPE", "e.jp2", "g.txt.jpg.bak", "link.jpg"}));
    EXPECT_EQ(lb.Directory(), folder) << "shown without a trailing delimiter";
    EXPECT_EQ(change.count(), 1) << "a new folder is announced once";
    EXPECT_EQ(lb.ItemIndex(), -1);
    EXPECT_EQ(lb.FileName(), "");
}

TEST_F(FileListTest, SelectionGivesFullPathAndRaisesChange)
{
    TFileListBox lb;
    lb.SetDirectory(folder);
    QSignalSpy change(&lb, &TFileListBox::Change);
    // Row 2 of the sorted list is c.jpeg.
    lb.SetItemIndex(2);
    EXPECT_EQ(lb.FileName(), folder + "/c.jpeg");
    EXPECT_GE(change.count(), 1);
    lb.SetItemIndex(-1);
    EXPECT_EQ(lb.FileName(), "");
}

TEST_F(FileListTest, NonUtf8NameIsListedAndItsPathOpens)
{
    const std::string raw = "caf\xE9.jpg";  // Latin-1 byte, not valid UTF-8
    Touch(raw);
    TFileListBox lb;
    lb.SetDirectory(folder);
    int found = -1;
    for (int i = 0; i < lb.count(); ++i)
        if (lb.ItemName(i) == raw)
            found = i;
    ASSERT_GE(found, 0);
    lb.SetItemIndex(found);
    struct stat st;
    // The path keeps the raw bytes of the name, so the file opens although the name is not valid
    // UTF-8.
    EXPECT_EQ(::stat(lb.FileName().c_str(), &st), 0) << "the bytes of the name are kept";
    EXPECT_FALSE(lb.item(found)->text().isEmpty());
    ::unlink((folder + "/" + raw).c_str());  // QTemporaryDir cannot name it
}

TEST_F(FileListTest, UnreadableFolderRaisesAndKeepsTheList)
{
    TFileListBox lb;
    lb.SetDirectory(folder);
    const auto before = Names(lb);
    QSignalSpy change(&lb, &TFileListBox::Change);
    // A missing folder and a path to a plain file are both refused before the list changes.
    EXPECT_THROW(lb.SetDirectory(folder + "/missing"), EFileError);
    EXPECT_THROW(lb.SetDirectory(folder + "/b.jpg"), EFileError);
    EXPECT_EQ(Names(lb), before);
    EXPECT_EQ(lb.Directory(), folder);
    EXPECT_EQ(change.count(), 0);
}

TEST(FileListPaths, NormalizesFolders)
{
    // Repeated delimiters and a trailing one are dropped, "." and ".." are resolved, and ".."
    // above the root stays at the root.
    EXPECT_EQ(TFileListBox::NormalizeFolder("/"), "/");
    EXPECT_EQ(TFileListBox::NormalizeFolder("//a//b/"), "/a/b");
    EXPECT_EQ(TFileListBox::NormalizeFolder("/a/./b/../c"), "/a/c");
    EXPECT_EQ(TFileListBox::NormalizeFolder("/.."), "/");
    EXPECT_TRUE(TFileListBox::MatchesMask("PHOTO.JpEg", "*.jp*"));
    EXPECT_FALSE(TFileListBox::MatchesMask("photo.png", "*.jp*"));
    // "jpg" has no dot, so the literal ".jp" in the mask cannot match.
    EXPECT_FALSE(TFileListBox::MatchesMask("jpg", "*.jp*"));
}

TEST_F(FileListTest, RootFolderPathsHaveOneDelimiter)
{
    TFileListBox lb;
    lb.SetDirectory("/");
    EXPECT_EQ(lb.Directory(), "/");
    // The added name is joined to "/" without a second delimiter.
    lb.AddFileName("x.jpg");
    lb.SetItemIndex(lb.count() - 1);
    EXPECT_EQ(lb.FileName(), "/x.jpg");
}

TEST_F(FileListTest, RefreshFollowsTheFolderAndKeepsSelectionAndScrolling)
{
    TFileListBox lb;
    // Shown and sized so that rows have positions for itemAt and scrollToItem.
    lb.resize(200, 120);
    lb.show();
    lb.SetDirectory(folder);
    lb.SetItemIndex(lb.IndexOf("c.jpeg"));
    QSignalSpy change(&lb, &TFileListBox::Change);
    QSignalSpy gone(&lb, &TFileListBox::SelectedGone);
    QSignalSpy back(&lb, &TFileListBox::SelectedBack);

    lb.Refresh();
    EXPECT_EQ(Names(lb), (std::vector<std::string>{"A.JPG", "b.jpg", "c.jpeg", "d.JPE", "e.jp2", "g.txt.jpg.bak", "link.jpg"}));
    Touch("B2.jpg");
    Touch("zz.png");
    ::unlink((folder + "/A.JPG").c_str());
    lb.Refresh();
    // B2.jpg sorts after b.jpg because, case aside, the dot of b.jpg comes before the digit 2.
    // zz.png fails the mask and A.JPG is gone.
    EXPECT_EQ(Names(lb), (std::vector<std::string>{"b.jpg", "B2.jpg", "c.jpeg", "d.JPE", "e.jp2", "g.txt.jpg.bak", "link.jpg"}));
    EXPECT_EQ(lb.FileName(), folder + "/c.jpeg");
    EXPECT_EQ(change.count(), 0) << "nothing to load";

    // Names come in above the scrolled-to ones: the same names stay in view.
    for (int i = 0; i < 100; ++i)
        Touch("m" + std::to_string(100 + i) + ".jpg");
    lb.Refresh();
    lb.scrollToItem(lb.item(lb.IndexOf("m150.jpg")), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(lb.ItemName(lb.row(lb.itemAt(0, 0))), "m150.jpg");
    Touch("a0.jpg");
    Touch("a1.jpg");
    // a0.jpg and a1.jpg add two rows above m150.jpg, so Refresh must shift the scroll position by
    // two rows to keep it on top.
    lb.Refresh();
    EXPECT_EQ(lb.ItemName(lb.row(lb.itemAt(0, 0))), "m150.jpg");
    EXPECT_EQ(lb.FileName(), folder + "/c.jpeg");

    // The selected file goes: the selection goes, announced as such; when
    // it comes back it is selected again.
    ::unlink((folder + "/c.jpeg").c_str());
    lb.Refresh();
    EXPECT_EQ(lb.ItemIndex(), -1);
    ASSERT_EQ(gone.count(), 1);
    // The signal carries the lost name as bytes.
    EXPECT_EQ(gone.at(0).at(0).toByteArray(), QByteArray("c.jpeg"));
    Touch("c.jpeg");
    lb.Refresh();
    EXPECT_EQ(lb.FileName(), folder + "/c.jpeg");
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(change.count(), 0);

    // ... unless another was selected meanwhile.
    ::unlink((folder + "/c.jpeg").c_str());
    lb.Refresh();
    // Selecting b.jpg while c.jpeg is missing replaces the remembered selection, so the return of
    // c.jpeg raises no SelectedBack.
    lb.SetItemIndex(lb.IndexOf("b.jpg"));
    Touch("c.jpeg");
    lb.Refresh();
    EXPECT_EQ(lb.FileName(), folder + "/b.jpg");
    EXPECT_EQ(back.count(), 1);

    // A folder that is gone lists nothing.
    TFileListBox sub;
    ::mkdir((folder + "/gone").c_str(), 0755);
    Touch("gone/x.jpg");
    sub.SetDirectory(folder + "/gone");
    ASSERT_EQ(sub.count(), 1);
    ::unlink((folder + "/gone/x.jpg").c_str());
    ::rmdir((folder + "/gone").c_str());
    // Refreshing a folder that no longer exists empties the list without throwing.
    sub.Refresh();
    EXPECT_EQ(sub.count(), 0);
}
