// The sepia tool window and the about window.
#include "UiFixture.h"

#include "ImageControl.h"
#include "TagLabel.h"
#include "TrackBar.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <functional>

namespace {
std::string S(const QString& s)
{
    return s.toStdString();
}

// Runs `inspect` once the modal about window is up, then presses `close`.
int WhileAboutIsOpen(TFormMain& f, const std::function<void()>& inspect, Qt::Key close = Qt::Key_Return)
{
    // The about window is modal, so trigger() below does not return until the window closes. The
    // zero-delay timer is queued before the menu fires, so it runs inside the window's own event
    // loop, and the inspection happens while the window is up.
    bool ran = false;
    QTimer::singleShot(0, FormAbout, [&] {
        ran = true;
        // The timer can fire before the window is active, so this waits up to 100 × 20 ms = 2 s
        // for it to become active.
        for (int i = 0; i < 100 && QApplication::activeWindow() != FormAbout; ++i)
            QTest::qWait(20);
        inspect();
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && focus->window() == FormAbout);
        // Keys go to the focused widget when it is inside the about window, else to the window
        // itself, so the window still closes when the focus check above fails and the test cannot
        // hang in the modal loop.
        QTest::keyClick(focus && focus->window() == FormAbout ? focus : FormAbout, close);
    });
    f.mnAbout->trigger();
    // If `ran` is false, the timer never fired inside the modal loop, so none of the inspections
    // ran.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(FormAbout->isVisible());
    return FormAbout->result();
}
}  // namespace

using SepiaWindowTest = UiTest;
using AboutWindowTest = UiTest;

TEST_F(SepiaWindowTest, StartsHiddenWithTheEnginesDepth)
{
    Open();
    TTrackBar* t = FormSepia->trbOptSepia;
    EXPECT_FALSE(FormSepia->isVisible());
    EXPECT_EQ(S(FormSepia->windowTitle()), "Sepia: 20");
    EXPECT_EQ(t->minimum(), 0);
    EXPECT_EQ(t->maximum(), 255);
    EXPECT_EQ(t->Position(), 20);
    EXPECT_EQ(t->singleStep(), 1);
    EXPECT_EQ(t->pageStep(), 2);
    // The 15 ticks run from 16 to 240 in steps of 16 (16 + 14 × 16 = 240).
    EXPECT_EQ(t->Ticks().front(), 16);
    EXPECT_EQ(t->Ticks().back(), 240);
    EXPECT_EQ(t->Ticks().size(), 15u);
    EXPECT_EQ(FormSepia->height(), 32);  // its width fits the caption (layout tests)
    EXPECT_TRUE(FormSepia->windowFlags() & Qt::Tool);
}

TEST_F(SepiaWindowTest, TheCaptionShowsTheEnginesDepthAfterEachMove)
{
    TFormMain& f = Open();
    TTrackBar* t = FormSepia->trbOptSepia;
    // With no picture, the bar moves but the engine keeps depth 20. The caption follows the
    // engine, not the bar.
    t->setValue(100);
    EXPECT_EQ(S(FormSepia->windowTitle()), "Sepia: 20") << "no picture: the engine's depth did not change";
    EXPECT_EQ(f.Helper().SepiaDepth(), 20);

    Pick("photo.jpg", {64, 48});
    // The values include both ends of the 0–255 range.
    for (int depth : {0, 255, 100}) {
        t->setValue(depth);
        EXPECT_EQ(f.Helper().SepiaDepth(), depth);
        EXPECT_EQ(S(FormSepia->windowTitle()), "Sepia: " + std::to_string(depth));
    }
    // The keys move it by the platform's default steps.
    FormSepia->show();
    // Keys reach the bar only while its window is shown and the bar has the focus.
    t->setFocus();
    // Right adds the single step of 1 (100 → 101), and PageUp adds the page step of 2 (101 → 103).
    QTest::keyClick(t, Qt::Key_Right);
    EXPECT_EQ(f.Helper().SepiaDepth(), 101);
    QTest::keyClick(t, Qt::Key_PageUp);
    EXPECT_EQ(S(FormSepia->windowTitle()), "Sepia: 103");
}

TEST_F(SepiaWindowTest, InSepiaModeEveryStepRebuildsTheAlteredPicture)
{
    TFormMain& f = Open();
    Pick("photo.jpg", {64, 48});
    f.mnColorSepia->trigger();
    EXPECT_TRUE(FormSepia->isVisible());
    auto pixel = [&] {
        TBitmap* b = f.imJpgAltered->Picture().Graphic()->DisplayBitmap();
        // Reads the pixel at row 24 and byte offset 3 × 32, the middle of the 64×48 picture.
        const uint8_t* p = b->ScanLine(24) + 3 * 32;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> at20 = pixel();
    FormSepia->trbOptSepia->setValue(120);
    EXPECT_NE(pixel(), at20) << "a deeper tone";
    // The expected text is Portuguese because no language was picked in this test.
    EXPECT_EQ(S(f.laInfoAColors->text()), Msg(msColorSepia, lgPTBR));
}

TEST_F(AboutWindowTest, TextsFollowTheLanguageOnEveryShowing)
{
    TFormMain& f = OpenShown();
    EXPECT_FALSE(FormAbout->isVisible());
    EXPECT_EQ(S(FormAbout->windowTitle()), "About...");
    EXPECT_EQ(FormAbout->imAbout->pixmap().size(), QSize(130, 130)) << "the logo";
    EXPECT_TRUE(FormAbout->laAbout->font().bold());
    EXPECT_TRUE(FormAbout->btOk->font().bold());
    EXPECT_TRUE(FormAbout->btOk->isDefault());

    struct Expect {
        TLang lang;
        const char* caption;
        const char* homePage;
        const char* body;
    } const cases[] = {
        {lgEN, "About...", "&Program HomePage", "I'm using the program Zoret Kantrel (1.2) and ..."},
        {lgPTBR, "Sobre...", "&Página do Programa", "Estou usando o programa Zoret Kantrel (1.2) e ..."},
    };
    // Each case first picks its language through the menu, then opens the window, so the texts
    // must be refreshed on every showing.
    for (const Expect& c : cases) {
        (c.lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
        const int result = WhileAboutIsOpen(f, [&] {
            EXPECT_EQ(S(FormAbout->windowTitle()), c.caption);
            EXPECT_EQ(S(FormAbout->btNavigateTo->text()), c.homePage);
            EXPECT_EQ(S(FormAbout->MailBody()), c.body);
            const std::string about = S(FormAbout->laAbout->text());
            // The expected text is the message with each carriage return turned into a line feed.
            EXPECT_EQ(about, S(QString::fromUtf8(Msg(msAboutText, c.lang)).replace('\r', '\n')));
            EXPECT_EQ(QApplication::focusWidget(), FormAbout->btOk);
        });
        EXPECT_EQ(result, QDialog::Accepted);
    }
    // Escape also leaves the result as Accepted.
    EXPECT_EQ(WhileAboutIsOpen(f, [] {}, Qt::Key_Escape), QDialog::Accepted) << "Esc is OK too";
}

TEST_F(AboutWindowTest, ButtonsHandTheAddressesToTheOpenerAndFailuresAreShown)
{
    TFormMain& f = OpenShown();
    std::vector<QString> opened;
    bool fail = false;
    // Opener is a static member of the class, so it is saved here and put back below, and later
    // tests get the real opener again.
    const TFormAbout::TOpener saved = TFormAbout::Opener;
    // The fake records every target and always fills in an error text. It succeeds until `fail` is
    // set, so the messages checked at the end must be the window's own words, not this text.
    TFormAbout::Opener = [&](const QString& target, QString& error) {
        opened.push_back(target);
        error = QStringLiteral("No application is registered for this address");
        return !fail;
    };
    WhileAboutIsOpen(f, [&] {
        QTest::mouseClick(FormAbout->btEmail, Qt::LeftButton);
        QTest::mouseClick(FormAbout->btNavigateTo, Qt::LeftButton);
        // Only the third click fails, giving the Portuguese mail message.
        fail = true;
        QTest::mouseClick(FormAbout->btEmail, Qt::LeftButton);
        EXPECT_TRUE(FormAbout->isVisible()) << "the window stays open after a failure";
        // The clicks can leave the focus on a clicked button; moving it back to OK makes the
        // closing Return press OK.
        FormAbout->btOk->setFocus();
    });
    // The failure is said in the window's language, not in the system's
    // words.
    f.mnLangEN->trigger();
    // The fourth call, after switching to English, fails with the browser message.
    WhileAboutIsOpen(f, [&] {
        QTest::mouseClick(FormAbout->btNavigateTo, Qt::LeftButton);
        FormAbout->btOk->setFocus();
    });
    TFormAbout::Opener = saved;

    const QString mail = QStringLiteral(
        "mailto:contato@zoret-kantrel.example?subject=Zoret Kantrel (1.2)"
        "&Body=Estou usando o programa Zoret Kantrel (1.2) e ...");
    // The four calls are mail, home page, failed mail and failed home page.
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0], mail) << "nothing escaped";
    EXPECT_EQ(opened[1], QStringLiteral("https://zoret-kantrel.example/"));
    // Only the two failures show a message; the successful calls show nothing.
    EXPECT_EQ(dialogs.Messages, (std::vector<std::string>{"Nenhum programa de e-mail pôde ser iniciado.",
                                                           "No web browser could be started."}));
}

TEST_F(AboutWindowTest, TheSystemOpenerGetsTheTextAsOneArgumentWithoutAShell)
{
    // A stand-in opener on the PATH that records its arguments.
    QDir(dir.path()).mkpath("path");
    const std::string record = root + "/args.txt";
    const std::string script = root + "/path/xdg-open";
    // The script writes the argument count and the first argument to a temporary file and then
    // moves it into place, so the wait loop never reads a half-written record.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record << ".tmp'\n/bin/mv '" << record
                          << ".tmp' '" << record << "'\n";
    QFile::setPermissions(QString::fromStdString(script), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(root + "/path"));

    QString error;
    // The quote, semicolon, $(…), backticks and & would be split or run by a shell. A count of 1
    // and an exact match show the text arrived as a single argument.
    const QString text = QStringLiteral("mailto:a@b.example?subject=X (1.2)&Body=it's; $(true) `x` & more");
    EXPECT_TRUE(TFormAbout::OpenWithSystem(text, error)) << S(error);
    // Waits up to 200 × 50 ms = 10 s, since the call may return before the script has written its
    // record.
    for (int i = 0; i < 200 && !QFile::exists(QString::fromStdString(record)); ++i)
        QTest::qWait(50);
    std::ifstream in(record);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, S(text));

    // With no opener at all the system's reason comes back.
    qputenv("PATH", QByteArray::fromStdString(root + "/bin"));
    EXPECT_FALSE(TFormAbout::OpenWithSystem(text, error));
    EXPECT_FALSE(error.isEmpty());
    qputenv("PATH", path);
}
