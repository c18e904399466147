/*
 * Builds and cuts the protocol's frames and reads the plain bodies inside them. BodyWriter makes a
 * plain body and EncodeFrame wraps it; FrameReader does the reverse on a byte stream that may
 * arrive in pieces of any size. The parse functions work on a Frame's unmasked body and return
 * nullopt when it does not have the expected shape.
 */
#include "testing/peers/messaging/peer_codec.h"

#include <openssl/evp.h>

#include <cstdio>

#include "messaging/core/tmtp_config.h"

namespace peer {

Bytes Mask() {
  auto m = Teluma::CurrentTmtpMask();
  return Bytes(m.begin(), m.end());
}

Bytes EncodeFrame(int type, const Bytes& plain_body, int qos, bool flag) {
  Bytes out;
  // PUBLISH (3) with qos 1 and the flag gives 0x30 | 0x02 | 0x08 = 0x3A.
  uint8_t header = uint8_t(type << 4) | uint8_t((qos & 3) << 1) | (flag ? 0x08 : 0);
  Bytes length;
  size_t n = plain_body.size();
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
  // 0x02. The exit test comes last so that an empty body still gets its one 0x00 byte.
  while (true) {
    uint8_t digit = n % 128;
    n /= 128;
    length.push_back(n > 0 ? digit | 0x80 : digit);
    if (n == 0) break;
  }
  uint8_t check = header;
  for (uint8_t b : length) check ^= b;
  out.push_back(header);
  out.push_back(check);
  out.insert(out.end(), length.begin(), length.end());
  Bytes mask = Mask();
  for (size_t i = 0; i < plain_body.size(); ++i) out.push_back(plain_body[i] ^ mask[i % 8]);
  return out;
}

BodyWriter& BodyWriter::U8(uint8_t v) {
  out_.push_back(v);
  return *this;
}
BodyWriter& BodyWriter::U16(uint16_t v) {
  out_.push_back(v >> 8);
  out_.push_back(v & 0xff);
  return *this;
}
BodyWriter& BodyWriter::U32(uint32_t v) {
  U16(uint16_t(v >> 16));
  return U16(uint16_t(v));
}
BodyWriter& BodyWriter::Str(const std::string& s) {
  U16(uint16_t(s.size()));
  return Raw(s);
}
BodyWriter& BodyWriter::Raw(const std::string& s) {
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
BodyWriter& BodyWriter::Raw(const Bytes& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

void FrameReader::Feed(const uint8_t* data, size_t len) { buf_.insert(buf_.end(), data, data + len); }

// Returns false with the buffer untouched while a frame is incomplete, so the caller can feed more
// and try again. One Feed may complete several frames; call until it returns false.
bool FrameReader::Next(Frame* out) {
  if (buf_.size() < 3) return false;
  size_t length = 0, pos = 2;
  int shift = 0;
  uint8_t check = buf_[0];
  while (true) {
    if (pos - 2 == 4) {  // a fifth length byte
      buf_.clear();
      ++errors_;
      return false;
    }
    if (pos >= buf_.size()) return false;
    uint8_t b = buf_[pos++];
    check ^= b;
    length += size_t(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  // Tested before the body is complete, so a bad header does not wait for bytes that may not come.
  // Nothing marks where the next frame starts, hence the whole buffer goes.
  if (check != buf_[1]) {
    buf_.clear();
    ++errors_;
    return false;
  }
  if (buf_.size() < pos + length) return false;
  Frame f;
  f.type = buf_[0] >> 4;
  f.flag = buf_[0] & 0x08;
  f.qos = (buf_[0] >> 1) & 3;
  f.raw.assign(buf_.begin(), buf_.begin() + pos + length);
  Bytes mask = Mask();
  for (size_t i = 0; i < length; ++i) f.body.push_back(buf_[pos + i] ^ mask[i % 8]);
  buf_.erase(buf_.begin(), buf_.begin() + pos + length);
  *out = std::move(f);
  return true;
}

namespace {

struct Parser {
  const Bytes& b;
  size_t pos = 0;
  bool ok = true;
  // A failed read latches ok to false and leaves pos alone; later reads give zero or empty, so
  // callers test ok once, at the end.
  bool Has(size_t n) { return ok && (ok = pos + n <= b.size()); }
  uint8_t U8() { return Has(1) ? b[pos++] : 0; }
  uint16_t U16() {
    if (!Has(2)) return 0;
    uint16_t v = uint16_t(b[pos] << 8 | b[pos + 1]);
    pos += 2;
    return v;
  }
  std::string Raw(size_t n) {
    if (!Has(n)) return {};
    std::string s(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return s;
  }
  std::string Str() { return Raw(U16()); }
  std::string Rest() { return Raw(b.size() - pos); }
};

}  // namespace

std::optional<ConnectInfo> ParseConnect(const Frame& f) {
  if (f.type != kConnect) return std::nullopt;
  Parser p{f.body};
  ConnectInfo c;
  c.protocol = p.Str();
  c.version = p.U8();
  c.flags = p.U8();
  c.keep_alive[0] = p.U8();
  c.keep_alive[1] = p.U8();
  c.client_id = p.Str();
  if (c.flags & 0x04) {
    c.will_topic = p.Str();
    c.will_text = p.Str();
  }
  if (c.flags & 0x80) c.user_name = p.Str();
  if (c.flags & 0x40) c.password = p.Str();
  if (!p.ok || p.pos != f.body.size()) return std::nullopt;
  return c;
}

// MD5 runs over all but the last eight bytes, with the signature place zeroed so that signed and
// unsigned bodies hash alike. The result is hex characters 16 to 23, which is digest bytes 8 to 11
// in lower case.
std::string ExpectedSignature(const Bytes& plain_body) {
  if (plain_body.size() < 8) return {};
  Bytes zeroed = plain_body;
  for (int i = 0; i < 8; ++i) zeroed[i] = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(zeroed.data(), zeroed.size() - 8, digest, &digest_len, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return std::string(hex + 16, 8);
}

std::optional<RequestInfo> ParseRequest(const Frame& f) {
  if (f.type != kPublish && f.type != kQuery) return std::nullopt;
  Parser p{f.body};
  RequestInfo r;
  r.type = f.type;
  r.qos = f.qos;
  r.signature = p.Raw(8);
  r.topic = p.Str();
  r.target_id = p.Str();
  r.message_id = p.U16();
  r.payload = p.Rest();
  // A wrong signature is still a parsed request; a body too short for its fields is not.
  if (!p.ok) return std::nullopt;
  r.signature_ok = r.signature == ExpectedSignature(f.body);
  return r;
}

std::optional<uint16_t> ParseU16Body(const Frame& f) {
  if (f.body.size() != 2) return std::nullopt;
  return uint16_t(f.body[0] << 8 | f.body[1]);
}

}  // namespace peer
