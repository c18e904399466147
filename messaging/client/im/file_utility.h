// Media cache helpers of the client: type names, upload keys, cache paths,
// file writes, and whether the discovery cache must be asked again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint32_t kTLMediaImage = 1;
inline constexpr uint32_t kTLMediaAudio = 2;
inline constexpr uint32_t kTLMediaVideo = 3;
inline constexpr uint32_t kTLMediaFile = 100;

class TLFileUtility {
 public:
  static std::string getMimeType(uint32_t mediaType);
  // "<type>__TL-<local yyyy-MM-dd>_<0..887>_<seconds>".
  static std::string generateKey(const std::string& typeName);
  // <cache root>/<current user>/Cache/<conversation>/<target>/<media>/<file>;
  // none when the user, target or file name could leave its folder.
  static std::optional<std::string> getFileName(const std::string& fileName, uint32_t conversationType,
                                                uint32_t mediaType, const std::string& targetId);
  // The same below a given root and user (the client's user by default).
  static std::optional<std::string> getFileName(const std::string& root, const std::string& userId,
                                                const std::string& fileName, uint32_t conversationType,
                                                uint32_t mediaType, const std::string& targetId);
  static std::string getFileKey(const std::string& text);
  static std::string getMediaDir(uint32_t mediaType);
  static std::string getCateDir(uint32_t conversationType);
  static bool isFileExist(const std::string& path);
  // Creates the folder before the last "/" and writes atomically.
  static bool saveFile(const std::string& path, const std::string& content);
  // A name usable as one path segment: not empty, ".", "..", no "/" or NUL.
  static bool isSafePathSegment(const std::string& name);

  // NO only when the cache names a "cmp" server and was saved for this key
  // and token at most 7200 s ago.
  static bool needRequestNavi(const std::string& appKey, const std::string& token);
};
