#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

// Every test program runs with a (headless) application object, so that
// widgets, fonts and the event loop are available to the tests that need
// them, and in the C locale so that number formats are predictable.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
