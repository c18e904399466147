/*
 * Builds the everyday message bodies, writes them as JSON for sending, reads them back and
 * archives them. A content starts in a factory, in decodeWithData or in an archive reader; encode
 * and EncodeWithCoder then read the same fields. Image and voice contents keep the received Base64
 * text and turn it into a picture or sound on first read, under a lock that their getters and
 * setters take. The JSON keys must agree between encode and decodeWithData, and the archive keys
 * between EncodeWithCoder and the readers registered at the end. Local image paths are tested when
 * read, not when set.
 */
#include "messaging/client/contents/basic_contents.h"

#include <cstdio>
#include <vector>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/coding.h"
#include "messaging/client/utilities/local_configuration.h"
#include "messaging/client/voice/amr_data_converter.h"
#include "platform/foundation/codec.h"
#include "platform/settings/sandbox.h"

namespace {



// A null image, or one that cannot be made a PNG, leaves the key out of the archive, which
// DecodeImage reads back as a null image.
void EncodeImage(plat::archive::KeyedArchiver& coder, const char* key, const TLImagePtr& image) {
  if (!image) return;
  std::vector<uint8_t> png;
  if (plat::graphics::EncodePng(*image, &png)) coder.EncodeBytes(key, std::string(png.begin(), png.end()));
}

TLImagePtr DecodeImage(plat::archive::KeyedUnarchiver& coder, const char* key) {
  auto bytes = coder.DecodeBytes(key);
  return bytes ? TLUtilities::imageWithData(*bytes) : nullptr;
}

TLImagePtr ImageFromBase64(const std::string& text) {
  auto bytes = plat::foundation::Base64DecodeSkippingUnknown(text);
  return bytes ? TLUtilities::imageWithData(*bytes) : nullptr;
}

// None when the image yields no JPEG, so that the callers leave "content" out instead of sending
// an empty text.
std::optional<std::string> Base64Jpeg(const TLImagePtr& image, float quality) {
  auto jpeg = TLUtilities::compressedImage(image, quality);
  if (!jpeg) return std::nullopt;
  return plat::foundation::Base64Encode(*jpeg);
}

// "/a/./b/../c" -> "/a/c"; a path that is not absolute stays as it is.
std::string NormalisePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    // The last part has no slash behind it. Ending it at the size makes i the size plus one, which
    // ends the loop.
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root is dropped, so "/../a" gives "/a" and the result never climbs above
      // "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  // When every part has been cancelled, as in "/a/..", the root itself is the answer.
  return out.empty() ? "/" : out;
}

// Compares text only, so both paths must be normalised first. The slash test keeps
// "/r/Documents2/x" from counting as under "/r/Documents", and the folder itself is not under
// itself.
bool IsUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

// ---- text

std::shared_ptr<TLTextMessage> TLTextMessage::messageWithContent(TLText content) {
  auto m = std::make_shared<TLTextMessage>();
  m->content = std::move(content);
  return m;
}

std::optional<std::string> TLTextMessage::encode() const {
  if (!content) return std::nullopt;
  nlohmann::json o = nlohmann::json::object();
  o["content"] = *content;
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

// Data that does not parse leaves the content as it was. After a good parse both texts are
// replaced, also where the key is missing.
void TLTextMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  content = d->stringObjectForKey("content");
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

// The keys are those the reader in TLRegisterContentArchiving asks for; change them together.
void TLTextMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "content", content);
  tlcoding::EncodeText(coder, "extra", extra);
}

// ---- image

bool TLImageMessage::isLocalPath(const TLText& text) {
  return text && !text->empty() && ((*text)[0] == '/' || (*text)[0] == '~');
}

std::shared_ptr<TLImageMessage> TLImageMessage::messageWithImage(TLImagePtr image) {
  auto m = std::make_shared<TLImageMessage>();
  const auto& config = TLLocalConfiguration::sharedInstance();
  // The thumbnail has to be made before the next step moves the image away.
  m->setThumbnailImage(TLUtilities::imageByScalingAndCropSize(
      image, {static_cast<double>(config.thumbnailWidth), static_cast<double>(config.thumbnailHeight)}));
  m->originalImage = std::move(image);
  return m;
}

// Only the thumbnail is taken from the file; originalImage stays null. A file that does not decode
// still gives a message with its path, just without a thumbnail.
std::shared_ptr<TLImageMessage> TLImageMessage::messageWithImageURI(const TLText& path) {
  auto m = std::make_shared<TLImageMessage>();
  m->setImageUrl(path.value_or(""));
  if (path && !path->empty()) {
    auto image = std::make_shared<TLImage>();
    if (plat::graphics::DecodeImageFile(*path, image.get())) {
      const auto& config = TLLocalConfiguration::sharedInstance();
      m->setThumbnailImage(TLUtilities::imageByScalingAndCropSize(
          image, {static_cast<double>(config.thumbnailWidth), static_cast<double>(config.thumbnailHeight)}));
    }
  }
  return m;
}

// An image already set wins over the Base64 text. The lock is held while decoding, so two readers
// cannot both do the work.
TLImagePtr TLImageMessage::thumbnailImage() const {
  std::lock_guard lock(mu_);
  if (!thumbnail_ && !thumbnailTried_ && thumbnailBase64String) {
    // Marked before the decoding, so a text that holds no image is not decoded again on each read.
    thumbnailTried_ = true;
    thumbnail_ = ImageFromBase64(*thumbnailBase64String);
  }
  return thumbnail_;
}

void TLImageMessage::setThumbnailImage(TLImagePtr image) {
  std::lock_guard lock(mu_);
  thumbnail_ = std::move(image);
}

// Reading may change the stored value: a local path that passes is replaced by its normalised form
// in the current sandbox. One that fails gives none but stays stored as it was.
TLText TLImageMessage::imageUrl() const {
  std::lock_guard lock(mu_);
  if (!imageUrl_ || !isLocalPath(imageUrl_)) return imageUrl_;
  // A path chosen by a sender names nothing on this device.
  if (isReceived()) return std::nullopt;
  const std::string& text = *imageUrl_;
  // The root is normalised as the candidate is later, or IsUnder would compare two spellings of
  // one folder.
  const std::string root = NormalisePath(plat::sandbox::Root());
  const std::string docs = root + "/Documents";
  const std::string caches = root + "/Library/Caches/Teluma";
  std::string candidate;
  // Finding the folder anywhere in the text is only a first sorting; the IsUnder test below
  // decides.
  if (text.find(docs) != std::string::npos || text.find(caches) != std::string::npos) {
    candidate = text;
  } else if (size_t at = text.find("Documents"); at != std::string::npos) {
    // Keeps the tail from "Documents" on and puts it under the current root:
    // "/old/Documents/a.jpg" is found at 5 and becomes root + "/Documents/a.jpg". A path beginning
    // with "~/Documents" is rebased the same way.
    candidate = root + "/" + text.substr(at);
  } else if (size_t at2 = text.find("Library/Caches/Teluma"); at2 != std::string::npos) {
    candidate = root + "/" + text.substr(at2);
  } else {
    return std::nullopt;
  }
  // Must come before the folder test: "/old/Documents/../b" is rebased to root +
  // "/Documents/../b", which looks to be inside until it is normalised to root + "/b" and refused.
  candidate = NormalisePath(candidate);
  if (!IsUnder(candidate, docs) && !IsUnder(candidate, caches)) return std::nullopt;
  // Kept so that the next read finds the path already in the current sandbox.
  imageUrl_ = candidate;
  return imageUrl_;
}

void TLImageMessage::setImageUrl(TLText url) {
  std::lock_guard lock(mu_);
  imageUrl_ = std::move(url);
}

// Sends the thumbnail, not originalImage. The mutex is not recursive and both getters take it, so
// this method must not hold it itself.
std::optional<std::string> TLImageMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  if (auto content = Base64Jpeg(thumbnailImage(), TLLocalConfiguration::sharedInstance().thumbnailQuality)) {
    o["content"] = *content;
  }
  // Read through the getter, so a local path it refuses is not sent.
  tlcoding::PutText(o, "imageUri", imageUrl());
  tlcoding::PutText(o, "extra", extra);
  // Written only when true; the decoder takes a missing "full" as false.
  if (full) o["full"] = true;
  WriteSender(o);
  return Dump(o);
}

void TLImageMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  // Only the text is stored here; thumbnailImage() decodes it when somebody first asks.
  thumbnailBase64String = d->stringObjectForKey("content");
  setImageUrl(d->stringObjectForKey("imageUri"));
  extra = d->stringObjectForKey("extra");
  auto f = d->numberObjectForKey("full");
  full = f && tldirect::NumberToInteger(*f) != 0;
  decodeUserInfo(d->objectForKey("user"));
}

void TLImageMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "extra", extra);
  // The Base64 text is not archived itself. Going through the getter decodes a waiting text first,
  // so that a message never displayed still keeps its thumbnail.
  EncodeImage(coder, "thumbnailImage", thumbnailImage());
  tlcoding::EncodeText(coder, "imageUrl", imageUrl());
  EncodeImage(coder, "originalImage", originalImage);
}

// ---- voice

std::shared_ptr<TLVoiceMessage> TLVoiceMessage::messageWithAudio(TLBytes wav, int64_t duration) {
  auto m = std::make_shared<TLVoiceMessage>();
  m->setWavAudioData(std::move(wav));
  m->duration = duration;
  return m;
}

// Sound already set is returned at once and leaves any AMR text alone. Otherwise the conversion
// runs under the lock, so concurrent readers get the one result.
TLBytes TLVoiceMessage::wavAudioData() const {
  std::lock_guard lock(mu_);
  if (!wav_ && amr_) {
    if (auto amr = plat::foundation::Base64DecodeSkippingUnknown(*amr_)) {
      wav_ = TLAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(*amr);
    }
    // Cleared also when the decoding failed, so a bad text is tried once and later reads return
    // none.
    amr_.reset();
  }
  return wav_;
}

void TLVoiceMessage::setWavAudioData(TLBytes wav) {
  std::lock_guard lock(mu_);
  wav_ = std::move(wav);
}

TLText TLVoiceMessage::amrBase64Content() const {
  std::lock_guard lock(mu_);
  return amr_;
}

void TLVoiceMessage::setAmrBase64Content(TLText amr) {
  std::lock_guard lock(mu_);
  amr_ = std::move(amr);
}

std::optional<std::string> TLVoiceMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  // The AMR is made anew from the WAV data. For a received message this read first converts the
  // stored text and so empties amrBase64Content. Without a result "content" is left out, but the
  // duration is still sent.
  if (auto amr = TLAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(wavAudioData(), 1, 16)) {
    o["content"] = plat::foundation::Base64Encode(*amr);
  }
  o["duration"] = duration;
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

void TLVoiceMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  // Kept as text until wavAudioData() is called, so decoding a message costs no audio conversion.
  setAmrBase64Content(d->stringObjectForKey("content"));
  auto n = d->numberObjectForKey("duration");
  duration = n ? tldirect::NumberToInteger(*n) : 0;
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

void TLVoiceMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "extra", extra);
  coder.EncodeInt64("duration", duration);
  // The archive holds WAV, not AMR; the reader can then set the sound without converting.
  if (auto wav = wavAudioData()) coder.EncodeBytes("wavAudioData", *wav);
}

// ---- location

std::shared_ptr<TLLocationMessage> TLLocationMessage::messageWithLocationImage(TLImagePtr image,
                                                                               TLLocationCoordinate2D location,
                                                                               TLText locationName) {
  auto m = std::make_shared<TLLocationMessage>();
  m->thumbnailImage = TLUtilities::imageByScalingAndCropSize(image, {360, 360});
  m->location = location;
  if (locationName) {
    m->locationName = std::move(locationName);
  } else {
    char text[128];
    // Longitude comes first, with six decimals: longitude 116.4 and latitude 39.9 give "116.400000
    // 39.900000".
    std::snprintf(text, sizeof text, "%lf %lf", location.longitude, location.latitude);
    m->locationName = std::string(text);
  }
  return m;
}

std::string TLLocationMessage::description() const {
  char text[128];
  std::snprintf(text, sizeof text, "location info (%f, %f)", location.longitude, location.latitude);
  return text;
}

std::optional<std::string> TLLocationMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  o["longitude"] = location.longitude;
  o["latitude"] = location.latitude;
  tlcoding::PutText(o, "poi", locationName);
  // The quality is fixed here, while an image message takes its own from the configuration.
  if (auto content = Base64Jpeg(thumbnailImage, 0.3f)) o["content"] = *content;
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

void TLLocationMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  auto lat = d->objectForKey("latitude");
  auto lon = d->objectForKey("longitude");
  // Both must be numbers, or the location stays as it was; a latitude is never paired with a
  // longitude from elsewhere.
  if (lat && lon && lat->is_number() && lon->is_number()) {
    location.latitude = lat->get<double>();
    location.longitude = lon->get<double>();
  }
  locationName = d->stringObjectForKey("poi");
  // Decoded at once, unlike the image message's thumbnail. Without "content" the present thumbnail
  // stays; a text that holds no image sets it to null.
  if (auto content = d->stringObjectForKey("content")) thumbnailImage = ImageFromBase64(*content);
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

void TLLocationMessage::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  tlcoding::EncodeText(coder, "extra", extra);
  EncodeImage(coder, "thumbnailImage", thumbnailImage);
  tlcoding::EncodeText(coder, "locationName", locationName);
  coder.EncodeDouble("latitude", location.latitude);
  coder.EncodeDouble("longitude", location.longitude);
}

// ---- rich content

std::shared_ptr<TLRichContentMessage> TLRichContentMessage::messageWithTitle(TLText title, TLText digest,
                                                                             TLText imageURL, TLText url,
                                                                             TLText extra) {
  auto m = std::make_shared<TLRichContentMessage>();
  m->title = title.value_or("");
  m->digest = digest.value_or("");
  m->imageURL = imageURL.value_or("");
  m->url = url.value_or("");
  m->extra = extra.value_or("");
  return m;
}

std::shared_ptr<TLRichContentMessage> TLRichContentMessage::messageWithTitle(TLText title, TLText digest,
                                                                             TLText imageURL, TLText extra) {
  // The missing url becomes the empty text in the longer form.
  return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt, std::move(extra));
}

// Two names differ from the fields: digest travels as "content" and imageURL as "imageUri". The
// decoder maps them back.
std::optional<std::string> TLRichContentMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "title", title);
  tlcoding::PutText(o, "content", digest);
  tlcoding::PutText(o, "imageUri", imageURL);
  tlcoding::PutText(o, "url", url);
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

// A missing key gives none here, whereas messageWithTitle gives the empty text, so readers must
// handle both.
void TLRichContentMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  title = d->stringObjectForKey("title");
  digest = d->stringObjectForKey("content");
  imageURL = d->stringObjectForKey("imageUri");
  url = d->stringObjectForKey("url");
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

// ---- command

std::shared_ptr<TLCommandMessage> TLCommandMessage::messageWithName(TLText name, TLText data) {
  auto m = std::make_shared<TLCommandMessage>();
  m->name = std::move(name);
  m->data = std::move(data);
  return m;
}

std::optional<std::string> TLCommandMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  tlcoding::PutText(o, "name", name);
  tlcoding::PutText(o, "data", data);
  WriteSender(o);
  return Dump(o);
}

// The parameter is called bytes because data is a field that is filled below.
void TLCommandMessage::decodeWithData(const TLBytes& bytes) {
  auto d = ParseTypedKeepingRaw(bytes);
  if (!d) return;
  name = d->stringObjectForKey("name");
  data = d->stringObjectForKey("data");
  decodeUserInfo(d->objectForKey("user"));
}

// ---- recall

std::shared_ptr<TLRecallMessage> TLRecallMessage::messageWithName(int64_t serverSentTime) {
  auto m = std::make_shared<TLRecallMessage>();
  m->serverSentTime = serverSentTime;
  return m;
}

// Writes no sender. A time of 0 means unset and is left out, so such a message is an empty object,
// and the decoder's fallback of 0 restores it.
std::optional<std::string> TLRecallMessage::encode() const {
  nlohmann::json o = nlohmann::json::object();
  if (serverSentTime != 0) o["serverSentTime"] = serverSentTime;
  return Dump(o);
}

void TLRecallMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTypedKeepingRaw(data);
  if (!d) return;
  serverSentTime = tldirect::NumberOrNumericText(d->objectForKey("serverSentTime")).value_or(0);
}

// ---- archiving

void TLRegisterContentArchiving() {
  using plat::archive::KeyedUnarchiver;
  // Each reader below builds a fresh content and must ask for the keys that its class's
  // EncodeWithCoder writes. Card, command and recall contents get no reader here.
  TLRegisterNotificationArchiving();
  plat::archive::RegisterClass(TLTextMessage::kClassName, [](KeyedUnarchiver& coder) {
    auto m = std::make_shared<TLTextMessage>();
    m->content = coder.DecodeString("content");
    m->extra = coder.DecodeString("extra");
    return m;
  });
  plat::archive::RegisterClass(TLImageMessage::kClassName, [](KeyedUnarchiver& coder) {
    auto m = std::make_shared<TLImageMessage>();
    m->extra = coder.DecodeString("extra");
    m->setThumbnailImage(DecodeImage(coder, "thumbnailImage"));
    // Stored unchecked; imageUrl() rebases a path from an earlier home when it is read.
    m->setImageUrl(coder.DecodeString("imageUrl"));
    m->originalImage = DecodeImage(coder, "originalImage");
    return m;
  });
  plat::archive::RegisterClass(TLVoiceMessage::kClassName, [](KeyedUnarchiver& coder) {
    auto m = std::make_shared<TLVoiceMessage>();
    m->extra = coder.DecodeString("extra");
    m->duration = coder.DecodeInt64("duration").value_or(0);
    // Set as finished sound, so no AMR text is involved after unarchiving.
    m->setWavAudioData(coder.DecodeBytes("wavAudioData"));
    return m;
  });
  plat::archive::RegisterClass(TLLocationMessage::kClassName, [](KeyedUnarchiver& coder) {
    auto m = std::make_shared<TLLocationMessage>();
    m->extra = coder.DecodeString("extra");
    m->thumbnailImage = DecodeImage(coder, "thumbnailImage");
    m->locationName = coder.DecodeString("locationName");
    // A missing coordinate becomes 0, the same as in a new location.
    m->location.latitude = coder.DecodeDouble("latitude").value_or(0);
    m->location.longitude = coder.DecodeDouble("longitude").value_or(0);
    return m;
  });
}
