// Wake-ups for waits on the clock that are not CondVars (a poll on
// descriptors): a hook runs after every Advance, UseVirtual and UseReal, on
// the thread that moved or switched the clock, and must not call the clock.
#pragma once

#include <functional>

namespace plat {

// Returns the id to remove the hook with; once RemoveClockWakeHook returns,
// the hook is neither running nor called again.
int AddClockWakeHook(std::function<void()> hook);
void RemoveClockWakeHook(int id);

}  // namespace plat
