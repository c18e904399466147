/*
 * Builds the names and paths under which media is uploaded and cached, writes those files, and
 * tells whether discovery data has to be fetched again. The short getFileName overload fills in
 * the cache root and the current user, then relies on the long one, which refuses unsafe segments
 * before it joins the path. The methods keep no state except the random generator behind
 * generateKey.
 */
#include "messaging/client/im/file_utility.h"

#include <sys/stat.h>

#include <random>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/utilities/utilities.h"
#include "platform/clock/clock.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/date_format.h"
#include "platform/settings/sandbox.h"

// Types without a case, kTLMediaFile among them, give "text_plain".
std::string TLFileUtility::getMimeType(uint32_t mediaType) {
  switch (mediaType) {
    case kTLMediaImage: return "image_jpeg";
    case kTLMediaAudio: return "audio_amr";
    case kTLMediaVideo: return "video_3gpp";
    default: return "text_plain";
  }
}

std::string TLFileUtility::getMediaDir(uint32_t mediaType) {
  switch (mediaType) {
    case kTLMediaAudio: return "audio";
    case kTLMediaVideo: return "video";
    case kTLMediaFile: return "file";
    default: return "image";
  }
}

std::string TLFileUtility::getCateDir(uint32_t conversationType) {
  switch (conversationType) {
    case 2: return "discussion";
    case 3: return "group";
    case 4: return "chatroom";
    case 5: return "reception";
    default: return "private";
  }
}

std::string TLFileUtility::generateKey(const std::string& typeName) {
  static std::mutex mu;
  // One generator serves all threads, and std::mt19937 is not safe for concurrent use, hence the
  // mutex.
  static std::mt19937 random{std::random_device{}()};
  uint32_t r;
  {
    std::lock_guard<std::mutex> g(mu);
    r = static_cast<uint32_t>(random());
  }
  // A single clock reading feeds both the date and the seconds, so they cannot disagree around
  // midnight.
  const int64_t nowMs = plat::Clock::NowMs();
  std::string date = plat::foundation::FormatDate(static_cast<double>(nowMs) / 1000.0, "yyyy'-'MM'-'dd");
  // The remainder keeps the middle part in 0..887; a draw of 1000, for instance, gives 112.
  return typeName + "__TL-" + date + "_" + std::to_string(r % 888) + "_" + std::to_string(nowMs / 1000);
}

bool TLFileUtility::isSafePathSegment(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> TLFileUtility::getFileName(const std::string& root, const std::string& userId,
                                                      const std::string& fileName, uint32_t conversationType,
                                                      uint32_t mediaType, const std::string& targetId) {
  // Ids come from the server and from peers: none may climb out of the cache.
  if (!isSafePathSegment(userId) || !isSafePathSegment(targetId) || !isSafePathSegment(fileName)) {
    return std::nullopt;
  }
  // User "u1", conversation type 3, target "g7", audio and file "a.amr" give
  // root/u1/Cache/group/g7/audio/a.amr.
  std::string path = root + "/" + userId + "/Cache/" + getCateDir(conversationType) + "/" + targetId + "/" +
                     getMediaDir(mediaType) + "/" + fileName;
  if (path.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
  return path;
}

std::optional<std::string> TLFileUtility::getFileName(const std::string& fileName, uint32_t conversationType,
                                                      uint32_t mediaType, const std::string& targetId) {
  auto info = TLIMClient::sharedTLIMClient().currentUserInfo();
  // With no user the segment is empty and fails the check in the other overload, so no path is
  // returned.
  std::string user = info && info->userId ? *info->userId : "";
  return getFileName(TLUtilities::teluImageCacheDirectory(), user, fileName, conversationType, mediaType, targetId);
}

// The hex digest contains no "/" and is never empty, so any text, a URL for example, becomes a
// valid file name.
std::string TLFileUtility::getFileKey(const std::string& text) { return plat::foundation::Md5Hex(text); }

// A folder counts as existing too, and any stat failure counts as absence.
bool TLFileUtility::isFileExist(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A path without "/" is refused, and nothing is written when the folder cannot be made.
bool TLFileUtility::saveFile(const std::string& path, const std::string& content) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  if (!plat::sandbox::MakeDirs(path.substr(0, slash))) return false;
  return plat::sandbox::WriteFileAtomically(path, content);
}

bool TLFileUtility::needRequestNavi(const std::string& appKey, const std::string& token) {
  return !TLNaviDataManager::sharedInstance().isNaviDataFresh(appKey, token);
}
