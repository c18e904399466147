/*
 * Implements the MD5 digest, the file and text helpers, the clock calls and the mutex behind the
 * messaging core. The digest gathers input into 64-byte blocks, mixes each into its running state,
 * and is closed by padding; from then on it ignores further input until it is started again. The
 * file helpers work directly on POSIX calls and report failure through their return value. Both
 * time functions go through the platform clock, so waiting and reading the time follow the same
 * source.
 */
#include "messaging/core/core_utils.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock/clock.h"

namespace Teluma {

namespace {

// One constant per step of Transform, indexed by i. Each value and its place must stay exact, or
// the digests no longer match MD5.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation by round, then by step within a group of four: step 17 is in round 1 at position 1 and
// rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Valid for n from 1 to 31 only, as a shift by 32 is undefined; the table above stays within 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5Digest::Start(const void* data, size_t len) {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bit_count_ = 0;
  finished_ = false;
  std::memset(buffer_, 0, sizeof(buffer_));
  std::memset(result_, 0, sizeof(result_));
  if (data && len) Update(data, len);
}

void Md5Digest::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Words are put together byte by byte, lowest first, so the result does not depend on the byte
    // order of the machine.
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      // Each round reads the 16 words in another order: step 17 uses word (5 * 17 + 1) % 16 = 6.
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t tmp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
    a = tmp;
  }
  // Adding to the old state instead of replacing it chains the blocks, so each digest depends on
  // all earlier input.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5Digest::Update(const void* data, size_t len) {
  if (finished_ || !data) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Must be read before the count grows: after 70 bytes, 6 are waiting in the buffer.
  size_t used = (bit_count_ / 8) % 64;
  bit_count_ += uint64_t(len) * 8;
  if (used) {
    // Fills up a started block first. With 60 bytes waiting and 10 given, 4 complete the block and
    // the other 6 end up at the front of the buffer.
    size_t take = std::min(len, 64 - used);
    std::memcpy(buffer_ + used, p, take);
    p += take;
    len -= take;
    if (used + take < 64) return;
    Transform(buffer_);
  }
  while (len >= 64) {
    Transform(p);
    p += 64;
    len -= 64;
  }
  if (len) std::memcpy(buffer_, p, len);
}

const uint8_t* Md5Digest::Finish() {
  if (finished_) return result_;
  // Saved before padding, because Update also counts the padding bytes.
  uint64_t bits = bit_count_;
  static const uint8_t kPad[64] = {0x80};
  size_t used = (bits / 8) % 64;
  // Padding must end 8 bytes short of a block, leaving room for the length. With 3 bytes waiting
  // it takes 53; with 56 it takes 64, the largest case and the size of kPad.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  Update(kPad, pad);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  Update(length, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) result_[i * 4 + j] = uint8_t(state_[i] >> (8 * j));
  }
  // Set only after the last Update, which does nothing once the digest is finished.
  finished_ = true;
  return result_;
}

std::string Md5Digest::HexDigest() {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* r = Finish();
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[i * 2] = kDigits[r[i] >> 4];
    out[i * 2 + 1] = kDigits[r[i] & 0x0f];
  }
  return out;
}

std::string Md5Digest::Hex(const void* data, size_t len) {
  Md5Digest md5;
  md5.Start(data, len);
  return md5.HexDigest();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Unlike stat, lstat does not follow links, so a link with a missing target still counts as
  // existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool MakeDirectories(const char* path, mode_t mode) {
  if (!path) return false;
  size_t len = std::strlen(path);
  if (len > 1024) return false;
  std::string prefix;
  // Starting at 1 skips a leading "/". For "/a/b/c" the prefixes "/a" and "/a/b" are created, not
  // the last part. Directories made before a failure stay.
  for (size_t i = 1; i < len; ++i) {
    if (path[i] != '/') continue;
    prefix.assign(path, i);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (::mkdir(prefix.c_str(), mode) != 0) {
      std::printf("create directory error,%s,dir:%s,per:%d\n", std::strerror(errno), path, int(mode));
      return false;
    }
  }
  return true;
}

bool ListUserFolders(const std::string& folder, std::vector<std::string>* out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = folder + "/" + name;
    struct stat st;
    if (::stat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A null out is allowed; the result then only tells whether the folder could be opened.
    if (FileExists(child + "/storage") && out) out->push_back(name);
  }
  ::closedir(dir);
  return true;
}

int ReplaceAll(std::string& text, const std::string& what, const std::string& by) {
  if (what.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), by);
    // Skipping the inserted text keeps the loop finite: replacing "a" by "aa" in "aba" gives
    // "aabaa" with count 2.
    pos += by.size();
    ++count;
  }
  return count;
}

std::string CutAfterLastBrace(const std::string& text) {
  size_t pos = text.rfind('}');
  if (pos == std::string::npos) return text;
  return text.substr(0, pos + 1);
}

int64_t NowMilliseconds() { return plat::Clock::NowMs(); }

void SleepMilliseconds(int64_t ms) { plat::Clock::SleepMs(ms); }

Mutex::Mutex() { pthread_mutex_init(&mutex_, nullptr); }
// Destroying a locked mutex is undefined, so each ScopedLock on it must have ended before.
Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }
void Mutex::Lock() { pthread_mutex_lock(&mutex_); }
void Mutex::Unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace Teluma
