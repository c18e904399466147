/*
 * Makes map images from level and cell alone and serves them in two ways: many per answer in an
 * offset and length frame for satellite requests, or one per path for URL tiles. Pixels are
 * computed, encoded as JPEG or PNG and kept in one process-wide cache. The frame, word and cache
 * helpers are used by the heat-map service too, so a change to them reaches its answers. Each
 * service copies its settings under its own mutex and builds the answer after releasing it. Both
 * must outlive the handlers they install.
 */
#include "testing/peers/mapdata/image_tiles.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "testing/peers/mapdata/tile_writer.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace peer_mapdata {

namespace {

constexpr int kSide = 256;

// Cells halve with each level up to 19: 512 at 17, 256 at 18, 128 from 19 on. Levels below 3 share
// the size of level 3.
int64_t CellSize(int level) {
  if (level >= 19) return 128;
  if (level == 18) return 256;
  if (level < 3) return int64_t{1} << 23;
  return int64_t{1} << (26 - level);
}

// Images are made once per key and kept for the life of the process.
std::mutex g_imageMu;
// Returns a reference to shared state, so g_imageMu must be held for as long as the result is
// used.
std::map<std::string, std::string>& ImageCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

}  // namespace

// The image is made without the lock, so a slow encoding does not block other keys. Two threads
// may then make the same image; emplace keeps the first one and both callers return that. A key
// must name everything that affects the bytes, since an entry is not replaced.
std::string CachedImage(const std::string& key, const std::function<std::string()>& make) {
  {
    std::lock_guard<std::mutex> g(g_imageMu);
    auto it = ImageCache().find(key);
    if (it != ImageCache().end()) return it->second;
  }
  std::string bytes = make();
  std::lock_guard<std::mutex> g(g_imageMu);
  return ImageCache().emplace(key, std::move(bytes)).first->second;
}

void PutLE32(std::string& s, int32_t v) {
  // Going through unsigned keeps the byte pattern of negative values: -1 becomes four 0xFF bytes,
  // and 1000 becomes E8 03 00 00.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
}

// Each key gets one entry in order, duplicates and malformed keys included, so the entries line up
// with the request. Offsets count from the start of the data area: images of 100 and 50 bytes get
// offsets 0 and 100.
FrameResults BuildFrameResults(const std::vector<std::string>& keys, const std::map<std::string, SatResultBreak>& breaks,
                               const std::function<std::string(int x, int y)>& image) {
  FrameResults f;
  for (const std::string& key : keys) {
    int x = 0, y = 0;
    std::string bytes;
    // A key that is not two numbers joined by "_" yields no bytes and thus length 0, unless a
    // break supplies some.
    if (std::sscanf(key.c_str(), "%d_%d", &x, &y) == 2) bytes = image(x, y);
    auto br = breaks.find(key);
    if (br != breaks.end() && !br->second.bytes.empty()) bytes = br->second.bytes;
    int32_t offset = static_cast<int32_t>(f.data.size());
    int32_t length = static_cast<int32_t>(bytes.size());
    f.data += bytes;
    // Overrides come after the bytes are appended, so they falsify only this key's words; the data
    // and the offsets of later keys stay right.
    if (br != breaks.end()) {
      if (br->second.length) length = *br->second.length;
      if (br->second.offset) offset = *br->second.offset;
    }
    f.offsets.push_back(offset);
    f.lengths.push_back(length);
  }
  return f;
}

namespace {

std::vector<uint8_t> NoisePixels(int level, int x, int y) {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
  // The low bit is forced on because a xorshift state of zero would stay zero and give black
  // instead of noise.
  uint32_t s = static_cast<uint32_t>(level * 7919 + x * 104729 + y * 1299709) | 1u;
  for (size_t i = 0; i < px.size(); ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // The state advances for alpha bytes too, though their value is fixed at 255.
    px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(s);
  }
  return px;
}

}  // namespace

// The box is 24576 by 16384 units; in level 17 cells of 512 units that is x 128 to 175 and y 304
// to 335.
MapBox SatelliteCityBox() { return MapBox{65536, 155648, 90112, 172032}; }

std::vector<uint8_t> TilePixels(int level, int x, int y) {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
  const int baseR = (level * 37 + x * 13) & 0xFF;
  const int baseG = (x * 29 + y * 7) & 0xFF;
  const int baseB = (y * 41 + level * 3) & 0xFF;
  // A cell marker: a light square whose place follows the cell.
  const int mx = 16 + ((x & 7) * 24), my = 16 + ((y & 7) * 24);
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      uint8_t* p = &px[(static_cast<size_t>(r) * kSide + c) * 4];
      // Four colour fields, smooth inside so that JPEG keeps them close.
      const int field = (r >= kSide / 2 ? 2 : 0) + (c >= kSide / 2 ? 1 : 0);
      // The sums wrap at 256, so a field can be darker than the one before it: base 230 with field
      // 1 gives 270, stored as 14.
      p[0] = static_cast<uint8_t>((baseR + field * 40) & 0xFF);
      p[1] = static_cast<uint8_t>((baseG + field * 60) & 0xFF);
      p[2] = static_cast<uint8_t>((baseB + field * 20) & 0xFF);
      p[3] = 255;
      // The marker overwrites the field colour. It starts at 184 at most (16 + 7 * 24) and ends
      // before 216, so it fits the tile; its place repeats every eight cells.
      if (c >= mx && c < mx + 32 && r >= my && r < my + 32) p[0] = p[1] = p[2] = 240;
    }
  }
  return px;
}

// Drops alpha and encodes red, green and blue. The buffer must hold width * height * 4 bytes, as
// nothing here checks it.
std::string EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgba, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error handler must be set before the compressor is created, since creation can already
  // report errors. The standard handler ends the process on a fatal one.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // With a null buffer the library allocates the output itself and leaves it to the caller, hence
  // the free at the end.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space set above, and they would overwrite a quality
  // set earlier.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  // The library advances next_scanline on each write, so the loop needs no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    const size_t y = cinfo.next_scanline;
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<size_t>(x) * 3 + k] = rgba[(y * width + x) * 4 + k];
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&cinfo, &rp, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The size and pointer are final only after the finish call has flushed the last bytes.
  std::string bytes(reinterpret_cast<const char*>(out), outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

std::string SatelliteTileJpeg(int level, int x, int y) {
  const std::string key = "sat/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y);
  return CachedImage(key, [&] { return EncodeJpeg(kSide, kSide, TilePixels(level, x, y)); });
}

// ---- satellite ----

bool SatelliteService::InCity(int level, int x, int y) {
  // The overlap is strict, so a cell sharing only an edge with the city is outside: at level 19, x
  // = 511 ends at 65536 and fails, while x = 512 passes.
  const int64_t cell = CellSize(level);
  const int64_t l = x * cell, b = y * cell, r = l + cell, t = b + cell;
  const MapBox box = SatelliteCityBox();
  return r > box.left && l < box.right && t > box.bottom && b < box.top;
}

std::string SatelliteService::Answer(int level, const std::vector<std::string>& keys, const SatelliteScript& script) {
  const FrameResults f = BuildFrameResults(keys, script.byKey, [level](int x, int y) {
    return InCity(level, x, y) ? SatelliteTileJpeg(level, x, y) : std::string();
  });
  const int32_t count = script.count ? *script.count : static_cast<int32_t>(keys.size());
  std::string out;
  // The size counts both head words and the pairs, 8 + 8 * 3 = 32 for three keys. A scripted count
  // changes only its own word; the table keeps one pair per key.
  PutLE32(out, script.flagSize ? *script.flagSize : static_cast<int32_t>(8 + 8 * keys.size()));
  PutLE32(out, count);
  for (size_t i = 0; i < keys.size(); ++i) {
    PutLE32(out, f.offsets[i]);
    PutLE32(out, f.lengths[i]);
  }
  out += f.data;
  if (script.cutBytes > 0) out.resize(script.cutBytes >= static_cast<int64_t>(out.size()) ? 0 : out.size() - script.cutBytes);
  return out;
}

void SatelliteService::Install(MapDataPeer& peer) {
  peer.RoutePath("/", [this](const ServiceRequest& r, peer_http::Answer& a) {
    auto it = r.params.find("type");
    const std::string type = it == r.params.end() ? "" : it->second;
    // Other types are refused before the log and the answer shape come into play.
    if (type != "rawsate" && type != "rawsateH") {
      a.status = 404;
      a.reason = "Not Found";
      a.body = "unknown type";
      return;
    }
    SatelliteLogEntry e;
    e.type = type;
    auto l = r.params.find("l");
    e.level = l == r.params.end() ? 0 : std::atoi(l->second.c_str());
    auto c = r.params.find("c");
    if (c != r.params.end()) e.keys = SplitList(c->second, ',');
    SatelliteScript script;
    peer_http::Answer shape;
    {
      std::lock_guard<std::mutex> g(mu_);
      // A repeated range part of the same answer is not a new answer.
      if (r.http.rangeFirst <= 0) log_.push_back(e);
      shape = shape_;
      if (r.http.rangeFirst <= 0) ++answers_;
      // With answersBeforeBreaks = 1 the first answer has number 1 and stays plain, and the second
      // has 2 and is broken. Later range parts do not raise the number, so they get the same
      // treatment as the part that opened the answer.
      if (answers_ > script_.answersBeforeBreaks) script = script_;
    }
    a = shape;
    if (a.status == 200) {
      a.body = Answer(e.level, e.keys, script);
    } else if (a.body.empty()) {
      a.body = "service error";
    }
  });
}

void SatelliteService::SetScript(const SatelliteScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = script;
  // Restarts the run of plain answers for the new script.
  answers_ = 0;
}

void SatelliteService::SetAnswerShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  shape_ = shape;
}

std::vector<SatelliteLogEntry> SatelliteService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

// ---- URL tiles ----

std::string UrlTileService::TileBytes(int z, int x, int y, UrlTileForm form) {
  // The same cell has different bytes per form, so each form adds its own prefix to this key.
  const std::string key = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
  switch (form) {
    case UrlTileForm::kPng:
      return CachedImage("png/" + key, [&] { return EncodePng(kSide, kSide, TilePixels(z, x, y)); });
    case UrlTileForm::kJpeg:
      return CachedImage("jpg/" + key, [&] { return EncodeJpeg(kSide, kSide, TilePixels(z, x, y)); });
    case UrlTileForm::kLargePng:
      return CachedImage("big/" + key, [&] { return EncodePng(kSide, kSide, NoisePixels(z, x, y)); });
    case UrlTileForm::kGif:
      return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13);
    default:
      return "";
  }
}

void UrlTileService::Install(MapDataPeer& peer, const std::string& prefix) {
  peer.RoutePath(prefix, [this, prefix](const ServiceRequest& r, peer_http::Answer& a) {
    int z = 0, x = 0, y = 0;
    const std::string rest = r.path.substr(prefix.size());
    UrlTileForm form;
    peer_http::Answer shape;
    bool differ = false;
    int part = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      log_.push_back(UrlTileLogEntry{r.path, r.http.rangeFirst});
      // The extension is cut at the first dot, so "3/1/2.png" looks up "3/1/2"; the form alone
      // decides the image type, whatever the extension says.
      auto it = forms_.find(rest.substr(0, rest.find('.')));
      form = it == forms_.end() ? defaultForm_ : it->second;
      shape = shape_;
      differ = partsDiffer_;
      // Counts every request, all tiles and range parts together, so no two answers carry the same
      // part number.
      part = ++partCounter_;
    }
    a = shape;
    if (std::sscanf(rest.c_str(), "%d/%d/%d", &z, &x, &y) != 3 || form == UrlTileForm::kNotFound) {
      a.status = 404;
      a.reason = "Not Found";
      a.body = "no tile";
      return;
    }
    if (form == UrlTileForm::kServerError) {
      a.status = 500;
      a.reason = "Internal Server Error";
      a.body = "tile server error";
      return;
    }
    // The body is set whatever status the shape carries, unlike in the satellite route.
    a.body = TileBytes(z, x, y, form);
    if (differ) a.headers.emplace_back("checkcode", "part" + std::to_string(part));
  });
}

void UrlTileService::SetForm(const std::string& zxy, UrlTileForm form) {
  std::lock_guard<std::mutex> g(mu_);
  forms_[zxy] = form;
}

void UrlTileService::SetDefaultForm(UrlTileForm form) {
  std::lock_guard<std::mutex> g(mu_);
  defaultForm_ = form;
}

void UrlTileService::SetAnswerShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  shape_ = shape;
}

void UrlTileService::SetPartsDiffer(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  partsDiffer_ = on;
}

std::vector<UrlTileLogEntry> UrlTileService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

}  // namespace peer_mapdata
