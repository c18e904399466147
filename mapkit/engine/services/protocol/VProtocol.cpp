/*
 * Takes apart a framed server answer and gives back either its result codes or its payload
 * messages. CVProtocol looks up an adapter by format code and forwards the call; the
 * protocol-buffer adapter opens a PbFrame, which checks the head, the MD5 and each entry's bounds
 * before any message is read. ParseResult then reads the Result entries, while ParseMessages skips
 * them and copies the named, non-empty rest into a new buffer. Entries and their names belong to
 * the frame's head, so they are valid only while the PbFrame lives.
 */
#include "mapkit/engine/services/protocol/VProtocol.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVMem;
using _zenmo_vi::MD5;

const char* const kProtocolLibName = "zenmo_map_protocol_0";
const char* const kProtocolInterface = "zenmo_map_protocol_engine";
const char* const kProtocolPbLibName = "zenmo_map_protocol_adpter_pb_0";
const char* const kProtocolPbInterface = "zenmo_map_protocol_adpter_pb_engine";
const char* const kProtocolJsonLibName = "zenmo_map_protocol_adpter_json_0";
const char* const kProtocolJsonInterface = "zenmo_map_protocol_adpter_json_engine";

namespace {

// A frame whose head decoded, whose body matches its MD5 and whose entries
// all lie inside the body. The head is released with the frame.
class PbFrame {
 public:
  // Zeroed at once because the destructor releases the head even when Open returned before
  // decoding into it.
  PbFrame() { std::memset(static_cast<void*>(&head_), 0, sizeof head_); }
  ~PbFrame() { ReleaseRepHeadMessage(&head_); }
  PbFrame(const PbFrame&) = delete;
  PbFrame& operator=(const PbFrame&) = delete;

  bool Open(const char* data, int length, bool needMd5Field) {
    if (data == nullptr || length < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // Read as unsigned bytes so that one above 127 is not sign-extended; the 64-bit comparison
    // below keeps a huge length from turning negative. With length 100 and first bytes 0, 0, 0,
    // 16, the head is bytes 4 to 19 and the body the 80 bytes from 20 on.
    const uint32_t h = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    if (h < 1 || static_cast<int64_t>(h) > static_cast<int64_t>(length) - 4) return false;
    if (!DecodeRepHeadMessage(data + 4, static_cast<int>(h), &head_)) return false;
    if (PBArray<MessageHead>(head_.messagehead) == nullptr) return false;
    const char* md5 = PBText(head_.md5);
    if (needMd5Field && md5 == nullptr) return false;
    body_ = data + 4 + h;
    bodyLength_ = length - 4 - static_cast<int>(h);
    if (bodyLength_ <= 0 || md5 == nullptr) return false;
    char hex[33] = {0};
    MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(body_), static_cast<unsigned>(bodyLength_));
    if (std::strcmp(hex, md5) != 0) return false;
    // An entry outside the body would read past the answer: refuse it all.
    const CVArray<MessageHead>& list = Entries();
    for (int i = 0; i < list.GetSize(); ++i) {
      const int64_t offset = list[i].offset;
      const int64_t len = list[i].length;
      // Added in 64 bits so the end cannot wrap. In an 80-byte body, offset 70 with length 10 fits
      // and with length 11 is refused. A length of zero or less passes, and both readers skip such
      // an entry.
      if (offset < 0 || offset > bodyLength_ || (len > 0 && offset + len > bodyLength_)) return false;
    }
    return true;
  }

  const CVArray<MessageHead>& Entries() const { return *PBArray<MessageHead>(head_.messagehead); }
  const char* Body() const { return body_; }

 private:
  RepHead head_;
  const char* body_ = nullptr;
  int bodyLength_ = 0;
};

bool IsResultEntry(const MessageHead& e) {
  const char* name = PBText(e.name);
  return name != nullptr && std::strcmp(name, "Result") == 0;
}

// Inverse of the read in PbFrame::Open: 300 is written as 0, 0, 1, 44.
void PutFrameLength(char* at, uint32_t v) {
  at[0] = static_cast<char>(v >> 24);
  at[1] = static_cast<char>(v >> 16);
  at[2] = static_cast<char>(v >> 8);
  at[3] = static_cast<char>(v);
}

}  // namespace

// ---- the component ----

VRESULT CVProtocol::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr || interfaceName.Compare(kProtocolInterface) != 0) return VI_E_NOTIMPL;
  auto* p = new (std::nothrow) CVProtocol();
  if (p == nullptr) return VI_E_NOTIMPL;
  const VRESULT r = p->QueryInterface(interfaceName, out);
  if (r != VI_S_OK) delete p;
  return r;
}

VRESULT CVProtocol::CreateAdpterInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr) return VI_E_NOTIMPL;
  CVProtocolAdpterBase* a = nullptr;
  if (interfaceName.Compare(kProtocolPbInterface) == 0) {
    a = new (std::nothrow) CVProtocolPbAdpter();
  } else if (interfaceName.Compare(kProtocolJsonInterface) == 0) {
    a = new (std::nothrow) CVProtocolJsonAdpter();
  } else {
    return VI_E_NOTIMPL;
  }
  if (a == nullptr) return VI_E_NOTIMPL;
  const VRESULT r = a->QueryInterface(interfaceName, out);
  // Deleting through the base pointer works because IVProtocolAdpterInterface has a virtual
  // destructor.
  if (r != VI_S_OK) delete a;
  return r;
}

CVProtocol::CVProtocol() {
  m_adapters.InitHashTable(2);
  const struct {
    const char* lib;
    const char* iface;
    unsigned short code;
  } adapters[] = {{kProtocolJsonLibName, kProtocolJsonInterface, 2}, {kProtocolPbLibName, kProtocolPbInterface, 1}};
  // The map keeps the reference CreateInstance gives until the destructor releases it. If an
  // adapter cannot be made, its code stays absent and calls naming it answer 0.
  for (const auto& a : adapters) {
    CVComRegistry::Register(a.lib, &CVProtocol::CreateAdpterInstance);
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(a.lib, a.iface, &out) == VI_S_OK) m_adapters.SetAt(a.code, out);
  }
}

CVProtocol::~CVProtocol() {
  _zenmo_vi::POSITION pos = m_adapters.GetStartPosition();
  while (pos != nullptr) {
    unsigned short code = 0;
    void* adapter = nullptr;
    m_adapters.GetNextAssoc(pos, code, adapter);
    static_cast<IVProtocolAdpterInterface*>(adapter)->Release();
  }
  m_adapters.RemoveAll();
}

VRESULT CVProtocol::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kProtocolInterface, name, out);
}

int CVProtocol::AddRef() { return m_ref.AddRef(); }

int CVProtocol::Release() {
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

// Only the low 16 bits pick the adapter, so 65537 finds the same one as 1. The pointer is lent
// without AddRef. The cast from void* relies on IVInterface being the single base of
// IVProtocolAdpterInterface, since the map was filled with IVInterface pointers.
IVProtocolAdpterInterface* CVProtocol::Adapter(int format) const {
  void* a = nullptr;
  if (!m_adapters.Lookup(static_cast<unsigned short>(format & 0xFFFF), a)) return nullptr;
  return static_cast<IVProtocolAdpterInterface*>(a);
}

int CVProtocol::ParseResult(const char* data, int length, CVBundle& result, int format) {
  IVProtocolAdpterInterface* a = Adapter(format);
  return a != nullptr ? a->ParseResult(data, length, result) : 0;
}

int CVProtocol::ParseMessages(const char* data, int length, char** out, int* outLength, int format,
                              int withHead) {
  IVProtocolAdpterInterface* a = Adapter(format);
  return a != nullptr ? a->ParseMessages(data, length, out, outLength, withHead) : 0;
}

int CVProtocol::Reserved(void* a, void* b, void* c, void* d, int format) {
  IVProtocolAdpterInterface* ad = Adapter(format);
  return ad != nullptr ? ad->Reserved(a, b, c, d) : 0;
}

// ---- adapters ----

VRESULT CVProtocolAdpterBase::QueryInterface(const CVString& name, IVInterface** out) {
  // Any code but 1 answers to the JSON name, so a third adapter needs its own case here and in
  // CreateAdpterInstance.
  return QueryOwnInterface(this, m_ref, m_nFormat == 1 ? kProtocolPbInterface : kProtocolJsonInterface, name,
                           out);
}

int CVProtocolAdpterBase::Release() {
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

int CVProtocolPbAdpter::ParseResult(const char* data, int length, CVBundle& result) {
  PbFrame frame;
  if (!frame.Open(data, length, false)) return 0;
  const CVArray<MessageHead>& list = frame.Entries();
  int answer = 0;
  for (int i = 0; i < list.GetSize(); ++i) {
    const MessageHead& e = list[i];
    if (!IsResultEntry(e)) continue;
    // The last Result entry decides the return: an empty or undecodable one after a good one
    // brings it back to 0. Values an earlier entry put in the bundle stay there, so the caller has
    // to check the return.
    answer = 0;
    if (e.length <= 0) continue;
    ResultMessage rec{};
    pb_istream_t stream =
        pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(frame.Body() + e.offset), static_cast<size_t>(e.length));
    if (!pb_decode(&stream, ResultMessage_fields, &rec)) continue;
    if (rec.has_type) result.SetInt("type", rec.type);
    if (rec.has_error) result.SetInt("error", rec.error);
    answer = 1;
  }
  return answer;
}

// The return value is what tells success: several failures leave *out and *outLength as they were.
int CVProtocolPbAdpter::ParseMessages(const char* data, int length, char** out, int* outLength, int withHead) {
  if (out == nullptr || outLength == nullptr) return 0;
  PbFrame frame;
  if (!frame.Open(data, length, true)) return 0;
  const CVArray<MessageHead>& list = frame.Entries();

  // Index of the payloads and their total size.
  CVArray<MessageHead> index;
  CVArray<int> sources;  // each payload's offset in the body
  // Sized once for every entry, then cut to those kept: one Add each would
  // copy the index again and again on a long list.
  if (!index.SetSize(list.GetSize()) || !sources.SetSize(list.GetSize())) return 0;
  int kept = 0;
  int64_t total = 0;
  for (int i = 0; i < list.GetSize(); ++i) {
    const MessageHead& e = list[i];
    const char* name = PBText(e.name);
    if (IsResultEntry(e) || e.length < 1 || name == nullptr || name[0] == 0) continue;
    MessageHead entry{};
    entry.has_offset = true;
    // Offsets are renumbered to close the gaps. With Result at 0 (length 10), one payload at 10
    // (length 30) and another at 40 (length 20), the payloads get offsets 0 and 30, total ends at
    // 50 and sources holds 10 and 40.
    entry.offset = static_cast<int32_t>(total);
    entry.has_length = true;
    entry.length = e.length;
    // Borrowed from the frame's head, which must outlive the encoding below.
    entry.name.arg = const_cast<char*>(name);
    total += e.length;
    // Overlapping entries may list more than the body; the output stays an int.
    if (total > INT_MAX / 2) return 0;
    index[kept] = entry;
    sources[kept] = e.offset;
    ++kept;
  }
  index.SetSize(kept);
  sources.SetSize(kept);
  if (index.GetSize() == 0) return 0;

  size_t headSize = 0;
  RepHead outHead;
  std::memset(static_cast<void*>(&outHead), 0, sizeof outHead);
  if (withHead) {
    // The new head is given the entry list and no MD5, so PbFrame::Open would refuse the output.
    // Sizing and encoding both walk index, which must not change between them.
    outHead.messagehead.funcs.encode = &EncodeMessageHeadList;
    outHead.messagehead.arg = &index;
    if (!pb_get_encoded_size(&headSize, RepHead_fields, &outHead) || headSize > static_cast<size_t>(INT_MAX / 4)) {
      *outLength = 0;
      return 0;
    }
  }
  // Fits an int, as total is at most INT_MAX / 2 and the head INT_MAX / 4. Payload lengths 30 and
  // 20 with a 12-byte head need 4 + 12 + 50 = 66 bytes and land at 16 and 46.
  const int64_t size = withHead ? 4 + static_cast<int64_t>(headSize) + total : total;
  auto* buffer = static_cast<char*>(CVMem::Allocate(static_cast<int>(size), __FILE__, __LINE__));
  if (buffer == nullptr) return 0;
  char* at = buffer;
  if (withHead) {
    PutFrameLength(buffer, static_cast<uint32_t>(headSize));
    pb_ostream_t stream = pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(buffer + 4), headSize);
    // A head of another size than the one already written in front would misplace the payloads, so
    // it counts as a failure.
    if (!pb_encode(&stream, RepHead_fields, &outHead) || stream.bytes_written != headSize) {
      CVMem::Deallocate(buffer);
      *outLength = 0;
      return 0;
    }
    at = buffer + 4 + headSize;
  }
  for (int k = 0; k < index.GetSize(); ++k)
    std::memcpy(at + index[k].offset, frame.Body() + sources[k], static_cast<size_t>(index[k].length));
  *out = buffer;
  *outLength = static_cast<int>(size);
  return 1;
}

}  // namespace _zenmo_framework
