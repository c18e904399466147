// The map kit's resource bundle "mapapi.bundle" as the build makes it
// (mapkit/resources), put into the sandbox's application bundle where an
// installed application has it.
#pragma once

#include <string>

namespace mapview_testing {

// The build tree's bundle folder.
std::string BuiltKitBundle();
// Copies the built bundle to "<bundle resources>/mapapi.bundle" unless a
// bundle is already there (a run copies its own before the host starts);
// false with the reason when it cannot.
bool InstallKitBundle(std::string* error = nullptr);

}  // namespace mapview_testing
