#pragma once
#include <QDialog>

// The sepia tool window: created hidden at start, shown when sepia is
// chosen.
class TFormSepia : public QDialog {
    Q_OBJECT
public:
    explicit TFormSepia(QWidget* parent = nullptr);
};

extern TFormSepia* FormSepia;
