// Small utilities the messaging core leans on: MD5, folders and files, text,
// the millisecond clock, a sleep, and the core's mutex with its scoped lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pthread.h>

namespace Teluma {

// MD5 (RFC 1321). One object per caller.
class Md5Digest {
 public:
  Md5Digest() { Start(); }
  // Resets the state, then digests the given bytes (if any).
  void Start(const void* data = nullptr, size_t len = 0);
  void Update(const void* data, size_t len);
  // Pads and appends the bit count once; later calls give the same 16 bytes.
  const uint8_t* Finish();
  // 32 lower-case hexadecimal characters; finishes when needed.
  std::string HexDigest();

  // One-shot digest of bytes as hexadecimal text.
  static std::string Hex(const void* data, size_t len);
  static std::string Hex(const std::string& text) { return Hex(text.data(), text.size()); }

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bit_count_ = 0;
  uint8_t buffer_[64];
  uint8_t result_[16];
  bool finished_ = false;
};

// Folder mode for the per-user folders: private to the user.
constexpr mode_t kUserFolderMode = 0700;

// True when the path exists (any kind of entry).
bool FileExists(const std::string& path);

// Creates every missing directory before each "/" of the path after its first
// character; a last component without a trailing "/" is not created. False on
// a null path, one longer than 1024 characters, or a failed creation.
bool MakeDirectories(const char* path, mode_t mode);
inline bool MakeDirectories(const std::string& path, mode_t mode) {
  return MakeDirectories(path.c_str(), mode);
}

// Names of the sub-folders of folder that hold an entry named "storage".
// False when the folder cannot be opened.
bool ListUserFolders(const std::string& folder, std::vector<std::string>* out);

// Replaces every occurrence of what by by, left to right, the search going on
// after each inserted text. Returns the count (0 for an empty what).
int ReplaceAll(std::string& text, const std::string& what, const std::string& by);

// The text up to and including its last "}"; the whole text when it has none.
std::string CutAfterLastBrace(const std::string& text);

// Wall clock in milliseconds since 1970 (follows plat::Clock).
int64_t NowMilliseconds();
// Waits ms milliseconds of plat::Clock time.
void SleepMilliseconds(int64_t ms);

class IMutex {
 public:
  virtual ~IMutex() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// A plain (not recursive) POSIX mutex.
class Mutex : public IMutex {
 public:
  Mutex();
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() override;
  void Unlock() override;

 private:
  pthread_mutex_t mutex_;
};

class ScopedLock {
 public:
  explicit ScopedLock(IMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~ScopedLock() { mutex_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  IMutex& mutex_;
};

}  // namespace Teluma
