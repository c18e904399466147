// The device and start-up parameters of the common memory cache tests, shared
// by the tests of the URL builders that append them.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/engine/services/device/ZMSDKUDID.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/device/keychain.h"
#include "platform/settings/settings.h"

namespace svcfixture {

using _zenmo_framework::ZMSDKDeviceInfo;
using _zenmo_framework::ZMSDKUDID;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVString;

// SetDeviceSettings puts this into the keychain and the tests expect it back as cuid; it replaces
// the C in the texts below.
inline const char kC[] = "0123456789abcdef0123456789abcdef";

// Converts at most 4095 bytes, which leaves room for a closing zero. A count of 0 or less gives an
// empty string.
inline std::string U8(const CVString& s) {
  char buf[4096] = {0};
  const int n = CVCMMap::UnicodeToUtf8(s, buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

inline CVString W(const std::string& s) { return CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }

// The search goes on behind each inserted text, so a replacement that contains the searched text
// is not replaced again. The searched text must not be empty, or the loop would not end.
inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// ctm is left out since it changes with the clock. A dpi of 407 implies a retinaScreenScale of
// about 2.5: 2.5 * 163 = 407.5, cut to 407.
inline const std::string kFullPlain =
    "&mb=iPhone7,2&os=iphone9.3&sv=3.0.0&net=0&resid=02&cuid=C&qzuid=&channel=faild&oem=&ver=1&screen=(750,1334)"
    "&dpi=(407,407)&pcn=com.example.host";
// ver follows dpi here but precedes screen in the plain form, so encoding the plain text would not
// give this one.
inline const std::string kFullEncoded =
    "&mb=iPhone7%2C2&os=iphone9.3&sv=3.0.0&net=0&resid=02&cuid=C&qzuid=&channel=faild&oem=&screen=%28750%2C1334%29"
    "&dpi=%28407%2C407%29&ver=1&pcn=com.example.host";
// Holds nothing that encoding would change, so it serves both values of the encoded flag.
inline const std::string kShort = "&os=iphone9.3&sv=3.0.0&net=0&resid=02&cuid=C&qzuid=&channel=faild&oem=&ver=1";

// Must run before StartUpBundle, which reads the machine, system version, scale, bundle id and
// cuid back through the device classes.
inline void SetDeviceSettings() {
  plat::settings::Set("device.machine", "iPhone7,2");
  plat::settings::Set("device.system_version", "9.3");
  plat::settings::Set("device.screen_width", 375);
  plat::settings::Set("device.screen_height", 667);
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_native_scale", 2);
  plat::settings::Set("device.bundle_id", "com.example.host");
  // A stored identifier keeps cuid the same in every run.
  EXPECT_TRUE(plat::device::KeychainItem("zenmoMapSDKUUID", "").setObject(kC, plat::device::kSecValueData));
}

// The parameters as the kit's start-up gathers them.
inline CVBundle StartUpBundle() {
  CVBundle b;
  b.SetString("sv", "3.0.0");
  b.SetString("cpu", "ARMv7");
  b.SetString("glr", "Adreno");
  b.SetString("glv", "OpenGLES");
  b.SetString("resid", "02");
  b.SetString("channel", W(ZMSDKDeviceInfo::getChannelID()));
  b.SetString("mb", W(ZMSDKDeviceInfo::platform()));
  b.SetString("os", W("iphone" + ZMSDKDeviceInfo::getSystemVersion()));
  // The size comes from fixed numbers, 375 * 2 = 750 and 667 * 2 = 1334, not from the settings, so
  // a different screen there must be repeated here.
  const double scale = 2;
  b.SetInt("screen_x", static_cast<int>(375 * (scale > 1 ? 2 : 1)));
  b.SetInt("screen_y", static_cast<int>(667 * (scale > 1 ? 2 : 1)));
  b.SetInt("dpi_x", static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale() * 163));
  b.SetInt("dpi_y", static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale() * 163));
  b.SetString("pcn", W(ZMSDKDeviceInfo::getBundleID()));
  b.SetString("cuid", W(ZMSDKUDID::Value()));
  b.SetString("net", "0");
  return b;
}

// A common memory cache from a fresh registry, started with the parameters
// above; null when a step fails. The caller releases it.
inline _zenmo_framework::IVCommonMemCacheInterface* StartCommonMemCache() {
  using namespace _zenmo_framework;
  if (CVComRegistry::Init() != VI_S_OK) return nullptr;
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out) != VI_S_OK) return nullptr;
  auto* cache = static_cast<IVCommonMemCacheInterface*>(out);
  // Callers run SetDeviceSettings first, or the bundle gathered here will not match the expected
  // texts.
  cache->Init(StartUpBundle());
  return cache;
}

// The encoded full form of the start-up parameters at the virtual clock's start.
inline std::string FullEncodedForm() {
  // Matches only until the clock is advanced.
  return Replace(kFullEncoded, "cuid=C", std::string("cuid=") + kC) + "&ctm=1700000000.000000";
}

}  // namespace svcfixture
