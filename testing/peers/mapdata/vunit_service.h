// The vector tile kind of the map data service ("qt=vUnit"): per key of
// "c=" and its version in "v=", one entry of the answer frame holding the
// synthetic city tile as protobuf, zlib-compressed, in the 16-byte record.
// Every answer can be broken on purpose through the script.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

// How one entry is broken.
enum class VUnitBreak {
  kNone,
  kFormat1000,        // format word 1000
  kPlain,             // body stored plain (packed size 0)
  kPackedNotBelow,    // packed size not below size
  kWrongInflated,     // size one above the inflated length
  kGarbage,           // a body that is no tile
};

struct VUnitScript {
  int version = 1;
  uint32_t seed = 1;
  // Per key: the entry's length word instead of a record (-1, -2, 0, -3).
  std::map<std::string, int32_t> lengthOf;
  std::map<std::string, VUnitBreak> breakOf;
  // Keys outside the city: -1. Empty: every key is inside.
  std::vector<std::string> outside;
  std::optional<int32_t> count;  // the count word instead of the number of keys
  int64_t cutBytes = 0;          // bytes cut from the end of the body
  std::string trailing;          // bytes after the last entry
  int rangeRefusals = 0;         // the next answers that refuse ranges
  // Seeded bulk in each tile after its city's layers, about this many bytes
  // of its record (0: none): a layer of long roads in tiles whose key ends
  // in 1 (the record packs), a noise image in the others (the record is
  // kept plain). An answer with bulk is built once for its URL and each
  // range is cut from that copy, so a batch of large tiles asked in small
  // blocks is not built again per block.
  int64_t bulkBytes = 0;
};

struct VUnitLogEntry {
  std::vector<std::string> keys;
  std::vector<std::string> versions;
  int64_t rangeFirst = -1;
  int64_t rangeLast = -1;
  bool rangeInUrl = false;
};

class VUnitService {
 public:
  // Installs the "vUnit" route on the peer.
  void Install(MapDataPeer& peer);
  void SetScript(const VUnitScript& script);
  VUnitScript Script() const;
  // The HTTP side: status, delay, drop, stall of every answer.
  void SetAnswerShape(const peer_http::Answer& shape);
  // Each answer sends half its body, then waits pauseMs (plat::Clock) before
  // the rest, so that the first entries are stored before the others come.
  void SetHalfwayPause(int64_t pauseMs);
  std::vector<VUnitLogEntry> Log() const;

  // One record: version, 2000, size, packed size, the packed body (plain
  // when packing does not make it smaller).
  static std::string Record(const std::string& key, int version, uint32_t seed, VUnitBreak how = VUnitBreak::kNone,
                            int64_t bulkBytes = 0);
  // The protobuf tile of a key, with its bulk.
  static std::string TileBytes(const std::string& key, uint32_t seed, int64_t bulkBytes = 0);
  // The whole answer to keys and versions under a script.
  static std::string Answer(const std::vector<std::string>& keys, const std::vector<std::string>& versions,
                            const VUnitScript& script);
  // The index path of the synthetic tile of a key.
  static std::string TilePath(const std::string& key);

 private:
  mutable std::mutex mu_;
  VUnitScript script_;
  // The last answer built with bulk, by its keys and versions.
  std::string cachedFor_;
  std::shared_ptr<const std::string> cached_;
  peer_http::Answer shape_;
  int64_t halfwayPauseMs_ = 0;
  std::vector<VUnitLogEntry> log_;
};

std::vector<std::string> SplitList(const std::string& text, char sep);

}  // namespace peer_mapdata
