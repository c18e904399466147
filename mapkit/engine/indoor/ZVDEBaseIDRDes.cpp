#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"

#include <cstring>
#include <map>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"

namespace _zenmo_framework {

namespace {

int32_t DesI32(const unsigned char* p) { return static_cast<int32_t>(ZVDBReadU32(p)); }

// A protobuf text as a string of its bytes (absent: empty).
CVString DesPBText(const pb_callback_t& slot) {
  const char* t = PBText(slot);
  if (!t) return CVString();
  const size_t n = std::strlen(t);
  return IDRTextField(reinterpret_cast<const unsigned char*>(t), n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n));
}

// A list appended to one element at a time without a count known before:
// its room doubles once it is past the automatic step's cap, so the appends
// cost in proportion to the list.
void AddDoubling(CVArray<CVString>& list, const CVString& value) {
  const int n = list.GetSize();
  if (n >= 8192 && n == list.m_iMaxSize && n <= INT_MAX / 2 && list.SetSize(2 * n)) list.SetSize(n);
  list.Add(value);
}

// A text of n single-byte units as a string: its wide copy.
int64_t TextBytes(int64_t n) { return n > 0 ? HeapBytes(2 * (n + 1) + 16) : 0; }

// An element is kept when it is a point list that reads whole: type 0 or 1
// with a length that is a multiple of 8.
bool KeptElement(int type, int32_t length) { return (type == 0 || type == 1) && length % 8 == 0; }

// Checks a floor outline block the way Read does, without reading it: its
// element count, the kept elements and their points; 1 when Read would
// consume exactly length.
int MeasureOutlineBlock(const unsigned char* block, int64_t length, DecodeTally* t) {
  // An empty block reads as an empty outline.
  if (length == 0) return 1;
  if (!block || length < 2) return 0;
  const int count = ZVDBReadU16(block);
  const uint64_t dataStart = 2 + 6ull * static_cast<uint64_t>(count);
  if (count == 0 || dataStart > static_cast<uint64_t>(length)) return 0;
  uint64_t total = 0;
  int64_t kept = 0, points = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t len = DesI32(block + 2 + 6 * i);
    if (len < 0) return 0;
    total += static_cast<uint64_t>(len);
    if (KeptElement(ZVDBReadI16(block + 2 + 6 * i + 4), len)) {
      ++kept;
      if (len > 0) points += HeapBytes(len);
    }
  }
  if (dataStart + total > static_cast<uint64_t>(length)) return 0;
  if (t) {
    t->Keep(HeapBytes(kept * static_cast<int64_t>(sizeof(CIDRFloorOutlineElement))) + points);
    t->Pass(HeapBytes(4 * static_cast<int64_t>(count)));
  }
  return dataStart + total == static_cast<uint64_t>(length) ? 1 : 0;
}

// What ReadBody builds for a body, counted from its bytes in the same walk
// (the message's tree too); stops where ReadBody would refuse.
void MeasureBody(const unsigned char* body, uint64_t size, DecodeTally* t, DecodeTally* tree) {
  if (size < 12) return;
  const int32_t outlineBytes = DesI32(body + 8);
  if (outlineBytes < 0 || 12ull + static_cast<uint64_t>(outlineBytes) > size) return;
  t->Keep(HeapBytes((outlineBytes / 8) * static_cast<int64_t>(sizeof(_VDPoint))));
  uint64_t pos = 12ull + static_cast<uint64_t>(outlineBytes);
  if (pos + kIDRBuildingHeadSize > size) return;
  const unsigned char* head = body + pos;
  const int32_t messageBytes = DesI32(head + 20);
  const int8_t links = static_cast<int8_t>(head[63]);
  const int16_t floors = ZVDBReadI16(head + 70);
  const uint16_t nameBytes = ZVDBReadU16(head + 72);
  if (messageBytes < 0 || links < 0 || floors < 0) return;
  pos += kIDRBuildingHeadSize;
  if (pos + nameBytes > size) return;
  int64_t names = 1, start = 0, nameHeap = 0;
  for (int i = 0; i <= nameBytes; ++i) {
    if (i == nameBytes || body[pos + i] == '|') {
      nameHeap += TextBytes(i - start);
      start = i + 1;
      names += i < nameBytes ? 1 : 0;
    }
  }
  // Names are kept in their list and again by the outline that takes one.
  t->Keep(HeapBytes(names * static_cast<int64_t>(sizeof(CVString))) + 2 * nameHeap);
  pos += nameBytes;
  if (pos + 4ull * static_cast<uint64_t>(floors) > size) return;
  t->Keep(HeapBytes(4 * static_cast<int64_t>(floors)));
  uint64_t at = pos + 4ull * static_cast<uint64_t>(floors), kept = 0;
  for (int j = 0; j < floors; ++j) {
    const int32_t s = DesI32(body + pos + 4 * j);
    if (s < 0 || at + static_cast<uint64_t>(s) > size) return;
    kept += static_cast<uint64_t>(MeasureOutlineBlock(body + at, s, t));
    at += static_cast<uint64_t>(s);
  }
  t->Keep(HeapBytes(static_cast<int64_t>(kept) * static_cast<int64_t>(sizeof(CIDRFloorOutline))));
  if (at + 20ull * static_cast<uint64_t>(links) + static_cast<uint64_t>(messageBytes) > size) return;
  t->Keep(HeapBytes((links + 16) * static_cast<int64_t>(sizeof(CVString))) + links * TextBytes(20));
  at += 20ull * static_cast<uint64_t>(links);
  if (messageBytes > 0) *tree = MeasureIndoorBuildingMessage(body + at, messageBytes);
}

// What a decoded building message becomes: block units, and per floor pair
// a key and a value that copy the building ids and floor names.
void MeasureMessageModel(const IndoorBuildingMessage& m, int64_t idUnits, DecodeTally* t) {
  if (auto* blocks = PBArray<BlockIndex>(m.blocks))
    t->Keep(HeapBytes(blocks->GetSize() * static_cast<int64_t>(sizeof(IndoorBlockUnit))));
  auto* buildings = PBArray<Buildings>(m.buildings);
  for (int i = 0; buildings && i < buildings->GetSize(); ++i) {
    const Buildings& b = (*buildings)[i];
    const char* linked = PBText(b.name);
    auto* pairs = PBArray<FromTo>(b.fromto);
    if (!linked || !pairs) continue;
    const int64_t linkedUnits = static_cast<int64_t>(std::strlen(linked));
    for (int k = 0; k < pairs->GetSize(); ++k) {
      const char* from = PBText((*pairs)[k].from);
      const char* to = PBText((*pairs)[k].to);
      const int64_t key = idUnits + 1 + (from ? static_cast<int64_t>(std::strlen(from)) : 0);
      const int64_t value = linkedUnits + 1 + (to ? static_cast<int64_t>(std::strlen(to)) : 0);
      // The key and the value, the map's entry and list for a new key, and
      // the value's slot in its list (whose room doubles).
      t->Keep(2 * TextBytes(key) + TextBytes(value) + 160 + 2 * static_cast<int64_t>(sizeof(CVString)));
      t->Pass(TextBytes(key) + TextBytes(value));
    }
  }
}

}  // namespace

// ---- outline element ----

CIDRFloorOutlineElement& CIDRFloorOutlineElement::operator=(const CIDRFloorOutlineElement& o) {
  if (this == &o) return *this;
  m_nType = o.m_nType;
  m_nLength = o.m_nLength;
  m_arrPoints.Copy(o.m_arrPoints);
  m_nValue = o.m_nValue;
  return *this;
}

int CIDRFloorOutlineElement::ReadPoints(const unsigned char* bytes, int length) {
  if (!bytes || length <= 0) return 0;
  const int used = length - length % 8;
  int at = VArrayAppendSlots(m_arrPoints, used / 8);
  if (at < 0) return 0;
  for (int i = 0; i < used; i += 8) m_arrPoints[at++] = _VPoint{DesI32(bytes + i), DesI32(bytes + i + 4)};
  return used;
}

int CIDRFloorOutlineElement::ReadValue(const unsigned char* bytes, int length) {
  if (!bytes || length < 2) return 0;
  m_nValue = ZVDBReadI16(bytes);
  return 2;
}

void CIDRFloorOutlineElement::Clear() {
  m_nType = -1;
  m_nLength = 0;
  m_nValue = 0;
  m_arrPoints.RemoveAll();
}

// ---- floor outline ----

CIDRFloorOutline& CIDRFloorOutline::operator=(const CIDRFloorOutline& o) {
  if (this == &o) return *this;
  m_strName = o.m_strName;
  m_nAttribute = o.m_nAttribute;
  m_arrElements.Copy(o.m_arrElements);
  return *this;
}

void CIDRFloorOutline::Clear() {
  m_strName.Empty();
  m_nAttribute = 0;
  m_arrElements.RemoveAll();
}

int CIDRFloorOutline::Read(const unsigned char* block, int length) {
  Clear();
  if (!block || length < 2) return 0;
  const int count = ZVDBReadU16(block);
  // The heads must fit before any is read.
  const uint64_t dataStart = 2 + 6ull * static_cast<uint64_t>(count);
  if (count == 0 || dataStart > static_cast<uint64_t>(length)) return 0;
  CVArray<int32_t> lengths;
  if (!lengths.SetSize(count)) return 0;
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t len = DesI32(block + 2 + 6 * i);
    if (len < 0) return 0;
    lengths[i] = len;
    total += static_cast<uint64_t>(len);
  }
  if (dataStart + total > static_cast<uint64_t>(length)) return 0;
  // Room for the elements that will be kept, counted first: the others
  // take no slot, so none is left empty after the read.
  int keep = 0;
  for (int i = 0; i < count; ++i) keep += KeptElement(ZVDBReadI16(block + 2 + 6 * i + 4), lengths[i]) ? 1 : 0;
  int kept = VArrayAppendSlots(m_arrElements, keep);
  if (kept < 0) return 0;
  const int last = kept + keep;
  int pos = static_cast<int>(dataStart);
  for (int i = 0; i < count; ++i) {
    const int type = ZVDBReadI16(block + 2 + 6 * i + 4);
    const int len = lengths[i];
    if (KeptElement(type, len) && kept < last) {
      CIDRFloorOutlineElement& e = m_arrElements[kept];
      e.Clear();
      e.m_nType = type;
      e.m_nLength = len;
      if (e.ReadPoints(block + pos, len) == len) ++kept;
    } else if (type == 2) {
      CIDRFloorOutlineElement e;
      if (e.ReadValue(block + pos, len) == 2 && len == 2) m_nAttribute = e.m_nValue;
    }
    pos += len;
  }
  m_arrElements.SetSize(kept);
  return pos;
}

// ---- description ----

CZVDEBaseIDRDes::CZVDEBaseIDRDes() : m_mapFloorLinks(10) { m_mutex.Create(); }

CZVDEBaseIDRDes::CZVDEBaseIDRDes(const CZVDEBaseIDRDes& o) : CZVDBBase(o), m_mapFloorLinks(10) {
  m_mutex.Create();
  CopyBase(o);
}

CZVDEBaseIDRDes& CZVDEBaseIDRDes::operator=(const CZVDEBaseIDRDes& o) {
  if (this == &o) return *this;
  CopyBase(o);
  m_nLinkCount = o.m_nLinkCount;
  m_arrLinkIDs.Copy(o.m_arrLinkIDs);
  m_arrBlockUnits.Copy(o.m_arrBlockUnits);
  m_nPair[0] = o.m_nPair[0];
  m_nPair[1] = o.m_nPair[1];
  m_rcBound = o.m_rcBound;
  return *this;
}

CZVDEBaseIDRDes::~CZVDEBaseIDRDes() { FreeFloorLinks(); }

void CZVDEBaseIDRDes::CopyBase(const CZVDEBaseIDRDes& o) {
  m_nFormat = o.m_nFormat;
  m_nVersion = o.m_nVersion;
  m_dX = o.m_dX;
  m_dY = o.m_dY;
  m_strBuildingID = o.m_strBuildingID;
  m_nIndoorType = o.m_nIndoorType;
  m_strDefaultFloor = o.m_strDefaultFloor;
  m_strCurrentFloor = o.m_strCurrentFloor;
  m_nFloorCount = o.m_nFloorCount;
  m_arrFloorNames.Copy(o.m_arrFloorNames);
  m_arrFloorOutlines.Copy(o.m_arrFloorOutlines);
  m_arrOutline.Copy(o.m_arrOutline);
}

void CZVDEBaseIDRDes::FreeFloorLinks() {
  _zenmo_vi::CVMutexGuard guard(m_mutex);
  _zenmo_vi::POSITION pos = m_mapFloorLinks.GetStartPosition();
  while (pos) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    m_mapFloorLinks.GetNextAssoc(pos, key, value);
    delete static_cast<CVArray<CVString>*>(value);
  }
  m_mapFloorLinks.RemoveAll();
}

const CVArray<CVString>* CZVDEBaseIDRDes::FindFloorLinks(const CVString& key) const {
  void* value = nullptr;
  if (key.IsEmpty() || !m_mapFloorLinks.Lookup(key.GetString(), value)) return nullptr;
  return static_cast<const CVArray<CVString>*>(value);
}

void CZVDEBaseIDRDes::Clear() {
  m_nFormat = 0;
  m_nVersion = 0;
  m_dX = m_dY = 0;
  m_strBuildingID.Empty();
  m_nIndoorType = 0;
  m_strDefaultFloor.Empty();
  m_strCurrentFloor.Empty();
  m_nFloorCount = 0;
  m_arrFloorNames.RemoveAll();
  m_arrFloorOutlines.RemoveAll();
  m_arrOutline.RemoveAll();
  FreeFloorLinks();
}

int CZVDEBaseIDRDes::Read(const unsigned char* record, int length, int64_t budget) {
  if (!record || length <= 0) return 0;
  Clear();
  if (length < kIDRDesHeadSize) return 0;
  auto fail = [this]() {
    Clear();
    return 0;
  };
  m_nVersion = DesI32(record);
  m_nFormat = DesI32(record + 4);
  if (m_nFormat != kIDRDesFormat) return fail();
  const uint32_t stored = ZVDBReadU32(record + 8);
  const uint32_t raw = ZVDBReadU32(record + 12);
  uint64_t consumed = 0;
  if (stored == 0) {
    if (!ReadBody(record + kIDRDesHeadSize, static_cast<uint64_t>(length) - kIDRDesHeadSize, &consumed, budget))
      return fail();
    return static_cast<int>(kIDRDesHeadSize + consumed);
  }
  if (stored >= raw || stored > static_cast<uint64_t>(length) - kIDRDesHeadSize) return fail();
  CVBuffer body;
  if (!IDRInflateExact(record + kIDRDesHeadSize, stored, raw, &body)) return fail();
  if (!ReadBody(body.GetData(), raw, &consumed, budget)) return fail();
  return static_cast<int>(kIDRDesHeadSize + stored);
}

int CZVDEBaseIDRDes::ReadBody(const unsigned char* body, uint64_t size, uint64_t* consumed, int64_t budget) {
  // Every count and size is checked in 64 bits against the body before use;
  // negative ones are refused. What the body would build is counted first.
  if (size < 12) return 0;
  DecodeTally model, tree;
  MeasureBody(body, size, &model, &tree);
  if (ReadCost(tree, model) > budget) return 0;
  m_dX = DesI32(body) * 0.0625;
  m_dY = DesI32(body + 4) * 0.0625;
  const int32_t outlineBytes = DesI32(body + 8);
  if (outlineBytes < 0 || 12ull + static_cast<uint64_t>(outlineBytes) > size) return 0;
  int at = VArrayAppendSlots(m_arrOutline, outlineBytes / 8);
  if (at < 0) return 0;
  for (int32_t i = 0; i + 8 <= outlineBytes; i += 8)
    m_arrOutline[at++] = _VDPoint{DesI32(body + 12 + i) * 0.0625, DesI32(body + 16 + i) * 0.0625};
  uint64_t pos = 12ull + static_cast<uint64_t>(outlineBytes);

  if (pos + kIDRBuildingHeadSize > size) return 0;
  const unsigned char* head = body + pos;
  m_strBuildingID = IDRTextField(head, 20);
  const int32_t messageBytes = DesI32(head + 20);
  const int8_t links = static_cast<int8_t>(head[63]);
  m_nIndoorType = static_cast<int16_t>(ZVDBReadU16(head + 64));
  m_strDefaultFloor = IDRTextField(head + 66, 4);
  if (m_strCurrentFloor.IsEmpty()) m_strCurrentFloor = m_strDefaultFloor;
  const int16_t floors = ZVDBReadI16(head + 70);
  const uint16_t nameBytes = ZVDBReadU16(head + 72);
  if (messageBytes < 0 || links < 0 || floors < 0) return 0;
  m_nLinkCount = links;
  m_nFloorCount = floors;
  pos += kIDRBuildingHeadSize;

  if (pos + nameBytes > size) return 0;
  {
    const unsigned char* text = body + pos;
    int names = 1;
    for (int i = 0; i < nameBytes; ++i) names += text[i] == '|';
    int at = VArrayAppendSlots(m_arrFloorNames, names);
    if (at < 0) return 0;
    int start = 0;
    for (int i = 0; i <= nameBytes; ++i) {
      if (i == nameBytes || text[i] == '|') {
        m_arrFloorNames[at++] = IDRTextField(text + start, i - start);
        start = i + 1;
      }
    }
  }
  pos += nameBytes;

  if (pos + 4ull * static_cast<uint64_t>(floors) > size) return 0;
  CVArray<int32_t> sizes;
  if (floors > 0 && !sizes.SetSize(floors)) return 0;
  uint64_t blocks = 0;
  for (int j = 0; j < floors; ++j) {
    const int32_t s = DesI32(body + pos + 4 * j);
    if (s < 0) return 0;
    sizes[j] = s;
    blocks += static_cast<uint64_t>(s);
  }
  pos += 4ull * static_cast<uint64_t>(floors);
  if (pos + blocks > size) return 0;
  // Room for the blocks that parse exactly, counted first; each is read
  // into its slot, and one that does not parse takes none.
  uint64_t blockAt = pos;
  int keep = 0;
  for (int j = 0; j < floors; ++j) {
    keep += MeasureOutlineBlock(body + blockAt, sizes[j], nullptr);
    blockAt += static_cast<uint64_t>(sizes[j]);
  }
  int kept = VArrayAppendSlots(m_arrFloorOutlines, keep);
  if (kept < 0) return 0;
  const int last = kept + keep;
  for (int j = 0; j < floors; ++j) {
    if (kept == last || !MeasureOutlineBlock(body + pos, sizes[j], nullptr)) {
      pos += static_cast<uint64_t>(sizes[j]);
      continue;
    }
    CIDRFloorOutline& outline = m_arrFloorOutlines[kept];
    if (outline.Read(body + pos, sizes[j]) == sizes[j]) {
      // An outline past the names gets an empty name.
      if (j < m_arrFloorNames.GetSize()) outline.m_strName = m_arrFloorNames[j];
      ++kept;
    }
    pos += static_cast<uint64_t>(sizes[j]);
  }
  m_arrFloorOutlines.SetSize(kept);

  if (pos + 20ull * static_cast<uint64_t>(links) + static_cast<uint64_t>(messageBytes) > size) return 0;
  for (int k = 0; k < links; ++k) m_arrLinkIDs.Add(IDRTextField(body + pos + 20 * k, 20));
  pos += 20ull * static_cast<uint64_t>(links);
  if (messageBytes != 0) {
    if (!ReadMessage(body + pos, messageBytes, tree, model, budget)) return 0;
    pos += static_cast<uint64_t>(messageBytes);
  }
  *consumed = pos;
  return 1;
}

bool CZVDEBaseIDRDes::ReadMessage(const unsigned char* bytes, int length, const DecodeTally& tree,
                                  DecodeTally model, int64_t budget) {
  IndoorBuildingMessage m;
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  if (!DecodeIndoorBuildingMessage(bytes, length, &m) || !PBText(m.building_id)) {
    ReleaseIndoorBuildingMessage(&m);
    return true;
  }
  // The links copy ids and floor names per pair: counted before they are made.
  MeasureMessageModel(m, m_strBuildingID.GetLength(), &model);
  if (ReadCost(tree, model) > budget) {
    ReleaseIndoorBuildingMessage(&m);
    return false;
  }
  if (m.has_pair) {
    m_nPair[0] = m.pair.has_first ? m.pair.first : 0;
    m_nPair[1] = m.pair.has_second ? m.pair.second : 0;
  }
  if (m.has_bound) {
    if (m.bound.has_top) m_rcBound.top = m.bound.top;
    if (m.bound.has_bottom) m_rcBound.bottom = m.bound.bottom;
    if (m.bound.has_left) m_rcBound.left = m.bound.left;
    if (m.bound.has_right) m_rcBound.right = m.bound.right;
  }
  if (auto* blocks = PBArray<BlockIndex>(m.blocks)) {
    int at = VArrayAppendSlots(m_arrBlockUnits, blocks->GetSize());
    for (int i = 0; at >= 0 && i < blocks->GetSize(); ++i) {
      const BlockIndex& b = (*blocks)[i];
      IndoorBlockUnit u{};
      u.nValue = b.has_v1 ? b.v1 : 0;
      u.nIndex[0] = b.has_v2 ? b.v2 : 0;
      u.nIndex[1] = b.has_v3 ? b.v3 : 0;
      u.nIndex[2] = b.has_v4 ? b.v4 : 0;
      u.nIndex[3] = b.has_v5 ? b.v5 : 0;
      u.rcBound.top = b.has_top ? b.top : 0;
      u.rcBound.bottom = b.has_bottom ? b.bottom : 0;
      u.rcBound.left = b.has_left ? b.left : 0;
      u.rcBound.right = b.has_right ? b.right : 0;
      m_arrBlockUnits[at++] = u;
    }
  }
  if (auto* buildings = PBArray<Buildings>(m.buildings)) {
    _zenmo_vi::CVMutexGuard guard(m_mutex);
    // The list of each key made so far, kept apart from the map: the text
    // hash is fixed, so a message can name floors whose keys all share one
    // chain, and a check in the map would walk it for every pair.
    std::map<CVString, void*> lists;
    for (_zenmo_vi::POSITION pos = m_mapFloorLinks.GetStartPosition(); pos != nullptr;) {
      const unsigned short* key = nullptr;
      void* list = nullptr;
      m_mapFloorLinks.GetNextAssoc(pos, key, list);
      lists.emplace(CVString(key), list);
    }
    for (int i = 0; i < buildings->GetSize(); ++i) {
      const Buildings& b = (*buildings)[i];
      if (!PBText(b.name)) continue;
      const CVString linked = DesPBText(b.name);
      auto* pairs = PBArray<FromTo>(b.fromto);
      for (int k = 0; pairs && k < pairs->GetSize(); ++k) {
        const CVString key = m_strBuildingID + "|" + DesPBText((*pairs)[k].from);
        const CVString value = linked + "|" + DesPBText((*pairs)[k].to);
        void* list = nullptr;
        if (auto at = lists.find(key); at != lists.end()) {
          list = at->second;
        } else {
          list = new (std::nothrow) CVArray<CVString>();
          if (!list) continue;
          if (!m_mapFloorLinks.SetAtAbsent(key.GetString(), list)) {
            delete static_cast<CVArray<CVString>*>(list);
            continue;
          }
          lists.emplace(key, list);
          // Many floors would otherwise crowd the map's few buckets.
          m_mapFloorLinks.GrowToFit();
        }
        AddDoubling(*static_cast<CVArray<CVString>*>(list), value);
      }
    }
  }
  ReleaseIndoorBuildingMessage(&m);
  return true;
}

}  // namespace _zenmo_framework
