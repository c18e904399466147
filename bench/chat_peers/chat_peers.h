// The chat benches' world: the HTTP peer answers the navigation request with
// the messaging peer's address and the chat kit's facade connects as "me".
#pragma once

#include "testing/peers/http/http_peer.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace bench_chat {

struct ConnectOptions {
  bool persistentUserInfoCache = false;  // set on the facade before its init
};

// Binds the main thread, starts http, points the navigation setting at it
// and connects the facade to server. A bench cannot measure without the
// connection: the process ends with a message when it is not up within 10 s.
void ConnectToPeers(peer::MessagingPeer& server, peer_http::HttpPeer& http, const ConnectOptions& options = {});

}  // namespace bench_chat
