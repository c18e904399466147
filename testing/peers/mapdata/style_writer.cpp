/*
 * Builds test inputs as raw bytes: a pack is a 46-byte head, the JSON index, then the entries'
 * data end to end, and a style row is a serialized VectorStyleMessage. StyleTables yields entries
 * that can go straight into a PackDesc for WritePack. The hooks in PackDesc act at fixed points of
 * the build, so the order of its steps matters.
 */
#include "testing/peers/mapdata/style_writer.h"

#include <cstdio>
#include <stdexcept>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

namespace {

constexpr size_t kHead = 46;
constexpr size_t kSample = 204800;

// Writes v low byte first over four bytes that must already exist in s. The unsigned copy keeps
// negative values bit for bit: -1 becomes four FF bytes.
void PutLe32(std::string& s, size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(u >> (8 * i));
}

}  // namespace

// Hashes what follows the head, so writing the digest into the head does not change it. A body
// above 1048576 bytes is sampled instead: 204800 bytes each from its start, from the middle of the
// whole file (head counted) and from the end. Without a body the digest is empty.
std::string PackBodyDigest(const std::string& pack) {
  if (pack.size() <= kHead) return std::string();
  if (pack.size() - kHead <= 0x100000) return Md5Hex(pack.substr(kHead));
  return Md5Hex(pack.substr(kHead, kSample) + pack.substr(pack.size() / 2, kSample) +
                pack.substr(pack.size() - kSample, kSample));
}

std::string WritePack(const PackDesc& desc) {
  nlohmann::json index = {{"ua", desc.ua}, {"files", nlohmann::json::array()}};
  std::string data;
  for (const PackEntry& e : desc.entries) {
    // "p" counts from the start of the data, not of the file: entries of 3 and 5 bytes get 0 and
    // 3.
    index["files"].push_back({{"n", e.name}, {"p", data.size()}, {"l", e.bytes.size()}});
    data += e.bytes;
  }
  if (desc.editIndex) desc.editIndex(index);
  const std::string text = index.dump();
  std::string pack(kHead, '\0');
  pack.replace(0, std::min<size_t>(2, desc.magic.size()), desc.magic.substr(0, 2));
  PutLe32(pack, 2, desc.version);
  PutLe32(pack, 6, desc.format);
  // Measured after editIndex ran, so the length fits the edited text unless indexLengthDelta
  // shifts it.
  PutLe32(pack, 10, static_cast<int32_t>(text.size()) + desc.indexLengthDelta);
  pack += text;
  pack += data;
  // Comes last since the digest covers the finished index and data; it fills bytes 14 to 45.
  if (desc.writeDigest) pack.replace(14, 32, PackBodyDigest(pack));
  return pack;
}

std::string WriteStyleRow(const StyleRowDesc& desc, const RecordSchema& schema) {
  auto root = schema.New("VectorStyleMessage");
  Msg m(root.get());
  if (desc.head) {
    Msg head = m.Sub("head");
    head.Set("f1", 1u);
    if (desc.hasColor) head.Set("color", desc.color);
  }
  for (const auto& level : desc.levels) {
    Msg l = m.AddSub("levels");
    for (const StyleCellDesc& c : level) {
      Msg cell = l.AddSub("cells");
      cell.Set("key", c.styleId);
      for (uint32_t id : c.recordIds) cell.Add("values", id);
    }
  }
  if (desc.styles) {
    Msg styles = m.Sub("styles");
    const std::map<std::string, std::string> lists = {
        {"PointStyle", "point"},   {"PointTextStyle", "point_text"}, {"ArrowStyle", "arrow"},
        {"LineStyle", "line"},     {"PolygonStyle", "polygon"},      {"Polygon3dStyle", "polygon3d"}};
    for (const StyleRecordDesc& r : desc.records) {
      auto list = lists.find(r.type);
      if (list == lists.end()) throw std::logic_error("unknown style type " + r.type);
      Msg rec = styles.AddSub(list->second);
      const auto* d = rec.get()->GetDescriptor();
      rec.Set("id", r.id);
      for (const auto& [number, value] : r.numbers) {
        const auto* f = d->FindFieldByNumber(number);
        if (!f) throw std::logic_error("no field " + std::to_string(number) + " in " + r.type);
        // Numbers are held as int64 and narrowed here by the field's own type, so 4294967295
        // reaches a uint32 field whole.
        if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32)
          rec.Set(f->name(), static_cast<int32_t>(value));
        else
          rec.Set(f->name(), static_cast<uint32_t>(value));
      }
      for (const auto& [number, value] : r.texts) rec.Set(d->FindFieldByNumber(number)->name(), value);
      if (r.box.size() == 4) {
        Msg box = rec.Sub("box");
        box.Set("v1", r.box[0]).Set("v2", r.box[1]).Set("v3", r.box[2]).Set("v4", r.box[3]);
      }
    }
  }
  return m.Serialize();
}

std::vector<PackEntry> StyleTables(const nlohmann::json& points, const nlohmann::json& lines,
                                   const nlohmann::json& images, const nlohmann::json& surfaces) {
  return {{"point.sty", points.dump()},
          {"line.sty", lines.dump()},
          {"imgres.cfg", images.dump()},
          {"surface.sty", surfaces.dump()}};
}

}  // namespace peer_mapdata
