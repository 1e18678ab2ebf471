#pragma once
#include <QDialog>

class TTrackBar;

// The sepia tool window: a small floating window above the main window
// with one slider for the depth of the sepia tone. Created hidden at start,
// shown (and brought to the front) whenever sepia is chosen; its close
// button hides it. The depth itself lives in the engine.
class TFormSepia : public QDialog {
    Q_OBJECT
public:
    explicit TFormSepia(QWidget* parent = nullptr);

    TTrackBar* trbOptSepia;

public slots:
    // The slider moved: the engine takes the depth, the caption shows the
    // engine's depth afterwards.
    void trbOptSepiaChange();

public:
    // The caption names the engine's depth.
    void ShowDepth();
};

extern TFormSepia* FormSepia;
