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
    // Copies the built program into the test's own temporary folder, so the settings file it keeps
    // beside itself lands there; a failed assertion here stops the test before it runs.
    void SetUp() override
    {
        const QString built = QStringLiteral(ZORET_BIN_DIR "/zoret");
        ASSERT_TRUE(QFile::exists(built)) << "build the program first: " << built.toStdString();
        program = dir.filePath("zoret");
        ASSERT_TRUE(QFile::copy(built, program));
    }
    // Strips every display variable the host passes on, so no real display leaks into a run; with
    // display true it asks Qt for its offscreen platform, which starts without any screen.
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
    // A display number nobody serves.
    int unused = 77;
    // Starts at 77 and skips every number whose X socket file exists, so if X77 is there the test
    // tries X78.
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    const QString silent = QStringLiteral(":%1").arg(unused);
    // In each case "silent" stands for the unused display number found above, and nullptr leaves
    // the variable unset.
    const struct {
        const char* name;
        const char* display;  // nullptr: not set
        const char* platform;
    } cases[] = {
        {"DISPLAY unset", nullptr, nullptr},
        {"DISPLAY empty", "", nullptr},
        {"DISPLAY not answering", "silent", nullptr},
        {"X11 asked for, DISPLAY not answering", "silent", "xcb"},
        {"Wayland asked for, none there", nullptr, "wayland"},
    };
    QString first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = Env(false);
        if (c.display)
            env.insert("DISPLAY", QString::fromLatin1(c.display) == "silent" ? silent : QString::fromLatin1(c.display));
        if (c.platform)
            env.insert("QT_QPA_PLATFORM", QString::fromLatin1(c.platform));
        // Every case gets the same runtime folder, the test's temporary one.
        env.insert("XDG_RUNTIME_DIR", dir.path());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "no abort";
        EXPECT_EQ(p.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Exactly one newline means the program reports the missing display in a single line, with
        // no further output on standard error.
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains("display")) << err.toStdString();
        // The first case's text becomes the reference that every later case must match word for
        // word.
        if (first.isEmpty())
            first = err;
        EXPECT_EQ(err, first) << "the same line in every case";
        // A start that ends for lack of a display must not leave a settings file behind.
        EXPECT_FALSE(QFile::exists(dir.filePath("zoret.ini")));
    }
}

TEST_F(ProgramStartTest, StartsWithOddSettingsAndKeepsRunning)
{
    // The temporary stream is flushed and closed at the end of this statement, before the program
    // starts, so the program reads a quality that is not a number, a numeric language and a last
    // folder that does not exist.
    std::ofstream(dir.filePath("zoret.ini").toStdString())
        << "[ZORET]\nquality=abc\nlang=7\nlastfolder=" << dir.filePath("vanished").toStdString() << "\n";
    QProcess p;
    p.setProcessEnvironment(Env(true));
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(30000));
    // If the wait gives up after three seconds, the program is still running, which is what passes
    // here; the test then kills it.
    EXPECT_FALSE(p.waitForFinished(3000)) << "the program ended on its own: "
                                          << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(30000);
}

TEST_F(ProgramStartTest, StartsNormallyWithAPathThatDoesNotExist)
{
    QProcess p;
    p.setProcessEnvironment(Env(true));
    // The argument names a picture inside a folder that does not exist; the program must still
    // start and keep running.
    p.start(program, {dir.filePath("no such folder/photo.jpg")});
    ASSERT_TRUE(p.waitForStarted(30000));
    EXPECT_FALSE(p.waitForFinished(3000)) << "the program ended on its own: "
                                          << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(30000);
}
