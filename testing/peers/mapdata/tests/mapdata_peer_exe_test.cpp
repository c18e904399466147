// The mapdata_peer program: started as a process, asked for a tile over
// loopback, and ended by a signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings/build_tree.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/config_service.h"
#include "testing/peers/mapdata/indoor_service.h"
#include "testing/peers/mapdata/kit_files.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/peers/mapdata/tests/peer_test_support.h"
#include "testing/support/test_support.h"

namespace mapdata_peer_exe_test {

using peer_mapdata_test::Get;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program with its output on a pipe.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    std::string exe = plat::build_tree::BuildPath(HJ_MAPDATA_PEER_EXE);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }
  // The next line of output; empty when the program ended or stayed silent
  // for 20 s of real time (a process of its own, not a time-out under test).
  std::string Line() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status (-1 while it runs after the wait).
  int Wait() {
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffered_;
};

// "mapdata_peer: listening on http://127.0.0.1:N (...)" -> the root.
std::string RootOf(const std::string& line) {
  const std::string mark = "listening on ";
  const size_t at = line.find(mark);
  if (at == std::string::npos) return "";
  const size_t end = line.find(' ', at + mark.size());
  return line.substr(at + mark.size(), end - at - mark.size());
}

TEST(MapDataPeerProgram, ServesSeededTilesOfItsVersionAndStopsOnSignals) {
  const std::string key = "1171234051207";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Program p({"--seed", "3", "--version", "4"});
    const std::string root = RootOf(p.Line());
    ASSERT_EQ(root.rfind("http://127.0.0.1:", 0), 0u) << root;
    std::string body;
    ASSERT_EQ(Get(root + "/grid_vc/?qt=vUnit&c=" + key + "&v=0", &body), 200);
    peer_mapdata::VUnitScript s;
    s.seed = 3;
    s.version = 4;
    EXPECT_EQ(body, peer_mapdata::VUnitService::Answer({key}, {"0"}, s));
    const std::string line = p.Line();
    EXPECT_NE(line.find("200 GET /grid_vc/?qt=vUnit&c=" + key), std::string::npos) << line;
    body.clear();
    ASSERT_EQ(Get(root + "/grid_vc/?qt=vUnit&c=" + key + "&v=4", &body), 200);  // current: -2
    EXPECT_EQ(body, peer_mapdata::VUnitService::Answer({key}, {"4"}, s));
    p.Line();
    // The indoor kinds of the same seed and version.
    peer_mapdata::IndoorService indoor;
    peer_mapdata::IndoorScript is;
    is.seed = 3;
    is.version = 4;
    indoor.SetScript(is);
    const std::string building = indoor.City().buildings[0].id;
    body.clear();
    ASSERT_EQ(Get(root + "/indoorinside/?qt=vDesc&c=" + building + "&v=0", &body), 200);
    EXPECT_EQ(body, indoor.Answer("vDesc", {building}, {"0"}));
    p.Line();
    p.Signal(sig);
    EXPECT_NE(p.Line().find(sig == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos);
    EXPECT_EQ(p.Wait(), 0);
  }
}

// The configuration the engine asks for at start is answered, and every
// file it names is served, one version above what the kit ships.
TEST(MapDataPeerProgram, AnswersTheEnginesConfigurationRequests) {
  Program p({});
  const std::string root = RootOf(p.Line());
  ASSERT_EQ(root.rfind("http://127.0.0.1:", 0), 0u) << root;
  const std::string folder = testsupport::FreshDir("kit_files") + "/";
  ASSERT_TRUE(peer_mapdata::WriteKitFiles(folder, nullptr));
  struct Row {
    std::string target;
    std::string shipped;  // the kit's file the answer replaces, or is (a pack); "" none
  } rows[] = {
      {"/vecdata/?qt=version", ""},
      {"/vecdata/?qt=vVer&c=131&v=1", ""},
      {"/indoorinside/?qt=vVer", ""},
      {"/vecdata/?qt=vFile&c=cityidx", "DVDirectory.cfg"},
      {"/vecdata/?qt=vFile&c=hotcity", "DVHotcity.cfg"},
      {"/vecdata/?qt=vSty&c=mapstyle&v=1", ""},
      {"/indoorinside/?qt=vFile&c=idrbb", ""},
      {"/indoorinside/?qt=vFile&c=idrstyle&v=1", ""},
      // The packs as shipped, for an engine without them.
      {"/vecdata/?qt=vRes&c=mapres&v=0", "ResPack.rs"},
      {"/indoorinside/?qt=vFile&c=rsc&v=0", "indoor/IndoorResPack.rs"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    std::string body;
    EXPECT_EQ(Get(root + r.target, &body), 200);
    EXPECT_FALSE(body.empty());
    const bool pack = r.shipped.size() > 3 && r.shipped.compare(r.shipped.size() - 3, 3, ".rs") == 0;
    if (pack) {
      EXPECT_EQ(body, ReadAll(folder + r.shipped));
    } else if (!r.shipped.empty()) {
      EXPECT_NE(body, ReadAll(folder + r.shipped));
      EXPECT_NE(body.find("\"dver\":2"), std::string::npos) << body;
    }
    EXPECT_NE(p.Line().find("200 GET " + r.target), std::string::npos);
  }
  // The version answer carries the map style one above the shipped 1.
  std::string version;
  ASSERT_EQ(Get(root + "/vecdata/?qt=version", &version), 200);
  peer_mapdata::ConfigService config;
  EXPECT_EQ(version, config.VersionAnswer({{"maps", 2}, {"v_rsc", 1}}));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(MapDataPeerProgram, GivenPortAndBadOptions) {
  const int port = peer_http::HttpPeer::ClosedPort();
  {
    Program p({"--port", std::to_string(port)});
    EXPECT_EQ(RootOf(p.Line()), "http://127.0.0.1:" + std::to_string(port));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--port", "65536"}, {"--seed", "-1"}, {"--version", "x"}, {"--colour", "1"},
        {"--port"}}) {
    Program p(bad);
    EXPECT_EQ(p.Wait(), 2) << bad[0];
  }
}

}  // namespace mapdata_peer_exe_test
