// The keychain stand-in: generic-password items by identifier and access
// group, one file each in a folder of their own under the sandbox root (the
// setting device.keychain_dir), kept out of Documents and Caches. The folder
// is 0700, the files 0600, and every write lands in a temporary file that is
// renamed over the item. Values may be secrets: nothing here logs them.
#pragma once

#include <optional>
#include <string>

namespace plat::device {

// The entry under which an item keeps its value data.
extern const char* const kSecValueData;

class KeychainItem {
 public:
  KeychainItem(std::string identifier, std::string access_group);

  // The stored value of a key; empty when the item or the key is missing or
  // the item cannot be read.
  std::optional<std::string> objectForKey(const std::string& key) const;
  // Stores a value (UTF-8 text). False when the item cannot be written; the
  // item then keeps what it had.
  bool setObject(const std::string& value, const std::string& key);
  // Deletes the item. True when it is gone afterwards.
  bool resetKeychainItem();

  // Where the item lives (whether or not it exists).
  std::string Path() const;

 private:
  std::string identifier_;
  std::string group_;
};

// The keychain folder: device.keychain_dir, an absolute path or one relative
// to the sandbox root (default "Keychain").
std::string KeychainDir();

}  // namespace plat::device
