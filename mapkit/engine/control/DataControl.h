// Hands a layer's data from the data thread to the drawing thread through
// three objects: front (drawn), back (newest finished) and pending (filled).
#pragma once

#include <atomic>

#include "mapkit/engine/control/BaseLayerData.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CDataControl {
 public:
  CDataControl();
  virtual ~CDataControl();
  CDataControl(const CDataControl&) = delete;
  CDataControl& operator=(const CDataControl&) = delete;

  void SetBuffers(CBaseLayerData* front, CBaseLayerData* back, CBaseLayerData* pending);
  // 0 front, 1 back, 2 pending; null for any other index.
  CBaseLayerData* GetBuffer(int index);
  // The drawing thread's call at the start of a frame. *inoutWait non-zero
  // waits for the lock; on return it holds 1 when a swap is still owed.
  CBaseLayerData* GetFrontData(const CMapStatus* status, int* inoutWait);
  // The data thread's call after filling the pending object.
  int CommitData();
  void ResetNewDataFlag();
  int HasNewData() const { return m_nNewData.load(std::memory_order_acquire); }
  // The newest committed data: the back while a swap is owed, else the front
  // once it is drawn; null when neither. Read under the lock, so a frame's
  // swap cannot come between the flag and the buffer.
  CBaseLayerData* GetNewestData();
  void SetMapControl(IVMapbaseInterface* control) { m_pMapControl = control; }
  IVMapbaseInterface* GetMapControl() const { return m_pMapControl; }
  // For layers that build their back object in place (no pending object):
  // held while they do, so no swap comes between.
  _zenmo_vi::CVMutex& DataLock() { return m_lock; }

 protected:
  // Held only for the two exchanges.
  _zenmo_vi::CVMutex m_lock;

 private:
  CBaseLayerData* m_pFront = nullptr;
  CBaseLayerData* m_pBack = nullptr;
  CBaseLayerData* m_pPending = nullptr;
  // Written under the lock only; read outside it.
  std::atomic<int> m_nNewData{0};
  IVMapbaseInterface* m_pMapControl = nullptr;
};

}  // namespace _zenmo_framework
