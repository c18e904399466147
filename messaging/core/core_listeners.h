// The listener interfaces through which the messaging core answers the client
// library. The core never destroys a listener. Every listener of a request
// gets exactly one call of one of its operations, so a one-shot listener may
// destroy itself inside that call. Records and arrays handed over belong to
// the core and are freed when the call returns; texts are NUL-terminated UTF-8.
#pragma once

#include <cstdint>

namespace Teluma {

struct MessageRecord;
struct DiscussionRecord;
struct AccountRecord;
struct ChatroomMemberRecord;

class MessageListener {
 public:
  virtual ~MessageListener() = default;
  // left: messages of the same batch still to come; offline: the batch is the
  // first synchronisation after connecting.
  virtual void OnReceived(const MessageRecord* message, int left, bool offline) = 0;
};

class ExceptionListener {
 public:
  virtual ~ExceptionListener() = default;
  virtual void OnException(int code, const char* text) = 0;
};

class ConnectAckListener {
 public:
  virtual ~ConnectAckListener() = default;
  // Once per connect: 0 with the user id, or a failure code.
  virtual void OnConnectAck(int code, const char* text) = 0;
};

class UserInfoListener {
 public:
  virtual ~UserInfoListener() = default;
  virtual void OnSuccess(const char* user_id, const char* name, const char* portrait_uri) = 0;
  virtual void OnError(int code) = 0;
};

class PublishAckListener {
 public:
  virtual ~PublishAckListener() = default;
  // Message sending: the service's UID and the send time in ms; every other
  // request: an empty text and 0.
  virtual void OnComplete(int status, const char* uid, int64_t time) = 0;
};

class TokenListener {
 public:
  virtual ~TokenListener() = default;
  virtual void OnComplete(int status, const char* text) = 0;
};

class DiscussionInfoListener {
 public:
  virtual ~DiscussionInfoListener() = default;
  virtual void OnSuccess(const DiscussionRecord* discussion, int count) = 0;
  virtual void OnError(int code) = 0;
};

class CreateDiscussionListener {
 public:
  virtual ~CreateDiscussionListener() = default;
  virtual void OnSuccess(const char* text) = 0;
  virtual void OnError(int code) = 0;
};

class BizAckListener {
 public:
  virtual ~BizAckListener() = default;
  virtual void OnComplete(int status, int value) = 0;
};

class ChatroomInfoListener {
 public:
  virtual ~ChatroomInfoListener() = default;
  virtual void OnSuccess(int total, const ChatroomMemberRecord* members, int count) = 0;
  virtual void OnError(int code) = 0;
};

class BlacklistInfoListener {
 public:
  virtual ~BlacklistInfoListener() = default;
  // User ids joined by "\n".
  virtual void OnSuccess(const char* user_ids) = 0;
  virtual void OnError(int code) = 0;
};

class PushSettingListener {
 public:
  virtual ~PushSettingListener() = default;
  virtual void OnSuccess(const char* start_time, int span_minutes) = 0;
  virtual void OnError(int code) = 0;
};

class AccountListener {
 public:
  virtual ~AccountListener() = default;
  virtual void OnSuccess(const AccountRecord* accounts, int count) = 0;
  virtual void OnError(int code) = 0;
};

class HistoryMessageListener {
 public:
  virtual ~HistoryMessageListener() = default;
  virtual void OnSuccess(const MessageRecord* messages, int count) = 0;
  virtual void OnError(int code) = 0;
};

}  // namespace Teluma
