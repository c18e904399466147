// Linked into every chat kit test binary: run whole, each case starts with
// the kit as a fresh process has it (in the foreground, an empty sandbox, no
// setting overridden, the microphone allowed, no message store open, the
// facade and the information caches as first made, no call kit, nothing left
// on the main queue by the case before).
#include "messaging/core/message_store.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/facade/call_kit.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/app/app.h"
#include "platform/media/media.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace kittest {
namespace {

void FreshKit() {
  testsupport::RunLeftoverMainTasks();
  // In the foreground, as at start (a case that moved to the background
  // leaves the client off its reconnects).
  plat::app::SetState(plat::app::State::kActive);
  testsupport::RunLeftoverMainTasks();
  testsupport::UseFreshSandbox();
  plat::settings::ResetForTesting();
  plat::media::AudioSession::Shared().SetRecordPermission(true);
  // A signed-out client keeps its last user's store open, in the sandbox
  // left behind.
  Teluma::CMessageStore::Instance().CloseForTesting();
  TLUserInfoCacheManager::sharedManager().resetForTesting();
  TLIM::resetForTesting();
  TLUnregisterCallKitClassForTesting();
}

const bool registered = (testsupport::ResetBeforeEachTest(&FreshKit), true);

}  // namespace
}  // namespace kittest
