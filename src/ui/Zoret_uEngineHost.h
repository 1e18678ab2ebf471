#pragma once
// What the tool windows need of the window that owns the engine: the
// engine itself.
#include <QWidget>

class T2JpgHelper;

class TEngineHost {
public:
    // nullptr while the host is being destroyed.
    virtual T2JpgHelper* Engine() = 0;

protected:
    ~TEngineHost() = default;
};

// The engine host among a window's owners (its parent widgets), or nullptr.
inline TEngineHost* EngineHostOf(const QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* host = dynamic_cast<TEngineHost*>(p))
            return host;
    return nullptr;
}
