/*
 * Carries a request from its connection through sending to its outcome. Attach must come before
 * Publish or Query, which send through the connection it took; the answer's payload and text are
 * stored first, and OnResult then decodes and finishes.
 */
#include "messaging/core/command.h"

#include <cerrno>
#include <cstdlib>

#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_utils.h"

namespace Teluma {

// "1700000000" has 10 characters and becomes 1700000000000; "1700000000005" has 13 and is kept as
// it is.
int64_t ParseServerTime(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return 0;
  return text.size() < 11 ? static_cast<int64_t>(v) * 1000 : static_cast<int64_t>(v);
}

void CCommand::OnPayload(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  payload_.assign(data, data + length);
  payload_.push_back(0);
  payload_length_ = length;
}

void CCommand::OnText(const std::string& text) { text_ = text; }

void CCommand::OnResult(int status, const std::string& server_time) {
  status_ = status;
  if (status == 0 && !server_time.empty()) {
    server_time_ = ParseServerTime(server_time);
    // The offset is local time minus service time; an unreadable time gives 0 and leaves the
    // previous offset in place.
    if (server_time_ != 0 && client_ != nullptr) client_->SetDeltaTime(NowMilliseconds() - server_time_);
  }
  if (status == 0) Decode();
  Finish();  // may destroy this command
}

void CCommand::Attach(CCoreClient* client) {
  if (client == nullptr) return;
  client_ = client;
  connection_ = client->CurrentConnection();
  user_id_ = client->GetUserId();
}

void CCommand::Publish(const std::string& topic, const std::string& target_id, int qos, const std::string& payload) {
  // A dead connection locks to null and completes the command inside this call, so no member may
  // be touched afterwards.
  CConnection::Publish(connection_.lock(), topic, target_id, qos, reinterpret_cast<const uint8_t*>(payload.data()),
                       payload.size(), this);
}

void CCommand::Query(const std::string& topic, const std::string& target_id, int qos, const std::string& payload) {
  CConnection::Query(connection_.lock(), topic, target_id, qos, reinterpret_cast<const uint8_t*>(payload.data()),
                     payload.size(), this);
}

}  // namespace Teluma
