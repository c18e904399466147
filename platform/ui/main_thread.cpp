/*
 * Returns at once on the main thread; otherwise it flushes the message before aborting, as abort
 * need not flush streams.
 */
#include "platform/ui/main_thread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/dispatch.h"

namespace plat::ui {

void RequireMainThread(const char* call) {
  if (dispatch::IsMainThread()) return;
  std::fprintf(stderr, "plat::ui: %s called off the main thread\n", call);
  std::fflush(stderr);
  std::abort();
}

}  // namespace plat::ui
