// The application object's URL opening recorded: each can-open and open in
// order, answered per scheme. Bundle id "com.example.host".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/app/app.h"
#include "platform/settings/settings.h"

namespace launchtest {

struct Call {
  std::string op;  // "can" or "open"
  std::string url;
  bool operator==(const Call& o) const { return op == o.op && url == o.url; }
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) { return os << c.op << " " << c.url; }

// Turns each "%" plus two hex digits into one byte, so "%7B%22" gives {" and multi-byte UTF-8
// comes back byte by byte. Two characters after the percent sign that are not hex make std::stoi
// throw.
inline std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: "%4" at the end is copied as it stands, while "%41"
    // becomes "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::settings::Set("device.bundle_id", "com.example.host");
    plat::settings::Set("mapkit.host.launcher_web", "http://web.example");
    plat::settings::Set("mapkit.host.launcher_navi", "http://navi.example");
    Answer(true, true);
  }
  // The handlers hold a pointer to this fixture, so they have to go before the fixture does.
  void TearDown() override { plat::app::SetUrlHandler({}); }

  // Whether the companion application and web pages can be opened.
  void Answer(bool companion, bool page) {
    // Each call starts a new record, so a test that calls this between cases sees the calls of the
    // current case alone.
    calls.clear();
    plat::app::SetUrlHandler({[this, companion, page](const std::string& url) {
                                calls.push_back({"can", url});
                                return url.rfind("zenmomap://", 0) == 0 ? companion : page;
                              },
                              [this](const std::string& url) {
                                calls.push_back({"open", url});
                                return true;
                              }});
  }
  // Searches backwards and skips the "can" entries; an empty result means that no URL was opened
  // since the last Answer.
  std::string LastOpened() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->op == "open") return it->url;
    return "";
  }

  std::vector<Call> calls;
};

}  // namespace launchtest
