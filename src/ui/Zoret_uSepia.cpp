#include "Zoret_uSepia.h"

#include "TrackBar.h"
#include "Zoret_uMain.h"

TFormSepia* FormSepia = nullptr;

TFormSepia::TFormSepia(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FormSepia"));
    setModal(false);
    // Shown while the user works in the main window (the keypad's * goes
    // on cycling there): it comes to the front without taking the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    setWindowTitle(QStringLiteral("Sepia: 20"));

    trbOptSepia = new TTrackBar(this);
    trbOptSepia->setObjectName(QStringLiteral("trbOptSepia"));
    trbOptSepia->setRange(0, 255);
    trbOptSepia->SetPosition(20);
    trbOptSepia->setSingleStep(1);
    trbOptSepia->setPageStep(2);
    trbOptSepia->SetThumbLength(20);
    trbOptSepia->SetSelection(0, 0);
    for (int t = 16; t < 255; t += 16)
        trbOptSepia->SetTick(t);
    trbOptSepia->setGeometry(0, 0, 159, 32);
    connect(trbOptSepia, &TTrackBar::Change, this, &TFormSepia::trbOptSepiaChange);

    setFixedSize(159, 32);
    move(381, 246);
}

void TFormSepia::trbOptSepiaChange()
{
    if (!FormMain)
        return;
    FormMain->Helper().SetSepiaDepth(uint8_t(trbOptSepia->Position()));
    ShowDepth();
    // A move made while a recompression ran is applied once it is over.
    FormMain->CatchUpWithControls();
}

void TFormSepia::ShowDepth()
{
    if (FormMain)
        setWindowTitle(QStringLiteral("Sepia: %1").arg(int(FormMain->Helper().SepiaDepth())));
}
