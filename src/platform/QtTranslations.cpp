#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {
// The locale whose names Qt gives to what it shows without a catalogue
// (the file types of the file dialogs): the system's own when it speaks
// the language, else the language's usual one.
QLocale LocaleOf(TLang lang)
{
    const QLocale system = QLocale::system();
    if (lang == lgPTBR)
        return system.language() == QLocale::Portuguese && system.territory() == QLocale::Brazil
                   ? system
                   : QLocale(QLocale::Portuguese, QLocale::Brazil);
    return system.language() == QLocale::English ? system : QLocale(QLocale::English, QLocale::UnitedStates);
}
}  // namespace

void SwitchQtTranslations(TLang lang)
{
    // English is Qt's own language.
    static QPointer<QTranslator> portuguese;
    if (!QCoreApplication::instance())
        return;
    QLocale::setDefault(LocaleOf(lang));
    if (lang == lgPTBR) {
        if (!portuguese) {
            portuguese = new QTranslator(QCoreApplication::instance());
            if (!portuguese->load(QStringLiteral("qt_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                return;
        }
        QCoreApplication::installTranslator(portuguese);
    } else if (portuguese) {
        QCoreApplication::removeTranslator(portuguese);
    }
}
