/*
 * Small value types and callback signatures shared by the platform code: rectangles, points, a
 * polymorphic base for event senders, and notify and progress callbacks.
 */
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    /* Also true for inverted rectangles, whose Width or Height would be negative; Rect(5,0,2,3) is
       empty. */
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect& o) const {
        return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
    }
};

inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

struct TPoint {
    int X = 0, Y = 0;
};

class TObject {
public:
    virtual ~TObject() = default;
};

enum TProgressStage : uint8_t { psStarting = 0, psRunning = 1, psEnding = 2 };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;
