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
        for (const char* n : {"b.jpg", "A.JPG", "c.jpeg", "d.JPE", "e.jp2", "f.png", "g.txt.jpg.bak", ".hidden.jpg"})
            Touch(n);
        ::mkdir((folder + "/sub.jpg").c_str(), 0755);  // a folder named like a picture
        ::symlink((folder + "/b.jpg").c_str(), (folder + "/link.jpg").c_str());
        ::symlink((folder + "/nowhere").c_str(), (folder + "/dangling.jpg").c_str());
    }
    void Touch(const std::string& name) { std::ofstream(folder + "/" + name) << "x"; }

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
    EXPECT_THROW(lb.SetDirectory(folder + "/missing"), EFileError);
    EXPECT_THROW(lb.SetDirectory(folder + "/b.jpg"), EFileError);
    EXPECT_EQ(Names(lb), before);
    EXPECT_EQ(lb.Directory(), folder);
    EXPECT_EQ(change.count(), 0);
}

TEST(FileListPaths, NormalizesFolders)
{
    EXPECT_EQ(TFileListBox::NormalizeFolder("/"), "/");
    EXPECT_EQ(TFileListBox::NormalizeFolder("//a//b/"), "/a/b");
    EXPECT_EQ(TFileListBox::NormalizeFolder("/a/./b/../c"), "/a/c");
    EXPECT_EQ(TFileListBox::NormalizeFolder("/.."), "/");
    EXPECT_TRUE(TFileListBox::MatchesMask("PHOTO.JpEg", "*.jp*"));
    EXPECT_FALSE(TFileListBox::MatchesMask("photo.png", "*.jp*"));
    EXPECT_FALSE(TFileListBox::MatchesMask("jpg", "*.jp*"));
}

TEST_F(FileListTest, RootFolderPathsHaveOneDelimiter)
{
    TFileListBox lb;
    lb.SetDirectory("/");
    EXPECT_EQ(lb.Directory(), "/");
    lb.AddFileName("x.jpg");
    lb.SetItemIndex(lb.count() - 1);
    EXPECT_EQ(lb.FileName(), "/x.jpg");
}
