/*
 * Discards each reported error, as the method body is empty.
 */
#include "mapkit/vi/vos/VException.h"

namespace _zenmo_vi {

void CVException::SetLastError(const CVString&, const char*, const char*, int) {}

}  // namespace _zenmo_vi
