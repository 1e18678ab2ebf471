// What the program leaves on a Linux desktop: its desktop entry and
// AppStream metainfo pass the freedesktop.org validators, and the Debian
// package holds the program with everything the desktop needs.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace {
const char* const AppId = "example.zoret_kantrel.ZoretKantrel";

struct TRun {
    int Code = -1;
    std::string Out;
};

// Runs a program with arguments (no shell); its exit status and output.
TRun Exec(const QString& program, const QStringList& args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(10000)) {
        r.Out = "cannot start " + program.toStdString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    r.Out = p.readAll().toStdString();
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString Source(const char* rel)
{
    return QStringLiteral(ZORET_SOURCE_DIR "/") + QString::fromLatin1(rel);
}

// The value of a key of a desktop entry, as written in the file.
std::string Entry(const QString& desktopFile, const char* key)
{
    QFile f(desktopFile);
    if (!f.open(QIODevice::ReadOnly))
        return "(unreadable)";
    const QString wanted = QString::fromLatin1(key) + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).toStdString();
    return "(missing)";
}
}  // namespace

TEST(DesktopFilesTest, DesktopEntryAndMetainfoPassTheValidators)
{
    for (const char* tool : {"desktop-file-validate", "appstreamcli"})
        if (!HaveTool(tool))
            GTEST_SKIP() << tool << " is missing (scripts/deps.sh installs it)";
    const QString desktop = Source("data/") + AppId + ".desktop";
    const QString metainfo = Source("data/") + AppId + ".metainfo.xml";
    TRun r = Exec("desktop-file-validate", {desktop});
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, "") << "no warnings either";
    r = Exec("appstreamcli", {"validate", "--no-net", metainfo});
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out.find("W:"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("E:"), std::string::npos) << r.Out;

    // What a file manager's "Open with" and the applications menu rely on.
    struct Key {
        const char* key;
        std::string value;
    } keys[] = {
        {"Type", "Application"},
        {"Exec", "zoret %F"},
        {"MimeType", "image/jpeg;"},
        {"Categories", "Graphics;Photography;"},
        {"Icon", AppId},
        {"Name", "Zoret Kantrel"},
        {"GenericName", "JPEG Recompressor"},
        {"GenericName[pt_BR]", "Recompressor de JPEG"},
        {"Comment[pt_BR]", "Deixe fotos JPEG menores e compare a cópia com o original"},
    };
    for (const Key& k : keys)
        EXPECT_EQ(Entry(desktop, k.key), k.value) << k.key;
}

TEST(DesktopFilesTest, ManPageFormatsWithoutWarnings)
{
    if (!HaveTool("groff"))
        GTEST_SKIP() << "groff is missing";
    const TRun r = Exec("groff", {"-ww", "-z", "-man", Source("data/zoret.1")});
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, "");
}

TEST(PackageTest, DebianPackageInstallsTheProgramAndItsDesktopFiles)
{
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli"})
        if (!HaveTool(tool))
            GTEST_SKIP() << tool << " is missing (scripts/deps.sh installs it)";
    ASSERT_TRUE(QFile::exists(QStringLiteral(ZORET_BIN_DIR "/zoret"))) << "build the program first";
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    TRun r = Exec(ZORET_CPACK, {"-G", "DEB", "--config", ZORET_BUILD_DIR "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_EQ(r.Code, 0) << r.Out;
    const QStringList debs = QDir(out.path()).entryList({"zoret-kantrel_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << r.Out;
    const QString deb = out.filePath(debs.first());

    // Computed dependencies: the libraries the program links.
    r = Exec("dpkg-deb", {"-f", deb, "Package", "Version", "Depends", "Section"});
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Package: zoret-kantrel"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Version: 1.2"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Section: graphics"), std::string::npos) << r.Out;
    for (const char* lib : {"libjpeg62-turbo", "libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6"})
        EXPECT_NE(r.Out.find(lib), std::string::npos) << lib << " missing in " << r.Out;

    // Unpacked into a scratch root, as dpkg would install it under /.
    const QString root = out.filePath("root");
    r = Exec("dpkg-deb", {"-x", deb, root});
    ASSERT_EQ(r.Code, 0) << r.Out;
    const QString usr = root + "/usr";
    const QString desktop = usr + "/share/applications/" + AppId + ".desktop";
    QStringList files = {usr + "/bin/zoret", desktop, usr + "/share/metainfo/" + AppId + ".metainfo.xml",
                         usr + "/share/man/man1/zoret.1.gz",
                         usr + "/share/icons/hicolor/scalable/apps/" + AppId + ".svg"};
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        files << QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/%3.png").arg(usr).arg(size).arg(AppId);
    for (const QString& f : files)
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    EXPECT_TRUE(QFileInfo(usr + "/bin/zoret").isExecutable());
    // Nothing outside /usr, and no build or test programs.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"usr"});
    EXPECT_EQ(QDir(usr + "/bin").entryList(QDir::Files), QStringList{"zoret"});

    // The installed files are the validated ones, and the icon the entry
    // names is installed.
    r = Exec("desktop-file-validate", {desktop});
    EXPECT_EQ(r.Code, 0) << r.Out;
    r = Exec("appstreamcli", {"validate", "--no-net", usr + "/share/metainfo/" + AppId + ".metainfo.xml"});
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(Entry(desktop, "Icon"), AppId);
    r = Exec("gzip", {"-t", usr + "/share/man/man1/zoret.1.gz"});
    EXPECT_EQ(r.Code, 0) << r.Out;

    // Each PNG is the size its folder says.
    for (int size : {16, 48, 256}) {
        QImage icon(QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/%3.png").arg(usr).arg(size).arg(AppId));
        EXPECT_EQ(icon.size(), QSize(size, size));
    }

    // The packaged program runs: without a display it says so and ends.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(v));
    p.setProcessEnvironment(env);
    p.start(usr + "/bin/zoret", {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2) << p.readAllStandardError().toStdString();
}
