// Salted, keyed substitution of a text's base64 form, for cached strings.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

// False when the input is empty, a conversion or allocation fails, or the
// configured alphabet is not 67 distinct characters covering base64 and "=".
bool ScrambleCacheString(const CVString& input, CVString& output, const CVString& key);

}  // namespace _zenmo_vi
