/*
 * Passes one layer's data from a filling thread to a drawing thread by exchanging three pointers,
 * so the data itself is not copied here. CommitData exchanges pending with back and raises the
 * new-data flag; GetFrontData, at the start of a frame, exchanges back with front and lowers it.
 * Pointers and flag change together under one lock. A redraw message follows a commit, and also a
 * frame that found the lock busy.
 */
#include "mapkit/engine/control/DataControl.h"

#include "mapkit/engine/control/BaseLayer.h"

namespace _zenmo_framework {

void CBaseLayerData::TakeOver(CBaseLayerData*, const CMapStatus*) {}

void CBaseLayerData::OnLeaveFront() {
  if (m_pLayer) m_pLayer->ReleaseUnused();
}

CDataControl::CDataControl() { m_lock.Create(); }

CDataControl::~CDataControl() {
  m_pFront = m_pBack = m_pPending = nullptr;
  m_nNewData.store(0);
}

void CDataControl::SetBuffers(CBaseLayerData* front, CBaseLayerData* back, CBaseLayerData* pending) {
  _zenmo_vi::CVMutexGuard g(m_lock);
  m_pFront = front;
  m_pBack = back;
  m_pPending = pending;
}

CBaseLayerData* CDataControl::GetBuffer(int index) {
  _zenmo_vi::CVMutexGuard g(m_lock);
  switch (index) {
    case 0: return m_pFront;
    case 1: return m_pBack;
    case 2: return m_pPending;
    default: return nullptr;
  }
}

CBaseLayerData* CDataControl::GetNewestData() {
  _zenmo_vi::CVMutexGuard g(m_lock);
  if (m_nNewData.load(std::memory_order_relaxed)) return m_pBack;
  return m_pFront && m_pFront->GetState() == kLayerDataInFront ? m_pFront : nullptr;
}

CBaseLayerData* CDataControl::GetFrontData(const CMapStatus* status, int* inoutWait) {
  // With no new data the frame takes the front without touching the lock.
  if (!m_nNewData.load(std::memory_order_acquire)) return m_pFront;
  const bool wait = inoutWait && *inoutWait != 0;
  if (m_lock.Lock(wait ? -1 : 0)) {
    // A reset of the flag may have come between the test and the lock.
    if (m_nNewData.load(std::memory_order_relaxed)) {
      CBaseLayerData* old = m_pFront;
      // Runs while old is still the front and keeps its state; old is null when no front was set.
      if (m_pBack) m_pBack->TakeOver(old, status);
      m_pFront = m_pBack;
      m_pBack = old;
      if (m_pFront) m_pFront->SetState(kLayerDataInFront);
      if (old) {
        old->SetState(kLayerDataOffFront);
        old->OnLeaveFront();
      }
      m_nNewData.store(0, std::memory_order_release);
    }
    m_lock.Unlock();
  } else if (m_pMapControl) {
    // The lock was busy and the caller did not wait: the old front is drawn again, and this
    // message asks for another frame to make the swap.
    m_pMapControl->PostMapMessage(kMapMessageRedraw, kRedrawRetrySoon, 0);
  }
  if (inoutWait) *inoutWait = m_nNewData.load(std::memory_order_acquire);
  return m_pFront;
}

int CDataControl::CommitData() {
  {
    // The flag is set with the exchange: a frame between the two would
    // otherwise clear it and the late set bring the old front back.
    _zenmo_vi::CVMutexGuard g(m_lock);
    if (m_pPending) {
      // Front A, back B and pending C become front A, back C and pending B.
      CBaseLayerData* t = m_pBack;
      m_pBack = m_pPending;
      m_pPending = t;
    }
    m_nNewData.store(1, std::memory_order_release);
  }
  if (!m_pMapControl) return 0;
  return m_pMapControl->PostMapMessage(kMapMessageRedraw, kRedrawNewData, 0);
}

void CDataControl::ResetNewDataFlag() {
  _zenmo_vi::CVMutexGuard g(m_lock);
  m_nNewData.store(0, std::memory_order_release);
}

}  // namespace _zenmo_framework
