/*
 * Sends position reports, deletes a user's entry and searches for entries nearby, each as a signed
 * GET whose JSON answer becomes a posted RadarEngineMessage. CRadarControl takes two HTTP clients
 * from a pool: one carries nearby and clear requests, where a new one cancels the last, the other
 * sends queued uploads one at a time. A request passes through CNearbyRadar to the URL builder and
 * the client; events come back to Update, which drops those of an older request number and lets
 * HandleEvent gather and read the body. A nearby result is stored before its message is posted, so
 * the receiver can fetch it.
 */
#include "mapkit/app/map/radar/RadarControl.h"

#include <cstdio>
#include <cstring>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/cloud/CloudSearchInfo.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/codec.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::cJSON;
using _zenmo_vi::vi_map::tagHttpEventExtra;

const char* const kRadarControlLibName = "zenmo_map_radar_0";
const char* const kRadarControlInterface = "zenmo_map_radar_control";

namespace {

constexpr int64_t kRadarDefaultMaxAnswerBytes = 16 * 1024 * 1024;

// Zero or a negative setting falls back to 16 MiB. The value is read anew for each piece of an
// answer, while the clients get it once in Init, so a later change moves only the control's own
// limit.
size_t RadarMaxAnswerBytes() {
  const int64_t v = plat::settings::GetInt("mapkit.radar.max_answer_bytes", kRadarDefaultMaxAnswerBytes);
  return static_cast<size_t>(v > 0 ? v : kRadarDefaultMaxAnswerBytes);
}

// Values one nearby answer may hold. An entry as small as {"ctm":0} becomes a
// bundle, then JSON text, a second bundle and an info object on its way to
// the delegates, a few kilobytes in all; 100,000 values keeps that path well
// within half a gigabyte, while a full page of entries holds about ten values
// each (a page of 50 is some 500).
constexpr int kRadarDefaultMaxAnswerValues = 100000;

int RadarMaxAnswerValues() {
  const int64_t v = plat::settings::GetInt("mapkit.radar.max_answer_values", kRadarDefaultMaxAnswerValues);
  return v > 0 && v <= _zenmo_vi::cJSON_MaxValues ? static_cast<int>(v) : kRadarDefaultMaxAnswerValues;
}

CVString RadarFmt(const char* format, double a, double b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b);
  return CVString(buf);
}

// The first member with the name decides: if its type is wrong the result is null, even when a
// later duplicate would fit. A null or non-object o also gives null, so callers can pass what they
// have without a check.
const cJSON* RadarMember(const cJSON* o, const char* name, int type) {
  if (o == nullptr || o->type != _zenmo_vi::cJSON_Object) return nullptr;
  for (const cJSON* c = o->child; c != nullptr; c = c->next)
    if (c->string != nullptr && std::strcmp(c->string, name) == 0) return c->type == type ? c : nullptr;
  return nullptr;
}

// The range is tested before the cast because converting a double that does not fit an int is
// undefined. 12.7 gives 12; NaN, 3e9 and -2147483648 itself give 0.
int RadarInt(double d) { return d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : 0; }

}  // namespace

// Folds the service's statuses into the smaller set of numbers that go out in messages, so 101 and
// 200 both become 500. A status not listed gives 3, the number HandleEvent also posts for an
// answer it cannot parse.
int RadarResultNumber(int status) {
  switch (status) {
    case 0: return 0;
    case 101: case 200: return 500;
    case 501: return 501;
    case 201: case 240: return 502;
    case 202: return 503;
    case 105: case 106: return 504;
    case 107: case 108: return 505;
    case 502: return 506;
    case 3003: return 507;
    case 104: return 508;
    default: return 3;
  }
}

// ---- RadarRequestBuilder ----

RadarRequestBuilder::RadarRequestBuilder() {
  const std::string root = CloudApiRoot() + "/sdkproxy/lbs_iossdk/RadarService/";
  m_root = CVCMMap::Utf8ToUnicode(root.data(), static_cast<int>(root.size()));
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kCommonMemCacheLibName), CVString(kCommonMemCacheInterface), &out) ==
      VI_S_OK)
    m_cache = static_cast<IVCommonMemCacheInterface*>(out);
}

RadarRequestBuilder::~RadarRequestBuilder() {
  if (m_cache != nullptr) m_cache->Release();
}

// Common parameters go into the query first, because the signature covers the whole query; the
// sign itself comes last and is not part of what was signed. On 0 out is left as it was, and the
// callers then send nothing.
int RadarRequestBuilder::Finish(const char* path, CVString query, CVString& out) {
  if (m_cache != nullptr) {
    CVString params;
    if (m_cache->BuildUrlParams(params, true, false, true)) query += params;
  }
  CVString sign;
  if (!_zenmo_vi::CVUrlUtility::GetSign(query, sign, CVString()) || sign.IsEmpty()) return 0;
  out = m_root;
  out += path;
  out += query;
  out += "&sign=";
  out += sign;
  return 1;
}

int RadarRequestBuilder::BuildUploadUrl(const CVString& userId, double x, double y, const CVString& comments,
                                        CVString& out) {
  CVString q("userid=");
  q += CVCMMap::UrlEncode(userId);
  q += RadarFmt("&coord_type=3&longitude=%lf&latitude=%lf&comments=", x, y);
  q += CVCMMap::UrlEncode(comments);
  return Finish("upload_poi?", q, out);
}

int RadarRequestBuilder::BuildClearUrl(const CVString& userId, CVString& out) {
  CVString q("userid=");
  q += CVCMMap::UrlEncode(userId);
  return Finish("delete_poi?", q, out);
}

int RadarRequestBuilder::BuildNearbyUrl(const CVBundle& r, CVString& out) {
  const int count = r.GetInt(CVString("count"));
  if (count <= 0) return 0;
  const CVString* user = r.GetString(CVString("user_id"));
  CVString q("userid=");
  if (user != nullptr) q += CVCMMap::UrlEncode(*user);
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "&coord_type=3&longitude=%lf&latitude=%lf&radius=%d&page_index=%d&page_size=%d&sortby=",
                r.GetDouble(CVString("locx")), r.GetDouble(CVString("locy")), r.GetInt(CVString("radius")),
                r.GetInt(CVString("pagenum")), count);
  q += CVString(buf);
  q += CVCMMap::UrlEncode(CVString(r.GetInt(CVString("sortby")) != 0 ? "ctm:" : "distance:"));
  q += r.GetInt(CVString("sortrule")) != 0 ? "1" : "-1";
  if (const CVString* interval = r.GetString(CVString("time_interval")); interval != nullptr && !interval->IsEmpty()) {
    CVString f("ctm:");
    f += *interval;
    q += "&filter=";
    q += CVCMMap::UrlEncode(f);
  }
  if (const CVBundle* ext = r.GetBundle(CVString("extparams")); ext != nullptr) {
    _zenmo_vi::CVArray<CVString> keys;
    ext->GetKeys(keys);
    // Keys go in as they are and only values are encoded, so a key must already be plain URL text.
    // Entries that are empty or not strings are left out.
    for (int i = 0; i < keys.GetSize(); ++i) {
      const CVString* v = ext->GetString(keys[i]);
      if (v == nullptr || v->IsEmpty()) continue;
      q += "&";
      q += keys[i];
      q += "=";
      q += CVCMMap::UrlEncode(*v);
    }
  }
  return Finish("nearby?", q, out);
}

// ---- CNearbyRadar ----

int CNearbyRadar::Init(CVHttpClient* search, CVHttpClient* upload, void* owner) {
  m_search = search;
  m_upload = upload;
  m_owner = owner;
  return 1;
}

int CNearbyRadar::UnInit() {
  ClearResult();
  m_search = m_upload = nullptr;
  m_owner = nullptr;
  return 1;
}

// Hands out a copy made under the lock, so the caller can read it while a new answer is stored. It
// returns true even before the first answer, with an empty bundle.
bool CNearbyRadar::GetResult(CVBundle& out) {
  std::lock_guard<std::mutex> g(m_resultLock);
  out = m_result;
  return true;
}

void CNearbyRadar::ClearResult() {
  std::lock_guard<std::mutex> g(m_resultLock);
  m_result.Clear();
}

void CNearbyRadar::CancelSearch() {
  if (m_search != nullptr) m_search->CancelRequest();
}

void CNearbyRadar::CancelUpload() {
  if (m_upload != nullptr) m_upload->CancelRequest();
}

size_t CNearbyRadar::Queued() {
  std::lock_guard<std::recursive_mutex> g(m_queueLock);
  return m_queue.size();
}

// Puts the report at the end of the queue and tries to send the first one there. Past kMaxQueued
// the oldest report is dropped for the new one. A 1 may mean that the report only waits behind an
// upload under way.
int CNearbyRadar::Upload(const CVBundle& r) {
  const CVString* user = r.GetString(CVString("user_id"));
  if (user == nullptr) return 0;
  _RadarUploadInfo info;
  info.userId = *user;
  info.x = r.GetDouble(CVString("locx"));
  info.y = r.GetDouble(CVString("locy"));
  if (const CVString* c = r.GetString(CVString("comments")); c != nullptr) info.comments = *c;
  {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    m_queue.push_back(info);
    if (m_queue.size() > kMaxQueued) m_queue.pop_front();
  }
  return SendNextUpload();
}

// Called for a new report and, with afterCompletion set, when an upload has ended. 0 can mean that
// nothing was sent, for want of a client, a report or a URL; 1 is also returned when an upload is
// already under way.
int CNearbyRadar::SendNextUpload(bool afterCompletion) {
  // The report is taken under the lock (two threads cannot send the same
  // one) but handed to the client outside it: the client calls back into
  // here from its socket thread while holding its own lock.
  CVString url;
  uint32_t number = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    if (m_upload == nullptr) return 0;
    if (m_sending) {
      // A completion that comes while another call is still inside RequestGet must not start a
      // second request, so it is only noted and made up for once m_sending is cleared.
      if (afterCompletion) m_completedWhileSending = true;
      return 1;
    }
    // The busy test is skipped after a completion, when the client may still count the finished
    // request as its current one.
    if (!afterCompletion && m_upload->IsBusy()) return 1;
    if (m_queue.empty()) return 0;
    const _RadarUploadInfo& next = m_queue.front();
    if (!m_builder.BuildUploadUrl(next.userId, next.x, next.y, next.comments, url)) return 0;
    m_queue.pop_front();
    // Counted up under the lock before the request goes out, since an event may come while
    // RequestGet is still running and Update drops it unless the numbers agree.
    number = ++m_uploadNumber;
    m_sending = true;
  }
  const int sent = m_upload->RequestGet(url, number, 1, true);
  bool again = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    m_sending = false;
    again = m_completedWhileSending;
    m_completedWhileSending = false;
  }
  // The completion may have been this report's own: the next one goes now
  // unless the client is still busy with it (its completion comes later).
  if (again) SendNextUpload(false);
  return sent;
}

// Clear and nearby requests share the search client, so the one under way is cancelled first.
// fetch_add returns the old number, 4 say, and the request gets 5, which Update then compares with
// the counter.
int CNearbyRadar::Issue(std::atomic<uint32_t>* counter, const CVString& url) {
  m_search->CancelRequest();
  const uint32_t number = counter->fetch_add(1) + 1;
  return m_search->RequestGet(url, number, 1, true);
}

int CNearbyRadar::ClearMyInfo(std::atomic<uint32_t>* counter, const CVBundle& r) {
  const CVString* user = r.GetString(CVString("user_id"));
  if (user == nullptr || m_search == nullptr) return 0;
  CVString url;
  if (!m_builder.BuildClearUrl(*user, url)) return 0;
  return Issue(counter, url);
}

int CNearbyRadar::NearbySearch(std::atomic<uint32_t>* counter, const CVBundle& r) {
  if (r.GetString(CVString("user_id")) == nullptr || m_search == nullptr) return 0;
  CVString url;
  if (!m_builder.BuildNearbyUrl(r, url)) return 0;
  return Issue(counter, url);
}

// Nearby answers are stored; for another kind only number 3 is posted. Keys the answer lacks or
// has with the wrong type are left out of the bundle, so readers must expect gaps.
void CNearbyRadar::StoreAnswer(int kind, const cJSON* answer) {
  if (kind != kRadarNearby) {
    _zenmo_vi::CVMsg::PostMessage(RadarEngineMessage, kind, 3, m_owner);
    return;
  }
  // The entries go to the stored bundle without a copy of the list: its
  // other keys are copied first and the list handed over after.
  CVBundle b;
  if (const cJSON* t = RadarMember(answer, "total", _zenmo_vi::cJSON_Number); t != nullptr)
    b.SetInt(CVString("total"), RadarInt(t->valuedouble));
  const cJSON* pois = RadarMember(answer, "pois", _zenmo_vi::cJSON_Array);
  _zenmo_vi::CVArray<CVBundle> entries;
  if (pois != nullptr) {
    // Counts each element, also those that are no objects. With three elements of which one is a
    // number, count is 3 and contents has 2 entries.
    b.SetInt(CVString("count"), _zenmo_vi::cJSON_GetArraySize(pois));
    // Sized once: one Add per entry grows the array by at most 1,024 past
    // 8,192 entries, copying it whole each time.
    int objects = 0;
    for (const cJSON* e = pois->child; e != nullptr; e = e->next) objects += e->type == _zenmo_vi::cJSON_Object ? 1 : 0;
    if (objects > 0 && !entries.SetSize(objects)) objects = 0;
    int filled = 0;
    for (const cJSON* e = pois->child; e != nullptr && filled < objects; e = e->next) {
      if (e->type != _zenmo_vi::cJSON_Object) continue;
      CVBundle entry;
      auto text = [&](const char* from, const char* to) {
        if (const cJSON* s = RadarMember(e, from, _zenmo_vi::cJSON_String); s != nullptr && s->valuestring != nullptr)
          entry.SetString(CVString(to), CVString(s->valuestring));
      };
      text("userid", "uid");
      text("comments", "comments");
      if (const cJSON* loc = RadarMember(e, "location", _zenmo_vi::cJSON_Array); loc != nullptr) {
        const cJSON* a = _zenmo_vi::cJSON_GetArrayItem(loc, 0);
        const cJSON* b2 = _zenmo_vi::cJSON_GetArrayItem(loc, 1);
        entry.SetDouble(CVString("locx"), a != nullptr && a->type == _zenmo_vi::cJSON_Number ? a->valuedouble : 0.0);
        entry.SetDouble(CVString("locy"), b2 != nullptr && b2->type == _zenmo_vi::cJSON_Number ? b2->valuedouble : 0.0);
      }
      if (const cJSON* d = RadarMember(e, "distance", _zenmo_vi::cJSON_Number); d != nullptr)
        entry.SetInt(CVString("distance"), RadarInt(d->valuedouble));
      text("mb", "mb");
      text("os", "os");
      // Stays a double, unlike distance, so a time past the 32-bit range is not turned into 0.
      if (const cJSON* t = RadarMember(e, "ctm", _zenmo_vi::cJSON_Number); t != nullptr)
        entry.SetDouble(CVString("time"), t->valuedouble);
      entries[filled++] = entry;
    }
    // An empty array holds the place for now, so copying b below is cheap; the entries are then
    // handed to the stored bundle. Without any object the contents key is missing.
    if (entries.GetSize() > 0) b.SetBundleArray(CVString("contents"), _zenmo_vi::CVArray<CVBundle>());
  } else {
    b.SetInt(CVString("count"), 0);
  }
  {
    std::lock_guard<std::mutex> g(m_resultLock);
    m_result = b;
    if (_zenmo_vi::CVArray<CVBundle>* stored = m_result.GetBundleArray(CVString("contents")))
      HandOverArray(*stored, entries);
  }
  // Posted after the store and outside the lock, as the receiver may call GetResult, which takes
  // the same lock.
  _zenmo_vi::CVMsg::PostMessage(RadarEngineMessage, kind, 0, m_owner);
}

// ---- CRadarControl ----

VRESULT CRadarControl::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr || interfaceName.Compare(kRadarControlInterface) != 0) return VI_E_NOTIMPL;
  auto* c = new CRadarControl();
  const VRESULT r = c->QueryInterface(interfaceName, out);
  const int setup = r == VI_S_OK ? c->Init() : 0;
  if (r != VI_S_OK || setup != 0) {
    delete c;
    *out = nullptr;
    return r != VI_S_OK ? r : static_cast<VRESULT>(setup);
  }
  return r;
}

VRESULT CRadarControl::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(static_cast<CRadarInterface*>(this), m_ref, kRadarControlInterface, name, out);
}

int CRadarControl::AddRef() { return m_ref.AddRef(); }

int CRadarControl::Release() {
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

// Returns 0 for success, unlike CNearbyRadar::Init. A client the pool did not give stays null, and
// requests that need it then return 0.
int CRadarControl::Init() {
  IVInterface* out = nullptr;
  const VRESULT r =
      CVComRegistry::CreateInstance(CVString(kHttpClientPoolLibName), CVString(kHttpClientPoolInterface), &out);
  if (r != VI_S_OK || out == nullptr) return static_cast<int>(r != VI_S_OK ? r : VI_E_UNEXPECTED);
  m_pool = static_cast<IVHttpClientPoolInterface*>(out);
  m_searchClient = m_pool->GetClient();
  m_uploadClient = m_pool->GetClient();
  for (CVHttpClient* c : {m_searchClient, m_uploadClient}) {
    if (c == nullptr) continue;
    c->AttachHttpEventObserver(this);
    c->SetModuleId(kModuleId);
    c->SetUseGzip(true);
    c->SetRangeDownload(false, 204800);
    c->SetSocketTimeout(20000);
    c->SetMaxBodySize(static_cast<int64_t>(RadarMaxAnswerBytes()));
  }
  m_radar.Init(m_searchClient, m_uploadClient, Self());
  return 0;
}

// The order matters: a client is cancelled, stops reporting to this object and only then goes back
// to the pool; the pool is released last because the clients came from it.
CRadarControl::~CRadarControl() {
  for (CVHttpClient* c : {m_searchClient, m_uploadClient}) {
    if (c == nullptr) continue;
    c->CancelRequest();
    c->DetachHttpEventObserver(this);
    if (m_pool != nullptr) m_pool->ReleaseClient(c);
  }
  m_radar.UnInit();
  if (m_pool != nullptr) m_pool->Release();
}

bool CRadarControl::GetResult(int kind, CVBundle& out) {
  if (kind != kRadarNearby) return false;
  return m_radar.GetResult(out);
}

void CRadarControl::Cancel() {
  m_radar.CancelSearch();
  m_radar.CancelUpload();
}

int CRadarControl::Upload(const CVBundle& r) { return m_radar.Upload(r); }

int CRadarControl::ClearMyInfo(const CVBundle& r) {
  m_kind = kRadarClear;
  return m_radar.ClearMyInfo(&m_counter, r);
}

int CRadarControl::NearbySearch(const CVBundle& r) {
  m_kind = kRadarNearby;
  return m_radar.NearbySearch(&m_counter, r);
}

void CRadarControl::Post(int kind, int number) {
  _zenmo_vi::CVMsg::PostMessage(RadarEngineMessage, kind, number, Self());
}

int CRadarControl::Update(CVHttpClient* client, int eventId, void* data, int len, void* extraPtr) {
  const auto* extra = static_cast<const tagHttpEventExtra*>(extraPtr);
  if (extra == nullptr || extra->moduleId != kModuleId || client == nullptr) return 0;
  const bool search = client == m_searchClient;
  if (!search && client != m_uploadClient) return 0;
  // Events of an older request (cancelled, superseded) are dropped.
  const uint32_t current = search ? m_counter.load() : m_radar.UploadNumber();
  if (extra->requestId != current) return 1;
  HandleEvent(search, search ? m_kind.load() : kRadarUpload, eventId, static_cast<const char*>(data), len,
              extra->requestId);
  if (!search && (eventId == 1003 || eventId == 1004 || eventId == 1005 || eventId == 1006 || eventId == 1007 ||
                  eventId == 1011))
    m_radar.SendNextUpload(true);
  return 1;
}

// Gathers the pieces of an answer under m_pathLock and, at event 1003, swaps the whole body out so
// that it is read with the lock released. Failures post their number at once and clear the
// gathered bytes.
void CRadarControl::HandleEvent(bool search, int kind, int eventId, const char* data, int len, uint32_t request) {
  std::string body;
  {
    std::lock_guard<std::mutex> g(m_pathLock);
    Path& p = m_paths[search ? 0 : 1];
    if (p.request != request) {
      p.bytes.clear();
      p.request = request;
      p.dropped = false;
    }
    if (p.dropped) return;  // outgrew the cap: the rest is ignored
    CVHttpClient* client = search ? m_searchClient : m_uploadClient;
    // The client's own retry of a cut answer hands it on again from its
    // first byte: what the cut attempt left must not prefix it.
    if (StartsAnswerAfresh(client, eventId)) {
      p.bytes.clear();
      return;
    }
    auto append = [&]() {
      if (data == nullptr || len <= 0) return true;
      // Tested before the bytes are added, so the buffer holds at most the cap and an answer of
      // exactly that size passes.
      if (p.bytes.size() + static_cast<size_t>(len) > RadarMaxAnswerBytes()) {
        p.bytes.clear();
        p.bytes.shrink_to_fit();
        p.dropped = true;
        client->CancelRequest();
        Post(kind, 101);
        return false;
      }
      p.bytes.append(data, static_cast<size_t>(len));
      return true;
    };
    switch (eventId) {
      case 1002:
        // For a gzip answer these pieces are passed over and only the data that comes with 1003 is
        // taken; adding both would mix them.
        if (!client->IsGzipResponse()) append();
        return;
      case 1003:
        if (!append()) return;
        body.swap(p.bytes);
        break;
      case 1004: case 1005:
        p.bytes.clear();
        Post(kind, 2);
        return;
      case 1006:
        // An answer past the cap ends as a data error; it is the same
        // refusal as the control's own cap.
        p.bytes.clear();
        Post(kind, client->EndedPastCap() ? 101 : 2);
        return;
      case 1007:
        p.bytes.clear();
        Post(kind, 101);
        return;
      case 1011:
        p.bytes.clear();
        Post(kind, 8);
        return;
      case 1100: case 1120:
        p.bytes.clear();
        // Bounded: a service that redirects for ever must not loop for ever.
        if (p.repeatRequest != request) {
          p.repeatRequest = request;
          p.repeats = 0;
        }
        // Counted before the test, so kMaxRepeats repeats go out and the next redirect posts 2.
        // The repeat keeps its request number, which is why Update still accepts its events.
        if (++p.repeats > kMaxRepeats) {
          Post(kind, 2);
          return;
        }
        client->RepeatRequest(false, false);
        return;
      default:
        return;
    }
  }
  // 1003: read the answer.
  if (body.empty() || !plat::foundation::IsUtf8(body)) {
    Post(kind, 102);
    return;
  }
  unsigned n = 0;
  char* text = CVCMMap::Utf8ToMultiByte(body.data(), static_cast<int>(body.size()), &n);
  if (text == nullptr) {
    Post(kind, 102);
    return;
  }
  // Past the bound the answer does not parse.
  cJSON* tree = _zenmo_vi::cJSON_Parse(text, 0, RadarMaxAnswerValues());
  _zenmo_vi::VDelete(text);
  if (tree == nullptr) {
    Post(kind, 3);
    return;
  }
  const cJSON* status = RadarMember(tree, "status", _zenmo_vi::cJSON_Number);
  const int number = status != nullptr ? RadarResultNumber(RadarInt(status->valuedouble)) : 3;
  // StoreAnswer posts for a nearby search itself, so nothing is posted here. A successful upload
  // takes the else branch and posts 0 from there; a missing status gives 3.
  if (search && status != nullptr && number == 0) {
    if (kind == kRadarClear) Post(kind, 0);
    else m_radar.StoreAnswer(kind, tree);
  } else {
    Post(kind, number);
  }
  _zenmo_vi::cJSON_Delete(tree);
}

}  // namespace _zenmo_framework
