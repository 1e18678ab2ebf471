#include "WorkAbandon.h"

namespace {
thread_local TAbandonScope* t_scope = nullptr;
}

TAbandonScope::TAbandonScope(const std::atomic<uint64_t>& latest, uint64_t mine)
    : FLatest(latest), FMine(mine), FOuter(t_scope)
{
    t_scope = this;
}

TAbandonScope::~TAbandonScope()
{
    t_scope = FOuter;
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
