// Helpers of the request commands for their schema payloads.
#pragma once

#include <string>
#include <string_view>

#include "messaging/core/command.h"
#include "messaging/core/core_client.h"
#include "messaging/core/proto_schema.h"

namespace Teluma {

// A new message of the client's schema; invalid (and serialised empty) when
// the client has no schema.
PbMessage NewPayload(const CCoreClient* client, std::string_view type);
// Reads answer bytes as the type; invalid when they are not one.
PbMessage ReadPayload(const CCoreClient* client, std::string_view type, const uint8_t* data, int length);
// A payload of one text field, the form many topics use.
std::string OneText(const CCoreClient* client, std::string_view type, std::string_view field, std::string_view text);
// A payload of one integer field.
std::string OneInt(const CCoreClient* client, std::string_view type, std::string_view field, int64_t value);

// The outcome for a listener with OnSuccess and OnError: the results on
// success, the status otherwise; nothing without a listener.
template <class Listener, class... Results>
void ReportOutcome(Listener* listener, int status, const Results&... results) {
  if (listener == nullptr) return;
  if (status == 0) {
    listener->OnSuccess(results...);
  } else {
    listener->OnError(status);
  }
}

}  // namespace Teluma
