#pragma once
#include <QObject>

#include <initializer_list>
#include <utility>
#include <vector>

class QWidget;

// Keeps child widgets at a fixed distance from their parent's right edge as
// the parent is resized; their left edges stay where they are.
class TAnchorRight : public QObject {
public:
    TAnchorRight(QWidget* parent, std::initializer_list<QWidget*> children);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<QWidget*, int>> FChildren;
};
