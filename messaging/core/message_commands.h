// The commands that move messages: the publish of one outgoing message, the
// user's synchronisation, the chat-room pull and the remote history page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/core/command.h"
#include "messaging/core/core_listeners.h"
#include "messaging/core/store_records.h"

namespace Teluma {

// Topic and QoS of an outgoing message by conversation type and send kind
// (1 status, 2, 3 normal).
struct MessageRoute {
  std::string topic;
  int qos = 1;
};
MessageRoute RouteMessage(int conversation_type, int send_kind);

// The history topic of a conversation type; "" for a type without one.
std::string HistoryTopic(int conversation_type);

class CMessageCommand : public CCommand {
 public:
  CMessageCommand(std::string target_id, int type, int send_kind, std::string object_name, std::string content,
                  std::string push_content, std::string push_data, int registry_flags, int64_t local_id,
                  PublishAckListener* listener);
  void Execute() override;
  void Decode() override {}
  void Finish() override;

 private:
  std::string target_id_;
  int32_t type_;
  std::string topic_;
  int32_t qos_;
  std::string object_name_, content_, push_content_, push_data_;
  int32_t registry_flags_;
  int64_t local_id_;
  PublishAckListener* listener_;
};

class CSyncMessageCommand : public CCommand {
 public:
  explicit CSyncMessageCommand(bool after_connect) : after_connect_(after_connect) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  bool after_connect_;
};

class CChatMessageCommand : public CCommand {
 public:
  CChatMessageCommand(int64_t start_time, std::string room_id, int count)
      : start_time_(start_time), room_id_(std::move(room_id)), count_(count) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  int64_t start_time_;
  std::string room_id_;
  int32_t count_;
};

class CHistoryCommand : public CCommand {
 public:
  CHistoryCommand(std::string target_id, int type, int64_t record_time, int count, HistoryMessageListener* listener)
      : target_id_(std::move(target_id)), type_(type), record_time_(record_time), count_(count), listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string target_id_;
  int32_t type_;
  int64_t record_time_;
  int32_t count_;
  HistoryMessageListener* listener_;
  std::vector<MessageRecord> page_;
};

}  // namespace Teluma
