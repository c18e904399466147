// Waiting on the HTTP clients' work in the engine tests.
#pragma once

#include <cstdint>
#include <functional>

#include "testing/support/test_support.h"

namespace enginetest_support {

// Polls pred while the clients work; the clock moves a little (a second at
// most, never near a time-out), as their retry windows read it.
inline bool AwaitClients(testsupport::VirtualTime& time, const std::function<bool()>& pred) {
  int64_t moved = 0;
  return testsupport::Eventually([&] {
    if (moved < 1000) {
      time.Advance(1);
      ++moved;
    }
    return pred();
  }, 30000);
}

}  // namespace enginetest_support
