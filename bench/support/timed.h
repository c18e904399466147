// The call a benchmark times, marked so that the removal check
// (scripts/bench-removal-check.py) can take out that call alone and keep the
// loop's bookkeeping: HJ_TIMED(expr) is expr. The check rewrites a marker
// to HJ_REMOVED(expr), which never evaluates expr and stands for an empty
// result of its type (0, false, null, an empty object; nothing for void),
// so a check that only the call can satisfy fails.
//
// Mark the call whose work is measured; for a wait, mark what makes the
// awaited event come (the post, the send, the release), so that without it
// the wait runs into its time-out.
#pragma once

#include <type_traits>

namespace bench_timed {

template <class T>
T Nothing() {
  if constexpr (std::is_void_v<T>) {
    return;
  } else if constexpr (std::is_reference_v<T>) {
    static std::remove_reference_t<T> none{};
    return static_cast<T>(none);
  } else {
    return T{};
  }
}

}  // namespace bench_timed

#define HJ_TIMED(...) (__VA_ARGS__)
#define HJ_REMOVED(...) (::bench_timed::Nothing<decltype(__VA_ARGS__)>())
