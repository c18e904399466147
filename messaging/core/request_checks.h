// The argument checks of the core interface's request functions.
//
// Every request function runs its checks in one order: a null listener ends
// the call silently; then a missing or out-of-range argument is reported with
// 33003, then a missing core client with 33001, each on the listener's
// failure path, and no command is made. Only then is the command launched.
#pragma once

#include <cstddef>

#include "messaging/core/core_listeners.h"
#include "messaging/core/store_records.h"

namespace Teluma {

class CCoreClient;

// 0 when the request may go on, else the code to report: 33003 when the
// arguments are refused, 33001 when there is no client.
int CheckRequest(bool arguments_ok, const CCoreClient* client);

// The failure path of each listener: OnComplete(code, "", 0) for publish
// acknowledgements, OnComplete(code, 0) for business acknowledgements,
// OnComplete(code, text) for tokens, OnError(code) for the others.
void ReportRefusal(PublishAckListener* listener, int code);
void ReportRefusal(BizAckListener* listener, int code);
void ReportRefusal(TokenListener* listener, int code, const char* text = "");
void ReportRefusal(UserInfoListener* listener, int code);
void ReportRefusal(DiscussionInfoListener* listener, int code);
void ReportRefusal(CreateDiscussionListener* listener, int code);
void ReportRefusal(ChatroomInfoListener* listener, int code);
void ReportRefusal(BlacklistInfoListener* listener, int code);
void ReportRefusal(PushSettingListener* listener, int code);
void ReportRefusal(AccountListener* listener, int code);
void ReportRefusal(HistoryMessageListener* listener, int code);

// True when the text in a fixed slot of width bytes ends within it. A text
// that fills its slot is refused rather than cut: a cut id could name
// another user or group.
bool FitsSlot(const char* slot, size_t width);

// Every record's id fits its 64-byte slot (and, with names, every name its
// 256-byte slot). Member id lists use the same 320-byte records, ids only.
bool RecordsFit(const GroupRecord* records, int count, bool with_names);

}  // namespace Teluma
