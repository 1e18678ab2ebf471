/*
 * Keeps each thread's innermost scope on a stack linked through FOuter, which WorkAbandoned checks
 * against the latest request; scopes that end stale update a mutex-guarded shared count and time.
 */
#include "WorkAbandon.h"

#include <mutex>

namespace {
thread_local TAbandonScope* t_scope = nullptr;

std::mutex g_staleLock;
TStaleWorkLeft g_staleLeft;
}  // namespace

TAbandonScope::TAbandonScope(const std::atomic<uint64_t>& latest, uint64_t mine)
    : FLatest(latest), FMine(mine), FOuter(t_scope)
{
    t_scope = this;
}

TAbandonScope::~TAbandonScope()
{
    if (FLatest.load(std::memory_order_relaxed) != FMine) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> hold(g_staleLock);
        ++g_staleLeft.Count;
        g_staleLeft.At = now;
    }
    // Restores the outer scope, so scopes on a thread must end in reverse order of creation.
    t_scope = FOuter;
}

TStaleWorkLeft LastStaleWorkLeft()
{
    std::lock_guard<std::mutex> hold(g_staleLock);
    return g_staleLeft;
}

bool WorkAbandoned()
{
    return t_scope && t_scope->FLatest.load(std::memory_order_relaxed) != t_scope->FMine;
}

void CheckAbandoned()
{
    if (WorkAbandoned())
        throw EAbandoned();
}
