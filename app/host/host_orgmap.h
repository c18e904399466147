// The run's organisation map: the map kit pointed at the map data peer
// (setting host.map_peer, its root URL) on the peer's city (host.map_city,
// [x, y] in the kit's map coordinates), one location fix for the bundle's
// "OrgMap" and its picture once the base map is drawn.
#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

namespace hejudao_host {

// Main thread, before the bundle makes its "OrgMap": points the started kit
// at the peer and answers the city's centre {"lat", "lng"}; null without the
// setting or when the kit cannot be pointed there (printed).
nlohmann::json OrgMapCity();

// Main thread: hands the "OrgMap" of the script tag one fix near the city's
// centre, waits until its base map is complete and still (at most 60 s,
// "orgmap: base map not complete" then), writes "orgmap.png" and calls done.
void OrgMapShown(int64_t tag, std::function<void()> done);

}  // namespace hejudao_host
