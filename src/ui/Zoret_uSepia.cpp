#include "Zoret_uSepia.h"

TFormSepia* FormSepia = nullptr;

TFormSepia::TFormSepia(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormSepia"));
}
