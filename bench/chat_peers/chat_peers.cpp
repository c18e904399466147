#include "bench/chat_peers/chat_peers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messaging/client/im/im_client.h"
#include "messaging/core/proto_schema.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/navi_answers.h"

namespace bench_chat {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "chat bench set-up: %s\n", what);
  std::exit(1);
}

// Loaded once, by the set-up: a bench's first push does not pay for it.
const Teluma::CSchemaEnv& Schema() {
  static const Teluma::CSchemaEnv* schema = Teluma::CSchemaEnv::Load(Teluma::BuiltInSchemaText()).release();
  return *schema;
}

}  // namespace

void ConnectToPeers(peer::MessagingPeer& server, peer_http::HttpPeer& http, const ConnectOptions& options) {
  plat::dispatch::BindMainThread();
  Schema();
  if (!http.Start()) Fail("the HTTP peer did not start");
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  peer_http::InstallNaviHook(http, [address](const std::string&) {
    return peer_http::Answer{.body = peer_http::NaviSuccessXml({.server = address, .uploadServer = "127.0.0.1:1"})};
  });
  plat::settings::Set(kTLNaviUrlSetting, http.Url("/navi.xml"));
  server.SetConnack(0, std::string("me"));
  if (options.persistentUserInfoCache) TLIM::sharedTLIM().setEnablePersistentUserInfoCache(true);
  TLIM::sharedTLIM().initWithAppKey("app");
  std::atomic<bool> done{false};
  TLIM::sharedTLIM().connectWithToken(
      std::string("tok"), [&](const std::string&) { done = true; }, [&](int32_t) { done = true; }, nullptr);
  if (!plat::dispatch::RunUntil([&] { return done.load() && TLIM::sharedTLIM().getConnectionStatus() == 0; }, 10000))
    Fail("the chat kit did not connect within 10 s");
}

void PushText(peer::MessagingPeer& server, const std::string& from, int64_t n, const std::string& content) {
  Teluma::PbMessage m = Schema().New("DownStreamMessage");
  peer::FillDownMessage(m, from, 1, "uid-" + std::to_string(n), 1700000000000LL + n, 0, "TL:TxtMsg", content);
  server.SendPublish("s_msg", "", 1, m.Serialize(), 0);
}

}  // namespace bench_chat
