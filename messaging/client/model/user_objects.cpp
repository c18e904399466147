/*
 * Builds, compares, archives and converts the data objects for users, groups, discussions, chat
 * rooms and user data. Users and groups are written by EncodeWithCoder and rebuilt by the
 * factories that RegisterArchiving hands to the archive, so both sides must use the same keys and
 * the registration has to come before any reading. Discussions and chat rooms are filled from the
 * core's records and hold their own lists. User data goes to JSON through encode and returns
 * through decodeWithJsonString, which yields an object even for text it cannot read.
 */
#include "messaging/client/model/user_objects.h"

#include "messaging/client/model/coding.h"
#include "messaging/client/model/json_text.h"
#include "messaging/core/group_commands.h"

namespace {

// Set ids must match; absent values of the other fields match each other.
bool SameId(const TLText& a, const TLText& b) { return a && b && *a == *b; }



// A member of a part: only texts are taken; anything else stays unset.
TLText TakeText(const nlohmann::json& object, const char* key) {
  // The type is tested before the read because get would throw on a number or a null.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

TLUserInfo::TLUserInfo(TLText userId_, TLText name, TLText portrait)
    : userId(std::move(userId_)), portraitUri(std::move(portrait)), name_(std::move(name)) {}

std::shared_ptr<TLUserInfo> TLUserInfo::initWithUserId(TLText userId, TLText name, TLText portrait) {
  return std::make_shared<TLUserInfo>(std::move(userId), std::move(name), std::move(portrait));
}

std::string TLUserInfo::name() const {
  // A set name is returned even when it is empty. Otherwise the id is used: "42" gives user<42>,
  // and an absent id gives user<>.
  if (name_) return *name_;
  return "user<" + userId.value_or("") + ">";
}

bool TLUserInfo::AcceptsClassOf(const TLUserInfo&) const { return true; }

// The class check belongs to the receiver, so a plain user can equal a detail user while the
// reverse is false. An object without an id does not even equal itself. The stored names are
// compared, not the result of name().
bool TLUserInfo::isEqual(const TLUserInfo& other) const {
  return AcceptsClassOf(other) && SameId(userId, other.userId) && name_ == other.name_ &&
         portraitUri == other.portraitUri;
}

// Writes name_ and not name(), or a made-up name would come back from the archive as a set one.
void TLUserInfo::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "userId", userId);
  tlcoding::EncodeText(coder, "name", name_);
  tlcoding::EncodeText(coder, "portraitUri", portraitUri);
}

void TLUserInfo::RegisterArchiving() {
  // One filler for both classes: the parameter is auto, so each factory gets back a pointer of the
  // type it passed in.
  auto make = [](auto made, plat::archive::KeyedUnarchiver& coder) {
    made->userId = coder.DecodeString("userId");
    made->setName(coder.DecodeString("name"));
    made->portraitUri = coder.DecodeString("portraitUri");
    return made;
  };
  // The filler is captured by copy because the factory runs long after this function has returned;
  // a reference would then point at nothing.
  plat::archive::RegisterClass(kClassName, [make](plat::archive::KeyedUnarchiver& coder) {
    return make(std::make_shared<TLUserInfo>(), coder);
  });
  // The detail class has a name of its own so that it returns as its own type. That matters to
  // isEqual, where a detail receiver refuses plain users.
  plat::archive::RegisterClass(TLDetailUserInfo::kClassName, [make](plat::archive::KeyedUnarchiver& coder) {
    return make(std::make_shared<TLDetailUserInfo>(), coder);
  });
}

bool TLDetailUserInfo::AcceptsClassOf(const TLUserInfo& other) const {
  // The pointer form of the cast gives null for a plain user, where the reference form would
  // throw.
  return dynamic_cast<const TLDetailUserInfo*>(&other) != nullptr;
}

// name() has a value in every case, so the key is always written.
std::string TLDetailUserInfo::jsonString() const { return tljson::Dump(nlohmann::json{{"name", name()}}); }

TLGroup::TLGroup(TLText groupId_, TLText groupName_, TLText portraitUri_)
    : groupId(std::move(groupId_)), groupName(std::move(groupName_)), portraitUri(std::move(portraitUri_)) {}

std::shared_ptr<TLGroup> TLGroup::initWithGroupId(TLText groupId, TLText groupName, TLText portraitUri) {
  return std::make_shared<TLGroup>(std::move(groupId), std::move(groupName), std::move(portraitUri));
}

// Takes every group, which leaves the decision in isEqual to the fields.
bool TLGroup::AcceptsClassOf(const TLGroup&) const { return true; }

bool TLGroup::isEqual(const TLGroup& other) const {
  return AcceptsClassOf(other) && SameId(groupId, other.groupId) && groupName == other.groupName &&
         portraitUri == other.portraitUri;
}

void TLGroup::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "groupId", groupId);
  tlcoding::EncodeText(coder, "groupName", groupName);
  tlcoding::EncodeText(coder, "portraitUri", portraitUri);
}

void TLGroup::RegisterArchiving() {
  plat::archive::RegisterClass(kClassName, [](plat::archive::KeyedUnarchiver& coder) {
    // All three arguments have the same type, so a changed order would still compile and silently
    // swap the fields. The order is id, name, portrait.
    auto made = std::make_shared<TLGroup>(coder.DecodeString("groupId"), coder.DecodeString("groupName"),
                                          coder.DecodeString("portraitUri"));
    return made;
  });
}

std::shared_ptr<TLDiscussion> TLDiscussion::initWithDiscussionId(TLText discussionId, TLText discussionName,
                                                                 TLText creatorId, int32_t conversationType,
                                                                 std::vector<std::string> memberIdList,
                                                                 int32_t inviteStatus, int32_t msgNotificationStatus) {
  // The values are stored unchecked. The type and the two statuses are all int32_t, so the
  // compiler will not notice if a caller mixes them up.
  auto d = std::make_shared<TLDiscussion>();
  d->discussionId = std::move(discussionId);
  d->discussionName = std::move(discussionName);
  d->creatorId = std::move(creatorId);
  d->conversationType = conversationType;
  d->memberIdList = std::move(memberIdList);
  d->inviteStatus = inviteStatus;
  d->pushMessageNotificationStatus = msgNotificationStatus;
  return d;
}

std::shared_ptr<TLDiscussion> TLDiscussion::FromRecord(const Teluma::DiscussionRecord& record) {
  std::vector<std::string> members;
  size_t start = 0;
  // Each round adds the piece before the next newline. For "a\nb" the first round finds the
  // newline at 1, adds "a" and moves start to 2; the second finds none, adds "b" and stops. As the
  // piece is added before the exit, the last one is never lost, and an empty text still yields one
  // empty member.
  for (;;) {
    size_t nl = record.member_ids.find('\n', start);
    members.push_back(record.member_ids.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    // After a closing newline start equals the length of the text. substr allows that position and
    // returns an empty text; one further and it would throw.
    start = nl + 1;
  }
  return initWithDiscussionId(record.discussion_id, record.name, record.creator_id, record.conversation_type,
                              std::move(members), record.invite_status, record.block_status);
}

std::shared_ptr<TLChatRoomInfo> TLChatRoomInfo::FromAnswer(const std::string& roomId, int requestedOrder, int total,
                                                           const Teluma::ChatroomMemberRecord* members, int count) {
  auto info = std::make_shared<TLChatRoomInfo>();
  info->targetId = roomId;
  info->totalMemberCount = total;
  // Stands for every answer without a list, whatever order was asked for.
  info->memberOrder = TLChatRoomMemberOrderAscending;
  // A list is built only for order 1 or 2 and at least one member. The test on count also keeps a
  // negative number from reserve, where it would turn into a huge size.
  if (members && count > 0 && (requestedOrder == 1 || requestedOrder == 2)) {
    // Only records the order that was asked for. The members are not sorted here, so they must
    // arrive in that order.
    info->memberOrder = requestedOrder == 1 ? TLChatRoomMemberOrderAscending : TLChatRoomMemberOrderDescending;
    std::vector<std::shared_ptr<const TLChatRoomMemberInfo>> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
      auto m = std::make_shared<TLChatRoomMemberInfo>();
      m->userId = members[i].user_id;
      m->joinTime = members[i].join_time;
      list.push_back(std::move(m));
    }
    // This is the only place that sets the list, and count is above 0 here, so the list is either
    // unset or has members, never empty.
    info->memberInfoArray = std::move(list);
  }
  return info;
}

std::string TLUserData::encode() const {
  // The ordered type keeps keys as they are inserted, so the order of the statements below is the
  // order in the text. The plain json type would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (personalInfo) {
    // A part that exists is written even if none of its texts is set, so it survives as an empty
    // object. The reference points into out, whose storage can move when another key is added; it
    // must not be used after this block.
    auto& p = out["personalInfo"] = nlohmann::ordered_json::object();
    tlcoding::PutText(p, "realName", personalInfo->realName);
    tlcoding::PutText(p, "sex", personalInfo->sex);
    tlcoding::PutText(p, "birthday", personalInfo->birthday);
    tlcoding::PutText(p, "age", personalInfo->age);
    tlcoding::PutText(p, "job", personalInfo->job);
    tlcoding::PutText(p, "portraitUri", personalInfo->portraitUri);
    tlcoding::PutText(p, "comment", personalInfo->comment);
  }
  if (accountInfo) {
    auto& a = out["accountInfo"] = nlohmann::ordered_json::object();
    tlcoding::PutText(a, "userName", accountInfo->userName);
    tlcoding::PutText(a, "nickName", accountInfo->nickName);
    tlcoding::PutText(a, "appUserId", accountInfo->appUserId);
  }
  if (contactInfo) {
    auto& c = out["contactInfo"] = nlohmann::ordered_json::object();
    tlcoding::PutText(c, "tel", contactInfo->tel);
    tlcoding::PutText(c, "email", contactInfo->email);
    tlcoding::PutText(c, "address", contactInfo->address);
    tlcoding::PutText(c, "qq", contactInfo->qq);
    tlcoding::PutText(c, "weiBo", contactInfo->weiBo);
    tlcoding::PutText(c, "weiXin", contactInfo->weiXin);
  }
  if (clientInfo) {
    auto& c = out["clientInfo"] = nlohmann::ordered_json::object();
    tlcoding::PutText(c, "network", clientInfo->network);
    tlcoding::PutText(c, "carrier", clientInfo->carrier);
    tlcoding::PutText(c, "systemVersion", clientInfo->systemVersion);
    tlcoding::PutText(c, "os", clientInfo->os);
    tlcoding::PutText(c, "device", clientInfo->device);
    tlcoding::PutText(c, "mobilePhoneManufacturers", clientInfo->mobilePhoneManufacturers);
  }
  // These two go straight into the outer object, after the parts.
  tlcoding::PutText(out, "appVersion", appVersion);
  tlcoding::PutText(out, "extra", extra);
  return tljson::Dump(out);
}

std::shared_ptr<TLUserData> TLUserData::decodeWithJsonString(const TLText& json) {
  // Made first, so that each early return below hands back an empty object and not null.
  auto data = std::make_shared<TLUserData>();
  if (!json) return data;
  auto parsed = tljson::ParseObject(*json);
  if (!parsed) return data;
  // o and the pointers that part returns look into parsed, which has to live until the last read.
  // The texts themselves are copied out.
  const nlohmann::json& o = *parsed;
  // Gives null when the key is missing and when its value is no object, so a part that holds a
  // text is treated as if it were absent.
  auto part = [&](const char* key) -> const nlohmann::json* {
    auto it = o.find(key);
    return it != o.end() && it->is_object() ? &*it : nullptr;
  };
  // An empty object is enough to create the part, which mirrors encode: a part with nothing set
  // goes out as {} and comes back as a part, not as null.
  if (auto* p = part("personalInfo")) {
    auto v = std::make_shared<TLPersonalInfo>();
    v->realName = TakeText(*p, "realName");
    v->sex = TakeText(*p, "sex");
    v->birthday = TakeText(*p, "birthday");
    v->age = TakeText(*p, "age");
    v->job = TakeText(*p, "job");
    v->portraitUri = TakeText(*p, "portraitUri");
    v->comment = TakeText(*p, "comment");
    data->personalInfo = v;
  }
  // The keys here must stay equal to those in encode. A key that differs raises no error; its text
  // is just left unset.
  if (auto* p = part("accountInfo")) {
    auto v = std::make_shared<TLAccountInfo>();
    v->userName = TakeText(*p, "userName");
    v->nickName = TakeText(*p, "nickName");
    v->appUserId = TakeText(*p, "appUserId");
    data->accountInfo = v;
  }
  if (auto* p = part("contactInfo")) {
    auto v = std::make_shared<TLContactInfo>();
    v->tel = TakeText(*p, "tel");
    v->email = TakeText(*p, "email");
    v->address = TakeText(*p, "address");
    v->qq = TakeText(*p, "qq");
    v->weiBo = TakeText(*p, "weiBo");
    v->weiXin = TakeText(*p, "weiXin");
    data->contactInfo = v;
  }
  // Keys that are not asked for are passed over, so they are gone once the data is encoded again.
  if (auto* p = part("clientInfo")) {
    auto v = std::make_shared<TLClientInfo>();
    v->network = TakeText(*p, "network");
    v->carrier = TakeText(*p, "carrier");
    v->systemVersion = TakeText(*p, "systemVersion");
    v->os = TakeText(*p, "os");
    v->device = TakeText(*p, "device");
    v->mobilePhoneManufacturers = TakeText(*p, "mobilePhoneManufacturers");
    data->clientInfo = v;
  }
  // Read from the outer object, so they are taken even when no part was found.
  data->appVersion = TakeText(o, "appVersion");
  data->extra = TakeText(o, "extra");
  return data;
}
