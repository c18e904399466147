// A reference to a screen taken off the main thread is dropped on the main
// queue, so that a screen whose last owner let go meanwhile is destroyed
// there, with its views.
#pragma once

#include <memory>

#include "platform/dispatch/dispatch.h"

namespace tlkit_list {

template <class T>
void ReleaseOnMain(std::shared_ptr<T> ref) {
  if (!ref || plat::dispatch::IsMainThread()) return;
  plat::dispatch::Main()->Async([held = std::move(ref)] {});
}

}  // namespace tlkit_list
