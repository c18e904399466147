/*
 * Refuses bad requests before a command is made: CheckRequest picks the code, the ReportRefusal
 * overloads deliver it to the listener, and the slot checks vet fixed-size text fields.
 */
#include "messaging/core/request_checks.h"

#include <cstring>

#include "messaging/core/result_codes.h"

namespace Teluma {

int CheckRequest(bool arguments_ok, const CCoreClient* client) {
  if (!arguments_ok) return kErrParameterInvalid;
  if (client == nullptr) return kErrClientUninitialized;
  return kResultOk;
}

// The overloads use l without a test, so the caller's null check has to come first.
void ReportRefusal(PublishAckListener* l, int code) { l->OnComplete(code, "", 0); }
void ReportRefusal(BizAckListener* l, int code) { l->OnComplete(code, 0); }
void ReportRefusal(TokenListener* l, int code, const char* text) { l->OnComplete(code, text ? text : ""); }
void ReportRefusal(UserInfoListener* l, int code) { l->OnError(code); }
void ReportRefusal(DiscussionInfoListener* l, int code) { l->OnError(code); }
void ReportRefusal(CreateDiscussionListener* l, int code) { l->OnError(code); }
void ReportRefusal(ChatroomInfoListener* l, int code) { l->OnError(code); }
void ReportRefusal(BlacklistInfoListener* l, int code) { l->OnError(code); }
void ReportRefusal(PushSettingListener* l, int code) { l->OnError(code); }
void ReportRefusal(AccountListener* l, int code) { l->OnError(code); }
void ReportRefusal(HistoryMessageListener* l, int code) { l->OnError(code); }

bool FitsSlot(const char* slot, size_t width) {
  // memchr looks at no more than width bytes, so an unterminated slot is not overrun: 63
  // characters and a terminator fit a 64-byte slot, 64 characters do not.
  return slot != nullptr && std::memchr(slot, '\0', width) != nullptr;
}

bool RecordsFit(const GroupRecord* records, int count, bool with_names) {
  // A null list is refused even with count 0, while a non-null list with count 0 passes.
  if (records == nullptr || count < 0) return false;
  for (int i = 0; i < count; ++i) {
    if (!FitsSlot(records[i].group_id, sizeof records[i].group_id)) return false;
    if (with_names && !FitsSlot(records[i].group_name, sizeof records[i].group_name)) return false;
  }
  return true;
}

}  // namespace Teluma
