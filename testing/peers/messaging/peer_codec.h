// The service side of the packet protocol, written apart from the core's
// packet classes: frames are built and cut here from the byte tables alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

enum Type : int {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kQuery = 5,
  kQueryack = 6,
  kQuerycon = 7,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
};

// The service's body mask (the shared configuration value).
Bytes Mask();

// A whole frame: header, check byte, length, masked body.
Bytes EncodeFrame(int type, const Bytes& plain_body, int qos = 0, bool flag = false);

// Plain body fields, most significant byte first.
class BodyWriter {
 public:
  BodyWriter& U8(uint8_t v);
  BodyWriter& U16(uint16_t v);
  BodyWriter& U32(uint32_t v);
  BodyWriter& Str(const std::string& s);
  BodyWriter& Raw(const std::string& s);
  BodyWriter& Raw(const Bytes& b);
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

struct Frame {
  int type = 0;
  bool flag = false;
  int qos = 0;
  Bytes body;  // unmasked
  Bytes raw;   // as received
};

// Cuts frames from a byte stream. A check byte that does not match (or a
// length field of more than four bytes) empties the buffer and counts an
// error.
class FrameReader {
 public:
  void Feed(const uint8_t* data, size_t len);
  bool Next(Frame* out);
  int errors() const { return errors_; }
  size_t buffered() const { return buf_.size(); }

 private:
  Bytes buf_;
  int errors_ = 0;
};

// Bodies the client sends.
struct ConnectInfo {
  std::string protocol;
  int version = 0;
  int flags = 0;
  uint8_t keep_alive[2] = {0, 0};
  std::string client_id;
  std::optional<std::string> will_topic;
  std::optional<std::string> will_text;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
};
std::optional<ConnectInfo> ParseConnect(const Frame& f);

struct RequestInfo {  // PUBLISH or QUERY from the client
  int type = 0;
  int qos = 0;
  std::string signature;
  std::string topic;
  std::string target_id;
  uint16_t message_id = 0;
  std::string payload;
  bool signature_ok = false;
};
std::optional<RequestInfo> ParseRequest(const Frame& f);

// The u16 of a client PUBACK, QUERYCON or DISCONNECT.
std::optional<uint16_t> ParseU16Body(const Frame& f);

// The 8 signature characters the service expects for a plain request body
// whose first eight bytes are the signature place.
std::string ExpectedSignature(const Bytes& plain_body);

}  // namespace peer
