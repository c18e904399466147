/*
 * Keeps a small property list on disk and reads its values back as floats through one shared
 * object. Nothing is cached except the path: each read parses the file and each write replaces it.
 * init must run first, because until it sets the path, reads give 0 and writes do nothing.
 */
#include "mapkit/engine/services/config/systemConfigModel.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"

namespace _zenmo_framework {

namespace {

// Guards only the shared pointer below, not the file or the path.
std::mutex g_configModelLock;
std::shared_ptr<systemConfigModel> g_configModel;

// The leading decimal number of a text, as a text's floatValue reads it.
float TextFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

}  // namespace

std::shared_ptr<systemConfigModel> systemConfigModel::getInstance() {
  std::lock_guard<std::mutex> guard(g_configModelLock);
  if (!g_configModel) g_configModel = std::make_shared<systemConfigModel>();
  return g_configModel;
}

void systemConfigModel::releaseInstance() {
  // Callers that still hold the pointer keep their object alive. The next getInstance makes a new
  // one, whose path is empty until init runs.
  std::lock_guard<std::mutex> guard(g_configModelLock);
  g_configModel.reset();
}

void systemConfigModel::init() {
  const std::string folder = plat::foundation::DocumentsDir() + "/zenmoplist";
  m_path = folder + "/config_zenmomapsdk.plist";
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) ::mkdir(folder.c_str(), 0700);
  // An existing file ends the work here, so stored values are not overwritten by the defaults.
  if (::stat(m_path.c_str(), &st) == 0) return;
  setDefaultSettingConfig();
  ZMAppTools::addSkipBackupAttributeToItemAtURL(folder);
}

float systemConfigModel::getStringValuebyKey(const std::string& key) const {
  if (key.empty() || m_path.empty()) return 0;
  const std::optional<nlohmann::json> list = plat::plist::ReadFile(m_path);
  if (!list || !list->is_object()) return 0;
  const auto it = list->find(key);
  if (it == list->end()) return 0;
  if (it->is_number()) return it->get<float>();
  // setStringValue stores text, so its values come back this way: "2.5" gives 2.5, and text
  // without a leading number gives 0.
  if (it->is_string()) return TextFloat(it->get<std::string>());
  if (it->is_boolean()) return it->get<bool>() ? 1.0f : 0.0f;
  return 0;
}

void systemConfigModel::setStringValue(const std::string& value, const std::string& key) {
  if (key.empty() || m_path.empty()) return;
  plat::plist::WriteFile(m_path, nlohmann::json::object({{key, value}}), plat::plist::Format::kXml);
}

void systemConfigModel::setDefaultSettingConfig() {
  if (m_path.empty()) return;
  plat::plist::WriteFile(m_path, nlohmann::json::object({{"respackversion", 0.0}}), plat::plist::Format::kXml);
}

}  // namespace _zenmo_framework
