/*
 * Builds outgoing packets whole in memory and decodes the bodies of received ones. A packet's
 * constructor has the base class write the header byte, fills a body buffer and hands it to Seal,
 * which masks the body and completes the frame. The Read functions run a BodyReader over an
 * already unmasked body and take the fields in wire order. The device-information text is shared
 * across the process under a mutex and is read while a CONNECT is being built.
 */
#include "messaging/core/tmtp_packet.h"

#include <mutex>

#include "messaging/core/core_utils.h"

namespace Teluma {

// Type 3 with QoS 1 gives 0x30 | 0x02 = 0x32.
uint8_t TmtpHeaderByte(int type, int qos) {
  if (qos < 0 || qos > 3) qos = 0;
  return uint8_t(((type & 0x0f) << 4) | (qos << 1));
}

// Seven bits per byte, lowest first, the top bit meaning that more follow: 300 becomes AC 02. The
// loop body runs before the test, so length 0 still yields one zero byte.
std::vector<uint8_t> EncodeRemainingLength(size_t len) {
  std::vector<uint8_t> out;
  do {
    uint8_t b = len & 0x7f;
    len >>= 7;
    if (len) b |= 0x80;
    out.push_back(b);
  } while (len);
  return out;
}

std::string JoinDeviceInfo(const std::string& manufacturer, const std::string& model,
                           const std::string& system_version, const std::string& network,
                           const std::string& carrier) {
  std::string text = manufacturer + "|" + model + "|" + system_version + "|" + network + "|" + carrier;
  // CTmtpConnect joins the will text with "-", so the values themselves must not contain it.
  ReplaceAll(text, "-", "_");
  return text;
}

namespace {
std::mutex g_device_info_mutex;
// Never deleted, so the text stays usable while other statics are destroyed at exit. Callers hold
// g_device_info_mutex.
std::string& DeviceInfoStorage() {
  static std::string* text = new std::string;
  return *text;
}
}  // namespace

void SetDeviceInfoText(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_device_info_mutex);
  DeviceInfoStorage() = text;
}

std::string DeviceInfoText() {
  std::lock_guard<std::mutex> lock(g_device_info_mutex);
  return DeviceInfoStorage();
}

CTmtpPackage::CTmtpPackage(int type, int qos) { frame_.AppendByte(TmtpHeaderByte(type, qos)); }

// The check byte is the XOR of the header and all length bytes, and it precedes the length. For a
// ping, C0 ^ 00 gives C0. The caller's buffer is masked in place, so the body must be finished
// before this call and sealed only once.
void CTmtpPackage::Seal(PacketBuffer& body) {
  body.Mask(CurrentTmtpMask());
  std::vector<uint8_t> length = EncodeRemainingLength(body.Size());
  uint8_t check = frame_.Data()[0];
  for (uint8_t b : length) check ^= b;
  frame_.AppendByte(check);
  frame_.AppendBytes(length.data(), length.size());
  frame_.AppendBytes(body.Data(), body.Size());
}

CTmtpConnect::CTmtpConnect(const std::string& will_topic, const std::string& client_id,
                           const std::string& user_name, const std::string& password, int qos, int /*retain*/)
    : CTmtpPackage(CONNECT, qos) {
  uint8_t flags = 0x20;
  if (!user_name.empty()) flags |= 0x80;
  if (!password.empty()) flags |= 0x40;
  if (!will_topic.empty()) flags |= 0x04;
  if (qos >= 0 && qos <= 3) flags |= uint8_t(qos << 1);

  PacketBuffer body;
  body.AppendString(kTmtpProtocolName);
  body.AppendByte(kTmtpProtocolVersion);
  body.AppendByte(flags);
  body.AppendU16Native(kTmtpKeepAlive);
  body.AppendString(client_id.empty() ? kDefaultClientId : client_id);
  if (!will_topic.empty()) {
    body.AppendString(will_topic);
    body.AppendString("iOS-" + DeviceInfoText() + "-" + kSdkVersion);
  }
  // Written only when not empty, matching flags 0x80 and 0x40 above.
  if (!user_name.empty()) body.AppendString(user_name);
  if (!password.empty()) body.AppendString(password);
  Seal(body);
}

// The app key travels as the user name and the token as the password.
std::unique_ptr<CTmtpConnect> CTmtpConnect::ForLogin(const std::string& bundle_id, const std::string& device_id,
                                                     const std::string& app_key, const std::string& token) {
  return std::make_unique<CTmtpConnect>(bundle_id.empty() ? kDefaultWillTopic : bundle_id, device_id, app_key,
                                        token, 2, 1);
}

// The command pointer is only kept for Command(); this class does not delete it.
CTmtpSignedRequest::CTmtpSignedRequest(int type, uint16_t message_id, const void* payload, size_t payload_len,
                                       const std::string& topic, const std::string& target_id, int qos,
                                       CCommand* command)
    : CTmtpPackage(type, qos), command_(command) {
  static const uint8_t kZeros[8] = {};
  PacketBuffer body;
  // Holds the signature's place, and keeps Size() - 8 below from wrapping around.
  body.AppendBytes(kZeros, 8);
  body.AppendString(topic);
  body.AppendString(target_id);
  body.AppendU16(message_id);
  if (payload && payload_len) body.AppendBytes(payload, payload_len);
  // The signature is the middle of the MD5 over the body less its last eight
  // bytes, the eight zero bytes included.
  std::string hex = Md5Digest::Hex(body.Data(), body.Size() - 8);
  // Copies hex digits 16 to 23, counted from 0, as characters. This has to come after hashing and
  // before Seal masks the body.
  body.Overwrite(0, hex.data() + 16, 8);
  Seal(body);
}

CTmtpPublishAck::CTmtpPublishAck(uint16_t message_id) : CTmtpPackage(PUBACK, 0) {
  PacketBuffer body;
  body.AppendU16(message_id);
  Seal(body);
}

CTmtpPingReq::CTmtpPingReq() : CTmtpPackage(PINGREQ, 0) {
  PacketBuffer empty;
  Seal(empty);
}

// Comparing with Remaining() avoids overflow in pos_ + n and keeps pos_ within len_, on which the
// unsigned subtraction in Remaining() relies.
void BodyReader::Skip(size_t n) { pos_ = n > Remaining() ? len_ : pos_ + n; }

uint8_t BodyReader::ReadU8() {
  if (Remaining() < 1) return 0;
  return data_[pos_++];
}

// High byte first: 01 02 reads as 258. A read that does not fit returns 0 and leaves the cursor
// where it was.
uint16_t BodyReader::ReadU16() {
  if (Remaining() < 2) return 0;
  uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

uint32_t BodyReader::ReadU32() {
  if (Remaining() < 4) return 0;
  uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 | uint32_t(data_[pos_ + 2]) << 8 |
               uint32_t(data_[pos_ + 3]);
  pos_ += 4;
  return v;
}

// A zero count still consumes its two bytes, so the next field is read from the right place.
std::optional<std::string> BodyReader::ReadString() {
  if (Remaining() < 2) return std::nullopt;
  size_t n = ReadU16();
  if (n == 0) return std::nullopt;
  if (n > Remaining()) {
    pos_ = len_;
    return std::nullopt;
  }
  std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return s;
}

// The pointer refers to the reader's data and is valid only as long as that lives.
std::pair<const uint8_t*, size_t> BodyReader::TakeRest() {
  std::pair<const uint8_t*, size_t> rest{data_ ? data_ + pos_ : nullptr, Remaining()};
  pos_ = len_;
  return rest;
}

namespace {
std::string RestAsString(BodyReader& r) {
  auto [p, n] = r.TakeRest();
  return n ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}
}  // namespace

ConnAckBody ReadConnAck(const ReceivedFrame& f) {
  BodyReader r(f);
  ConnAckBody out;
  out.code = r.ReadU16();
  // The user id is read only when the code is 0.
  if (out.code == 0) out.user_id = r.ReadString();
  return out;
}

PublishBody ReadPublish(const ReceivedFrame& f) {
  BodyReader r(f);
  PublishBody out;
  r.Skip(8);
  out.unused = r.ReadU32();
  // An absent string becomes empty here, while ReadPubAck keeps the difference for uid.
  out.topic = r.ReadString().value_or("");
  out.target_id = r.ReadString().value_or("");
  out.message_id = r.ReadU16();
  out.payload = RestAsString(r);
  return out;
}

// Ten bytes of fixed fields precede uid; in a shorter body, the fields that do not fit come out as
// 0.
PubAckBody ReadPubAck(const ReceivedFrame& f) {
  BodyReader r(f);
  PubAckBody out;
  out.message_id = r.ReadU16();
  out.date = r.ReadU32();
  out.status = r.ReadU16();
  out.millis = r.ReadU16();
  out.uid = r.ReadString();
  return out;
}

QueryAckBody ReadQueryAck(const ReceivedFrame& f) {
  BodyReader r(f);
  QueryAckBody out;
  out.message_id = r.ReadU16();
  out.date = r.ReadU32();
  out.status = r.ReadU16();
  out.payload = RestAsString(r);
  return out;
}

// An empty body also gives 0.
uint16_t ReadDisconnectReason(const ReceivedFrame& f) {
  BodyReader r(f);
  return r.ReadU16();
}

}  // namespace Teluma
