#pragma once
#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

// A window's key preview: every key pressed in the window reaches the
// handler once, before the control that has the focus (or the window itself
// when no control has it). The handler returns true to consume the key, so
// that no control sees it.
class TKeyPreview : public QObject {
public:
    using THandler = std::function<bool(QKeyEvent* event)>;
    TKeyPreview(QWidget* window, THandler handler);
    ~TKeyPreview() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FWindow;
    THandler FHandler;
};
