#include "Exceptions.h"
#include "Streams.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string ReadAll(TStream& s, size_t max = 1024)
{
    std::string out(max, '\0');
    out.resize(s.Read(out.data(), max));
    return out;
}

std::string FileContent(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(MemoryStream, ReadsAndWritesAtThePosition)
{
    TMemoryStream m;
    m.Write("hello world", 11);
    EXPECT_EQ(m.Size(), 11u);
    EXPECT_EQ(m.Position(), 11u);
    EXPECT_EQ(ReadAll(m), "");  // at the end

    // Overwriting inside keeps the size; writing across the end grows it.
    m.SetPosition(6);
    m.Write("there!", 6);
    EXPECT_EQ(m.Size(), 12u);
    m.SetPosition(0);
    EXPECT_EQ(ReadAll(m, 5), "hello");
    EXPECT_EQ(m.Position(), 5u);
    EXPECT_EQ(ReadAll(m), " there!");  // a short read at the end
    EXPECT_EQ(m.Position(), 12u);

    // Writing past the end fills the gap with zeros.
    m.SetPosition(14);
    m.Write("x", 1);
    EXPECT_EQ(m.Bytes(), Bytes(std::string("hello there!\0\0x", 15)));

    // Reading from beyond the end gives nothing.
    m.SetPosition(100);
    EXPECT_EQ(ReadAll(m), "");
}

TEST(MemoryStream, SizeClearAndSaveToStream)
{
    TMemoryStream m(Bytes("abcdef"));
    EXPECT_EQ(m.Position(), 0u);
    EXPECT_EQ(ReadAll(m, 2), "ab");

    // The whole content is saved, whatever the position.
    TMemoryStream copy;
    m.SaveToStream(copy);
    EXPECT_EQ(copy.Bytes(), Bytes("abcdef"));
    EXPECT_EQ(m.Position(), 2u);

    m.SetPosition(5);
    m.SetSize(3);
    EXPECT_EQ(m.Size(), 3u);
    EXPECT_EQ(m.Position(), 3u);
    m.SetSize(5);
    EXPECT_EQ(m.Bytes(), Bytes(std::string("abc\0\0", 5)));

    m.Clear();
    EXPECT_EQ(m.Size(), 0u);
    EXPECT_EQ(m.Position(), 0u);
    EXPECT_EQ(ReadAll(m), "");
}

TEST(FileStream, WritesAndReadsBackAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("photo.jpg").toStdString();
    std::ofstream(path) << "old content that is longer";
    {
        TFileStream f(path, TFileStream::fmCreate);  // replaces the old content
        f.Write("0123456789", 10);
        EXPECT_EQ(f.Position(), 10u);
        EXPECT_EQ(f.Size(), 10u);
        f.Flush();
    }
    EXPECT_EQ(FileContent(path), "0123456789");

    TFileStream f(path, TFileStream::fmOpenRead);
    EXPECT_EQ(f.Size(), 10u);
    EXPECT_EQ(f.Position(), 0u);
    f.SetPosition(7);
    EXPECT_EQ(ReadAll(f), "789");
    EXPECT_EQ(f.Position(), 10u);
    EXPECT_EQ(ReadAll(f), "");
}

TEST(FileStream, FailuresRaiseFileErrorsNamingThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("missing.jpg").toStdString();
    const std::string noFolder = dir.filePath("nofolder/new.jpg").toStdString();
    for (const auto& [path, mode] : {std::pair{missing, TFileStream::fmOpenRead},
                                     std::pair{noFolder, TFileStream::fmCreate}}) {
        try {
            TFileStream f(path, mode);
            ADD_FAILURE() << "opened " << path;
        } catch (const EFileError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(noFolder)));
}

TEST(FileStream, FullDeviceFailsOnWriteOrFlush)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TFileStream f("/dev/full", TFileStream::fmCreate);
    const std::vector<uint8_t> block(1 << 16, 0x55);
    EXPECT_THROW(
        {
            f.Write(block.data(), block.size());
            f.Flush();
        },
        EFileError);
}
