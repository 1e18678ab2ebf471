// The end-to-end run of scripts/e2e on the built program, as part of the
// test suite: the real program on a virtual X display, used with the
// keyboard and the mouse.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

TEST(EndToEndTest, PictureSavedExportedAndSettingsWrittenThroughTheRealWindows)
{
    for (const char* tool : {"xvfb-run", "xdotool", "import", "identify", "convert"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing (scripts/deps.sh installs it)";
    const QString script = QStringLiteral(ZORET_SOURCE_DIR "/scripts/e2e");
    const QString program = QStringLiteral(ZORET_BIN_DIR "/zoret");
    ASSERT_TRUE(QFile::exists(program)) << "build the program first";

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(script, {program});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The script limits itself to 240 seconds.
    const bool ended = p.waitForFinished(290000);
    const std::string out = p.readAll().toStdString();
    if (!ended)
        p.kill();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << out;
    EXPECT_NE(out.find("e2e: PASSED"), std::string::npos) << out;
}
