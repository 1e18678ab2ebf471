#pragma once
// Work that a newer request makes stale is called off where it stands: the
// thread doing it names the request it works for, and the long loops (the
// codec's progress points, the colour quantizer's rows) ask whether a newer
// one has come meanwhile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>

// Raised at such a point; nobody reports it, the work's result is simply
// not wanted any more.
class EAbandoned : public std::exception {
public:
    const char* what() const noexcept override { return "abandoned"; }
};

// While it lives, the calling thread works for request `mine`; the work is
// stale once `latest` holds another number. Scopes nest; the inner one
// counts.
class TAbandonScope {
public:
    TAbandonScope(const std::atomic<uint64_t>& latest, uint64_t mine);
    ~TAbandonScope();
    TAbandonScope(const TAbandonScope&) = delete;
    TAbandonScope& operator=(const TAbandonScope&) = delete;

private:
    const std::atomic<uint64_t>& FLatest;
    uint64_t FMine;
    TAbandonScope* FOuter;
    friend bool WorkAbandoned();
};

// True when the calling thread's current work has been made stale; false
// on a thread that works for no request.
bool WorkAbandoned();

// How many pieces of work have left their scope stale so far, and when the
// last one left (steady clock): when a thread stopped working for a request
// that a newer one had replaced. For measuring how soon stale work stops.
struct TStaleWorkLeft {
    uint64_t Count = 0;
    std::chrono::steady_clock::time_point At;
};
TStaleWorkLeft LastStaleWorkLeft();
// Raises EAbandoned when WorkAbandoned().
void CheckAbandoned();
