/*
 * Brings a bench process to a connected chat client: the HTTP peer starts first, the navigation
 * answer it gives carries the messaging peer's loopback address, and then the facade is
 * initialised and connected. An HTTP peer that does not start, or a connection not up in time,
 * ends the process with exit code 1.
 */
#include "bench/chat_peers/chat_peers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messaging/client/im/im_client.h"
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

}  // namespace

void ConnectToPeers(peer::MessagingPeer& server, peer_http::HttpPeer& http, const ConnectOptions& options) {
  plat::dispatch::BindMainThread();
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
  // Both callbacks set done, so done alone does not tell success from error; the status must read
  // 0 as well.
  if (!plat::dispatch::RunUntil([&] { return done.load() && TLIM::sharedTLIM().getConnectionStatus() == 0; }, 10000))
    Fail("the chat kit did not connect within 10 s");
}

}  // namespace bench_chat
