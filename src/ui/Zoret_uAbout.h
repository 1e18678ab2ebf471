#pragma once
#include <QDialog>

// The about window: created hidden at start, shown modally from the Help
// menu.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);
};

extern TFormAbout* FormAbout;
