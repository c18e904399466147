// The everyday contents: text, image, voice, location, image-and-text card,
// command and recall.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/client/model/message_content.h"
#include "messaging/client/utilities/utilities.h"

class TLTextMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLTextMessage, "TL:TxtMsg", MessagePersistent_ISCOUNTED)
 public:
  static std::shared_ptr<TLTextMessage> messageWithContent(TLText content);
  TLText content;
  TLText extra;
  // None while the text is unset: "content" is required.
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
};

class TLImageMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLImageMessage, "TL:ImgMsg", MessagePersistent_ISCOUNTED)
 public:
  // The thumbnail is the image scaled to the configured thumbnail size.
  static std::shared_ptr<TLImageMessage> messageWithImage(TLImagePtr image);
  // imageUrl the path ("" for none); the thumbnail from the file, when it
  // holds an image.
  static std::shared_ptr<TLImageMessage> messageWithImageURI(const TLText& path);
  // Non-empty and beginning with "/" or "~".
  static bool isLocalPath(const TLText& text);

  // Made from thumbnailBase64String on first read, once.
  TLImagePtr thumbnailImage() const;
  void setThumbnailImage(TLImagePtr image);
  // A remote address as it is. A local path only for own messages and only
  // when it lies under Documents or Library/Caches/Teluma of the current
  // sandbox (an old home's path is rebased there and kept); otherwise none.
  TLText imageUrl() const;
  void setImageUrl(TLText url);
  bool isFull() const { return full; }

  TLText thumbnailBase64String;
  bool full = false;
  TLText extra;
  TLImagePtr originalImage;

  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;

 private:
  mutable std::mutex mu_;
  mutable TLImagePtr thumbnail_;
  mutable bool thumbnailTried_ = false;
  mutable TLText imageUrl_;
};

class TLVoiceMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLVoiceMessage, "TL:VcMsg", MessagePersistent_ISCOUNTED)
 public:
  static std::shared_ptr<TLVoiceMessage> messageWithAudio(TLBytes wav, int64_t duration);

  // Made once from amrBase64Content on first read, which is then cleared.
  TLBytes wavAudioData() const;
  void setWavAudioData(TLBytes wav);
  TLText amrBase64Content() const;
  void setAmrBase64Content(TLText amr);

  int64_t duration = 0;
  TLText extra;

  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;

 private:
  mutable std::mutex mu_;
  mutable TLBytes wav_;
  mutable TLText amr_;
};

struct TLLocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
};

class TLLocationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLLocationMessage, "TL:LBSMsg", MessagePersistent_ISCOUNTED)
 public:
  // The thumbnail fits 360 x 360; a missing name becomes "<longitude> <latitude>".
  static std::shared_ptr<TLLocationMessage> messageWithLocationImage(TLImagePtr image,
                                                                     TLLocationCoordinate2D location,
                                                                     TLText locationName);
  TLLocationCoordinate2D location;
  TLText locationName;
  TLImagePtr thumbnailImage;
  TLText extra;
  // "location info (<longitude>, <latitude>)".
  std::string description() const;

  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;
};

class TLRichContentMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLRichContentMessage, "TL:ImgTextMsg", MessagePersistent_ISCOUNTED)
 public:
  // Every none becomes the empty text.
  static std::shared_ptr<TLRichContentMessage> messageWithTitle(TLText title, TLText digest, TLText imageURL,
                                                                TLText url, TLText extra);
  static std::shared_ptr<TLRichContentMessage> messageWithTitle(TLText title, TLText digest, TLText imageURL,
                                                                TLText extra);
  TLText title, digest, imageURL, url, extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

class TLCommandMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCommandMessage, "TL:CmdMsg", MessagePersistent_NONE)
 public:
  static std::shared_ptr<TLCommandMessage> messageWithName(TLText name, TLText data);
  TLText name, data;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

class TLRecallMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLRecallMessage, "TL:TL", MessagePersistent_NONE)
 public:
  static std::shared_ptr<TLRecallMessage> messageWithName(int64_t serverSentTime);
  int64_t serverSentTime = 0;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

// Registers the archiving of the archivable contents.
void TLRegisterContentArchiving();
