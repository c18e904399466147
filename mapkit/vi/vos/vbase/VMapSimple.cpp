#include "mapkit/vi/vos/vbase/VMapSimple.h"

namespace _zenmo_vi {

namespace {
// The empty key is stored as an empty CVString, whose text pointer is null.
const unsigned short kEmptyKey[1] = {0};
}  // namespace

void CVMapStringToPtr::CopyFrom(const CVMapStringToPtr& other) {
  POSITION pos = other.GetStartPosition();
  while (pos != nullptr) {
    const CAssoc* a = other.NextAssoc(pos);
    SetAt(a->key.GetString() != nullptr ? a->key.GetString() : kEmptyKey, a->value);
  }
}

}  // namespace _zenmo_vi
