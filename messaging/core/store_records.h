// The plain records in which stored data crosses the core interface.
//
// Arrays of records handed out by the store are allocated with new[] and
// belong to the caller, who releases them with delete[].
#pragma once

#include <cstdint>
#include <string>

namespace Teluma {

// Target id of the conversation row that stands for all groups together.
inline constexpr const char* AggregateGroupId = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";

struct MessageRecord {
  std::string target_id;
  std::string sender_user_id;
  std::string object_name;
  std::string content;
  std::string extra;
  std::string push_content;
  std::string push_data;
  std::string message_uid;
  int32_t conversation_type = 0;
  int64_t message_id = 0;
  bool direction = false;  // true received, false sent
  int32_t received_status = 0;
  int32_t sent_status = 0;
  int64_t sent_time = 0;
  int64_t received_time = 0;
};

struct ConversationRecord {
  std::string target_id;
  std::string title;
  std::string draft;
  std::string extra_text;
  int32_t conversation_type = 0;
  int32_t top_flag = 0;
  int32_t block_status = 0;  // 100 blocked, 0 not
  int32_t unread_count = 0;
  int64_t last_time = 0;
  MessageRecord latest;
};

struct DiscussionRecord {
  std::string discussion_id;
  std::string name;
  std::string creator_id;
  std::string member_ids;  // joined by "\n"
  int32_t conversation_type = 0;
  int32_t invite_status = 0;  // 0 members may invite others, 1 they may not
  int32_t block_status = 0;
};

// Fixed-size record handed in by the client library; both arrays hold
// NUL-terminated text.
struct GroupRecord {
  char group_id[64];
  char group_name[256];
};

struct AccountRecord {
  std::string account_id;
  std::string name;
  int32_t account_type = 0;  // 7 application public service, 8 public service
  std::string portrait_url;
  std::string settings;
};

struct ServiceProfileRecord {
  std::string account_id;
  int32_t conversation_type = 0;
  std::string name;
  std::string portrait_url;
  int32_t block_status = 0;
  std::string settings;
};

struct ReceiptPendingRecord {
  std::string target_id;
  int32_t conversation_type = 0;
  int64_t receipt_time = 0;
};

}  // namespace Teluma
