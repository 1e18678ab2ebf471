#pragma once
#include <QLabel>

// A label that carries an integer tag for its owner's bookkeeping.
class TLabel : public QLabel {
public:
    using QLabel::QLabel;
    int Tag = 0;
};
