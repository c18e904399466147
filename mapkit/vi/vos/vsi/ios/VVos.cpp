/*
 * Counts GlobalInit and GlobalUnInit calls under one lock, so that the first user sets up the
 * shared tables, file support and event groups and the last one releases them.
 */
#include "mapkit/vi/vos/vsi/ios/VVos.h"

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {
namespace {

struct VosState {
  CVMutex lock;
  int count = 0;
};

VosState& TheVosState() {
  // Never freed, so the lock stays usable during static destruction.
  static VosState* s = new VosState;
  return *s;
}

}  // namespace

int CVVos::GlobalInit() {
  VosState& s = TheVosState();
  if (s.count == 0 && !s.lock.IsCreated()) s.lock.Create(VStr16(u"vos_lock"));
  s.lock.Lock();
  const int count = ++s.count;
  s.lock.Unlock();
  if (count > 1) return 1;
  if (!CVCMMap::InitTables()) return 0;
  CVFile::GlobalInit();
  CVEventGroup::GetInstance();
  return 1;
}

void CVVos::GlobalUnInit() {
  VosState& s = TheVosState();
  s.lock.Lock();
  // The count stops at 0, so a surplus call tears nothing down.
  const bool last = s.count > 0 && --s.count == 0;
  s.lock.Unlock();
  if (!last) return;
  CVEventGroup::Destroy();
  CVCMMap::ReleaseTables();
  CVFile::GlobalUnInit();
}

}  // namespace _zenmo_vi
