// Received customer-service and public-service contents: the input's first
// byte picks the object name, the rest is the content JSON; each decoded
// answer is also handed to the customer-service flow's readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "messaging/client/contents/customer_service_contents.h"
#include "messaging/client/contents/public_service_contents.h"

namespace {

template <class T>
void Register() {
  TLRegisterContent<T>();
}

void RegisterOnce() {
  static bool done = [] {
    Register<TLCSHandShakeResponseMessage>();
    Register<TLCSChangeModeResponseMessage>();
    Register<TLCSUpdateMessage>();
    Register<TLCSTerminateMessage>();
    Register<TLCSPullEvaluateMessage>();
    Register<TLPublicServiceRichContentMessage>();
    Register<TLPublicServiceMultiRichContentMessage>();
    Register<TLRealTimeLocationStartMessage>();
    Register<TLRealTimeLocationJoinMessage>();
    Register<TLRealTimeLocationQuitMessage>();
    Register<TLRealTimeLocationEndMessage>();
    Register<TLRealTimeLocationStatusMessage>();
    return true;
  }();
  (void)done;
}

const char* const kNames[] = {"TL:CsHsR",   "TL:CsChaR", "TL:CsUpdate", "TL:CsEnd", "TL:CsPullEva",
                              "TL:PSImgTxtMsg", "TL:PSMultiImgTxtMsg", "TL:RLStart", "TL:RLJoin",
                              "TL:RLQuit",  "TL:RLEnd",  "TL:RL"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterOnce();
  fuzzin::Cursor in(data, size);
  const char* name = kNames[in.Byte() % (sizeof kNames / sizeof kNames[0])];
  const std::string json = in.Take(in.RestSize());
  auto content = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier(name, json);
  if (!content) return 0;
  // What the readers of the flow touch.
  (void)content->encode();
  (void)content->conversationDigest();
  if (auto hs = std::dynamic_pointer_cast<TLCSHandShakeResponseMessage>(content)) {
    TLCustomerServiceConfig config;
    config.humanEvaluateItems = hs->humanEvaluationItems;
    for (const auto& item : config.humanEvaluateItems) (void)item.describe;
  }
  if (auto multi = std::dynamic_pointer_cast<TLPublicServiceMultiRichContentMessage>(content)) {
    for (const auto& item : multi->richConents) (void)item->title;
  }
  if (auto rl = std::dynamic_pointer_cast<TLRealTimeLocationStatusMessage>(content)) {
    // A received position is sent on again as it came.
    auto again = std::make_shared<TLRealTimeLocationStatusMessage>();
    again->decodeWithData(rl->encode());
  }
  return 0;
}
