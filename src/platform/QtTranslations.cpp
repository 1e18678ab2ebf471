#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

void SwitchQtTranslations(TLang lang)
{
    // English is Qt's own language.
    static QPointer<QTranslator> portuguese;
    if (!QCoreApplication::instance())
        return;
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
