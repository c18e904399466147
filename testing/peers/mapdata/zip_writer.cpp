/*
 * Builds zip archives through minizip, including entries whose name, CRC or size minizip would not
 * produce by itself. WriteZipFile writes the archive to disk and, when names hold a NUL, reads the
 * finished file back and rewrites those names in place. ZipBytes wraps it with a temporary file
 * and returns the contents.
 */
#include "testing/peers/mapdata/zip_writer.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace peer_mapdata {

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool WriteZipFile(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  // Names holding a NUL are written with a stand-in byte and patched after.
  std::vector<std::pair<std::string, std::string>> patches;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    std::string name = e.name;
    if (name.find('\0') != std::string::npos) {
      std::string stand = name;
      // The NUL would end the name early in minizip's C string interface. Swapping one byte for
      // one byte keeps the name's length, so the lengths and offsets minizip records still fit
      // after patching.
      for (char& c : stand)
        if (c == '\0') c = '\x7f';
      patches.emplace_back(stand, name);
      name = stand;
    }
    zip_fileinfo info{};
    // Either optional being set counts, even with the value 0. For example, 3 bytes of data with a
    // declaredSize of 5 are stored as 3 bytes under a header claiming 5.
    const bool raw = e.crc || e.declaredSize;
    const uint32_t crc =
        e.crc ? *e.crc
              : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint64_t size = e.declaredSize ? *e.declaredSize : e.data.size();
    // Raw entries are stored as given, with the CRC and size they claim.
    if (zipOpenNewFileInZip2_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, raw ? 0 : Z_DEFLATED,
                                raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0, size > 0xffffffffULL ? 1 : 0) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!e.data.empty() && zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
      ok = false;
    const int closed = raw ? zipCloseFileInZipRaw64(zf, size, crc) : zipCloseFileInZip(zf);
    if (closed != ZIP_OK) ok = false;
    if (!ok) break;
  }
  if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
  if (!ok || patches.empty()) return ok;
  std::string bytes = ReadAll(path);
  for (const auto& [stand, real] : patches) {
    // A name stands in both the local header and the central directory, so the search goes on
    // after the first hit.
    for (size_t at = bytes.find(stand); at != std::string::npos; at = bytes.find(stand, at + real.size()))
      bytes.replace(at, real.size(), real);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
  // The process id and this counter keep parallel callers off each other's files.
  static std::atomic<int> serial{0};
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zipw_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".zip"))
                               .string();
  std::string bytes;
  // A failed write yields an empty string.
  if (WriteZipFile(path, entries)) bytes = ReadAll(path);
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace peer_mapdata
