/*
 * Builds and reads schema messages for the commands, turning a missing client or schema into an
 * invalid message instead of a crash.
 */
#include "messaging/core/command_payloads.h"

namespace Teluma {

PbMessage NewPayload(const CCoreClient* client, std::string_view type) {
  if (client == nullptr) return PbMessage();
  auto schema = client->Schema();
  return schema ? schema->New(type) : PbMessage();
}

PbMessage ReadPayload(const CCoreClient* client, std::string_view type, const uint8_t* data, int length) {
  if (client == nullptr) return PbMessage();
  auto schema = client->Schema();
  if (!schema) return PbMessage();
  // A negative length becomes 0 first, since casting it to size_t would give a huge size.
  return schema->Parse(type, data, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string OneText(const CCoreClient* client, std::string_view type, std::string_view field, std::string_view text) {
  PbMessage m = NewPayload(client, type);
  // No validity check comes first: without a schema the result is simply an empty payload.
  m.SetString(field, text);
  return m.Serialize();
}

std::string OneInt(const CCoreClient* client, std::string_view type, std::string_view field, int64_t value) {
  PbMessage m = NewPayload(client, type);
  m.SetInt(field, value);
  return m.Serialize();
}

}  // namespace Teluma
