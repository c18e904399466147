// http_peer: the HTTP side of the outside services on 127.0.0.1 for the run
// command: the files of a folder, and discovery ("/navi.xml") naming the
// messaging server of --navi-server. Every request is printed. Stops on
// SIGINT or SIGTERM.
//   http_peer [--port N] [--root DIR] [--navi-server HOST:PORT]
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/peers/http/http_peer.h"
#include "testing/peers/http/navi_answers.h"

namespace {

// The file under root that a request path names; empty when the path leaves
// the folder or names no regular file.
std::string FileFor(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty() || path[0] != '/') return "";
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return "";
  }
  const std::string file = root + path;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return file;
}

std::string ContentType(const std::string& path) {
  auto ends = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".png")) return "image/png";
  if (ends(".jpg")) return "image/jpeg";
  if (ends(".js")) return "application/javascript";
  if (ends(".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string root, navi_server;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!std::strcmp(argv[i], "--navi-server") && i + 1 < argc) {
      navi_server = argv[++i];
    } else {
      std::fprintf(stderr, "usage: http_peer [--port N] [--root DIR] [--navi-server HOST:PORT]\n");
      return 64;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  peer_http::HttpPeer peer;
  // The client takes an answer only with an upload server: this peer, which
  // also takes media uploads.
  peer.SetHook([root, navi_server, &peer](const peer_http::Request& req, peer_http::Answer& answer) {
    if (req.path == "/navi.xml") {
      auto token = peer_http::FormValue(req.body, "token");
      if (req.method == "POST" && token && !navi_server.empty()) {
        answer = {};
        answer.headers = {{"Content-Type", "text/xml"}};
        answer.body = peer_http::NaviSuccessXml(
            {.server = navi_server, .uploadServer = "127.0.0.1:" + std::to_string(peer.Port())});
      }
    } else if (req.path == "/" && req.method == "POST") {
      // A media upload: the upload service's JSON answer.
      answer = {};
      answer.headers = {{"Content-Type", "application/json"}};
      answer.body = "{}";
    } else if (const std::string file = FileFor(root, req.path); !file.empty() && req.method == "GET") {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream body;
      body << in.rdbuf();
      answer = {};
      answer.headers = {{"Content-Type", ContentType(file)}};
      answer.body = body.str();
    }
    std::printf("http peer: %s %s -> %d (%zu bytes)\n", req.method.c_str(), req.target.c_str(), answer.status,
                answer.body.size());
    std::fflush(stdout);
  });
  if (!peer.Start(port)) {
    std::fprintf(stderr, "http peer: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("http peer listening on 127.0.0.1:%d\n", peer.Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  std::printf("http peer: stopping on %s\n", strsignal(sig));
  std::fflush(stdout);
  peer.Stop();
  return 0;
}
