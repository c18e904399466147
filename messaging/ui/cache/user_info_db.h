// The per-user cache database of display information (users, group members,
// groups) and the record a conversation's display information is kept in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/model/user_objects.h"
#include "messaging/ui/cache/kit_database.h"

inline constexpr char kTLUserInfoCacheFileName[] = "IMKitUserInfoCache";

class TLConversationInfo {
 public:
  TLConversationInfo() = default;
  TLConversationInfo(TLText targetId, uint64_t conversationType, TLText name, TLText portraitUri);
  static std::shared_ptr<TLConversationInfo> initWithConversationId(TLText targetId, uint64_t conversationType,
                                                                    TLText name, TLText portraitUri);
  static std::shared_ptr<TLConversationInfo> initWithGroupInfo(const TLGroup& group);
  // A group for type 3, else none.
  std::shared_ptr<TLGroup> translateToGroupInfo() const;
  // "<type>;;;<target id>"; none for an absent target id.
  static TLText getConversationGUID(uint64_t conversationType, const TLText& targetId);
  // A record without a target id equals nothing, itself included.
  bool isEqual(const TLConversationInfo& other) const;

  TLText targetId;
  uint64_t conversationType = 0;
  TLText name;
  TLText portraitUri;
};

using TLUserInfoArray = std::vector<std::shared_ptr<TLUserInfo>>;
using TLConversationInfoArray = std::vector<std::shared_ptr<TLConversationInfo>>;

// One connection on the file; no lock of its own. A file that cannot be
// opened leaves it inert: selects answer none, writes do nothing.
class TLUserInfoCacheDBHelper {
 public:
  explicit TLUserInfoCacheDBHelper(const std::string& path);
  static std::shared_ptr<TLUserInfoCacheDBHelper> initWithPath(const std::string& path);
  ~TLUserInfoCacheDBHelper();
  TLUserInfoCacheDBHelper(const TLUserInfoCacheDBHelper&) = delete;
  TLUserInfoCacheDBHelper& operator=(const TLUserInfoCacheDBHelper&) = delete;

  void createDBTableIfNeed();
  void updateDBVersionIfNeed(int32_t version);
  void closeDBIfNeed();
  bool hasWorkingDB() const { return workingDB != nullptr; }

  std::shared_ptr<TLUserInfo> selectUserInfoFromDB(const TLText& userId);
  std::optional<TLUserInfoArray> selectAllUserInfoFromDB();
  void replaceUserInfoFromDB(const TLUserInfo& info, const TLText& userId);
  void deleteUserInfoFromDB(const TLText& userId);
  void deleteAllUserInfoFromDB();

  std::shared_ptr<TLUserInfo> selectUserInfoFromDB(const TLText& userId, uint64_t conversationType,
                                                   const TLText& targetId);
  std::optional<TLUserInfoArray> selectAllConversationUserInfoFromDB();
  void replaceUserInfoFromDB(const TLUserInfo& info, const TLText& userId, uint64_t conversationType,
                             const TLText& targetId);
  void deleteConversationUserInfoFromDB(const TLText& userId, uint64_t conversationType, const TLText& targetId);
  void deleteAllConversationUserInfoFromDB();

  std::shared_ptr<TLConversationInfo> selectConversationInfoFromDB(uint64_t conversationType, const TLText& targetId);
  std::optional<TLConversationInfoArray> selectAllConversationInfoFromDB();
  void replaceConversationInfoFromDB(const TLConversationInfo& info, uint64_t conversationType,
                                     const TLText& targetId);
  void deleteConversationInfoFromDB(uint64_t conversationType, const TLText& targetId);
  void deleteAllConversationInfoFromDB();

  std::shared_ptr<tlkit::Database> workingDB;

 private:
  // The open connection, or null.
  tlkit::Database* Open();
  void Update(const char* sql, const tlkit::DBArgs& args = {});
};
