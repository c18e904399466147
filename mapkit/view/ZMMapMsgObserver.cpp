/*
 * Subscribes one object to six engine message ids for its lifetime and repackages each such
 * message as a notification. The parameter block lives on the stack, so a receiver must copy what
 * it needs during the post.
 */
#include "mapkit/view/ZMMapMsgObserver.h"

namespace _zenmo_framework {
const char* const kZMKBasemapEngineMessage = "zmk_basemap_engine_message";
}

namespace _zenmo_vi::vi_map {

namespace {
constexpr unsigned kRelayedIds[] = {39, 65289, 65299, 41, 999, 50};
}

ZMMapMsgObserver::ZMMapMsgObserver() {
  for (unsigned id : kRelayedIds) CVMsg::AttachMsgObserver(id, this);
}

ZMMapMsgObserver::~ZMMapMsgObserver() {
  for (unsigned id : kRelayedIds) CVMsg::DetachMsgObserver(id, this);
}

int ZMMapMsgObserver::Update(void* ptr, unsigned msgId, int wParam, long lParam) {
  bool relayed = false;
  for (unsigned id : kRelayedIds) relayed = relayed || id == msgId;
  if (!relayed) return 0;
  // Keeps the low 32 bits of lParam: 0x100000002 arrives as 2.
  _zenmo_framework::_MsgParam_t param{ptr, msgId, static_cast<uint32_t>(wParam),
                                      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(lParam)))};
  ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(_zenmo_framework::kZMKBasemapEngineMessage, &param);
  return msgId == 65289 ? 0 : 1;
}

}  // namespace _zenmo_vi::vi_map
