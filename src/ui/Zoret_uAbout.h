#pragma once
#include <QDialog>

#include "Zoret_uStrs.h"

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

// The about window: the program's logo, a short description with the
// credits in the current language, and two buttons that hand a mail message
// and the home page to the system. Created hidden at start, shown modally
// from the Help menu; its texts are composed anew on every showing.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // Where the e-mail button writes to, and the program's home page.
    static const char* const ContactMailAddress;
    static const char* const HomePageAddress;

    // Hands a text (a "mailto:" or web address) to the system's opener as
    // one argument; false with the system's error text when that fails.
    // Replaceable, so that tests can see what would be opened.
    using TOpener = std::function<bool(const QString& target, QString& error)>;
    static TOpener Opener;
    static bool OpenWithSystem(const QString& target, QString& error);

    // The mail message's body as composed by the last showing.
    const QString& MailBody() const { return FMailBody; }

    QFrame* paImAbout;
    QLabel* imAbout;
    QFrame* paAbout;
    QLabel* laAbout;
    QPushButton* btEmail;
    QPushButton* btNavigateTo;
    QPushButton* btOk;

public slots:
    void btEmailClick();
    void btNavigateToClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The language of the owner's engine (Portuguese without one).
    TLang Language() const;
    void FormCreate();
    void FormShow();
    void OpenMailMessage(const QString& address, const QString& subject, const QString& body);
    void OpenHomePage();
    // Hands the text to the opener; a failure is shown in a message box
    // with the opener table's row in the current language, and the window
    // stays open.
    void Open(const QString& target, int failureRow);

    QString FMailBody;
};

extern TFormAbout* FormAbout;
