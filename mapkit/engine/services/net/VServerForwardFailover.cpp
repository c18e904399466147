/*
 * Moves a failed search request to another service root on the same HTTP client. While started, it
 * hears ServerFailoverMessage on the bus; Update passes it to OnMessage, which reads the client's
 * URL, has ForwardUrl build the substitute, cancels the old request and sends the new one under
 * the id from the message.
 */
#include "mapkit/engine/services/net/VServerForwardFailover.h"

#include <string>

#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::vi_map::CVHttpClient;

const char* const kServerFailoverLibName = "zenmo_base_serverforwardfailover";
const char* const kServerFailoverInterface = "zenmo_base_serverforwardfailover_interface";

namespace {

// The map client service's and the open API service's plain-HTTP roots.
std::string Root(const char* setting, const char* fallback) {
  std::string root = plat::settings::GetString(setting, fallback);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

CVServerForwardFailover::~CVServerForwardFailover() { Stop(); }

int CVServerForwardFailover::Start() {
  _zenmo_vi::CVMsg::AttachMsgObserver(ServerFailoverMessage, this);
  return 1;
}

int CVServerForwardFailover::Stop() {
  _zenmo_vi::CVMsg::DetachMsgObserver(ServerFailoverMessage, this);
  return 1;
}

CVString CVServerForwardFailover::ForwardUrl(const CVString& failedUrl) {
  const int query = failedUrl.Find('?');
  if (failedUrl.IsEmpty() || query < 0) return CVString();
  const std::string client = Root("mapkit.client_endpoint_root", "http://client.map.zenmo.com");
  const std::string api = Root("mapkit.api_endpoint_root", "http://api.map.zenmo.com");
  std::string root;
  // The narrower apimap/v1/s test must precede /apimap/, which can match the same path. With the
  // query ?a=1, a /phpui/ URL becomes the client root plus /?a=1, and a URL matching no test
  // becomes the client root plus /phpui2/?a=1.
  if (failedUrl.Find("/phpui/") >= 0) root = client + "/";
  else if (failedUrl.Find("apimap/v1/s") >= 0) root = api + "/s";
  else if (failedUrl.Find("/apimap/") >= 0) root = api + "/";
  else root = client + "/phpui2/";
  return CVString(root.c_str()) + failedUrl.Mid(query);
}

int CVServerForwardFailover::OnMessage(void* ptr, unsigned msgId, int /*wParam*/, long lParam) {
  if (msgId != ServerFailoverMessage || ptr == nullptr) return 0;
  auto* client = static_cast<CVHttpClient*>(ptr);
  CVString failed;
  client->GetRequestUrl(false, failed);
  const CVString url = ForwardUrl(failed);
  if (url.IsEmpty()) return 0;
  // Reached only with a URL to go to, so a request without a query is not cancelled here.
  client->CancelRequest();
  return client->RequestGet(url, static_cast<unsigned int>(lParam), 1, true);
}

}  // namespace _zenmo_framework
