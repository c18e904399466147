// The render host as a process against the mapdata_peer process on
// loopback: the PNG's size and a few pixels (no pattern left, the city's
// area colour present), the printed lines; bad arguments give the usage and
// a non-zero exit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/support/test_support.h"

namespace render_host_e2e {

// A program with its standard output and error on one pipe.
class Program {
 public:
  Program(const std::string& exe, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      std::string path = exe;
      argv.push_back(path.data());
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      Wait(20);
      if (status_ < 0) {
        kill(pid_, SIGKILL);
        Wait(20);
      }
    }
    if (out_ >= 0) close(out_);
  }
  // The next output line; empty at the end or after seconds of silence.
  std::string Line(int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Read(static_cast<int>(left.count()))) return {};
    }
  }
  // Everything until the program closes its output.
  std::string Rest(int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Read(static_cast<int>(left.count()))) break;
    }
    std::string all;
    all.swap(buffered_);
    return all;
  }
  // The exit status, or -1 while it runs after seconds.
  int Wait(int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (status_ < 0) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      usleep(5000);
    }
    return status_;
  }

 private:
  bool Read(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffered_;
};

bool Near(const uint8_t* px, uint32_t colour, int tolerance) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(px[k] - static_cast<int>((colour >> (8 * k)) & 0xFF)) > tolerance) return false;
  return true;
}

TEST(RenderHostE2E, DrawsTheCityToPng) {
  Program peer(HJ_MAPDATA_PEER_EXE, {"--port", "0"});
  const std::string first = peer.Line();
  const size_t at = first.find("http://");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string root = first.substr(at, first.find(' ', at) - at);

  const std::string png = testsupport::FreshDir("render_host") + "/map.png";
  Program host(HJ_RENDER_HOST_EXE, {"--peer", root, "--center", "100000,100000", "--level", "15", "--size", "200x300",
                                    "--out", png, "--limit-ms", "60000"});
  const std::string out = host.Rest();
  ASSERT_EQ(host.Wait(), 0) << out;
  EXPECT_NE(out.find("map_render_host: tiles "), std::string::npos) << out;
  EXPECT_NE(out.find("complete frame after "), std::string::npos) << out;
  EXPECT_NE(out.find("PNG " + png + " 200x300"), std::string::npos) << out;

  plat::graphics::Image image;
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 300);
  const peer_mapdata::CityStyleColours c = peer_mapdata::CityColours();
  int pattern = 0, area = 0, tile = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    const uint8_t* px = &image.rgba[i];
    pattern += Near(px, c.patternA, 8) || Near(px, c.patternB, 8);
    area += Near(px, c.area, 8);
    tile += Near(px, c.background, 8);
  }
  EXPECT_EQ(pattern, 0);
  EXPECT_GT(area, 100);
  EXPECT_GT(tile, 100);
}

TEST(RenderHostE2E, DrawsTrafficOverTheCity) {
  Program peer(HJ_MAPDATA_PEER_EXE, {"--port", "0"});
  const std::string first = peer.Line();
  const size_t at = first.find("http://");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string root = first.substr(at, first.find(' ', at) - at);

  // A level-17 traffic tile of city 131, its south-west part.
  const std::string png = testsupport::FreshDir("render_host_traffic") + "/traffic.png";
  Program host(HJ_RENDER_HOST_EXE, {"--peer", root, "--center", "1638912,819712", "--level", "17", "--size", "200x200",
                                    "--out", png, "--limit-ms", "60000", "--traffic"});
  const std::string out = host.Rest();
  ASSERT_EQ(host.Wait(), 0) << out;
  const size_t line = out.find("map_render_host: traffic tiles ");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_EQ(out.find("traffic tiles 0 "), std::string::npos) << out;
  EXPECT_EQ(out.find(" requests 0", line), std::string::npos) << out;

  plat::graphics::Image image;
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  const peer_mapdata::TrafficStyleColours t = peer_mapdata::TrafficColours();
  int fill = 0, casing = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    const uint8_t* px = &image.rgba[i];
    for (int s = 0; s < 3; ++s) fill += Near(px, t.fill[0][s], 8);
    casing += Near(px, t.casing[0], 8);
  }
  EXPECT_GT(fill, 50);
  EXPECT_GT(casing, 20);
}

TEST(RenderHostE2E, PastTheLimitThePngAnywayAndTheMissingCount) {
  // Nothing listens on the port: no tile ever comes.
  const std::string png = testsupport::FreshDir("render_host_limit") + "/map.png";
  Program host(HJ_RENDER_HOST_EXE, {"--peer", "http://127.0.0.1:9", "--center", "100000,100000", "--level", "15",
                                    "--size", "120x80", "--out", png, "--limit-ms", "1500"});
  const std::string out = host.Rest();
  EXPECT_EQ(host.Wait(), 3) << out;
  EXPECT_NE(out.find("time limit passed, missing "), std::string::npos) << out;
  EXPECT_EQ(out.find("missing 0"), std::string::npos) << out;
  plat::graphics::Image image;
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  EXPECT_EQ(image.width, 120);
  EXPECT_EQ(image.height, 80);
}

TEST(RenderHostE2E, BadArgumentsGiveTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x300"},
      {"--peer", "ftp://x", "--center", "1,2", "--level", "15", "--size", "200x300", "--out", "/tmp/x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1", "--level", "15", "--size", "200x300", "--out", "x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "40", "--size", "200x300", "--out", "x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "0x300", "--out", "x.png"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    Program host(HJ_RENDER_HOST_EXE, args);
    const std::string out = host.Rest();
    EXPECT_EQ(host.Wait(), 2) << out;
    EXPECT_NE(out.find("usage: map_render_host"), std::string::npos) << out;
  }
}

}  // namespace render_host_e2e
