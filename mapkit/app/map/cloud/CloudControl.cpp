/*
 * Runs list and detail searches over one HTTP client borrowed from a pool and turns the client's
 * events into posted outcome codes. CCloudControl::Request notes the kind and empties the buffer,
 * then CCloudSearch finishes the URL, cancels the running request and sends a new one under the
 * next number of the control's counter. The client's events come back through
 * CCloudControl::Update, which drops those with another number, gathers the body and lets Finish
 * check, convert and parse it. A good answer is stored in CCloudSearch before code 0 is posted, so
 * GetResult can serve it. The buffer and the stored answers have separate locks, since events
 * arrive on the socket thread.
 */
#include "mapkit/app/map/cloud/CloudControl.h"

#include <cstring>
#include <vector>

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/codec.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::vi_map::tagHttpEventExtra;

const char* const kCloudControlLibName = "zenmo_map_cloud_0";
const char* const kCloudControlInterface = "zenmo_map_cloud_control";
const char* const kCloudSearchLibName = "zenmo_map_cloud_cloudsearch_0";
const char* const kCloudSearchInterface = "zenmo_map_cloud_cloudsearch_control";

// Goes through UTF-16: the text is widened first, then measured with a null buffer and written in
// a second call. A conversion that yields nothing gives an empty string, the same as empty input.
std::string CodePageToUtf8(const std::string& text) {
  if (text.empty()) return std::string();
  const int n = static_cast<int>(text.size());
  std::vector<unsigned short> wide(static_cast<size_t>(n) + 1, 0);
  const int units = CVCMMap::MultiByteToWideChar(0, text.data(), n, wide.data(), n);
  if (units <= 0) return std::string();
  const int need = CVCMMap::UnicodeToUtf8(wide.data(), units, nullptr, 0);
  std::string out(static_cast<size_t>(need > 0 ? need : 0), '\0');
  const int w = CVCMMap::UnicodeToUtf8(wide.data(), units, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(w > 0 ? w : 0));
  return out;
}

// The buffer is one byte larger than the measured length, and the last resize cuts it to what the
// second call reports.
std::string Utf8Of(const CVString& s) {
  const int n = CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  const int w = CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(w > 0 ? w : 0));
  return out;
}

// ---- CCloudSearch ----

VRESULT CCloudSearch::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr || interfaceName.Compare(kCloudSearchInterface) != 0) return VI_E_NOTIMPL;
  auto* s = new CCloudSearch();
  return s->QueryInterface(interfaceName, out);
}

VRESULT CCloudSearch::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kCloudSearchInterface, name, out);
}

int CCloudSearch::AddRef() { return m_ref.AddRef(); }

// The count is kept in a local because m_ref is gone once the object deletes itself.
int CCloudSearch::Release() {
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

// Only the cache is owned here. The client and the storage are borrowed from CCloudControl, which
// gives them back itself.
CCloudSearch::~CCloudSearch() {
  if (m_cache != nullptr) m_cache->Release();
}

// A repeated call swaps the client but keeps the cache it already has. The result tells only
// whether there is a cache; Search works without one and then sends the URL with no added
// parameters.
int CCloudSearch::Init(CVHttpClient* client) {
  m_client = client;
  CVComRegistry::Register(CVString(kCommonMemCacheLibName), CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  if (m_cache == nullptr &&
      CVComRegistry::CreateInstance(CVString(kCommonMemCacheLibName), CVString(kCommonMemCacheInterface), &out) ==
          VI_S_OK)
    m_cache = static_cast<IVCommonMemCacheInterface*>(out);
  return m_cache != nullptr ? 1 : 0;
}

void CCloudSearch::Cancel() {
  if (m_client != nullptr) m_client->CancelRequest();
}

// A null text or a length below 1 clears the stored answer of that kind. Length 6 with "hello"
// stores five characters, and length 1 stores an empty string, which is still a result, unlike
// nullopt.
void CCloudSearch::StoreResult(int kind, const char* text, int length) {
  if (kind != kCloudListResult && kind != kCloudDetailResult) return;
  std::optional<std::string> copy;
  // The length counts the terminating zero.
  if (length > 0 && text != nullptr) copy.emplace(text, static_cast<size_t>(length - 1));
  // The copy is made before the lock is taken, so readers wait only for a move.
  std::lock_guard<std::mutex> g(m_lock);
  (kind == kCloudDetailResult ? m_detail : m_list) = std::move(copy);
}

// Any kind other than the detail one reads the list answer, whereas StoreResult ignores unknown
// kinds.
std::optional<std::string> CCloudSearch::GetResult(int kind) {
  std::lock_guard<std::mutex> g(m_lock);
  return kind == kCloudDetailResult ? m_detail : m_list;
}

CVString CCloudSearch::GetRequestUrl() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_url;
}

int CCloudSearch::Search(std::atomic<uint32_t>* counter, const CVBundle& request) {
  CVString url;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (const CVString* u = request.GetString(CVString("url")); u != nullptr) m_url = *u;
    if (m_client == nullptr || m_url.IsEmpty()) return 0;
    if (m_cache != nullptr) {
      CVString params;
      if (m_cache->BuildUrlParams(params, true, false, false)) m_url += params;
    }
    // The URL is copied so that the client is called without m_lock. StoreResult takes the same
    // non-recursive lock when an answer ends.
    url = m_url;
  }
  m_client->CancelRequest();
  // Counter is the control's m_counter. It is raised before the request goes out, so Update
  // already accepts the new request's first event.
  const uint32_t number = ++*counter;
  return m_client->RequestGet(url, number, 1, true);
}

// The request is sent just like a list search; only the kind kept by CCloudControl::Request
// decides where the answer is stored.
int CCloudSearch::DetailSearch(std::atomic<uint32_t>* counter, const CVBundle& request) {
  return Search(counter, request);
}

// ---- CCloudControl ----

VRESULT CCloudControl::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr || interfaceName.Compare(kCloudControlInterface) != 0) return VI_E_NOTIMPL;
  auto* c = new CCloudControl();
  const VRESULT r = c->QueryInterface(interfaceName, out);
  const int setup = r == VI_S_OK ? c->Init() : 0;
  if (r != VI_S_OK || setup != 0) {
    // Deleted directly rather than through Release. The destructor checks each pointer for null,
    // so it copes with an Init that stopped halfway.
    delete c;
    *out = nullptr;
    return r != VI_S_OK ? r : static_cast<VRESULT>(setup);
  }
  return r;
}

VRESULT CCloudControl::QueryInterface(const CVString& name, IVInterface** out) {
  // The class has two bases, so the cast names the one that is handed out as the interface.
  return QueryOwnInterface(static_cast<CCloudInterface*>(this), m_ref, kCloudControlInterface, name, out);
}

int CCloudControl::AddRef() { return m_ref.AddRef(); }

int CCloudControl::Release() {
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

// Returns 0 on success, otherwise the failing VRESULT. The search engine and the storage are
// required, but a missing HTTP pool is not an error here: m_client stays null and searches return
// 0.
int CCloudControl::Init() {
  {
    std::lock_guard<std::mutex> g(m_bufferLock);
    m_buffer.clear();
    // Update and Finish never let the buffer grow past kBufferBytes, so this one reservation is
    // enough for any answer.
    m_buffer.reserve(kBufferBytes);
  }
  m_counter = 0;
  CVComRegistry::Register(CVString(kHttpClientPoolLibName), CVHttpClientPool::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kHttpClientPoolLibName), CVString(kHttpClientPoolInterface), &out) ==
          VI_S_OK &&
      out != nullptr) {
    m_pool = static_cast<IVHttpClientPoolInterface*>(out);
    m_client = m_pool->GetClient();
  }
  CVComRegistry::Register(CVString(kCloudSearchLibName), CCloudSearch::CreateInstance);
  out = nullptr;
  VRESULT r = CVComRegistry::CreateInstance(CVString(kCloudSearchLibName), CVString(kCloudSearchInterface), &out);
  if (r != VI_S_OK) return static_cast<int>(r);
  m_search = static_cast<CCloudSearchInterface*>(out);
  CVComRegistry::Register(CVString(kDataStorageSqliteLibName), CVDataStorage::CreateInstance);
  out = nullptr;
  r = CVComRegistry::CreateInstance(CVString(kDataStorageSqliteLibName), CVString(kDataStorageSqliteInterface), &out);
  if (r != VI_S_OK) {
    m_search->Release();
    // Set to null so that the destructor, which runs after a failed Init, does not release it a
    // second time.
    m_search = nullptr;
    return static_cast<int>(r);
  }
  m_storage = static_cast<IVDataStorageInterface*>(out);
  m_storage->Open(CVString(""), CVString(""), CVString("fifo"), 20, 0, 0);
  if (m_client != nullptr) {
    m_client->AttachHttpEventObserver(this);
    m_client->SetUseGzip(false);
    m_client->SetUseServerProxy(false);
    m_client->SetRangeDownload(false, 204800);
    m_client->SetSocketTimeout(30000);
    m_search->Init(m_client);
  }
  m_search->SetStorage(m_storage);
  return 0;
}

// The order matters: the request is cancelled and the observer detached before any member goes,
// and the client returns to the pool before the pool is released. UnInit may run twice, here and
// in CCloudSearch::Release, so it must stand a repeated call.
CCloudControl::~CCloudControl() {
  if (m_client != nullptr) {
    m_client->CancelRequest();
    m_client->DetachHttpEventObserver(this);
    if (m_pool != nullptr) m_pool->ReleaseClient(m_client);
  }
  if (m_pool != nullptr) m_pool->Release();
  if (m_storage != nullptr) m_storage->Release();
  if (m_search != nullptr) {
    m_search->UnInit();
    m_search->Release();
  }
}

std::optional<std::string> CCloudControl::GetResult(int kind) {
  return m_search != nullptr ? m_search->GetResult(kind) : std::nullopt;
}

void CCloudControl::Cancel() {
  if (m_client != nullptr) m_client->CancelRequest();
}

void CCloudControl::ClearCache() {
  if (m_storage != nullptr) m_storage->Clear();
}

size_t CCloudControl::BufferedBytes() {
  std::lock_guard<std::mutex> g(m_bufferLock);
  return m_buffer.size();
}

int CCloudControl::Request(int kind, const CVBundle& request, bool detail) {
  if (m_search == nullptr) return 0;
  // Set before the request is sent, because Finish and Post read it when the events arrive.
  m_kind = kind;
  {
    // A cancelled request's bytes must not prefix the next answer.
    std::lock_guard<std::mutex> g(m_bufferLock);
    m_buffer.clear();
    m_overflow = false;
  }
  return detail ? m_search->DetailSearch(&m_counter, request) : m_search->Search(&m_counter, request);
}

int CCloudControl::Search(const CVBundle& request) { return Request(kCloudListResult, request, false); }
int CCloudControl::DetailSearch(const CVBundle& request) { return Request(kCloudDetailResult, request, true); }

// The kind travels as the first message argument and the code as the second; observers get the
// code back with CloudOutcomeCode.
void CCloudControl::Post(int64_t code) {
  m_buffer.clear();
  m_overflow = false;
  _zenmo_vi::CVMsg::PostMessage(CloudSearchMessage, m_kind.load(), static_cast<long>(code), nullptr);
}

int CCloudControl::Update(CVHttpClient* client, int eventId, void* data, int len, void* extraPtr) {
  if (client == nullptr || client != m_client) return 0;
  // An event without extra data carries no number to compare and is taken as current.
  const auto* extra = static_cast<const tagHttpEventExtra*>(extraPtr);
  // Events of an older request (cancelled, superseded) end nothing.
  if (extra != nullptr && extra->requestId != m_counter.load()) return 0;
  const char* bytes = static_cast<const char*>(data);
  std::lock_guard<std::mutex> g(m_bufferLock);
  // The client's own retry of a cut answer hands it on again from its first
  // byte: what the cut attempt left (and whether it overflowed) is dropped.
  if (StartsAnswerAfresh(client, eventId)) {
    m_buffer.clear();
    m_overflow = false;
    return 0;
  }
  switch (eventId) {
    case 1000: case 1001: case 1100: case 1102: case 2002:
      return 0;
    case 1002:
      // Pieces of a gzip response are skipped, as Finish takes that body whole from event 1003.
      if (client->IsGzipResponse() || bytes == nullptr || len <= 0) return 0;
      // With 614000 bytes held, a piece of 1000 adds only 400 and sets the overflow mark. The size
      // never passes kBufferBytes, so the subtraction cannot wrap.
      if (m_buffer.size() + static_cast<size_t>(len) > kBufferBytes) {
        m_overflow = true;
        m_buffer.append(bytes, kBufferBytes - m_buffer.size());
      } else {
        m_buffer.append(bytes, static_cast<size_t>(len));
      }
      return 0;
    case 1003:
      Finish(bytes, len);
      return 0;
    case 1004: case 1005:
      Post(2);
      return 0;
    case 1006:
      // A body past the client's cap that had already passed the buffer is
      // what a longer answer than the buffer gets at its end.
      Post(client->EndedPastCap() && m_overflow ? -1 : 2);
      return 0;
    case 1007:
      Post(101);
      return 0;
    case 1011:
      Post(8);
      return 0;
    default:
      Post(-1);
      return 0;
  }
}

// Called with m_bufferLock held. Each path posts exactly one code, and once the text is converted
// each path must also free it.
void CCloudControl::Finish(const char* data, int len) {
  if (m_client->IsGzipResponse()) {
    if (data == nullptr || len <= 0 || static_cast<size_t>(len) > kBufferBytes) {
      Post(-1);
      return;
    }
    m_buffer.assign(data, static_cast<size_t>(len));
  } else {
    // The closing event may bring a last piece of the body. If it does not fit, the whole answer
    // is refused with -1 rather than parsed cut short.
    if (data != nullptr && len > 0) {
      if (m_buffer.size() + static_cast<size_t>(len) > kBufferBytes) m_overflow = true;
      else m_buffer.append(data, static_cast<size_t>(len));
    }
    if (m_overflow) {
      Post(-1);
      return;
    }
  }
  // Checked before the conversion, so an empty or malformed body ends as 102 and never reaches the
  // JSON parser.
  if (m_buffer.empty() || !plat::foundation::IsUtf8(std::string_view(m_buffer.data(), m_buffer.size()))) {
    Post(102);
    return;
  }
  unsigned textLen = 0;
  char* converted = CVCMMap::Utf8ToMultiByte(m_buffer.data(), static_cast<int>(m_buffer.size()), &textLen);
  if (converted == nullptr) {
    Post(102);
    return;
  }
  _zenmo_vi::cJSON* tree = _zenmo_vi::cJSON_Parse(converted, 0);
  if (tree == nullptr) {
    _zenmo_vi::VDelete(converted);
    Post(3);
    return;
  }
  const _zenmo_vi::cJSON* status =
      tree->type == _zenmo_vi::cJSON_Object ? _zenmo_vi::cJSON_GetObjectItem(tree, "status") : nullptr;
  if (status == nullptr || status->type != _zenmo_vi::cJSON_Number) {
    Post(3);  // no numeric status: not an answer of the service
  } else if (status->valueint < 0) {
    // 10000 + a negative status would fall on the control's own codes: -10000
    // on 0 (success, with the previous answer), -9998 on 2 (network), ...
    Post(-1);
  } else if (status->valueint != 0) {
    // Added in 64 bits: status 2147483647 gives 2147493647, which a 32-bit int could not hold.
    Post(10000 + static_cast<int64_t>(status->valueint));  // past INT32_MAX near the top
  } else {
    // Stored before the post, so an observer that sees 0 finds the new answer. Other outcomes
    // leave the previous answer in place.
    if (m_search != nullptr) m_search->StoreResult(m_kind.load(), converted, static_cast<int>(textLen));
    Post(0);
  }
  _zenmo_vi::cJSON_Delete(tree);
  _zenmo_vi::VDelete(converted);
}

}  // namespace _zenmo_framework
