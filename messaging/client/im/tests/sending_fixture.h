// The client connected to the messaging peer, with the HTTP peer named as the
// upload server and the media topics answered: "qnTkn" with a token,
// "qnUrl" with the stored file's address.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/core/message_store.h"
#include "platform/graphics/image.h"

namespace imtest {

// What one send's callbacks saw, in order.
struct SendLog {
  // Held for each read and write of calls, because callbacks append from the client's threads
  // while the test thread polls through Ended.
  std::mutex mu;
  std::vector<std::string> calls;  // "progress:<p>@thread", "success:<id>@thread", "error:<code>:<id>@thread"
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    // The thread name is taken here, inside the callback, so each entry shows where the client ran
    // that callback.
    calls.push_back(s + "@" + ThreadName());
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  bool Ended() {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& c : calls) {
      // A prefix test at position 0. Progress entries do not count, so a wait on Ended lasts until
      // a success or an error has come in.
      if (c.rfind("success", 0) == 0 || c.rfind("error", 0) == 0) return true;
    }
    return false;
  }
  TLSendSuccessBlock Success() {
    // The block holds a plain pointer to this log, so the log has to outlive the send. A test
    // waits for Ended before its log goes out of scope.
    return [this](int64_t id) { Add("success:" + std::to_string(id)); };
  }
  TLSendErrorBlock Error() {
    return [this](int32_t code, int64_t id) { Add("error:" + std::to_string(code) + ":" + std::to_string(id)); };
  }
  TLSendProgressBlock Progress() {
    return [this](int32_t p, int64_t) { Add("progress:" + std::to_string(p)); };
  }
};

// Adds media answers and shortcuts to ClientFixture. A derived test starts connected, with the
// pulls that follow a connect already taken, and can change tokenStatus_ or urlStatus_ to make a
// media topic answer with another status.
class SendingFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    const std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    const std::string upload = "127.0.0.1:" + std::to_string(http_.Port());
    peer_http::InstallNaviHook(http_, [server, upload](const std::string&) {
      return peer_http::Answer{.body = peer_http::NaviSuccessXml({.server = server, .uploadServer = upload})};
    });
    http_.Set("/", peer_http::Answer{.body = "{}"});
    // Answers topics that have no handler of their own. Sent messages get their uid from here, so
    // tests look for "UID-1" on them.
    server_.SetDefaultAnswer(peer::Answer{.uid = std::string("UID-1")});
    server_.OnTopic("qnTkn", [this](const peer::RequestInfo& r) {
      auto in = service_->Parse("GetQNdownloadUrlInput", r.payload.data(), r.payload.size());
      {
        // The lock covers only the recording, since the handler and the test body may run on
        // different threads.
        std::lock_guard<std::mutex> g(mu_);
        tokenTypes_.push_back(in.GetInt("type"));
      }
      Teluma::PbMessage out = service_->New("GetQNupTokenOutput");
      out.SetString("token", "tok-1");
      // The status is read for each request, so a test can change it between two uploads.
      return peer::Answer{.status = tokenStatus_.load(), .payload = out.Serialize()};
    });
    server_.OnTopic("qnUrl", [this](const peer::RequestInfo& r) {
      auto in = service_->Parse("GetQNdownloadUrlInput", r.payload.data(), r.payload.size());
      {
        std::lock_guard<std::mutex> g(mu_);
        urlRequests_.push_back({in.GetInt("type"), in.GetString("key")});
      }
      Teluma::PbMessage out = service_->New("AddUnpushPeriodInput");
      // The address travels in the startTime field of this message type, and its last part is the
      // requested key, so a test can tell from the address which key was asked for.
      out.SetString("startTime", "http://files.example/" + in.GetString("key"));
      return peer::Answer{.status = urlStatus_.load(), .payload = out.Serialize()};
    });
    // Runs after the hook and the topic answers are installed, so the connection made next already
    // finds them.
    Init();
    ConnectAndWait();
    // Cases save messages a few milliseconds apart.
    ASSERT_TRUE(Pump([&] { return AfterConnectPullsTaken(); }));
  }

  // The message payload of an outgoing PUBLISH.
  Teluma::PbMessage Up(const peer::RequestInfo& r) {
    return service_->Parse("UpStreamMessage", r.payload.data(), r.payload.size());
  }
  // Filters by target and keeps the order of Requests. Giving each case its own target keeps its
  // count apart from the other sends on the same topic.
  std::vector<peer::RequestInfo> Published(const std::string& topic, const std::string& target) const {
    std::vector<peer::RequestInfo> out;
    for (const auto& r : Requests(topic)) {
      if (r.target_id == target) out.push_back(r);
    }
    return out;
  }
  Teluma::MessageRecord Stored(int64_t id) {
    Teluma::MessageRecord r;
    Teluma::GetMessage(id, &r);
    return r;
  }
  static TLImagePtr MakeImage(int w, int h) {
    auto image = std::make_shared<TLImage>();
    image->width = w;
    image->height = h;
    // Four bytes per pixel. The cast comes first so that the whole product is computed in size_t
    // and not in int.
    image->rgba.resize(static_cast<size_t>(w) * h * 4);
    // i / 4 is the pixel index, so the four bytes of a pixel are equal and neighbouring pixels
    // differ. A 2x1 image holds 0,0,0,0,1,1,1,1, and the values start again at 0 with pixel 251.
    for (size_t i = 0; i < image->rgba.size(); ++i) image->rgba[i] = static_cast<uint8_t>((i / 4) % 251);
    return image;
  }
  std::vector<peer_http::Request> Posts() const {
    std::vector<peer_http::Request> out;
    for (const auto& r : http_.Requests()) {
      // Counts only posts to the root path, which SetUp answers with an empty JSON object.
      if (r.method == "POST" && r.path == "/") out.push_back(r);
    }
    return out;
  }

  // Guards tokenTypes_ and urlRequests_, which the topic handlers fill. Take it before reading
  // either of them in a test.
  std::mutex mu_;
  std::vector<int64_t> tokenTypes_;
  std::vector<std::pair<int64_t, std::string>> urlRequests_;
  // Atomic so that a test can set them without mu_ while a handler reads them. They start at 0.
  std::atomic<uint16_t> tokenStatus_{0}, urlStatus_{0};
};

}  // namespace imtest
