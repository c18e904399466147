// One discovery request: POST of the token to the discovery endpoint on the
// process's one discovery thread (a serial queue that waits for work without
// spinning); the answer is read, cached and reported on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/url/url.h"

class TLNaviThread : public plat::url::ConnectionDelegate, public std::enable_shared_from_this<TLNaviThread> {
 public:
  using Success = std::function<void(bool serverChanged)>;
  using Failure = std::function<void(int64_t code, const std::string& text)>;

  static void requestNavi(const std::string& url, const std::string& appKey, const std::string& token,
                          const std::string& version, double timeout, Success success, Failure failure);
  // Created and started on first use; serves the rest of the process.
  static plat::dispatch::QueuePtr networkThread();
  // The request body for a token and version.
  static std::string requestBody(const std::string& token, const std::string& version);

  std::string URL, appKey, token, version;
  double timeout = 10;

  void start();

  void DidReceiveResponse(plat::url::Connection&, const plat::url::Response& response) override;
  void DidReceiveData(plat::url::Connection&, const std::string& data) override;
  void DidFinishLoading(plat::url::Connection&) override;
  void DidFail(plat::url::Connection&, const plat::url::Error& error) override;

 private:
  void complete();

  std::shared_ptr<plat::url::Connection> connection_;
  std::string responseData_;
  int64_t responseCode_ = 0;
  int64_t error_ = 0;
  Success success_;
  Failure failure_;
};
