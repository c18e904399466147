// The client's many-party conversations: discussions, groups synchronised in
// batches, and chat rooms with their main-queue bookkeeping.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messaging/client/im/im_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/result_codes.h"

namespace {

// The limit counts characters, not bytes: forty three-byte characters make a name of 120 bytes.
constexpr size_t kNameCharacters = 40;
// MemberRecords accepts a list of exactly 300 ids and refuses one of 301 as a whole; it never
// shortens the list.
constexpr size_t kMaxMembers = 300;
// This is both the largest list syncGroups sends as a single request and the largest slice
// SyncBatches takes, so the two roads meet without a gap: 300 groups go in one request, 301 go as
// batches of 300 and 1.
constexpr int32_t kGroupBatch = 300;

// Absent and empty texts count the same. The client methods that test an id with this return at
// once and call neither block.
bool NoGroupText(const TLText& t) { return !t || t->empty(); }

// The first n characters (code points) of a UTF-8 text: a cut never splits
// a character.
std::string FirstCharacters(const std::string& text, size_t n) {
  // i counts bytes while chars counts characters; the loop ends at whichever limit comes first.
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < n; ++chars) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes the character takes: 0xE4 shifted right by 4 is 14, so
    // three bytes. A byte that fits no pattern, such as a stray 0x80, counts as one, so the loop
    // moves forward on malformed text too.
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    // A text that ends in the middle of a character would otherwise push i past its end.
    i = std::min(i + len, text.size());
  }
  return text.substr(0, i);
}

std::string CutName(const TLText& name) { return FirstCharacters(name.value_or(""), kNameCharacters); }

// Fills a text into a zero-terminated slot; false when it does not fit (a
// cut id would name another user or group).
bool FillSlot(char* slot, size_t width, const std::string& text) {
  // The >= keeps one byte for the terminator: a slot of 64 bytes takes a text of at most 63.
  if (text.size() >= width) return false;
  std::memcpy(slot, text.data(), text.size());
  slot[text.size()] = '\0';
  return true;
}

// One 320-byte record per member id, the id written from the record's start.
bool MemberRecords(const std::vector<std::string>& ids, std::vector<Teluma::GroupRecord>* out) {
  // The size is tested before anything is written, so a list that is too long leaves out
  // untouched.
  if (ids.size() > kMaxMembers) return false;
  // Value-initialised records make the bytes behind each id zero, and assign drops whatever the
  // vector held before.
  out->assign(ids.size(), Teluma::GroupRecord{});
  for (size_t i = 0; i < ids.size(); ++i) {
    // The width is that of the whole record, not of group_id, so an id may run on into the fields
    // behind it. One id that does not fit fails the list, and the caller then sends nothing.
    if (!FillSlot(reinterpret_cast<char*>(&(*out)[i]), sizeof(Teluma::GroupRecord), ids[i])) return false;
  }
  return true;
}

bool GroupRecordOf(const std::string& id, const std::string& name, Teluma::GroupRecord* out) {
  *out = Teluma::GroupRecord{};
  // Each text is measured against its own field, and the name is tried only after the id has
  // fitted. On false the record may be half filled, so callers drop it.
  return FillSlot(out->group_id, sizeof out->group_id, id) && FillSlot(out->group_name, sizeof out->group_name, name);
}

bool GroupRecords(const std::vector<std::shared_ptr<TLGroup>>& groups, std::vector<Teluma::GroupRecord>* out) {
  out->resize(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    const TLGroup* g = groups[i].get();
    // A null group or a text too long for its field stops the conversion; the records filled so
    // far are of no use to the caller. A missing name is no error and becomes an empty text.
    if (!g || !GroupRecordOf(g->groupId.value_or(""), g->groupName.value_or(""), &(*out)[i])) return false;
  }
  return true;
}

// Reports on the caller's thread, before any request has gone to the core. It returns nothing, so
// the client methods can leave with it in a single return statement.
void RefuseUnfit(const TLResultCodeBlock& error) {
  if (error) error(Teluma::kErrParameterInvalid);
}

// The delegate may be absent, which is why each use tests it. The returned shared pointer keeps it
// alive for the length of the notification.
std::shared_ptr<TLWatchKitStatusDelegate> GroupWatch() { return TLConnectionStatusReporter::shared().watchKitStatusDelegate(); }

// Sends groups [offset, end) one batch at a time, each after the previous
// one's success; the stored groups outside the whole list go after the last.
void SyncBatches(std::shared_ptr<const std::vector<Teluma::GroupRecord>> all, size_t offset, TLResultVoidBlock success,
                 TLResultCodeBlock error) {
  // Reached through the success of the last batch: with 700 groups the offsets run 0, 300, 600 and
  // 700, and the fourth call ends the chain.
  if (offset >= all->size()) {
    // The stored groups are pruned only here and against the whole list. Doing it per batch would
    // remove groups that belong to the other batches.
    Teluma::RemoveStoredGroupsExcept(all->data(), static_cast<int>(all->size()));
    if (success) success();
    return;
  }
  const size_t count = std::min(all->size() - offset, static_cast<size_t>(kGroupBatch));
  // The closure shares ownership of the records, so the array stays alive between one batch's
  // answer and the next request. A failing batch goes to error instead of next, which ends the
  // chain before the pruning.
  auto next = [all, offset, count, success, error] { SyncBatches(all, offset + count, success, error); };
  Teluma::SyncGroups(all->data() + offset, static_cast<int>(count), new TLGroupOperationListener(next, error), true);
}

}  // namespace

// --- discussions ---

void TLIMClient::getDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error) {
  if (NoGroupText(discussionId)) return;
  // One adapter serves both roads: it is answered from the store just below or handed to the
  // request at the end, never both, so the caller is not answered twice.
  auto* adapter = new TLDiscussionInfoListener(std::move(success), std::move(error));
  Teluma::DiscussionRecord stored;
  // A stored discussion answers the caller only when it has both an id and a name; a partial
  // record is passed over and the caller waits for the request.
  if (Teluma::LoadDiscussion(discussionId->c_str(), &stored) && !stored.discussion_id.empty() && !stored.name.empty()) {
    adapter->OnSuccess(&stored, 1);
    // Refreshes the store only.
    Teluma::GetDiscussion(discussionId->c_str(), new TLDiscussionInfoListener(nullptr, nullptr));
    return;
  }
  Teluma::GetDiscussion(discussionId->c_str(), adapter);
}

void TLIMClient::setDiscussionName(const TLText& discussionId, const TLText& name, TLResultVoidBlock success,
                                   TLResultCodeBlock error) {
  if (NoGroupText(discussionId)) return;
  // The cut name is a temporary that lives until the end of this statement, so its pointer is good
  // only during the call itself.
  Teluma::SetDiscussionName(discussionId->c_str(), CutName(name).c_str(),
                            new TLOperationAckListener(std::move(success), std::move(error)));
}

void TLIMClient::createDiscussion(const TLText& name, const std::optional<std::vector<std::string>>& userIdList,
                                  TLDiscussionBlock success, TLResultCodeBlock error) {
  if (NoGroupText(name) || !userIdList || userIdList->empty()) return;
  std::vector<Teluma::GroupRecord> members;
  if (!MemberRecords(*userIdList, &members)) return RefuseUnfit(error);
  // Kept in a variable because the core and the watch must get the same shortened name.
  const std::string cut = CutName(name);
  Teluma::CreateDiscussion(cut.c_str(), members.data(), static_cast<int>(members.size()),
                           new TLCreateDiscussionListener(std::move(success), std::move(error)));
  // The watch hears of the request as soon as it is made, not of its result; the other discussion
  // changes below do the same.
  if (auto w = GroupWatch()) w->notifyWatchKitCreateDiscussion(cut, *userIdList);
}

void TLIMClient::addMemberToDiscussion(const TLText& discussionId,
                                       const std::optional<std::vector<std::string>>& userIdList,
                                       TLDiscussionBlock success, TLResultCodeBlock error) {
  if (NoGroupText(discussionId) || !userIdList || userIdList->empty()) return;
  std::vector<Teluma::GroupRecord> members;
  if (!MemberRecords(*userIdList, &members)) return RefuseUnfit(error);
  // The listener carries the discussion id and the kind of operation along, so the answer can be
  // matched to what was asked. The same listener type serves adding, removing and quitting.
  Teluma::AddMemberToDiscussion(
      discussionId->c_str(), members.data(), static_cast<int>(members.size()),
      new TLOperateDiscussionListener(std::move(success), std::move(error), *discussionId, kTLDiscussionAddMembers));
  if (auto w = GroupWatch()) w->notifyWatchKitAddMemberToDiscussion(*discussionId, *userIdList);
}

void TLIMClient::removeMemberFromDiscussion(const TLText& discussionId, const TLText& userId,
                                            TLDiscussionBlock success, TLResultCodeBlock error) {
  if (NoGroupText(discussionId) || NoGroupText(userId)) return;
  Teluma::RemoveMemberFromDiscussion(
      discussionId->c_str(), userId->c_str(),
      new TLOperateDiscussionListener(std::move(success), std::move(error), *discussionId, kTLDiscussionRemoveMember));
  if (auto w = GroupWatch()) w->notifyWatchKitRemoveMemberFromDiscussion(*discussionId, *userId);
}

void TLIMClient::quitDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error) {
  if (NoGroupText(discussionId)) return;
  Teluma::QuitDiscussion(discussionId->c_str(), new TLOperateDiscussionListener(std::move(success), std::move(error),
                                                                                *discussionId, kTLDiscussionQuit));
  if (auto w = GroupWatch()) w->notifyWatchKitQuitDiscussion(*discussionId);
}

void TLIMClient::setDiscussionInviteStatus(const TLText& discussionId, bool isOpen, TLResultVoidBlock success,
                                           TLResultCodeBlock error) {
  if (NoGroupText(discussionId)) return;
  // The core's value runs against the flag: open is sent as 0 and closed as 1.
  Teluma::SetDiscussionInviteStatus(discussionId->c_str(), isOpen ? 0 : 1,
                                    new TLSetInviteStatusListener(std::move(success), std::move(error), *discussionId));
}

// --- groups ---

void TLIMClient::syncGroups(const TLGroupList& groups, TLResultVoidBlock success, TLResultCodeBlock error) {
  // Nothing to synchronise counts as success. No request goes out and the stored groups are not
  // pruned.
  if (!groups || groups->empty()) {
    if (success) success();
    return;
  }
  if (groups->size() <= static_cast<size_t>(kGroupBatch)) {
    syncGroupsWithMaxCount(kGroupBatch, groups, std::move(success), std::move(error));
    return;
  }
  // All groups are converted before the first batch leaves, so an unfit group near the end of the
  // list cannot stop a synchronisation that is already half done.
  auto all = std::make_shared<std::vector<Teluma::GroupRecord>>();
  if (!GroupRecords(*groups, all.get())) return RefuseUnfit(error);
  SyncBatches(std::move(all), 0, std::move(success), std::move(error));
}

void TLIMClient::syncGroupsWithMaxCount(int32_t maxCount, const TLGroupList& groups, TLResultVoidBlock success,
                                        TLResultCodeBlock error) {
  if (!groups || groups->empty()) return;
  // A negative maximum is raised to 0 before the cast; -1 cast directly to size_t would become the
  // largest value and let any list through.
  if (groups->size() > static_cast<size_t>(std::max(maxCount, 0))) {
    std::fprintf(stderr, "同步群组最大限制时%d，如果超过%d，请分批同步!\n", maxCount, maxCount);
    if (error) error(-1);
    return;
  }
  std::vector<Teluma::GroupRecord> records;
  if (!GroupRecords(*groups, &records)) return RefuseUnfit(error);
  Teluma::SyncGroups(records.data(), static_cast<int>(records.size()),
                     new TLGroupOperationListener(std::move(success), std::move(error)));
}

void TLIMClient::joinGroup(const TLText& groupId, const TLText& groupName, TLResultVoidBlock success,
                           TLResultCodeBlock error) {
  if (NoGroupText(groupId)) return;
  Teluma::GroupRecord record;
  // The name is not shortened here as a discussion's is: one too long for its field refuses the
  // join.
  if (!GroupRecordOf(*groupId, groupName.value_or(""), &record)) return RefuseUnfit(error);
  Teluma::JoinGroup(&record, new TLGroupOperationListener(std::move(success), std::move(error)));
}

void TLIMClient::quitGroup(const TLText& groupId, TLResultVoidBlock success, TLResultCodeBlock error) {
  if (NoGroupText(groupId)) return;
  // No record is built for quitting, so the limit FillSlot would set on the id is tested by hand,
  // including the byte for the terminator.
  if (groupId->size() >= sizeof(Teluma::GroupRecord::group_id)) return RefuseUnfit(error);
  Teluma::QuitGroup(groupId->c_str(), new TLGroupOperationListener(std::move(success), std::move(error)));
}

// --- chat rooms ---

void TLIMClient::joinChatRoom(const TLText& roomId, int32_t messageCount, TLResultVoidBlock success,
                              TLResultCodeBlock error) {
  joinChatRoomWith(roomId, messageCount, false, std::move(success), std::move(error));
}

void TLIMClient::joinExistChatRoom(const TLText& roomId, int32_t messageCount, TLResultVoidBlock success,
                                   TLResultCodeBlock error) {
  joinChatRoomWith(roomId, messageCount, true, std::move(success), std::move(error));
}

void TLIMClient::joinChatRoomWith(const TLText& roomId, int32_t messageCount, bool existing, TLResultVoidBlock success,
                                  TLResultCodeBlock error) {
  if (NoGroupText(roomId)) return;
  // The closures below may run after the caller's text is gone, so they capture this copy.
  const std::string id = *roomId;
  // Any negative count becomes -1 and the upper end is 50: -7 gives -1, 0 stays 0 and 80 gives 50.
  const int32_t count = messageCount < 0 ? -1 : std::min(messageCount, 50);
  joinChatRoomRequest(
      id,
      [id, count, existing](Teluma::PublishAckListener* adapter) {
        // The two joins differ in the core function only; the checks, the clamped count and the
        // request handling are shared.
        if (existing) {
          Teluma::JoinExistChatRoom(id.c_str(), TLConversationTypeChatRoom, count, adapter);
        } else {
          Teluma::JoinChatRoom(id.c_str(), TLConversationTypeChatRoom, count, adapter, false);
        }
      },
      std::move(success), std::move(error));
}

void TLIMClient::quitChatRoom(const TLText& roomId, TLResultVoidBlock success, TLResultCodeBlock error) {
  if (NoGroupText(roomId)) return;
  const std::string id = *roomId;
  // The local messages of the room go at once, whatever the answer to the quit request will be.
  clearMessages(TLConversationTypeChatRoom, roomId);
  // The room leaves the list on the main queue, independently of the request below, so a failed
  // quit does not put it back.
  plat::dispatch::Main()->Async([id] {
    TLIMClient& c = TLIMClient::sharedTLIMClient();
    bool empty;
    {
      // Erasing and testing for emptiness happen under one lock, so no other holder of the lock
      // can add a room in between. The lock is released before the timer is stopped.
      std::lock_guard<std::mutex> g(c.mu_);
      if (c.chatRoomList_) c.chatRoomList_->erase(id);
      // A list that was never made counts as empty, so the timer is stopped in that case too.
      empty = !c.chatRoomList_ || c.chatRoomList_->empty();
    }
    if (empty) c.stopChatRoomHeartBeatTimer();
  });
  chatRoomRequest(id, true, [this, id, success = std::move(success), error = std::move(error)](uint64_t request) {
    // Hands back the request number this closure was given, so the answer is tied to this very
    // request and not just to the room.
    auto answered = [this, id, request] { chatRoomAnswered(id, request, false); };
    Teluma::QuitChatRoom(id.c_str(), TLConversationTypeChatRoom,
                         new TLChatRoomOperationListener(
                             [answered, success] {
                               // The bookkeeping comes before the caller's block, here and on the
                               // error road, so it is done even if that block starts another
                               // request for the same room.
                               answered();
                               if (success) success();
                             },
                             [answered, error](int32_t code) {
                               answered();
                               if (error) error(code);
                             }));
  });
}

void TLIMClient::getChatRoomInfo(const TLText& roomId, int32_t count, int32_t order, TLChatRoomInfoBlock success,
                                 TLResultCodeBlock error) {
  if (NoGroupText(roomId)) return;
  // Tells the listener which order to report: 0 when no members are asked for, 1 for order 1 and 2
  // for any other order.
  const int32_t reported = count < 1 ? 0 : order == 1 ? 1 : 2;
  auto* adapter = new TLChatRoomInfoListener(std::move(success), std::move(error), *roomId, reported);
  // Without members to fetch the order has no use either, so both go to the core as 0, even when
  // count was negative.
  if (count < 1) {
    Teluma::GetChatRoomInfo(roomId->c_str(), 0, 0, adapter);
  } else {
    Teluma::GetChatRoomInfo(roomId->c_str(), count, order, adapter);
  }
}
