/*
 * Wraps a stdio stream as the kit's file object and carries out the static path operations
 * directly with POSIX calls. Paths arrive as UTF-16 and pass through ToUtf8 into a fixed stack
 * area; one that is empty or does not fit ends the operation before the disk is touched. Open must
 * succeed before the stream methods do anything: on a closed object they return 0 or, from Seek,
 * -1. Copy and Rename build on the same two helpers, one that makes the target's parent folders
 * and one that copies without overwriting. The object has no lock, so threads sharing one must
 * take turns.
 */
#include "mapkit/vi/vos/vsi/ios/VFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "mapkit/vi/vos/VException.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {
namespace {

// Counts bytes with the terminator, so a path may take 511 bytes of UTF-8. Characters that need
// three bytes each reach that after 170.
constexpr int kPathArea = 512;
constexpr int kListPathArea = 1024;
constexpr unsigned kGrowBlock = 10240;

void Report(const char* text, int line) { CVException::SetLastError(CVString(text), "vi/vos/vsi/VFile", __FILE__, line); }

// UTF-16 path to UTF-8 in an area of size bytes with its terminator. A path
// that does not fit becomes empty, so the operation using it fails.
bool ToUtf8(const unsigned short* path, char* out, int size, bool slashes = false) {
  out[0] = 0;
  if (!path || !path[0]) return false;
  CVString copy(path);
  // Only callers that pass slashes get backslashes turned; for the others a backslash stays an
  // ordinary character of the name.
  if (slashes) copy.Replace(u'\\', u'/');
  const int n = CVCMMap::UnicodeToUtf8(copy.GetString(), copy.GetLength(), out, size - 1);
  // Refusing n == size keeps the terminator below inside the area: with 512 bytes the largest
  // accepted n is 511.
  if (n <= 0 || n >= size) {
    out[0] = 0;
    return false;
  }
  out[n] = 0;
  return true;
}

// Appends a slash unless the path ends with one; false when it would not fit.
bool EndWithSlash(char* path, int size) {
  size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == '/') return true;
  // The 2 stands for the slash and the terminator. In 512 bytes a path of 510 still fits, one of
  // 511 does not.
  if (static_cast<int>(n) + 2 > size) return false;
  path[n] = '/';
  path[n + 1] = 0;
  return true;
}

bool StatPath(const CVString& path, struct stat* st) {
  char utf8[kPathArea];
  return ToUtf8(path.GetString(), utf8, kPathArea) && ::stat(utf8, st) == 0;
}

bool IsDir(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every folder along a UTF-8 path up to its last slash.
bool MakeFolders(char* path) {
  // Starts at the second character so that the leading slash of an absolute path is not cut to an
  // empty name. Each later slash is briefly replaced by a terminator: "/a/b/c" makes "/a" and
  // "/a/b" but not "c".
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    // The second IsDir covers a folder that another thread or process made between the first look
    // and mkdir, which then fails although the folder is there.
    const bool ok = IsDir(path) || ::mkdir(path, 0755) == 0 || IsDir(path);
    *p = '/';
    if (!ok) return false;
  }
  return true;
}

// Creates the parent folder of a UTF-8 file path with all its parents.
bool MakeParent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // A bare name or a file directly under the root has no parent to create.
  if (!slash || slash == path) return true;
  char parent[kPathArea];
  // Keeps the slash, since MakeFolders creates only what a slash follows: "/a/b/f" is copied as
  // "/a/b/", 5 bytes.
  const size_t n = static_cast<size_t>(slash - path) + 1;
  std::memcpy(parent, path, n);
  parent[n] = 0;
  return MakeFolders(parent);
}

// Copies into a target that this call creates, so an existing file is never
// touched; a target left half-written is removed again.
bool CopyExclusive(const char* from, const char* to) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  // A folder can be opened for reading too, so the type is checked before a target is created.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // O_EXCL makes the test for an existing target and its creation one step. The source's
  // permission bits carry over, less those the process umask removes.
  const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char block[16384];
  for (;;) {
    ssize_t got = ::read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // A write may take fewer bytes than offered, so the loop goes on from done until the block is
    // out.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, block + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  // Some file systems report a failed write only at close, so that counts as a failed copy as
  // well.
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(to);
  return ok;
}

// Returns 0 both for an empty folder and for a failure. Names come in the order readdir gives
// them, unsorted, and subfolders are included because the entry type is not looked at.
int ListDir(const CVString& folder, const CVString* extension, CVArray<CVString>& names) {
  if (folder.GetLength() >= kPathArea || names.GetSize() != 0 ||
      (extension && extension->GetLength() >= 32)) {
    Report("params illegal", __LINE__);
    return 0;
  }
  char path[kListPathArea];
  if (!ToUtf8(folder.GetString(), path, kListPathArea, true) || !EndWithSlash(path, kListPathArea)) return 0;

  char suffix[kListPathArea] = {0};
  if (extension && !extension->IsEmpty()) {
    char ext[kListPathArea];
    // The area is one byte short to leave room for the dot that may go in front.
    if (!ToUtf8(extension->GetString(), ext, kListPathArea - 1)) return 0;
    if (ext[0] == '.') {
      std::strcpy(suffix, ext);
    } else {
      suffix[0] = '.';
      std::strcpy(suffix + 1, ext);
    }
  }
  const size_t suffixLen = std::strlen(suffix);

  DIR* dir = ::opendir(path);
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const size_t len = std::strlen(name);
    // Compares the tail byte by byte, so case matters. For "map.dat" and ".dat" the comparison
    // starts at 7 - 4 = 3.
    if (suffixLen && (len < suffixLen || std::memcmp(name + len - suffixLen, suffix, suffixLen) != 0)) continue;
    names.Add(CVCMMap::Utf8ToUnicode(name, static_cast<int>(len)));
  }
  ::closedir(dir);
  return names.GetSize();
}

}  // namespace

CVFile::~CVFile() {
  Close();
  m_nMode = 0;
}

int CVFile::Open(const CVString& path, unsigned mode) {
  Close();
  const char* streamMode = nullptr;
  // Exactly one access bit must be set: 0x1004 gives 4 with kCreate and so "w+b", while 3 or 6 is
  // refused. Without kCreate the file must already exist, and its content is kept.
  switch (mode & 7) {
    case kRead:
      streamMode = "rb";
      break;
    case kWrite:
    case kReadWrite:
      streamMode = (mode & kCreate) ? "w+b" : "r+b";
      break;
    default:
      Report("invalid share mode", __LINE__);
      return 0;
  }
  char utf8[kPathArea];
  FILE* f = ToUtf8(path.GetString(), utf8, kPathArea, true) ? std::fopen(utf8, streamMode) : nullptr;
  if (!f) {
    Report("m_hHandle is invalid", __LINE__);
    return 0;
  }
  std::fseek(f, 0, SEEK_SET);
  m_hHandle = f;
  m_nMode = mode;
  return 1;
}

void CVFile::Close() {
  if (m_hHandle) {
    std::fclose(m_hHandle);
    m_hHandle = nullptr;
  }
}

// May return less than len at the end of the file. On a stream open for both directions, C
// requires a Seek or Flush between a write and the next read, which is left to the caller.
unsigned CVFile::Read(void* buffer, unsigned len) {
  if (!buffer) {
    Report("pBuffer is null", __LINE__);
    return 0;
  }
  if (len == 0 || !m_hHandle) return 0;
  return static_cast<unsigned>(std::fread(buffer, 1, len, m_hHandle));
}

// After a read that did not reach the end of the file, C requires a Seek before writing.
unsigned CVFile::Write(const void* data, unsigned len) {
  if (!data) {
    Report("pBuffer is null", __LINE__);
    return 0;
  }
  if (len == 0 || !m_hHandle) return 0;
  return static_cast<unsigned>(std::fwrite(data, 1, len, m_hHandle));
}

// Hands buffered bytes to the system; it does not wait for them to reach the storage.
void CVFile::Flush() {
  if (m_hHandle) std::fflush(m_hHandle);
}

int CVFile::Seek(int offset, int whence) {
  if (!m_hHandle) return -1;
  // An unknown whence counts as the beginning. In a file of 100 bytes, -10 from the end gives
  // position 90.
  const int how = whence == kSeekCurrent ? SEEK_CUR : whence == kSeekEnd ? SEEK_END : SEEK_SET;
  std::fseek(m_hHandle, offset, how);
  return static_cast<int>(std::ftell(m_hHandle));
}

int CVFile::GetPosition() { return m_hHandle ? static_cast<int>(std::ftell(m_hHandle)) : 0; }

void CVFile::SeekToBegin() { Seek(0, kSeekBegin); }

int CVFile::SeekToEnd() { return m_hHandle ? Seek(0, kSeekEnd) : 0; }

// Finds the length by seeking to the end, which also writes out buffered data, so bytes not yet
// flushed are counted.
int CVFile::GetLength() {
  if (!m_hHandle) return 0;
  const long here = std::ftell(m_hHandle);
  std::fseek(m_hHandle, 0, SEEK_END);
  const long end = std::ftell(m_hHandle);
  std::fseek(m_hHandle, here, SEEK_SET);
  return static_cast<int>(end);
}

int CVFile::SetLength(unsigned newLength) {
  if (!m_hHandle) {
    Report("m_hHandle is null", __LINE__);
    return 0;
  }
  const unsigned length = static_cast<unsigned>(GetLength());
  // An equal length is refused too, so left is at least 1 below and the block is never empty.
  if (newLength <= length) {
    Report("dwNewLen is less than GetLength()", __LINE__);
    return 0;
  }
  if ((m_nMode & 7) == kRead) {
    Report("file is only read", __LINE__);
    return 0;
  }
  unsigned left = newLength - length;
  // Growing from 5000 to 30000 leaves 25000 bytes, written as 10240, 10240 and 4520 zeros.
  const unsigned blockSize = left < kGrowBlock ? left : kGrowBlock;
  auto* block = static_cast<char*>(CVMem::Allocate(static_cast<int>(blockSize), __FILE__, __LINE__));
  if (!block) {
    Report("cannot allocate", __LINE__);
    return 0;
  }
  std::memset(block, 0, blockSize);
  int ok = 1;
  while (left > 0) {
    const unsigned n = left < blockSize ? left : blockSize;
    // GetLength put the position back where it was, so without this seek the zeros could overwrite
    // content. Afterwards the position is at the new end.
    std::fseek(m_hHandle, 0, SEEK_END);
    if (std::fwrite(block, 1, n, m_hHandle) != n) {
      ok = 0;  // a short write must not pass for a grown file
      break;
    }
    left -= n;
  }
  CVMem::Deallocate(block);
  return ok;
}

// True for a folder as well, since only existence is tested.
bool CVFile::IsFileExist(const unsigned short* path) {
  char utf8[kPathArea];
  return ToUtf8(path, utf8, kPathArea) && ::access(utf8, F_OK) == 0;
}

bool CVFile::IsDirectoryExist(const unsigned short* path) {
  if (!path || VWcsLen(path) > kPathArea) return false;
  char utf8[kPathArea];
  // The trailing slash makes access fail on a regular file, so only a folder passes.
  if (!ToUtf8(path, utf8, kPathArea, true) || !EndWithSlash(utf8, kPathArea)) return false;
  return ::access(utf8, F_OK) == 0;
}

bool CVFile::CreateDirectory(const unsigned short* path) {
  if (!path || VWcsLen(path) > kPathArea) return false;
  char utf8[kPathArea];
  // MakeFolders stops at the last slash, so one is added to have the final folder created too. A
  // folder that already exists gives true.
  if (!ToUtf8(path, utf8, kPathArea, true) || !EndWithSlash(utf8, kPathArea)) return false;
  return MakeFolders(utf8);
}

// An empty folder is removed as well as a file.
bool CVFile::Remove(const unsigned short* path) {
  char utf8[kPathArea];
  return ToUtf8(path, utf8, kPathArea) && std::remove(utf8) == 0;
}

bool CVFile::Copy(const unsigned short* from, const unsigned short* to) {
  char src[kPathArea];
  char dst[kPathArea];
  if (!ToUtf8(from, src, kPathArea) || !ToUtf8(to, dst, kPathArea)) return false;
  // Parent folders made here stay even when the copy then fails.
  return MakeParent(dst) && CopyExclusive(src, dst);
}

bool CVFile::Truncate(const unsigned short* path, unsigned length) {
  char utf8[kPathArea];
  struct stat st;
  if (!ToUtf8(path, utf8, kPathArea) || ::stat(utf8, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) <= length) return true;
  return ::truncate(utf8, static_cast<off_t>(length)) == 0;
}

bool CVFile::Rename(const unsigned short* from, const unsigned short* to) {
  char src[kPathArea];
  char dst[kPathArea];
  if (!ToUtf8(from, src, kPathArea) || !ToUtf8(to, dst, kPathArea)) return false;
  if (!MakeParent(dst)) return false;
  // In place when both lie on one file system; an existing target is refused.
  if (::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return true;
  // Only these errors lead to the copy: another file system, a file system without the no-replace
  // flag, or a kernel without the call. Others, such as an existing target, are final. The copy
  // takes regular files only, so a folder cannot move this way.
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return false;
  if (!CopyExclusive(src, dst)) return false;
  if (::unlink(src) != 0) {
    ::unlink(dst);  // keep one copy, the source, rather than two
    return false;
  }
  return true;
}

bool CVFile::Replace(const unsigned short* from, const unsigned short* to) {
  char src[kPathArea];
  char dst[kPathArea];
  if (!ToUtf8(from, src, kPathArea) || !ToUtf8(to, dst, kPathArea)) return false;
  if (IsDir(src) || IsDir(dst)) return false;
  // Other processes see either the old target or the new one. Unlike Rename, this makes no parent
  // folder and has no fallback to copying.
  return ::rename(src, dst) == 0;
}

// 0 means a missing file as well as an empty one; IsFileExist tells them apart.
int CVFile::GetFileSize(const CVString& path) {
  struct stat st;
  return StatPath(path, &st) ? static_cast<int>(static_cast<uint32_t>(st.st_size)) : 0;
}

int CVFile::GetFileTime(const CVString& path, tagVTime* statusChange, tagVTime* modification, tagVTime* access) {
  struct stat st;
  if (!StatPath(path, &st)) return 0;
  if (statusChange) VTimeFromSeconds(st.st_ctime, statusChange);
  if (modification) VTimeFromSeconds(st.st_mtime, modification);
  if (access) VTimeFromSeconds(st.st_atime, access);
  return 1;
}

// Seconds since 1970, as stat gives them; the outputs stay untouched when 0 is returned.
int CVFile::GetFileTimeSeconds(const CVString& path, int* statusChange, int* modification, int* access) {
  struct stat st;
  if (!StatPath(path, &st)) return 0;
  if (statusChange) *statusChange = static_cast<int>(st.st_ctime);
  if (modification) *modification = static_cast<int>(st.st_mtime);
  if (access) *access = static_cast<int>(st.st_atime);
  return 1;
}

int CVFile::GetDir(const CVString& folder, CVArray<CVString>& names) { return ListDir(folder, nullptr, names); }

int CVFile::GetDirFiles(const CVString& folder, const CVString& extension, CVArray<CVString>& names) {
  return ListDir(folder, &extension, names);
}

}  // namespace _zenmo_vi
