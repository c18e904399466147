/*
 * Runs reference-counted tasks on a serial dispatch queue, through an implementation object that
 * keeps the queue, its group and the stop flag, which each block reads just before it would run
 * its task.
 */
#include "mapkit/vi/vos/vsi/ios/VSerialQueue.h"

namespace _zenmo_vi {

CVSerialQueueImpl::CVSerialQueueImpl() : m_queue(plat::dispatch::CreateSerial("com.zenmo.taskqueue")) {}

CVSerialQueueImpl::~CVSerialQueueImpl() {
  m_bStopping = true;
  m_group.Wait(-1);
}

CVSerialQueue::CVSerialQueue() : m_pImpl(new CVSerialQueueImpl) { m_pImpl->AddRef(); }

CVSerialQueue::~CVSerialQueue() {
  m_pImpl->m_bStopping = true;
  m_pImpl->Release();
}

void CVSerialQueue::AddTask(CVTask* task) {
  if (!task) return;
  CVSerialQueueImpl* impl = m_pImpl;
  if (impl->m_bStopping) {
    impl->m_group.Wait(-1);
    impl->m_bStopping = false;
  }
  task->AddRef();
  task->m_nState = CVTask::kQueued;
  task->AddRef();  // the block's own reference
  // The block uses impl without a reference of its own; the implementation's destructor waits for
  // the group, so impl outlives the block.
  impl->m_group.Async(impl->m_queue, [impl, task] {
    if (impl->m_bStopping || task->m_bCancelled) {
      task->m_nState = CVTask::kCancelled;
    } else {
      task->m_nState = CVTask::kRunning;
      task->Run();
      task->m_nState = task->m_bCancelled ? CVTask::kCancelled : CVTask::kDone;
    }
    task->Release();
  });
  task->Release();
}

bool CVSerialQueue::IsBusy() { return !m_pImpl->m_group.Wait(0); }

}  // namespace _zenmo_vi
