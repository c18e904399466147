// Views, windows and controls live on the main thread; a call from any other
// thread stops the process with a message that names the call.
#pragma once

namespace plat::ui {

void RequireMainThread(const char* call);

}  // namespace plat::ui
