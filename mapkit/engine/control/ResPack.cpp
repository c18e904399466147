/*
 * Reads packs laid out as a 46-byte head, a JSON index and a data area, and merges two of them.
 * Open checks the head and turns the index into a map of absolute offsets plus a list of names in
 * order. Lookups go through that map, and ReadEntry opens the file again at the stored path, so
 * Open has to succeed first. Merge opens both packs, writes the update followed by the installed
 * entries it lacks to a temporary file, stamps the digest there and only then replaces the merged
 * name.
 */
#include "mapkit/engine/control/ResPack.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/ZVDCStyle.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/engine/services/config/DataFileBound.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVFile;

namespace {

// The digest fills the end of the head: 14 + 32 = 46 = kResPackHeadSize. Before it stand two magic
// bytes and three 4-byte numbers at 2, 6 and 10.
constexpr int kDigestOffset = 14;
constexpr int kDigestLength = 32;
constexpr int kCopyBuffer = 102400;
// Offsets are cast to int for CVFile::Seek, so nothing past the int32 range can be addressed.
constexpr int64_t kMaxPackBytes = std::numeric_limits<int32_t>::max();

// Owns the parsed tree, so every early return frees it. Copying is deleted because two owners
// would free the same root twice.
struct JsonTree {
  explicit JsonTree(cJSON* r) : root(r) {}
  ~JsonTree() { _zenmo_vi::cJSON_Delete(root); }
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  cJSON* root;
};

// Little-endian: bytes 01 02 00 00 give 1 + 2 * 256 = 513. Each byte is widened to unsigned first,
// as shifting a byte of 0x80 or more by 24 would not fit a signed int.
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// A short read counts as failure, so on true the buffer holds all n bytes. The range check comes
// before the narrowing casts.
bool ReadAt(CVFile& f, int64_t offset, void* buffer, int64_t n) {
  if (offset < 0 || n < 0 || offset > kMaxPackBytes || n > kMaxPackBytes) return false;
  if (f.Seek(static_cast<int>(offset), CVFile::kSeekBegin) != offset) return false;
  return f.Read(buffer, static_cast<unsigned>(n)) == static_cast<unsigned>(n);
}

bool WriteAll(CVFile& f, const void* data, int64_t n) {
  return n >= 0 && f.Write(data, static_cast<unsigned>(n)) == static_cast<unsigned>(n);
}

// A whole, non-negative JSON number.
bool WholeNumber(const cJSON* item, int64_t* out) {
  if (!item || item->type != _zenmo_vi::cJSON_Number) return false;
  const double v = item->valuedouble;
  // Written as !(v >= 0) so that NaN is refused too. The upper bound is tested before the cast to
  // int64_t, which is undefined for a double out of range.
  if (!(v >= 0) || v > static_cast<double>(kMaxPackBytes) || std::floor(v) != v) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// The index text of a pack whose header was read; null on failure.
std::unique_ptr<char[]> ReadIndexText(CVFile& f, int32_t length) {
  // The caller must have checked that length is not negative. The extra byte holds the terminator
  // the parser needs, and widening before the + 1 avoids int overflow.
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!text) return nullptr;
  if (!ReadAt(f, kResPackHeadSize, text.get(), length)) return nullptr;
  text[static_cast<size_t>(length)] = '\0';
  return text;
}

}  // namespace

// The pointer leads into m_index and is good only until the next Open clears the map.
const CResPack::Entry* CResPack::Find(const CVString& name) const {
  auto it = m_index.find(CfgToCp0(name));
  return it == m_index.end() ? nullptr : &it->second;
}

int CResPack::Open(const CVString& path) {
  m_strPath = path;
  // Cleared before anything can fail, so any result but kOpened leaves no entries, not even those
  // of a pack opened earlier.
  m_index.clear();
  m_names.clear();
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return kCannotOpen;
  const int64_t fileLength = f.GetLength();
  uint8_t head[kResPackHeadSize];
  if (fileLength < kResPackHeadSize || !ReadAt(f, 0, head, kResPackHeadSize)) return kNotAPack;
  if (head[0] != 'R' || head[1] != 'S') return kNotAPack;
  m_nVersion = Le32(head + 2);
  m_nFormat = Le32(head + 6);
  const int32_t indexLength = Le32(head + 10);
  // The sum is done in 64 bits; a length near the int32 maximum would overflow otherwise.
  if (indexLength < 0 || kResPackHeadSize + static_cast<int64_t>(indexLength) > fileLength) return kNotAPack;
  m_nIndexLength = indexLength;
  std::unique_ptr<char[]> text = ReadIndexText(f, indexLength);
  if (!text) return kNoMemory;
  JsonTree tree(_zenmo_vi::cJSON_Parse(text.get(), 1, kDataFileMaxValues));
  if (!tree.root || tree.root->type != _zenmo_vi::cJSON_Object) return kNotAPack;
  const cJSON* ua = _zenmo_vi::cJSON_GetObjectItem(tree.root, "ua");
  const cJSON* files = _zenmo_vi::cJSON_GetObjectItem(tree.root, "files");
  if (!ua || ua->type != _zenmo_vi::cJSON_Number || !files || files->type != _zenmo_vi::cJSON_Array)
    return kNotAPack;
  m_nUpdate = ua->valueint;
  const int64_t data = kResPackHeadSize + static_cast<int64_t>(indexLength);
  try {
    m_index.reserve(static_cast<size_t>(_zenmo_vi::cJSON_GetArraySize(files)));
    // Walked along its links: taking item i from the start each time costs
    // the square of the entry count.
    for (const cJSON* e = files->child; e != nullptr; e = e->next) {
      const cJSON* name = _zenmo_vi::cJSON_GetObjectItem(e, "n");
      int64_t p = 0, l = 0;
      if (!name || name->type != _zenmo_vi::cJSON_String || !name->valuestring) continue;
      // "p" counts from the start of the data area. With a 154-byte index, data is 200, so p = 50
      // becomes file offset 250. WholeNumber caps p and l at the int32 maximum, so the sum cannot
      // overflow.
      if (!WholeNumber(_zenmo_vi::cJSON_GetObjectItem(e, "p"), &p) ||
          !WholeNumber(_zenmo_vi::cJSON_GetObjectItem(e, "l"), &l) || data + p + l > fileLength)
        continue;
      // For a repeated name the last entry wins, while the name is listed once, at its first
      // position. m_names and the map's keys therefore stay the same set.
      auto [it, fresh] = m_index.insert_or_assign(name->valuestring, Entry{data + p, l});
      if (fresh) m_names.push_back(it->first);
    }
  } catch (const std::bad_alloc&) {
    m_index.clear();
    m_names.clear();
    return kNoMemory;
  }
  return kOpened;
}

int64_t CResPack::EntrySize(const CVString& name) const {
  const Entry* e = Find(name);
  return e ? e->length : -1;
}

// Offsets come from the index read by Open. If the file at that path is replaced, Open must run
// again before further reads.
bool CResPack::ReadEntry(const CVString& name, void* buffer, int64_t capacity) const {
  const Entry* e = Find(name);
  if (!e || !buffer || capacity < 0) return false;
  CVFile f;
  if (!f.Open(m_strPath, CVFile::kRead)) return false;
  return ReadAt(f, e->offset, buffer, std::min(e->length, capacity));
}

bool CResPack::WriteDigest(const CVString& path) {
  CVFile f;
  if (!f.Open(path, CVFile::kReadWrite)) return false;
  const int length = f.GetLength();
  // An unexpected digest size stops here with the file unchanged. The seek follows the digest
  // call, so the write lands at offset 14 wherever that call left the position.
  const std::string digest = ZVDCPackDigest(f, length);
  if (digest.size() != kDigestLength) return false;
  if (f.Seek(kDigestOffset, CVFile::kSeekBegin) != kDigestOffset) return false;
  return WriteAll(f, digest.data(), kDigestLength);
}

bool CResPack::CheckDigest(const CVString& path) {
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return false;
  uint8_t head[kResPackHeadSize];
  if (!ReadAt(f, 0, head, kResPackHeadSize)) return false;
  if (Le32(head + 6) != 1) return true;
  const std::string digest = ZVDCPackDigest(f, f.GetLength());
  return digest.size() == kDigestLength && std::memcmp(digest.data(), head + kDigestOffset, kDigestLength) == 0;
}

bool CResPack::Merge(const CVString& installedPath, const CVString& updatePath, const CVString& mergedPath) {
  CResPack update, installed;
  if (update.Open(updatePath) != kOpened) return false;
  // A downloaded update that does not match its digest is never merged.
  if (update.GetFormat() == 1 && !CheckDigest(updatePath)) {
    CfgRemove(updatePath);
    return false;
  }
  const int state = installed.Open(installedPath);
  // When the installed pack cannot be opened there is nothing to merge, and the update itself
  // takes the merged name.
  if (state == kCannotOpen) return CVFile::Replace(updatePath.GetString(), mergedPath.GetString());
  if (state != kOpened) return false;
  if (installed.GetFormat() != update.GetFormat() || update.GetUpdateFlag() == 0) {
    CfgRemove(updatePath);
    return false;
  }
  // An update of the same or a lower version brings nothing new, so it is dropped and this counts
  // as success.
  if (installed.GetVersion() >= update.GetVersion() || update.GetEntryCount() == 0) {
    CfgRemove(updatePath);
    return true;
  }

  const CVString temp = mergedPath + CVString(".tmp");
  bool ok = false;
  {
    CVFile in, old, out;
    if (!in.Open(updatePath, CVFile::kRead) || !old.Open(installedPath, CVFile::kRead)) return false;
    const int64_t updateLength = in.GetLength();
    const int64_t dataSize = updateLength - update.GetIndexLength() - kResPackHeadSize;
    std::unique_ptr<char[]> text = ReadIndexText(in, update.GetIndexLength());
    if (!text || dataSize < 0) return false;
    JsonTree tree(_zenmo_vi::cJSON_Parse(text.get(), 0, kDataFileMaxValues));
    cJSON* files = tree.root ? _zenmo_vi::cJSON_GetObjectItem(tree.root, "files") : nullptr;
    if (!files || files->type != _zenmo_vi::cJSON_Array) return false;
    std::vector<const Entry*> appended;
    // The update's data stays first, so its own "p" values remain right, and installed entries are
    // placed after it. With dataSize 800, kept entries of 50 and 30 bytes get p = 800 and 850, and
    // running ends at 880.
    int64_t running = dataSize;
    // The list's last item, kept: adding each entry at the end would walk
    // the whole list every time.
    cJSON* last = files->child;
    while (last && last->next) last = last->next;
    for (const std::string& name : installed.GetNames()) {
      // The update's entry wins over an installed one of the same name.
      if (update.m_index.count(name)) continue;
      const Entry& e = installed.m_index.at(name);
      cJSON* item = _zenmo_vi::cJSON_CreateObject();
      if (!item) return false;
      if (last && !files->pool) {
        last->next = item;
        item->prev = last;
      } else {
        _zenmo_vi::cJSON_AddItemToArray(files, item);
      }
      last = item;
      _zenmo_vi::cJSON_AddItemToObject(item, "n", _zenmo_vi::cJSON_CreateString(name.c_str()));
      _zenmo_vi::cJSON_AddItemToObject(item, "p", _zenmo_vi::cJSON_CreateNumber(static_cast<double>(running)));
      _zenmo_vi::cJSON_AddItemToObject(item, "l", _zenmo_vi::cJSON_CreateNumber(static_cast<double>(e.length)));
      // Points into installed.m_index, which must not change until the copy below is done. The
      // copy has to follow this order, since the positions were handed out in it.
      appended.push_back(&e);
      running += e.length;
    }
    char* printed = _zenmo_vi::cJSON_PrintUnformatted(tree.root);
    if (!printed) return false;
    const std::string index(printed);
    _zenmo_vi::CVMem::Deallocate(printed);
    const int64_t total = kResPackHeadSize + static_cast<int64_t>(index.size()) + running;
    // Also guarantees that index.size() fits the int32 written to the head.
    if (total > kMaxPackBytes) return false;

    if (!out.Open(temp, CVFile::kWrite | CVFile::kCreate)) return false;
    // The bytes not listed are zero, so the digest field stays zero until WriteDigest fills it.
    uint8_t head[kResPackHeadSize] = {'R', 'S'};
    PutLe32(head + 2, update.GetVersion());
    PutLe32(head + 6, update.GetFormat());
    PutLe32(head + 10, static_cast<int32_t>(index.size()));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBuffer]);
    // From here failures set ok instead of returning, so that the temporary file is removed at the
    // end.
    ok = buffer && WriteAll(out, head, kResPackHeadSize) && WriteAll(out, index.data(), index.size());
    // The update's data area, block by block.
    for (int64_t done = 0; ok && done < dataSize;) {
      const int64_t n = std::min<int64_t>(kCopyBuffer, dataSize - done);
      ok = ReadAt(in, kResPackHeadSize + update.GetIndexLength() + done, buffer.get(), n) &&
           WriteAll(out, buffer.get(), n);
      done += n;
    }
    // The installed entries: small ones gathered in the buffer, large ones
    // straight through a buffer of their own.
    int64_t gathered = 0;
    for (const Entry* e : appended) {
      if (!ok) break;
      // With 100000 bytes gathered, an entry of 5000 would pass 102400, so the buffer is written
      // out first. An entry larger than the buffer always triggers this too, which keeps the
      // output in order.
      if (gathered + e->length > kCopyBuffer) {
        ok = WriteAll(out, buffer.get(), gathered);
        gathered = 0;
      }
      if (ok && e->length <= kCopyBuffer) {
        ok = ReadAt(old, e->offset, buffer.get() + gathered, e->length);
        gathered += e->length;
      } else if (ok) {
        std::unique_ptr<uint8_t[]> big(new (std::nothrow) uint8_t[static_cast<size_t>(e->length)]);
        ok = big && ReadAt(old, e->offset, big.get(), e->length) && WriteAll(out, big.get(), e->length);
      }
    }
    ok = ok && WriteAll(out, buffer.get(), gathered);
    out.Flush();
    // The length must equal the sum worked out before writing, or the positions in the index would
    // not match the data.
    ok = ok && out.GetLength() == total;
  }
  // Only a whole pack with its digest replaces the merged name.
  if (ok) ok = WriteDigest(temp) && CVFile::Replace(temp.GetString(), mergedPath.GetString());
  if (!ok) {
    CfgRemove(temp);
    return false;
  }
  // Deleted only once the merged pack is in place; a failed write above keeps the update.
  CfgRemove(updatePath);
  return true;
}

}  // namespace _zenmo_framework
