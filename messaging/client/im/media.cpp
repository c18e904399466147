/*
 * Moves media over HTTP and runs the steps that turn image content into a download address.
 * TLMediaUploader asks the core for a token, posts the content through a TLUpload, then asks the
 * core for the address of the uploaded key and passes it to the success block. TLUpload and
 * TLDownload act as delegates of their connection and keep the caller's blocks between its
 * callbacks. Each holds the state of one transfer, so a new request on the same object replaces
 * the previous blocks. All three use shared_from_this and must therefore be owned by a shared_ptr.
 */
#include "messaging/client/im/media.h"

#include <cctype>
#include <cstdlib>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/im/file_utility.h"
#include "messaging/core/core_interface.h"
#include "platform/dispatch/dispatch.h"

namespace {
constexpr double kTimeoutSeconds = 60;

// Skips leading spaces, then reads digits up to the first other character: " 80/x" gives 80. Text
// without leading digits gives 0, and so does a signed number such as "-5".
int64_t LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Stops before the next step could overflow. The largest v let through is 922337203685477579,
    // and ten times that plus 9 still fits in int64_t. For a longer number the digits read so far
    // are the result.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}
}  // namespace

// --- TLUpload ---

std::string TLUpload::MultipartBody(const std::string& token, const std::string& key, const std::string& type,
                                    const std::string& data) {
  const std::string delimiter = std::string("--") + kTLUploadBoundary + "\r\n";
  std::string body;
  body += delimiter;
  body += "Content-Disposition: form-data; name=\"token\"\r\n\r\n";
  body += token + "\r\n";
  body += delimiter;
  body += "Content-Disposition: form-data; name=\"key\"\r\n\r\n";
  body += key + "\r\n";
  body += delimiter;
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + key + "\"\r\n";
  body += "Content-Type: " + type + "\r\n\r\n";
  // Makes room for the content and the closing boundary at once, so appending a large file doesn't
  // regrow the string. The 6 covers the line break and two dashes before the boundary and the two
  // dashes after it.
  body.reserve(body.size() + data.size() + sizeof(kTLUploadBoundary) + 6);
  body += data;
  // The line break before the boundary belongs to the delimiter, not to the file's bytes, and the
  // two dashes after it mark the end of the multipart body.
  body += "\r\n--";
  body += kTLUploadBoundary;
  body += "--";
  return body;
}

std::optional<std::string> TLUpload::UploadAddress() {
  auto info = TLNaviDataManager::sharedInstance().getNaviServerInfo("upload");
  if (!info) return std::nullopt;
  if (info->size() == 1) return "http://" + (*info)[0] + ":80";
  if (info->size() == 2) return "http://" + (*info)[0] + ":" + std::to_string(LeadingInteger((*info)[1]));
  return std::nullopt;
}

void TLUpload::uploadFileRequest(const std::string& token, const std::string& key, const std::string& type,
                                 const std::string& data, TLProgressBlock progress, TLResultVoidBlock success,
                                 TLResultCodeBlock failure) {
  // Stored before the address lookup, because a missing address is reported through upfailure_,
  // during this call.
  upprogress_ = std::move(progress);
  upsuccess_ = std::move(success);
  upfailure_ = std::move(failure);
  auto address = UploadAddress();
  if (!address) {
    if (upfailure_) upfailure_(kTLMediaTransferFailed);
    return;
  }
  plat::url::Request request;
  request.url = *address;
  request.method = "POST";
  request.timeout_seconds = kTimeoutSeconds;
  request.body = MultipartBody(token, key, type, data);
  request.headers.push_back({"Content-Type", std::string("multipart/form-data; boundary=") + kTLUploadBoundary});
  // Must follow the building of the body, since the length is taken from the finished multipart
  // text and not from data alone.
  request.headers.push_back({"Content-Length", std::to_string(request.body.size())});
  auto c = plat::url::Connection::Create(std::move(request), shared_from_this(), plat::dispatch::Main(), false);
  c->Start();
}

void TLUpload::clearBlocks() {
  upprogress_ = nullptr;
  upsuccess_ = nullptr;
  upfailure_ = nullptr;
}

void TLUpload::DidSendBodyData(plat::url::Connection&, int64_t, int64_t totalWritten, int64_t expected) {
  // A total of zero or less can't give a percentage and would risk a division by zero. Multiplying
  // first keeps the fraction: 512 of 2048 gives 25, where dividing first would give 0.
  if (expected > 0 && upprogress_) upprogress_(static_cast<int32_t>(totalWritten * 100 / expected));
}

void TLUpload::DidReceiveResponse(plat::url::Connection&, const plat::url::Response& response) {
  responseCode = response.status;
}

void TLUpload::DidReceiveData(plat::url::Connection&, const std::string& data) {
  if (!receivedData) receivedData.emplace();
  receivedData->append(data);
}

void TLUpload::DidFinishLoading(plat::url::Connection& c) {
  // Finishing only means that a reply arrived; the status decides, and just 200 counts as success.
  if (responseCode == 200) {
    if (upsuccess_) upsuccess_();
    // Drops what the blocks captured; those from TLMediaUploader hold a shared pointer to the
    // uploader.
    clearBlocks();
  } else if (upfailure_) {
    upfailure_(kTLMediaTransferFailed);
  }
  c.Cancel();
}

void TLUpload::DidFail(plat::url::Connection& c, const plat::url::Error&) {
  if (upfailure_) upfailure_(kTLMediaTransferFailed);
  c.Cancel();
}

// --- TLDownload ---

void TLDownload::downloadFileRequest(const std::string& url, const std::string& path, TLProgressBlock progress,
                                     TLUrlBlock success, TLResultCodeBlock failure) {
  downprogress_ = std::move(progress);
  downsuccess_ = std::move(success);
  downfailure_ = std::move(failure);
  // Length and buffer are reset so that bytes of an earlier download on this object don't end up
  // in the new file.
  contentLength = 0;
  receivedData.clear();
  filePath = path;
  plat::url::Request request;
  request.url = url;
  request.timeout_seconds = kTimeoutSeconds;
  plat::url::Connection::Create(std::move(request), shared_from_this(), plat::dispatch::Main(), true);
}

void TLDownload::clearBlocks() {
  downprogress_ = nullptr;
  downsuccess_ = nullptr;
  downfailure_ = nullptr;
}

void TLDownload::DidReceiveResponse(plat::url::Connection&, const plat::url::Response& response) {
  responseCode = response.status;
  // Content-Range takes precedence over Content-Length. A range value that doesn't begin with a
  // digit gives 0, which switches progress off in DidReceiveData.
  if (auto range = response.Header("Content-Range")) {
    contentLength = std::isdigit(static_cast<unsigned char>(range->empty() ? ' ' : (*range)[0]))
                        ? LeadingInteger(*range)
                        : 0;
  } else if (auto length = response.Header("Content-Length")) {
    contentLength = LeadingInteger(*length);
  }
}

void TLDownload::DidReceiveData(plat::url::Connection&, const std::string& data) {
  receivedData.append(data);
  // Zero stands for an unknown length, so progress is skipped instead of dividing by it. With 50
  // of 200 bytes received the block gets 25.
  if (contentLength != 0 && downprogress_) {
    downprogress_(static_cast<int32_t>(static_cast<int64_t>(receivedData.size()) * 100 / contentLength));
  }
}

void TLDownload::DidFinishLoading(plat::url::Connection& c) {
  // The blocks are copied out and the members cleared before any callback runs, so blocks set by a
  // callback that starts another download here aren't wiped afterwards. The file is written only
  // for status 200 or 206, as the test stops at the first false part.
  auto success = downsuccess_;
  auto failure = downfailure_;
  clearBlocks();
  c.Cancel();
  // A file that could not be written is a failure, not a success.
  if ((responseCode == 200 || responseCode == 206) && TLFileUtility::saveFile(filePath, receivedData)) {
    if (success) success(filePath);
  } else if (failure) {
    failure(kTLMediaTransferFailed);
  }
}

void TLDownload::DidFail(plat::url::Connection& c, const plat::url::Error&) {
  // Same order as in DidFinishLoading. The bytes received so far are not written to the file.
  auto failure = downfailure_;
  clearBlocks();
  c.Cancel();
  if (failure) failure(kTLMediaTransferFailed);
}

// --- TLMediaUploader ---

std::shared_ptr<TLMediaUploader> TLMediaUploader::initWithMediaType(uint32_t mediaType, std::string content,
                                                                    TLProgressBlock progress, TLUrlBlock success,
                                                                    TLResultCodeBlock error) {
  auto u = std::make_shared<TLMediaUploader>();
  u->mediaType = mediaType;
  u->uploadContent = std::move(content);
  u->progressBlock = std::move(progress);
  u->successBlock = std::move(success);
  u->errorBlock = std::move(error);
  return u;
}

std::shared_ptr<TLMediaUploader> TLMediaUploader::initWithMediaType(
    std::shared_ptr<TLUploadImageStatusListener> listener, TLProgressBlock progress, TLUrlBlock success,
    TLResultCodeBlock error) {
  // This form sets no uploadContent, so startUpload does nothing on the result.
  auto u = std::make_shared<TLMediaUploader>();
  u->progressBlock = std::move(progress);
  u->successBlock = std::move(success);
  u->errorBlock = std::move(error);
  u->uploadListener = std::move(listener);
  if (u->uploadListener) {
    // The listener gets copies of the same blocks, so it can report to the caller without going
    // through the uploader.
    u->uploadListener->successBlock = u->successBlock;
    u->uploadListener->errorBlock = u->errorBlock;
    u->uploadListener->updateBlock = u->progressBlock;
  }
  return u;
}

void TLMediaUploader::startUpload() {
  // Without content no block is called, and no token is requested.
  if (!uploadContent) return;
  Teluma::GetUploadToken(static_cast<int>(mediaType), new TLGetUploadTokenListener(shared_from_this()));
}

void TLMediaUploader::onGetUploadTokenCode(int32_t code, const std::string& description) {
  // The queued lambdas capture this pointer, which keeps the uploader alive until they have run.
  auto self = shared_from_this();
  if (code != 0) {
    plat::dispatch::Main()->Async([self, code] {
      if (self->errorBlock) self->errorBlock(code);
    });
    return;
  }
  const std::string type = TLFileUtility::getMimeType(kTLMediaImage);
  // Generated once and used for both the upload and getDownloadUrl; a second key would ask for the
  // address of something never uploaded.
  const std::string key = TLFileUtility::generateKey(type);
  plat::dispatch::Main()->Async([self, description, type, key] {
    auto upload = std::make_shared<TLUpload>();
    // On success the description is the upload token. Dereferencing uploadContent relies on
    // startUpload having checked it before the token was requested.
    upload->uploadFileRequest(
        description, key, type, *self->uploadContent,
        [self](int32_t percent) {
          if (self->progressBlock) self->progressBlock(percent);
        },
        [self, key] { self->getDownloadUrl(key); },
        [self](int32_t c) {
          if (self->errorBlock) self->errorBlock(c);
        });
  });
}

void TLMediaUploader::getDownloadUrl(const std::string& key) {
  Teluma::GetDownloadUrl(static_cast<int>(kTLMediaImage), key.c_str(),
                         new TLGetDownloadURLListener(shared_from_this()));
}

// For code 0 the description is the download address. Unlike the token step, the blocks run
// directly on the thread that delivers the result, with no hop to the main queue.
void TLMediaUploader::onGetDownloadURLCode(int32_t code, const std::string& description) {
  if (code != 0) {
    if (errorBlock) errorBlock(code);
  } else if (successBlock) {
    successBlock(description);
  }
}
