// The frame of every request to the messaging service: a command sends one
// packet, waits under its message id and is completed exactly once, by the
// answer, the time-out, the teardown of its connection or at once when there
// is no usable connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Teluma {

class CCoreClient;
class CConnection;

// Anything that waits for an answer of the connection.
class ICallback {
 public:
  virtual ~ICallback() = default;
  // The answer's payload bytes.
  virtual void OnPayload(const uint8_t* data, int length) = 0;
  // The outcome: 0 or a failure status, and the service's time as decimal
  // digits (an answer) or a short text (a local failure).
  virtual void OnResult(int status, const std::string& server_time) = 0;
  // A text carried by the answer (a publish acknowledgement's UID).
  virtual void OnText(const std::string& text) = 0;
};

// Base of the request commands. Created, attached and executed by the core
// client; from then on it owns itself and Finish destroys it (except the
// first phase of a two-step command, which executes again).
class CCommand : public ICallback {
 public:
  CCommand() = default;
  ~CCommand() override = default;
  CCommand(const CCommand&) = delete;
  CCommand& operator=(const CCommand&) = delete;

  void OnPayload(const uint8_t* data, int length) override;
  void OnResult(int status, const std::string& server_time) override;
  void OnText(const std::string& text) override;

  // Takes the client, its current connection and a copy of its user id.
  virtual void Attach(CCoreClient* client);
  // Builds the payload and hands it to Publish or Query.
  virtual void Execute() = 0;
  // Reads the stored answer; runs only after a success.
  virtual void Decode() = 0;
  // Reports the outcome and ends the command.
  virtual void Finish() = 0;

  int32_t Status() const { return status_; }
  int64_t ServerTime() const { return server_time_; }

 protected:
  // Sends the payload through the attached connection as a PUBLISH or QUERY
  // (QoS 0 or 1), this command waiting for the answer. Without a usable
  // connection the command is completed before the call returns.
  void Publish(const std::string& topic, const std::string& target_id, int qos, const std::string& payload);
  void Query(const std::string& topic, const std::string& target_id, int qos, const std::string& payload);

  // The answer's payload (empty when none came) and its length.
  const uint8_t* PayloadData() const { return payload_.empty() ? nullptr : payload_.data(); }
  int32_t PayloadLength() const { return payload_length_; }

  std::vector<uint8_t> payload_;  // a copy with one 0 byte after it
  int32_t payload_length_ = 0;
  int64_t server_time_ = 0;
  int32_t status_ = 0;
  CCoreClient* client_ = nullptr;
  // Weak, so that a command never keeps or reaches a destroyed connection.
  std::weak_ptr<CConnection> connection_;
  std::string user_id_;
  std::string text_;
};

// Reads an answer's time text: fewer than 11 characters are seconds, longer
// ones milliseconds. 0 for an empty or unreadable text.
int64_t ParseServerTime(const std::string& text);

}  // namespace Teluma
