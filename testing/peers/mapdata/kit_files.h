// The map kit's shipped files, made by the writers of the service's own
// files: the synthetic city's resource pack and style rows (map, satellite,
// traffic, night and the other rows the style engine loads), the data
// configuration files naming the city, the synthetic indoor city's style,
// pack and configuration, and the custom style index. The kit's resource
// bundle ships them; a run's configuration service offers newer versions of
// some of them (ServeKitUpdates), so the engine's start installs updates.
#pragma once

#include <string>
#include <vector>

namespace peer_mapdata {

class ConfigService;
class StyleService;

// The city every shipped configuration file names: id 131 round Beijing,
// where the run places the synthetic city.
constexpr int kKitCityId = 131;

// The names WriteKitFiles writes below its folder, in order, with the
// bundle's names: "ResPack.rs", the style rows, the data configuration
// files and their "_Retina" twins, "indoor/..." and "CustomIndex".
std::vector<std::string> KitFileNames();

// Writes every shipped file below folder (which ends in '/'); false with
// the reason when one cannot be written.
bool WriteKitFiles(const std::string& folder, std::string* error);

// The configuration service's answers to the engine's requests at start:
// directory and hot cities newer than the shipped ones (fetched by
// "qt=vFile"), a map style newer than the shipped one (served by the style
// service with the shipped row's bytes, so the drawn map stays the same),
// the indoor configuration and style; the resource packs stay at the
// shipped version and are served for an engine that has none. Install both
// services on the peer first.
void ServeKitUpdates(ConfigService& config, StyleService& styles);

}  // namespace peer_mapdata
