/*
 * Reads the settings from the property list in the bundle's resource folder and keeps them in one
 * process-wide object. The constructor looks up each value by group and key, and small readers
 * turn a missing or wrongly typed entry into a default, so a bad entry costs only itself. When
 * there is no usable file, the member initializers in the header stand, so those and the fallbacks
 * passed here must agree.
 */
#include "messaging/client/utilities/local_configuration.h"

#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"

namespace {

const nlohmann::json* Entry(const nlohmann::json& root, const char* group, const char* key) {
  auto g = root.find(group);
  if (g == root.end() || !g->is_object()) return nullptr;
  auto k = g->find(key);
  return k == g->end() ? nullptr : &*k;
}

// A number is true unless it is zero, so 0.5 switches a setting on; a string yields the fallback.
bool ReadBool(const nlohmann::json* v, bool fallback) {
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  return fallback;
}

double ReadNumber(const nlohmann::json* v, double fallback) {
  return v && v->is_number() ? v->get<double>() : fallback;
}

// Sizes count only when positive.
uint64_t ReadSize(const nlohmann::json* v, uint64_t fallback) {
  double d = ReadNumber(v, 0);
  // Checked before the cast, since converting a double out of range is undefined: 1280.9 gives
  // 1280, 0.5 the fallback.
  return d >= 1 && d < 1e9 ? static_cast<uint64_t>(d) : fallback;
}

}  // namespace

int32_t TLLocalConfiguration::ModeForBitRate(int64_t bps) {
  static constexpr int64_t kRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  for (int32_t mode = 0; mode < 8; ++mode) {
    if (kRates[mode] == bps) return mode;
  }
  return 5;
}

TLLocalConfiguration& TLLocalConfiguration::sharedInstance() {
  static TLLocalConfiguration* config = new TLLocalConfiguration();
  return *config;
}

// Assigns in place, so references from sharedInstance stay valid and see the new values.
void TLLocalConfiguration::reloadForTesting() { *this = TLLocalConfiguration(); }

TLLocalConfiguration::TLLocalConfiguration() {
  auto root = plat::plist::ReadFile(plat::foundation::BundleResourceDir() + "/TLConfig.plist");
  if (!root || !root->is_object()) return;
  const nlohmann::json& r = *root;
  if (auto* v = Entry(r, "Voice", "AudioEncodingBitRate"); v && v->is_number()) {
    double d = v->get<double>();
    // 12200 gives mode 7, while 8000 matches no rate and gives 5.
    voiceEncodeBitRate = d > -1e12 && d < 1e12 ? ModeForBitRate(static_cast<int64_t>(d)) : 5;
  }
  csSuspendWhenLeave = ReadBool(Entry(r, "CustomerService", "SuspendWhenLeave"), true);
  imageQuality = static_cast<float>(ReadNumber(Entry(r, "Image", "ImageQuality"), 0.3));
  imageWidth = ReadSize(Entry(r, "Image", "ImageWidth"), 960);
  imageHeight = ReadSize(Entry(r, "Image", "ImageHeight"), 960);
  thumbnailWidth = ReadSize(Entry(r, "Image", "ThumbnailWidth"), 240);
  thumbnailHeight = ReadSize(Entry(r, "Image", "ThumbnailHeight"), 240);
  thumbnailQuality = static_cast<float>(ReadNumber(Entry(r, "Image", "ThumbnailQuality"), 0.3));
  forceKeepAlive = ReadBool(Entry(r, "Connection", "ForceKeepAlive"), false);
  maxReconnectTimer = ReadSize(Entry(r, "Connection", "MaxReconnectTimer"), 64);
  isOpenMessageReceipt = ReadBool(Entry(r, "Message_Read_Receipt", "isOpenMessageReceipt"), false);
}
