/*
 * Shared ground for the holders of ".cfg" files: it turns a stored file into a parsed JSON
 * document, reads members by type, and writes changed files back. CfgReadJson chains CfgReadBytes
 * and CfgParseBytes, and CfgJson frees the tree at the end, so pointers from the typed readers
 * last no longer than their CfgJson. Strings pass through code page 0 between the parser and
 * CVString. The block helpers manage a raw buffer with its length and flag, and optionally a
 * shared copy for other threads.
 */
#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/engine/services/config/DataFileBound.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVFile;

CfgJson::~CfgJson() { reset(nullptr); }

void CfgJson::reset(cJSON* root) {
  // The old tree goes first, so item pointers taken from it are dead once reset returns.
  if (m_root != nullptr) _zenmo_vi::cJSON_Delete(m_root);
  m_root = root;
}

// Answers with a CfgReadResult. On success text is one byte longer than the file, so a 10-byte
// file gives size 11 and callers subtract one to get the real length.
int CfgReadBytes(const CVString& path, std::string& text) {
  CVFile file;
  if (!file.Open(path, CVFile::kRead)) return kCfgMissing;
  const int length = file.GetLength();
  if (length < 0) return kCfgNoMemory;  // beyond the 32-bit lengths of the file layer
  if (length <= 1) {
    // Closed before the removal, so the file is not deleted while this object still has it open.
    file.Close();
    CVFile::Remove(path);
    return kCfgDamaged;
  }
  try {
    text.assign(static_cast<size_t>(length) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return kCfgNoMemory;
  }
  // A short read counts as bad text, since the rest of the buffer would still be the zero filling.
  if (file.Read(text.data(), static_cast<unsigned>(length)) != static_cast<unsigned>(length)) return kCfgBadText;
  return kCfgParsed;
}

// root is emptied first, so after a failure it holds nothing rather than the previous document.
int CfgParseBytes(const char* data, int length, bool utf8, CfgJson& root) {
  root.reset(nullptr);
  if (data == nullptr || length <= 0) return kCfgBadText;
  std::string text;
  if (utf8) {
    unsigned outLen = 0;
    char* cp0 = CVCMMap::Utf8ToMultiByte(data, length, &outLen);
    if (cp0 == nullptr) return kCfgBadText;
    // outLen includes the closing zero, which is dropped here because std::string keeps its own.
    text.assign(cp0, outLen > 0 ? outLen - 1 : 0);
    _zenmo_vi::VDelete(cp0);
  } else {
    text.assign(data, static_cast<size_t>(length));
  }
  // The parser gets a C string, so it sees nothing behind the first zero byte.
  root.reset(_zenmo_vi::cJSON_Parse(text.c_str(), 1, kDataFileMaxValues));
  return root.get() != nullptr ? kCfgParsed : kCfgBadText;
}

int CfgReadJson(const CVString& path, bool utf8, CfgJson& root) {
  root.reset(nullptr);
  std::string text;
  const int r = CfgReadBytes(path, text);
  if (r != kCfgParsed) return r;
  return CfgParseBytes(text.data(), static_cast<int>(text.size()) - 1, utf8, root);
}

bool CfgIsObject(const cJSON* item) { return item != nullptr && (item->type & 0xFF) == _zenmo_vi::cJSON_Object; }

// The low byte of type is the JSON kind and the bits above it are flags, hence the mask. An obj
// that is null or no object gives null, so lookups can be chained without checks between them.
static const cJSON* Typed(const cJSON* obj, const char* key, int type) {
  if (!CfgIsObject(obj)) return nullptr;
  const cJSON* item = _zenmo_vi::cJSON_GetObjectItem(obj, key);
  return item != nullptr && (item->type & 0xFF) == type ? item : nullptr;
}

const cJSON* CfgObject(const cJSON* obj, const char* key) { return Typed(obj, key, _zenmo_vi::cJSON_Object); }
const cJSON* CfgArray(const cJSON* obj, const char* key) { return Typed(obj, key, _zenmo_vi::cJSON_Array); }

bool CfgInt(const cJSON* obj, const char* key, int& out) {
  const cJSON* item = Typed(obj, key, _zenmo_vi::cJSON_Number);
  if (item == nullptr) return false;
  out = item->valueint;
  return true;
}

bool CfgText(const cJSON* obj, const char* key, CVString& out) {
  const cJSON* item = Typed(obj, key, _zenmo_vi::cJSON_String);
  if (item == nullptr) return false;
  out = CfgFromCp0(item->valuestring != nullptr ? item->valuestring : "");
  return true;
}

// When data is the block already held, it is kept and just its length is updated; freeing it first
// would leave held pointing at freed memory. On 0 the caller still has to free data.
int CfgTakeBlock(void*& held, int& length, int& flag, void* data, int dataLength) {
  if (data == nullptr || dataLength < 1) return 0;
  if (data != held) CfgReleaseBlock(held, length, flag);
  held = data;
  length = dataLength;
  flag = 1;
  return 1;
}

void CfgReleaseBlock(void*& held, int& length, int& flag) {
  if (held != nullptr) _zenmo_vi::CVMem::Deallocate(held);
  held = nullptr;
  length = 0;
  flag = 0;
}

int CfgTakeImageBlock(std::mutex& lock, CfgImage& image, void*& held, int& length, int& flag, void* data,
                      int dataLength) {
  std::lock_guard<std::mutex> g(lock);
  const int r = CfgTakeBlock(held, length, flag, data, dataLength);
  if (r) {
    // The copy is made from the block under the same lock, so image and held bytes match. A reader
    // with the earlier image keeps that one alive through its shared pointer.
    const auto* p = static_cast<const unsigned char*>(held);
    image = std::make_shared<const std::vector<unsigned char>>(p, p + length);
  }
  return r;
}

void CfgReleaseImageBlock(std::mutex& lock, CfgImage& image, void*& held, int& length, int& flag) {
  std::lock_guard<std::mutex> g(lock);
  CfgReleaseBlock(held, length, flag);
  image.reset();
}

CVString CfgFromCp0(const char* bytes) {
  CVString out;
  if (bytes == nullptr || *bytes == '\0') return out;
  const int n = static_cast<int>(std::char_traits<char>::length(bytes));
  // The first call has no buffer and just measures; the second fills exactly that many units. n
  // leaves out the closing zero, so none is converted into the text.
  const int units = CVCMMap::MultiByteToWideChar(_zenmo_vi::VCP_ACP, bytes, n, nullptr, 0);
  if (units <= 0) return out;
  unsigned short* buf = out.GetBufferSetLength(units);
  if (buf == nullptr) return CVString();
  CVCMMap::MultiByteToWideChar(_zenmo_vi::VCP_ACP, bytes, n, buf, units);
  return out;
}

std::string CfgToCp0(const CVString& text) {
  std::string out;
  if (text.IsEmpty()) return out;
  const int bytes = CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_ACP, text.GetString(), text.GetLength(), nullptr, 0);
  if (bytes <= 0) return out;
  out.assign(static_cast<size_t>(bytes), '\0');
  CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_ACP, text.GetString(), text.GetLength(), out.data(), bytes);
  return out;
}

CVString CfgDecimal(int value) {
  // The longest value, -2147483648, needs 11 characters and a zero.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return CVString(buf);
}

void CfgAppendJsonText(std::string& out, const std::string& cp0, size_t end) {
  if (end > cp0.size()) end = cp0.size();
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(cp0[i]);
    // A lead byte and its trail byte are copied as a pair. For 0x95 0x5C the second byte equals a
    // backslash, and escaping it would break the character.
    if (c >= 0x80 && i + 1 < end) {
      out += static_cast<char>(c);
      out += cp0[++i];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
}

CVString CfgPath(const CVString& folder, const char* name, const char* extension) {
  CVString path(folder);
  path += name;
  path += extension;
  return path;
}

bool CfgRemove(const CVString& path) { return CVFile::Remove(path.GetString()); }
bool CfgExists(const CVString& path) { return CVFile::IsFileExist(path.GetString()); }

// path is not touched until the temporary file is complete, so a failure on the way leaves the old
// content readable.
int CfgWriteReplace(const CVString& path, const std::string& bytes) {
  CVString temp(path);
  temp += ".tmp";
  char target[1024];
  // One byte of target is held back for the zero that open and unlink need.
  const int n = CVCMMap::UnicodeToUtf8(temp.GetString(), temp.GetLength(), target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  const int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt write before anything is stored; the same range is tried again. A
    // partial write moves done forward and the loop sends the rest.
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  // The data is flushed to disk before the move, or a power loss could leave the new name on an
  // incomplete file. ok stands last in both lines so that fsync and close run even after a failed
  // write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || !CVFile::Replace(temp.GetString(), path.GetString())) {
    ::unlink(target);
    return 0;
  }
  return 1;
}

}  // namespace _zenmo_framework
