#include <gtest/gtest.h>

#include <QLocale>

// The test programs of the engine's core run without an application object:
// what they test needs no widget and no event loop. The C locale keeps
// number formats predictable.
int main(int argc, char** argv)
{
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
