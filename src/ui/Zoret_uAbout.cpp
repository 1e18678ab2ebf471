#include "Zoret_uAbout.h"

#include "Dialogs.h"
#include "Zoret_uEngineHost.h"
#include "Zoret_uJgpHelper.h"
#include "Zoret_uStrs.h"
#include "Zoret_uStrsOpener.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

TFormAbout* FormAbout = nullptr;

// Placeholders of the project's own (".example" names are reserved and
// reach nobody).
const char* const TFormAbout::ContactMailAddress = "contato@zoret-kantrel.example";
const char* const TFormAbout::HomePageAddress = "https://zoret-kantrel.example/";

TFormAbout::TOpener TFormAbout::Opener = &TFormAbout::OpenWithSystem;

// The logo lives in this library's resources; a static library's resources
// are registered by hand.
static void InitLogoResource()
{
    Q_INIT_RESOURCE(Zoret_uAbout);
}

namespace {
QString Text(int row, TLang lang)
{
    return QString::fromUtf8(Msg(row, lang));
}
}  // namespace

TFormAbout::TFormAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    InitLogoResource();
    setObjectName(QStringLiteral("FormAbout"));
    setModal(true);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    setFont(f);
    setWindowTitle(QStringLiteral("About..."));

    paImAbout = new QFrame(this);
    paImAbout->setObjectName(QStringLiteral("paImAbout"));
    paImAbout->setGeometry(4, 4, 142, 142);
    // Lowered outside, raised inside: an etched frame two pixels wide.
    paImAbout->setFrameStyle(QFrame::Box | QFrame::Sunken);
    paImAbout->setLineWidth(1);
    paImAbout->setMidLineWidth(0);
    imAbout = new QLabel(paImAbout);
    imAbout->setObjectName(QStringLiteral("imAbout"));
    imAbout->setPixmap(QPixmap(QStringLiteral(":/zoret/ZoretLogo.png")));
    imAbout->setGeometry(6, 6, 130, 130);
    imAbout->resize(imAbout->pixmap().size());

    paAbout = new QFrame(this);
    paAbout->setObjectName(QStringLiteral("paAbout"));
    paAbout->setGeometry(148, 4, 197, 141);
    paAbout->setFrameStyle(QFrame::Panel | QFrame::Raised);
    paAbout->setLineWidth(1);
    laAbout = new QLabel(paAbout);
    laAbout->setObjectName(QStringLiteral("laAbout"));
    laAbout->setAlignment(Qt::AlignCenter);
    laAbout->setWordWrap(true);
    laAbout->setTextFormat(Qt::PlainText);
    auto* l = new QVBoxLayout(paAbout);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(laAbout);

    btEmail = new QPushButton(QStringLiteral("&Email"), this);
    btEmail->setObjectName(QStringLiteral("btEmail"));
    btEmail->setGeometry(4, 148, 141, 25);
    btEmail->setAutoDefault(false);
    connect(btEmail, &QPushButton::clicked, this, &TFormAbout::btEmailClick);

    btNavigateTo = new QPushButton(QString::fromUtf8("&Página do programa"), this);
    btNavigateTo->setObjectName(QStringLiteral("btNavigateTo"));
    btNavigateTo->setGeometry(148, 148, 151, 25);
    btNavigateTo->setAutoDefault(false);
    connect(btNavigateTo, &QPushButton::clicked, this, &TFormAbout::btNavigateToClick);

    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(304, 148, 41, 25);
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);

    setTabOrder(btEmail, btNavigateTo);
    setTabOrder(btNavigateTo, btOk);

    setFixedSize(346, 175);
    move(388, 174);
    FormCreate();
}

void TFormAbout::FormCreate()
{
    for (QWidget* w : {static_cast<QWidget*>(laAbout), static_cast<QWidget*>(btOk)}) {
        QFont f = w->font();
        f.setBold(true);
        w->setFont(f);
    }
}

TLang TFormAbout::Language() const
{
    TEngineHost* host = EngineHostOf(this);
    T2JpgHelper* engine = host ? host->Engine() : nullptr;
    return engine ? engine->Lang() : lgPTBR;
}

void TFormAbout::FormShow()
{
    const TLang lang = Language();
    setWindowTitle(Text(msMenuAbout, lang).remove(QLatin1Char('&')));
    // The table separates the description's lines with carriage returns.
    laAbout->setText(Text(msAboutText, lang).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    btNavigateTo->setText(Text(msHomePage, lang));
    FMailBody = Text(msMailBody, lang).replace(QStringLiteral("%s"), QCoreApplication::applicationName());
    btOk->setFocus();
}

void TFormAbout::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TFormAbout::keyPressEvent(QKeyEvent* event)
{
    // OK is the cancel button too: Esc closes the window as OK does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        btOk->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormAbout::btEmailClick()
{
    OpenMailMessage(QString::fromLatin1(ContactMailAddress), QCoreApplication::applicationName(), FMailBody);
}

void TFormAbout::btNavigateToClick()
{
    OpenHomePage();
}

void TFormAbout::OpenMailMessage(const QString& address, const QString& subject, const QString& body)
{
    // Joined as they are: the mail program receives the title and body
    // unencoded, in one piece.
    Open(QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + subject + QStringLiteral("&Body=") +
             body,
         msOpenerNoMailProgram);
}

void TFormAbout::OpenHomePage()
{
    Open(QString::fromLatin1(HomePageAddress), msOpenerNoBrowser);
}

void TFormAbout::Open(const QString& target, int failureRow)
{
    QString error;
    if (!Opener || Opener(target, error))
        return;
    // The system's own reason ("execv: No such file or directory") tells
    // the user nothing; the window says what could not be done.
    const TLang lang = Language();
    Dialogs().ShowMessage(this, OpenerMsg(failureRow, lang));
}

bool TFormAbout::OpenWithSystem(const QString& target, QString& error)
{
    // The desktop's opener picks the mail program or the browser. The text
    // is one argument of its own; no shell reads it. The program does not
    // wait for what is started.
    QProcess p;
    p.setProgram(QStringLiteral("xdg-open"));
    p.setArguments({target});
    p.setStandardInputFile(QProcess::nullDevice());
    if (p.startDetached())
        return true;
    error = p.errorString();
    return false;
}
