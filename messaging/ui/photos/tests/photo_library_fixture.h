// A small photo library in the sandbox's Photos folder for the photo tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/photos/photos.h"
#include "platform/settings/settings.h"

namespace photofixture {

inline plat::graphics::Image Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  plat::graphics::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = r;
    img.rgba[i + 1] = g;
    img.rgba[i + 2] = b;
    img.rgba[i + 3] = 255;
  }
  return img;
}

inline std::string AlbumDir(const std::string& kind, const std::string& album) {
  std::string dir = plat::photos::LibraryDir() + "/" + kind + "/" + album;
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, int64_t mtime_s) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A PNG photo of w x h pixels in one colour; its path.
inline std::string AddPng(const std::string& kind, const std::string& album, const std::string& name, int w, int h,
                          int64_t mtime_s = 1000, uint8_t red = 200) {
  std::vector<uint8_t> bytes;
  plat::graphics::EncodePng(Solid(w, h, red, 40, 40), &bytes);
  std::string path = AlbumDir(kind, album) + "/" + name;
  WriteBytes(path, bytes, mtime_s);
  return path;
}

// A photo kept only remotely.
inline std::string AddCloud(const std::string& kind, const std::string& album, const std::string& name,
                            size_t length) {
  std::string path = AlbumDir(kind, album) + "/" + name;
  WriteBytes(path, std::vector<uint8_t>(length, 'c'), 1000);
  return path;
}

// A video with its still.
inline void AddVideo(const std::string& kind, const std::string& album, const std::string& stem) {
  WriteBytes(AlbumDir(kind, album) + "/" + stem + ".mov", std::vector<uint8_t>(64, 'v'), 1000);
  AddPng(kind, album, stem + ".png", 8, 8);
}

// A PNG whose header claims side x side pixels (its pixel data is 1 x 1).
inline std::string AddHugeHeaderPng(const std::string& kind, const std::string& album, const std::string& name,
                                    uint32_t side) {
  std::vector<uint8_t> bytes;
  plat::graphics::EncodePng(Solid(1, 1, 0, 0, 0), &bytes);
  // IHDR data starts after the 8-byte signature, length and type.
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<uint8_t>(side >> (24 - 8 * i));
    bytes[20 + i] = static_cast<uint8_t>(side >> (24 - 8 * i));
  }
  uLong crc = crc32(0, &bytes[12], 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  std::string path = AlbumDir(kind, album) + "/" + name;
  WriteBytes(path, bytes, 1000);
  return path;
}

// A JPEG of w x h with an EXIF orientation tag.
inline std::string AddJpegWithOrientation(const std::string& kind, const std::string& album, const std::string& name,
                                          int w, int h, uint16_t orientation) {
  plat::graphics::Image img = Solid(w, h, 30, 30, 30);
  // A bright left column shows where the stored left edge ends up.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = 250;
    }
  }
  std::vector<uint8_t> jpeg;
  plat::graphics::EncodeJpeg(img, 0.95, &jpeg);
  // APP1 "Exif" with a big-endian TIFF header and one IFD entry.
  std::vector<uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                               0x01, 0x12, 0, 3, 0, 0, 0, 1, static_cast<uint8_t>(orientation >> 8),
                               static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  const size_t len = app1.size() + 2;
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  std::string path = AlbumDir(kind, album) + "/" + name;
  WriteBytes(path, out, 1000);
  return path;
}

inline void UseSystemVersion(const std::string& v) { plat::settings::Set("device.system_version", v); }

}  // namespace photofixture
