// Users, groups, discussions, chat rooms and the user's extended profile as
// the client library hands them to its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/core/store_records.h"
#include "platform/archive/archive.h"

namespace Teluma {
struct ChatroomMemberRecord;
}

using TLText = std::optional<std::string>;

class TLUserInfo : public plat::archive::Codable {
 public:
  TLUserInfo() = default;
  TLUserInfo(TLText userId, TLText name, TLText portrait);
  static std::shared_ptr<TLUserInfo> initWithUserId(TLText userId, TLText name, TLText portrait);

  TLText userId;
  TLText portraitUri;
  // The stored name, or "user<id>" when none is stored.
  std::string name() const;
  const TLText& storedName() const { return name_; }
  void setName(TLText name) { name_ = std::move(name); }

  // Same class or a subclass of the receiver's, same set id, same names and
  // portraits (two absent values are equal).
  bool isEqual(const TLUserInfo& other) const;

  static constexpr char kClassName[] = "TLUserInfo";
  std::string ClassName() const override { return kClassName; }
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
  static void RegisterArchiving();

 protected:
  // Whether other is of this object's class or of a subclass of it.
  virtual bool AcceptsClassOf(const TLUserInfo& other) const;

 private:
  TLText name_;
};

class TLDetailUserInfo : public TLUserInfo {
 public:
  using TLUserInfo::TLUserInfo;
  // {"name": name} as compact UTF-8 JSON.
  std::string jsonString() const;
  static constexpr char kClassName[] = "TLDetailUserInfo";
  std::string ClassName() const override { return kClassName; }

 protected:
  bool AcceptsClassOf(const TLUserInfo& other) const override;
};

class TLGroup : public plat::archive::Codable {
 public:
  TLGroup() = default;
  TLGroup(TLText groupId, TLText groupName, TLText portraitUri);
  static std::shared_ptr<TLGroup> initWithGroupId(TLText groupId, TLText groupName, TLText portraitUri);

  TLText groupId;
  TLText groupName;
  TLText portraitUri;

  bool isEqual(const TLGroup& other) const;

  static constexpr char kClassName[] = "TLGroup";
  std::string ClassName() const override { return kClassName; }
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
  static void RegisterArchiving();

 protected:
  virtual bool AcceptsClassOf(const TLGroup& other) const;
};

class TLDiscussion {
 public:
  TLDiscussion() = default;
  static std::shared_ptr<TLDiscussion> initWithDiscussionId(TLText discussionId, TLText discussionName,
                                                             TLText creatorId, int32_t conversationType,
                                                             std::vector<std::string> memberIdList,
                                                             int32_t inviteStatus, int32_t msgNotificationStatus);
  // A discussion as the store keeps it: the member ids split at every "\n".
  static std::shared_ptr<TLDiscussion> FromRecord(const Teluma::DiscussionRecord& record);

  TLText discussionId;
  TLText discussionName;
  TLText creatorId;
  std::vector<std::string> memberIdList;
  int32_t inviteStatus = 0;
  int32_t conversationType = 0;
  int32_t pushMessageNotificationStatus = 0;
};

enum TLChatRoomMemberOrder : uint32_t {
  TLChatRoomMemberOrderAscending = 1,
  TLChatRoomMemberOrderDescending = 2,
};

class TLChatRoomMemberInfo {
 public:
  TLText userId;
  int64_t joinTime = 0;
};

class TLChatRoomInfo {
 public:
  // The answer of a chat-room query: members are kept only when the request
  // asked for an order (1 or 2; 0 asks for none) and the answer holds some.
  static std::shared_ptr<TLChatRoomInfo> FromAnswer(const std::string& roomId, int requestedOrder, int total,
                                                    const Teluma::ChatroomMemberRecord* members, int count);

  TLText targetId;
  TLChatRoomMemberOrder memberOrder = TLChatRoomMemberOrderAscending;
  // None when the answer's members were not asked for.
  std::optional<std::vector<std::shared_ptr<const TLChatRoomMemberInfo>>> memberInfoArray;
  int32_t totalMemberCount = 0;
};

class TLPersonalInfo {
 public:
  TLText realName, sex, birthday, age, job, portraitUri, comment;
};
class TLAccountInfo {
 public:
  TLText userName, nickName, appUserId;
};
class TLContactInfo {
 public:
  TLText tel, email, address, qq, weiBo, weiXin;
};
class TLClientInfo {
 public:
  TLText network, carrier, systemVersion, os, device, mobilePhoneManufacturers;
};

class TLUserData {
 public:
  std::shared_ptr<TLPersonalInfo> personalInfo;
  std::shared_ptr<TLAccountInfo> accountInfo;
  std::shared_ptr<TLContactInfo> contactInfo;
  std::shared_ptr<TLClientInfo> clientInfo;
  TLText appVersion;
  TLText extra;

  // Compact JSON of the parts that are present, in the fixed order.
  std::string encode() const;
  // A user data from such a text; a missing or unreadable text, and any value
  // that is not a text, leaves the fields unset.
  static std::shared_ptr<TLUserData> decodeWithJsonString(const TLText& json);
};
