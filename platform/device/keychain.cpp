/*
 * Keeps each item as a JSON object in a file whose name is derived from the identifier and the
 * group. A KeychainItem holds only those two texts, so objects made with the same pair share one
 * stored item. Storing a value reads the object, changes one key and replaces the whole file,
 * while one mutex for the process covers every read, write and delete. A missing or damaged file
 * reads as no item.
 */
#include "platform/device/keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"

namespace plat::device {

const char* const kSecValueData = "value_data";

namespace {

// One writer at a time, so that two setters of one item keep both keys.
std::mutex g_mu;

// Identifiers are the caller's text: hex keeps every one a plain file name.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up still index the table; 'a' (0x61) becomes "61".
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<nlohmann::json> ReadItem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Without exceptions a syntax error yields a discarded value, which is not an object and so ends
  // as no item.
  auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is repeated and a partial one continues from done; a result of 0 counts
    // as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string KeychainDir() {
  std::string dir = settings::GetString("device.keychain_dir", "Keychain");
  if (dir.empty() || dir[0] != '/') dir = sandbox::Root() + "/" + dir;
  return dir;
}

KeychainItem::KeychainItem(std::string identifier, std::string access_group)
    : identifier_(std::move(identifier)), group_(std::move(access_group)) {}

// The hyphen is not a hex digit, so different pairs cannot share a name: "a" and "b" give
// "61-62.item".
std::string KeychainItem::Path() const { return KeychainDir() + "/" + Hex(identifier_) + "-" + Hex(group_) + ".item"; }

std::optional<std::string> KeychainItem::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> g(g_mu);
  auto item = ReadItem(Path());
  if (!item) return std::nullopt;
  auto it = item->find(key);
  if (it == item->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool KeychainItem::setObject(const std::string& value, const std::string& key) {
  std::lock_guard<std::mutex> g(g_mu);
  const std::string dir = KeychainDir();
  // The chmod also tightens a folder that already existed.
  if (!sandbox::MakeDirs(dir) || ::chmod(dir.c_str(), 0700) != 0) return false;
  const std::string path = Path();
  nlohmann::json item = ReadItem(path).value_or(nlohmann::json::object());
  item[key] = value;
  std::string text;
  try {
    // dump throws on invalid UTF-8 before any file has been touched, so the old item stays.
    text = item.dump();
  } catch (const nlohmann::json::exception&) {
    return false;  // not UTF-8 text
  }
  // The temporary file is in the same folder, so the rename stays on one file system and readers
  // see the old or the new item whole. mkstemp fills in the X's in place and needs a writable,
  // terminated buffer.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());  // created 0600
  if (fd < 0) return false;
  // Synced before the rename, so the item's name does not point at data still unwritten.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after a failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}

bool KeychainItem::resetKeychainItem() {
  std::lock_guard<std::mutex> g(g_mu);
  const std::string path = Path();
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace plat::device
