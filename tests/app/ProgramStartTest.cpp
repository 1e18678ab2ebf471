// Starts the real program as a user would.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fstream>

namespace {
// A copy of the program in a folder of its own, so that its settings file
// (beside the program) stays in a temporary folder.
class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString built = QStringLiteral(ZORET_BIN_DIR "/zoret");
        ASSERT_TRUE(QFile::exists(built)) << "build the program first: " << built.toStdString();
        program = dir.filePath("zoret");
        ASSERT_TRUE(QFile::copy(built, program));
    }
    QProcessEnvironment Env(bool display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        if (display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    QTemporaryDir dir;
    QString program;
};
}  // namespace

TEST_F(ProgramStartTest, WithoutADisplayItSaysSoInOneLine)
{
    QProcess p;
    p.setProcessEnvironment(Env(false));
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("display")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("zoret.ini")));
}

TEST_F(ProgramStartTest, StartsWithOddSettingsAndKeepsRunning)
{
    std::ofstream(dir.filePath("zoret.ini").toStdString())
        << "[ZORET]\nquality=abc\nlang=7\nlastfolder=" << dir.filePath("vanished").toStdString() << "\n";
    QProcess p;
    p.setProcessEnvironment(Env(true));
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(30000));
    EXPECT_FALSE(p.waitForFinished(3000)) << "the program ended on its own: "
                                          << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(30000);
}

TEST_F(ProgramStartTest, StartsNormallyWithAPathThatDoesNotExist)
{
    QProcess p;
    p.setProcessEnvironment(Env(true));
    p.start(program, {dir.filePath("no such folder/photo.jpg")});
    ASSERT_TRUE(p.waitForStarted(30000));
    EXPECT_FALSE(p.waitForFinished(3000)) << "the program ended on its own: "
                                          << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(30000);
}
