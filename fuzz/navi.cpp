// Discovery answers from outside: the input is read as an answer (the XML
// reader, the fallback scans, the settings JSON inside), as the settings
// JSON alone, and for the server info of both kinds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/client/discovery/navi_data_info.h"
#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/discovery/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto info = TLNaviDataInfo::decodeWithXmlString(text);
  (void)info->server.size();
  TLNaviDataInfo settings;
  TLNaviDataInfo::parserLocation(text, settings);
  TLNaviDataInfo::parserVoIPConfig(text, settings);
  for (unsigned options : {0u, 1u, 7u}) (void)TLXMLReader::dictionaryForXMLString(text, options);
  (void)TLNaviDataManager::getNaviServerInfo("cmp", text);
  (void)TLNaviDataManager::getNaviServerInfo("upload", text);
  return 0;
}
