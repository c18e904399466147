// Images beside the message stream: the upload road (token from the service,
// multipart POST to the discovered upload server, the stored file's URL) and
// downloads into the per-user cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/client/im/result_adapters.h"
#include "messaging/client/model/message.h"
#include "platform/url/url.h"

using TLProgressBlock = std::function<void(int32_t percent)>;
using TLUrlBlock = std::function<void(const std::string& url)>;

inline constexpr char kTLUploadBoundary[] = "--54656c756d61";
inline constexpr int32_t kTLMediaTransferFailed = 30002;

// The handle through which an application that uploads an image itself
// reports back into the send road.
class TLUploadImageStatusListener {
 public:
  TLUploadImageStatusListener(std::shared_ptr<TLMessage> message, TLProgressBlock update, TLUrlBlock success,
                              TLResultCodeBlock error)
      : currentMessage(std::move(message)),
        updateBlock(std::move(update)),
        successBlock(std::move(success)),
        errorBlock(std::move(error)) {}
  std::shared_ptr<TLMessage> currentMessage;
  TLProgressBlock updateBlock;
  TLUrlBlock successBlock;
  TLResultCodeBlock errorBlock;
};

// One multipart POST with progress; its events run on the main queue.
class TLUpload : public plat::url::ConnectionDelegate, public std::enable_shared_from_this<TLUpload> {
 public:
  // The body of the three parts, byte for byte.
  static std::string MultipartBody(const std::string& token, const std::string& key, const std::string& type,
                                   const std::string& data);
  // "http://host:port" of the discovered upload server; none when unusable.
  static std::optional<std::string> UploadAddress();

  void uploadFileRequest(const std::string& token, const std::string& key, const std::string& type,
                         const std::string& data, TLProgressBlock progress, TLResultVoidBlock success,
                         TLResultCodeBlock failure);
  void clearBlocks();

  void DidSendBodyData(plat::url::Connection&, int64_t written, int64_t totalWritten, int64_t expected) override;
  void DidReceiveResponse(plat::url::Connection&, const plat::url::Response& response) override;
  void DidReceiveData(plat::url::Connection&, const std::string& data) override;
  void DidFinishLoading(plat::url::Connection& c) override;
  void DidFail(plat::url::Connection& c, const plat::url::Error&) override;

  std::optional<std::string> receivedData;
  int64_t responseCode = 0;

 private:
  TLProgressBlock upprogress_;
  TLResultVoidBlock upsuccess_;
  TLResultCodeBlock upfailure_;
};

// One GET into a file; events on the main queue.
class TLDownload : public plat::url::ConnectionDelegate, public std::enable_shared_from_this<TLDownload> {
 public:
  void downloadFileRequest(const std::string& url, const std::string& filePath, TLProgressBlock progress,
                           TLUrlBlock success, TLResultCodeBlock failure);
  void clearBlocks();

  void DidReceiveResponse(plat::url::Connection&, const plat::url::Response& response) override;
  void DidReceiveData(plat::url::Connection&, const std::string& data) override;
  void DidFinishLoading(plat::url::Connection& c) override;
  void DidFail(plat::url::Connection& c, const plat::url::Error&) override;

  std::string receivedData;
  int64_t responseCode = 0;
  int64_t contentLength = 0;
  std::string filePath;

 private:
  TLProgressBlock downprogress_;
  TLUrlBlock downsuccess_;
  TLResultCodeBlock downfailure_;
};

class TLMediaUploader : public TLGetUploadTokenDelegate,
                        public TLGetDownloadURLDelegate,
                        public std::enable_shared_from_this<TLMediaUploader> {
 public:
  static std::shared_ptr<TLMediaUploader> initWithMediaType(uint32_t mediaType, std::string uploadContent,
                                                            TLProgressBlock progress, TLUrlBlock success,
                                                            TLResultCodeBlock error);
  // Application-driven: the listener gets the uploader's callbacks.
  static std::shared_ptr<TLMediaUploader> initWithMediaType(std::shared_ptr<TLUploadImageStatusListener> listener,
                                                            TLProgressBlock progress, TLUrlBlock success,
                                                            TLResultCodeBlock error);
  void startUpload();
  void getDownloadUrl(const std::string& key);

  void onGetUploadTokenCode(int32_t code, const std::string& description) override;
  void onGetDownloadURLCode(int32_t code, const std::string& description) override;

  TLProgressBlock progressBlock;
  TLUrlBlock successBlock;
  TLResultCodeBlock errorBlock;
  std::optional<std::string> uploadContent;
  uint32_t mediaType = 1;
  std::shared_ptr<TLUploadImageStatusListener> uploadListener;
};
