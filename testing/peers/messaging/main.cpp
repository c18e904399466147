// messaging_peer: the messaging service's packet side on 127.0.0.1 for the
// run command. Logins are answered with the user id of --user-id; every
// frame received is printed. Stops on SIGINT or SIGTERM.
//   messaging_peer [--port N] [--user-id ID]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "testing/peers/messaging/messaging_peer.h"


int main(int argc, char** argv) {
  int port = 0;
  std::string user_id = "hejudao-user";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--user-id") && i + 1 < argc) {
      user_id = argv[++i];
    } else {
      std::fprintf(stderr, "usage: messaging_peer [--port N] [--user-id ID]\n");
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
