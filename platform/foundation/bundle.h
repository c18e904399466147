// The main bundle: the sandbox's Bundle folder, its identifier (the setting
// device.bundle_id) and its localisation tables ("<table>.strings" property
// lists of texts in the folder).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace plat::foundation {

class MainBundle {
 public:
  static std::string Path();          // the Bundle folder
  static std::string ResourcePath();  // the same folder: resources lie at its top
  static std::string Identifier();    // device.bundle_id
  // "Info.plist" of the Bundle folder as a dictionary, read at each call;
  // an empty object when the file is missing or holds no dictionary.
  static nlohmann::json InfoDictionary();
  // The text for key in table ("Localizable" when empty); the key itself
  // when the table or the key is missing or holds no text. Each table file
  // is read once per process.
  static std::string LocalizedString(const std::string& key, const std::string& table);
};

}  // namespace plat::foundation
