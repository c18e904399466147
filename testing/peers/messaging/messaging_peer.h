// A loopback server that speaks the service side of the packet protocol.
// Tests script its answers and read back every frame it received.
//
// Delays follow plat::Clock, so a test on virtual time releases a delayed
// answer by advancing the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/core/proto_schema.h"
#include "testing/peers/messaging/peer_codec.h"

namespace peer {

// How the peer answers one PUBLISH (with PUBACK) or QUERY (with QUERYACK).
struct Answer {
  bool reply = true;
  uint16_t status = 0;
  uint32_t date = 1700000000;  // seconds since 1970
  uint16_t millis = 0;         // PUBACK only
  std::optional<std::string> uid;  // PUBACK only; absent writes no string
  std::string payload;             // QUERYACK only
  int64_t delay_ms = 0;            // before the answer goes out
};

// Where and when outgoing bytes are cut: pieces end at the given offsets,
// each piece waits delay_ms after the one before.
struct Split {
  std::vector<size_t> offsets;
  int64_t delay_ms = 0;
};

// Fills a pulled or pushed message entry ("DownStreamMessage"): sender,
// conversation type (2, 3 and 4 also name the group "grp-<from>"), object
// name, content (default {"content":"<uid>"}), time, status and the UID when
// given.
Teluma::PbMessage& FillDownMessage(Teluma::PbMessage& entry, const std::string& from, int type,
                                   const std::string& uid, int64_t time, int status = 0,
                                   const std::string& object = "TL:TxtMsg",
                                   const std::optional<std::string>& content = std::nullopt);

struct ReceivedFrameRecord {
  int connection = 0;  // 1 for the first accepted connection
  Frame frame;
};

class MessagingPeer {
 public:
  using TopicHandler = std::function<Answer(const RequestInfo&)>;

  // Listens on 127.0.0.1 at port (0: a free port).
  explicit MessagingPeer(uint16_t port = 0);
  ~MessagingPeer();
  MessagingPeer(const MessagingPeer&) = delete;
  MessagingPeer& operator=(const MessagingPeer&) = delete;

  uint16_t Port() const { return port_; }

  // --- script ---
  // CONNACK code and user id (nullopt: code 0 without a user id string).
  void SetConnack(uint16_t code, std::optional<std::string> user_id);
  void SetAnswerConnect(bool on);
  void SetPingResponse(bool on);
  void SetDefaultAnswer(const Answer& answer);
  // Answers requests on one topic; it runs on the peer's thread.
  void OnTopic(const std::string& topic, TopicHandler handler);
  // Cuts every later outgoing frame (until cleared with an empty Split).
  void SetSplit(const Split& split);
  // Kernel buffer sizes of connections accepted from now on (small buffers
  // make a client's large send back up).
  void SetSocketBuffers(int bytes);
  // Stops reading from the clients (their sends back up) until resumed.
  void PauseReading(bool paused);
  // Down: every new connection is accepted, its clock time recorded, and
  // closed before any CONNACK; up again: connections are served.
  void SetDown(bool down);
  // The plat::Clock times of the connections refused while down.
  std::vector<int64_t> DownAccepts() const;

  // --- sends to the newest connection ---
  void SendPublish(const std::string& topic, const std::string& target_id, uint16_t message_id,
                   const std::string& payload, int qos = 1, bool flag = false);
  void SendDisconnect(uint16_t reason);
  void SendFrame(int type, const Bytes& plain_body, int qos = 0, bool flag = false);
  void SendRaw(const Bytes& bytes, const Split& split = {});
  // Ends the newest connection: orderly close, or a reset.
  void CloseClient();
  void ResetClient();

  // --- record ---
  std::vector<ReceivedFrameRecord> Frames() const;
  std::vector<Frame> FramesOfType(int type) const;
  size_t FrameCount() const;
  int Connections() const;
  int FramingErrors() const;
  size_t BytesReceived() const;
  // Waits (real time) until pred holds over the recorded frames.
  bool WaitFor(const std::function<bool(const std::vector<ReceivedFrameRecord>&)>& pred,
               int64_t timeout_ms = 5000) const;
  bool WaitForFrames(int type, size_t count, int64_t timeout_ms = 5000) const;
  // Waits (real time) until the peer has read everything its clients sent
  // (unless reading is paused) and written every byte due by now, answers
  // included, to their sockets.
  bool WaitIdle(int64_t timeout_ms = 5000) const;
  bool Idle() const;

 private:
  struct Outgoing {
    int64_t due_ms;
    Bytes bytes;
  };
  struct Client {
    int id;
    int fd;
    FrameReader reader;
    std::vector<Outgoing> pending;  // in order; sent once due
    Bytes out;                      // due bytes not yet taken by the socket
    bool closing = false;
  };

  void Run();
  void Wake();
  void Handle(Client& c, const Frame& f);
  void QueueLocked(Client& c, const Bytes& frame, int64_t delay_ms);
  Client* NewestLocked();
  void DropClient(size_t index);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  bool stop_ = false;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Client>> clients_;
  int next_id_ = 1;
  uint16_t connack_code_ = 0;
  std::optional<std::string> connack_user_ = std::string("peer-user");
  bool answer_connect_ = true;
  bool ping_response_ = true;
  Answer default_answer_;
  std::map<std::string, TopicHandler> handlers_;
  Split split_;
  bool paused_ = false;
  bool down_ = false;
  std::vector<int64_t> down_accepts_;
  std::vector<ReceivedFrameRecord> frames_;
  int framing_errors_ = 0;
  size_t bytes_received_ = 0;
};

}  // namespace peer
