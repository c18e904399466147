// The indoor kinds of the map data service under "/indoorinside/":
// "qt=vUnit" (fv=1000) answers each unit key with an item of unit records
// and "qt=vDesc" each building id with its description record, both in the
// multi-part form (a count, 8-byte entries of size and an unused word, then
// the bytes of the positive parts), from the synthetic indoor city. Every
// record and answer can be broken on purpose through the script.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/peers/mapdata/indoor_writer.h"
#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

// The path of the indoor kinds.
constexpr const char* kIndoorPath = "/indoorinside/";

// How one record (a unit record or a description) is broken.
enum class IndoorBreak {
  kNone,
  kOtherFormat,        // format word 1001
  kShortPart,          // a part of 6 bytes
  kShortUnit,          // a unit record cut to 30 bytes
  kStoredNotBelow,     // stored size equal to the raw size (bytes padded)
  kStoredPastRecord,   // stored size 100 beyond the bytes written
  kWrongInflated,      // raw size one above the inflated length
  kGarbage,            // bytes that are no tile or description
  kQuoteId,            // a quote in the record's building id
  kLetterId,           // a letter in the record's building id
};

struct IndoorScript {
  int version = 5;  // the stamp of every record; "v=" equal to it gets -2
  uint32_t seed = 1;
  int buildings = 3;
  // Per key: the size word of its record instead of the record (-1, -2, 0,
  // any code); for unit keys the one inside the key's item.
  std::map<std::string, int32_t> lengthOf;
  std::map<std::string, IndoorBreak> breakOf;
  // Per key: answered as if it were this other key.
  std::map<std::string, std::string> answerAs;
  std::optional<int32_t> count;      // the answer's count word
  std::optional<int32_t> itemCount;  // the count word of every unit item
  int64_t cutBytes = 0;              // bytes cut from the end of the answer
  std::string trailing;              // bytes after the last part
  int rangeRefusals = 0;             // the next answers that refuse ranges
};

struct IndoorLogEntry {
  std::string qt;
  std::vector<std::string> keys;
  std::vector<std::string> versions;
  int64_t rangeFirst = -1;
  int64_t rangeLast = -1;
  bool rangeInUrl = false;
};

// A unit key "%1d%2d%4d%2d%2d%2d|id|floor" read from its end.
struct IndoorUnitKey {
  int level = 0;
  uint32_t index[4] = {};
  std::string id;
  std::string floor;
};
bool ParseIndoorUnitKey(const std::string& key, IndoorUnitKey* out);
// The cell (left, bottom, right, top) of a key's level and index path in
// the peer's own copy of the indoor level table; false off the table.
bool IndoorCellOf(const IndoorUnitKey& key, std::array<int64_t, 4>* cell);

// A multi-part answer: count (or the given word), entries, positive parts.
std::string IndoorMultiPart(const std::vector<std::pair<int32_t, std::string>>& parts,
                            std::optional<int32_t> count = std::nullopt);

class IndoorService {
 public:
  IndoorService();
  // Installs "vUnit" and "vDesc" on the indoor path of the peer.
  void Install(MapDataPeer& peer);
  void SetScript(const IndoorScript& script);
  IndoorScript Script() const;
  // The HTTP side: status, delay, drop, stall of every answer.
  void SetAnswerShape(const peer_http::Answer& shape);
  std::vector<IndoorLogEntry> Log() const;
  IndoorCity City() const;

  // The answer to a kind ("vUnit" or "vDesc"), keys and versions.
  std::string Answer(const std::string& qt, const std::vector<std::string>& keys,
                     const std::vector<std::string>& versions) const;

  // A unit record of a building's floor: stamp, 1000, id, floor, raw and
  // stored sizes, the floor's binary tile zlib-compressed.
  static std::string UnitRecord(const IndoorCityBuilding& b, const std::string& floor, int stamp,
                                IndoorBreak how = IndoorBreak::kNone);
  // A building's description record stamped with stamp.
  static std::string DescriptionRecord(const IndoorCityBuilding& b, int stamp, IndoorBreak how = IndoorBreak::kNone);
  // The floor tile of a building as the peer sends it (a binary tile).
  static std::string FloorTile(const IndoorCityBuilding& b, const std::string& floor);
  // The city's buildings whose box overlaps the cell.
  static std::vector<const IndoorCityBuilding*> BuildingsIn(const IndoorCity& city, const std::array<int64_t, 4>& cell);

 private:
  std::string Build(const std::string& qt, const std::vector<std::string>& keys,
                    const std::vector<std::string>& versions) const;
  std::pair<int32_t, std::string> UnitPart(const std::string& key, const std::string& version) const;
  std::pair<int32_t, std::string> DescPart(const std::string& key, const std::string& version) const;

  mutable std::mutex mu_;
  IndoorScript script_;
  IndoorCity city_;
  peer_http::Answer shape_;
  std::vector<IndoorLogEntry> log_;
};

}  // namespace peer_mapdata
