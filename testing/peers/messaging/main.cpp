// messaging_peer: the messaging service's packet side on 127.0.0.1 for the
// run command. Logins are answered with the user id of --user-id; every
// frame received is printed. Stops on SIGINT or SIGTERM.
//   messaging_peer [--port N] [--user-id ID] [--sync-messages FILE]
// FILE is JSON: {"delay_ms": N, "messages": [{"from", "type", "uid",
// "object", "content" (an object), "time_offset_ms"}...]}; the first
// synchronisation answers those messages after delay_ms, later ones none.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "messaging/core/proto_schema.h"
#include "platform/clock/clock.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

// The pull answer of the file's messages, or none (with the reason) when
// the file cannot be read.
std::optional<peer::Answer> FirstSyncAnswer(const std::string& path, const Teluma::CSchemaEnv& env,
                                            std::string* error) {
  std::ifstream in(path);
  nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
  if (!in || file.is_discarded() || !file.is_object() || !file.value("messages", nlohmann::json()).is_array()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  const int64_t now = plat::Clock::NowMs();
  Teluma::PbMessage answer = env.New("HistoryMessagesOuput");
  answer.SetInt("syncTime", now);
  for (const auto& m : file["messages"]) {
    if (!m.is_object()) continue;
    Teluma::PbMessage entry = answer.AddEntry("list");
    const nlohmann::json content = m.value("content", nlohmann::json::object());
    peer::FillDownMessage(entry, m.value("from", std::string("peer")), m.value("type", 1), m.value("uid", std::string()),
                          now - 60000 + m.value("time_offset_ms", int64_t{0}), 0,
                          m.value("object", std::string("TL:TxtMsg")),
                          content.is_string() ? content.get<std::string>() : content.dump());
  }
  peer::Answer a;
  a.payload = answer.Serialize();
  a.delay_ms = file.value("delay_ms", int64_t{0});
  return a;
}

}  // namespace


int main(int argc, char** argv) {
  int port = 0;
  std::string user_id = "hejudao-user";
  std::string sync_messages;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--user-id") && i + 1 < argc) {
      user_id = argv[++i];
    } else if (!std::strcmp(argv[i], "--sync-messages") && i + 1 < argc) {
      sync_messages = argv[++i];
    } else {
      std::fprintf(stderr, "usage: messaging_peer [--port N] [--user-id ID] [--sync-messages FILE]\n");
      return 64;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the peer's thread inherits the mask

  try {
    peer::MessagingPeer peer(static_cast<uint16_t>(port));
    peer.SetConnack(0, user_id);
    if (!sync_messages.empty()) {
      std::string error;
      auto env = std::shared_ptr<Teluma::CSchemaEnv>(Teluma::CSchemaEnv::Load(Teluma::BuiltInSchemaText()).release());
      auto first = env ? FirstSyncAnswer(sync_messages, *env, &error) : std::nullopt;
      if (!first) {
        std::fprintf(stderr, "messaging peer: %s\n", env ? error.c_str() : "no schema");
        return 1;
      }
      auto answered = std::make_shared<std::atomic<bool>>(false);
      peer.OnTopic("pullMsg", [first = *first, answered, env](const peer::RequestInfo&) {
        if (!answered->exchange(true)) return first;
        Teluma::PbMessage none = env->New("HistoryMessagesOuput");
        none.SetInt("syncTime", plat::Clock::NowMs());
        peer::Answer a;
        a.payload = none.Serialize();
        return a;
      });
    }
    std::printf("messaging peer listening on 127.0.0.1:%u\n", peer.Port());
    std::fflush(stdout);
    size_t shown = 0;
    for (;;) {
      timespec wait{0, 200 * 1000 * 1000};
      const int sig = sigtimedwait(&stop, nullptr, &wait);
      auto frames = peer.Frames();
      for (; shown < frames.size(); ++shown) {
        const auto& f = frames[shown];
        std::printf("messaging peer: frame type %d, %zu body bytes, connection %d\n", f.frame.type,
                    f.frame.body.size(), f.connection);
      }
      std::fflush(stdout);
      if (sig > 0) {
        std::printf("messaging peer: stopping on %s\n", strsignal(sig));
        std::fflush(stdout);
        return 0;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "messaging peer: %s\n", e.what());
    return 1;
  }
}
