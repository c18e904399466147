// Set-up the map view render tests share: a 2x device of a given screen
// with the engine's messages and component registry started, and the frame
// style pack written where the map view manager looks for styles.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/settings/settings.h"
#include "testing/mapview/recording_map_control.h"

namespace view_render_support {

// Use with ASSERT_NO_FATAL_FAILURE.
inline void StartDevice(int screenWidth, int screenHeight) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_width", screenWidth);
  plat::settings::Set("device.screen_height", screenHeight);
  plat::settings::Set("device.machine", "iPhone10,1");
  _zenmo_vi::CVCMMap::InitTables();
  ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
  ASSERT_EQ(_zenmo_framework::CVComRegistry::Init(), _zenmo_framework::VI_S_OK);
}

// The frame style pack in the documents' "cfg/a/"; the folder.
inline std::string WriteDocumentStyles() {
  _zenmo_framework::CVString documents;
  _zenmo_vi::CVDeviceAPI::GetDocumentsPath(documents);
  const std::string styles = _zenmo_framework::ZMUtf8(documents) + "cfg/a/";
  std::filesystem::create_directories(styles);
  mapview_testing::WriteFramePack(styles);
  return styles;
}

}  // namespace view_render_support
