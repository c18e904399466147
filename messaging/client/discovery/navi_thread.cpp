/*
 * Sends one discovery request and turns its outcome into one call of the success or the failure
 * callback. requestNavi fills a shared object and queues start() on the serial discovery queue,
 * which is also handed to the connection. The delegate methods gather the status and body, or an
 * error code, and each ending goes through complete(). There a usable answer is saved in
 * TLNaviDataManager before success is reported.
 */
#include "messaging/client/discovery/navi_thread.h"

#include <cstdio>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/status/connection_status.h"
#include "platform/foundation/codec.h"

plat::dispatch::QueuePtr TLNaviThread::networkThread() {
  static plat::dispatch::QueuePtr* q = new plat::dispatch::QueuePtr(plat::dispatch::CreateSerial("TLNaviThread"));
  return *q;
}

std::string TLNaviThread::requestBody(const std::string& token, const std::string& version) {
  // Escaping keeps a "&" or "+" in the token from being read as form syntax: "a+b/c=" becomes
  // "a%2Bb%2Fc%3D". The version is appended as it is.
  return "token=" + plat::foundation::PercentEscape(token, "!*'();:@&=+$,/?%#[]") + "&v=" + version;
}

void TLNaviThread::requestNavi(const std::string& url, const std::string& appKey, const std::string& token,
                               const std::string& version, double timeout, Success success, Failure failure) {
  auto request = std::make_shared<TLNaviThread>();
  request->URL = url;
  request->appKey = appKey;
  request->token = token;
  request->version = version;
  request->timeout = timeout;
  request->success_ = std::move(success);
  request->failure_ = std::move(failure);
  // The captured pointer keeps the request alive until start() runs, and start() needs such a
  // shared owner for shared_from_this().
  networkThread()->Async([request] { request->start(); });
}

void TLNaviThread::start() {
  plat::url::Request req;
  req.url = URL;
  req.method = "POST";
  req.timeout_seconds = timeout;
  req.body = requestBody(token, version);
  char length[32];
  // Counts the bytes of the escaped body, so it has to come after the body is built.
  std::snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(req.body.size()));
  req.headers = {{"Content-Length", length}, {"User-Agent", "Teluma"}, {"appId", appKey}};
  // Certificates stay verified by the loader: no trust is accepted blindly.
  connection_ = plat::url::Connection::Create(std::move(req), shared_from_this(), networkThread(), false);
  connection_->Start();
}

void TLNaviThread::DidReceiveResponse(plat::url::Connection&, const plat::url::Response& response) {
  responseCode_ = response.status;
  if (response.status > 499) {
    // Holds the object until complete() returns, even if dropping the connection releases the last
    // other reference.
    auto keep = shared_from_this();
    if (connection_) connection_->Cancel();
    connection_.reset();
    responseData_.clear();
    error_ = TLErrorCodeNaviHttpError;
    complete();
    return;
  }
  responseData_.clear();
  // The announced length is just a hint for reserving memory, used from 1 up to 16777215 bytes;
  // otherwise the string grows as data arrives.
  if (response.expected_length > 0 && response.expected_length < (1 << 24))
    responseData_.reserve(static_cast<size_t>(response.expected_length));
}

void TLNaviThread::DidReceiveData(plat::url::Connection&, const std::string& data) { responseData_ += data; }

void TLNaviThread::DidFinishLoading(plat::url::Connection&) {
  auto keep = shared_from_this();
  connection_.reset();
  complete();
}

void TLNaviThread::DidFail(plat::url::Connection&, const plat::url::Error&) {
  auto keep = shared_from_this();
  connection_.reset();
  // A partly received body is dropped, and the error code makes complete() return before any
  // parsing.
  responseData_.clear();
  error_ = TLErrorCodeNaviNoAnswer;
  complete();
}

void TLNaviThread::complete() {
  auto fail = [this](int64_t code, const std::string& text) {
    if (failure_) failure_(code, text);
  };
  // A request that ended with an error reports it; one that ended without
  // a body goes on with an empty answer, so it never fails with code 0.
  if (error_ != 0) {
    fail(error_, "");
    return;
  }
  std::fprintf(stderr, "response navi thread:%s,%d\n", networkThread()->Label().c_str(),
               plat::dispatch::IsMainThread() ? 1 : 0);
  // Parsed for other statuses too, since a refused token is recognised by the code inside the
  // body.
  auto navi = TLNaviDataInfo::decodeWithXmlString(responseData_);
  if (responseCode_ == 200) {
    if (!navi->isSuccess) return fail(TLErrorCodeNaviDataError, kTLNaviDataErrorText);
    size_t colons = 0;
    for (char c : navi->server) colons += c == ':';
    if (colons != 1) return fail(TLErrorCodeNaviDataError, kTLNoServerInfoText);
    // Observers are called inside saveNavi, so they hear of the answer before the success callback
    // runs.
    bool changed = TLNaviDataManager::sharedInstance().saveNavi(responseData_, navi, appKey, token);
    if (success_) success_(changed);
    return;
  }
  // Only the crossed pairs mean a wrong token: 401 with an inner 403, or 403 with an inner 401. A
  // 401 with an inner 401 falls through to the HTTP error.
  if ((responseCode_ == 401 && navi->responseCode == 403) || (responseCode_ == 403 && navi->responseCode == 401))
    return fail(TLErrorCodeTokenIncorrect, "");
  fail(TLErrorCodeNaviHttpError, "");
}
