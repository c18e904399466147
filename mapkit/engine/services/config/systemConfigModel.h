// The kit's own property list ("zenmoplist/config_zenmomapsdk.plist" in the
// documents folder): the installed resource version, read back as a float.
#pragma once

#include <memory>
#include <string>

namespace _zenmo_framework {

class systemConfigModel {
 public:
  static std::shared_ptr<systemConfigModel> getInstance();
  static void releaseInstance();

  // Sets the path; creates the folder, and the file with its defaults (the
  // folder kept out of backups) when the file is missing.
  void init();
  // The key's value as a float; 0 for an empty key, a missing file, key or a
  // value that is neither a number nor a text.
  float getStringValuebyKey(const std::string& key) const;
  // Replaces the whole file with a dictionary of this one pair.
  void setStringValue(const std::string& value, const std::string& key);
  void setDefaultSettingConfig();

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace _zenmo_framework
