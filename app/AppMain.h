// The process entry of the application.
#pragma once

namespace hejudao {

// Registers the delegate class "AppDelegate" and the script modules by name.
void RegisterAppClasses();
// Registers, then runs the platform's application main loop with the
// delegate class named "AppDelegate"; the loop's result.
int AppMain(int argc, char** argv);

}  // namespace hejudao
