// Reader of the keyword suggestion answer (result type 506).
#pragma once

#include "mapkit/app/map/search/SearchReaders.h"

namespace _zenmo_framework {

// 1 whenever the root is an object. Texts are read from the code page.
int ParseSuggestionResult(const cJSON* root, CVBundle& out);

}  // namespace _zenmo_framework
