// Packets of the messaging service's packet protocol: the outgoing packets,
// built whole in memory, and the reading side (received frames and a reader
// over their bodies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messaging/core/packet_buffer.h"

namespace Teluma {

class CCommand;

enum _TmtpType : int {
  CONNECT = 1,
  CONNACK = 2,
  PUBLISH = 3,
  PUBACK = 4,
  QUERY = 5,
  QUERYACK = 6,
  QUERYCON = 7,
  PINGREQ = 12,
  PINGRESP = 13,
  DISCONNECT = 14,
};

inline constexpr const char kTmtpProtocolName[] = "TLnet";
inline constexpr uint8_t kTmtpProtocolVersion = 3;
inline constexpr uint16_t kTmtpKeepAlive = 10;
inline constexpr const char kDefaultClientId[] = "Rteluma";
inline constexpr const char kDefaultWillTopic[] = "CONNECT";
inline constexpr const char kSdkVersion[] = "2.6.2";

// Header byte: type in bits 7-4, QoS in bits 2-1 (0 when above 3).
uint8_t TmtpHeaderByte(int type, int qos);
// The remaining-length field in its shortest form.
std::vector<uint8_t> EncodeRemainingLength(size_t len);

// Device-information text sent in the will text of CONNECT: the five values
// joined with "|", every "-" then replaced by "_".
std::string JoinDeviceInfo(const std::string& manufacturer, const std::string& model,
                           const std::string& system_version, const std::string& network,
                           const std::string& carrier);
// The text the next CONNECT carries (empty until set). Thread-safe.
void SetDeviceInfoText(const std::string& text);
std::string DeviceInfoText();

class CTmtpPackage {
 public:
  CTmtpPackage(int type, int qos);
  virtual ~CTmtpPackage() = default;
  CTmtpPackage(const CTmtpPackage&) = delete;
  CTmtpPackage& operator=(const CTmtpPackage&) = delete;

  virtual size_t Size() const { return frame_.Size(); }
  virtual const uint8_t* Data() const { return frame_.Data(); }
  virtual void Prepare() {}
  virtual CCommand* Command() const { return nullptr; }

 protected:
  // Masks body and appends check byte, length and body to the frame.
  void Seal(PacketBuffer& body);

  PacketBuffer frame_;
};

class CTmtpConnect : public CTmtpPackage {
 public:
  CTmtpConnect(const std::string& will_topic, const std::string& client_id, const std::string& user_name,
               const std::string& password, int qos = 2, int retain = 1);

  // The login as the connection sends it: the bundle identifier as will
  // topic ("CONNECT" when empty), the device id as client id ("Rteluma" when
  // empty), QoS 2, retain 1.
  static std::unique_ptr<CTmtpConnect> ForLogin(const std::string& bundle_id, const std::string& device_id,
                                                const std::string& app_key, const std::string& token);
};

// PUBLISH and QUERY share their body: signature, topic, target id, message
// id, payload.
class CTmtpSignedRequest : public CTmtpPackage {
 public:
  CCommand* Command() const override { return command_; }

 protected:
  CTmtpSignedRequest(int type, uint16_t message_id, const void* payload, size_t payload_len,
                     const std::string& topic, const std::string& target_id, int qos, CCommand* command);

 private:
  CCommand* command_;
};

class CTmtpPublish : public CTmtpSignedRequest {
 public:
  CTmtpPublish(uint16_t message_id, const void* payload, size_t payload_len, const std::string& topic,
               const std::string& target_id, int qos, CCommand* command)
      : CTmtpSignedRequest(PUBLISH, message_id, payload, payload_len, topic, target_id, qos, command) {}
};

class CTmtpQuery : public CTmtpSignedRequest {
 public:
  CTmtpQuery(uint16_t message_id, const void* payload, size_t payload_len, const std::string& topic,
             const std::string& target_id, int qos, CCommand* command)
      : CTmtpSignedRequest(QUERY, message_id, payload, payload_len, topic, target_id, qos, command) {}
};

class CTmtpPublishAck : public CTmtpPackage {
 public:
  explicit CTmtpPublishAck(uint16_t message_id);
};

// QUERYCON (value: the confirmed message id) and DISCONNECT (value: reason).
template <int Type>
class CTmtpSimpleAck : public CTmtpPackage {
 public:
  explicit CTmtpSimpleAck(uint16_t value) : CTmtpPackage(Type, 0) {
    PacketBuffer body;
    body.AppendU16(value);
    Seal(body);
  }
};
using CTmtpQueryCon = CTmtpSimpleAck<QUERYCON>;
using CTmtpDisconnect = CTmtpSimpleAck<DISCONNECT>;

// PINGREQ: exactly C0 C0 00.
class CTmtpPingReq : public CTmtpPackage {
 public:
  CTmtpPingReq();
};

// A frame cut from the input; the body is unmasked once complete.
struct ReceivedFrame {
  int type = 0;
  bool flag = false;
  int qos = 0;
  size_t length = 0;
  size_t received = 0;
  std::vector<uint8_t> body;  // length + 1 bytes, the last one 0; empty for no body

  const uint8_t* Body() const { return body.empty() ? nullptr : body.data(); }
  bool Complete() const { return received == length; }
};

// Reads fields from an unmasked body. Reads past the end give 0 or nothing.
class BodyReader {
 public:
  BodyReader(const uint8_t* data, size_t len) : data_(data), len_(data ? len : 0) {}
  explicit BodyReader(const ReceivedFrame& f) : BodyReader(f.Body(), f.length) {}

  void Skip(size_t n);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // Nothing when fewer than 2 bytes remain or the count is 0; a count larger
  // than the bytes left also reads as nothing and ends the body.
  std::optional<std::string> ReadString();
  // The rest of the body; the cursor moves to the end.
  std::pair<const uint8_t*, size_t> TakeRest();
  size_t Remaining() const { return len_ - pos_; }

 private:
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
};

// Decoded bodies of the frames the service sends.
struct ConnAckBody {
  uint16_t code = 0;
  std::optional<std::string> user_id;
};
struct PublishBody {  // server to client
  uint32_t unused = 0;
  std::string topic;
  std::string target_id;
  uint16_t message_id = 0;
  std::string payload;
};
struct PubAckBody {  // server to client
  uint16_t message_id = 0;
  uint32_t date = 0;
  uint16_t status = 0;
  uint16_t millis = 0;
  std::optional<std::string> uid;
};
struct QueryAckBody {
  uint16_t message_id = 0;
  uint32_t date = 0;
  uint16_t status = 0;
  std::string payload;
};

ConnAckBody ReadConnAck(const ReceivedFrame& f);
PublishBody ReadPublish(const ReceivedFrame& f);
PubAckBody ReadPubAck(const ReceivedFrame& f);
QueryAckBody ReadQueryAck(const ReceivedFrame& f);
uint16_t ReadDisconnectReason(const ReceivedFrame& f);

}  // namespace Teluma
