#include "Zoret_uSepia.h"

#include "TrackBar.h"
#include "Zoret_uEngineHost.h"
#include "Zoret_uJgpHelper.h"

#include <QFontMetrics>

#include <algorithm>

TFormSepia* FormSepia = nullptr;

TFormSepia::TFormSepia(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // The hints are taken as given (no minimise or maximise button) only
    // with CustomizeWindowHint.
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
    connect(trbOptSepia, &TTrackBar::Change, this, &TFormSepia::trbOptSepiaChange);

    // Wide enough that a window manager's title bar shows the longest
    // caption, "Sepia: 255", beside its icon and close button even in a
    // larger or bold title font.
    QFont title = font();
    title.setPixelSize(16);
    title.setBold(true);
    const int width = std::max(260, QFontMetrics(title).horizontalAdvance(QStringLiteral("Sepia: 255")) + 120);
    trbOptSepia->setGeometry(0, 0, width, 32);
    setFixedSize(width, 32);
    move(381, 246);
}

void TFormSepia::trbOptSepiaChange()
{
    TEngineHost* host = EngineHostOf(this);
    T2JpgHelper* engine = host ? host->Engine() : nullptr;
    if (!engine)
        return;
    engine->SetSepiaDepth(uint8_t(trbOptSepia->Position()));
    ShowDepth();
}

void TFormSepia::ShowDepth()
{
    TEngineHost* host = EngineHostOf(this);
    if (T2JpgHelper* engine = host ? host->Engine() : nullptr)
        setWindowTitle(QStringLiteral("Sepia: %1").arg(int(engine->SepiaDepth())));
}
