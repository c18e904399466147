// Readers of the geocoding (result type 35) and reverse geocoding (44)
// answers into their result bundles. Each returns 1 when the answer was read.
#pragma once

#include "mapkit/app/map/search/SearchReaders.h"

namespace _zenmo_framework {

// A non-zero "result"."error" is a successful read that carries the error.
int ParseGeocodeResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
// One surrounding place missing a required member rejects the whole answer.
int ParseReverseGeocodeResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);

// The leading decimal number of a text (0 when it starts with none), read in
// the C locale; the integer form takes digits only, held to 32 bits.
double SuggestionNumberText(const char* text);
int SuggestionIntegerText(const char* text);

}  // namespace _zenmo_framework
