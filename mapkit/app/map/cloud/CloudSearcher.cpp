/*
 * Carries cloud search requests to the control and brings answers back to the observers. A
 * request's URL goes to the control in a bundle; the control's CloudSearchMessage returns through
 * Update, is posted as a notification, and onMsgProc turns it into an error callback or a fetch of
 * the stored answer, which replaceUnicode unescapes before delivery. The current engine and
 * searcher are globals, each behind its own lock. Sending looks the engine up without creating it,
 * so initCloudSearch has to have run first.
 */
#include "mapkit/app/map/cloud/CloudSearcher.h"

#include <mutex>
#include <vector>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/codec.h"

namespace _zenmo_framework {

const char* const kZMKNotificationCloudSearchEngine = "ZMKNotificationCloudSearchEngine";

namespace {
std::mutex g_engineLock;
ZMCloudEngine* g_engine = nullptr;
// Held while initCloudSearch takes g_engineLock, so the order is searcher lock, then engine lock.
// Code that took them the other way round could deadlock.
std::mutex g_searcherLock;
std::shared_ptr<CloudSearcher> g_searcher;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i..i+3], or -1.
int Hex4(const std::string& s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int h = Hex(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}
}  // namespace

// ---- ZMCloudEngine ----

ZMCloudEngine* ZMCloudEngine::GetInstance() {
  std::lock_guard<std::mutex> g(g_engineLock);
  if (g_engine == nullptr) {
    g_engine = new ZMCloudEngine();
    // Runs under g_engineLock, which is not recursive, so Init must not call GetInstance or
    // CurrentInstance. If it fails, the engine is still published with a null control, which is
    // why users of Control() test it.
    g_engine->Init();
  }
  return g_engine;
}

// Unlike GetInstance this may return null. Teardown and cancel rely on that, as they must not
// bring a new engine to life.
ZMCloudEngine* ZMCloudEngine::CurrentInstance() {
  std::lock_guard<std::mutex> g(g_engineLock);
  return g_engine;
}

void ZMCloudEngine::Destroy() {
  ZMCloudEngine* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(g_engineLock);
    gone = g_engine;
    g_engine = nullptr;
  }
  // Deleted outside the lock, so the destructor's release of the control does not run with
  // g_engineLock held.
  delete gone;
}

ZMCloudEngine::~ZMCloudEngine() { UnInit(); }

int ZMCloudEngine::Init() {
  // A second call keeps the control it has; creating another would lose the reference that UnInit
  // releases.
  if (m_control != nullptr) return 1;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_requestNumber = 0;
  }
  CVComRegistry::Register(CVString(kCloudControlLibName), CCloudControl::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kCloudControlLibName), CVString(kCloudControlInterface), &out) ==
          VI_S_OK &&
      out != nullptr)
    m_control = static_cast<CCloudInterface*>(out);
  return m_control != nullptr ? 1 : 0;
}

int ZMCloudEngine::UnInit() {
  if (m_control != nullptr) m_control->Release();
  // Cleared so that a second UnInit, such as the destructor's after an explicit call, does not
  // release the control twice.
  m_control = nullptr;
  return 1;
}

int ZMCloudEngine::Attach() {
  _zenmo_vi::CVMsg::AttachAllMsgsObserver(this);
  return 1;
}

int ZMCloudEngine::Detach() {
  _zenmo_vi::CVMsg::DetachAllMsgsObserver(this);
  return 1;
}

int ZMCloudEngine::Update(void* sender, unsigned msgId, int wParam, long lParam) {
  if (msgId != CloudSearchMessage) return 0;
  CloudMsgParam param{sender, msgId, static_cast<unsigned>(wParam), CloudOutcomeCode(lParam)};
  // The notification's sender is the address of a local, not the message's own sender. Observers
  // have to cast it back to CloudMsgParam and must not keep the pointer after the callback.
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationCloudSearchEngine, &param);
  return 1;
}

int ZMCloudEngine::IsCurrentRequest(CVHttpClient*, int eventId, void*, int, void* extra) {
  if (eventId != 1003) return 1;
  const auto* e = static_cast<const _zenmo_vi::vi_map::tagHttpEventExtra*>(extra);
  std::lock_guard<std::mutex> g(m_lock);
  return e != nullptr && static_cast<int>(e->requestId) == m_requestNumber ? 1 : 0;
}

// ---- CloudSearcher ----

std::shared_ptr<CloudSearcher> CloudSearcher::getCloudSearchInstance() {
  std::lock_guard<std::mutex> g(g_searcherLock);
  if (!g_searcher) {
    g_searcher.reset(new CloudSearcher());
    g_searcher->initCloudSearch();
  }
  return g_searcher;
}

void CloudSearcher::releaseCloudSearchInstance() {
  // Declared outside the inner block so that, if this was the last reference, the searcher is torn
  // down after g_searcherLock is free. While a caller still holds a reference, the teardown waits
  // for that one to go.
  std::shared_ptr<CloudSearcher> gone;
  {
    std::lock_guard<std::mutex> g(g_searcherLock);
    gone.swap(g_searcher);
  }
}

CloudSearcher::~CloudSearcher() { unInitCloudSearch(); }

void CloudSearcher::initCloudSearch() {
  m_observers.emplace();
  curReqPriority = 0;
  // The callback captures a bare this, so the token has to be removed before the object goes;
  // unInitCloudSearch does so from the destructor.
  m_token = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().AddObserver(
      kZMKNotificationCloudSearchEngine, nullptr, [this](const plat::foundation::Notification& n) {
        const auto* p = static_cast<const CloudMsgParam*>(n.sender);
        if (p != nullptr) onMsgProc(p->msgId, p->wParam, p->lParam);
      });
  ZMCloudEngine* engine = ZMCloudEngine::GetInstance();
  engine->Attach();
  m_engine = true;
}

void CloudSearcher::unInitCloudSearch() {
  m_observers.reset();
  // Token 0 means not registered, which together with m_engine lets this method run twice without
  // harm.
  if (m_token != 0) _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(m_token);
  m_token = 0;
  if (m_engine) {
    m_engine = false;
    // Detach needs the live engine, so it comes before Destroy. Looking it up with CurrentInstance
    // avoids creating one just to detach it.
    if (ZMCloudEngine* e = ZMCloudEngine::CurrentInstance(); e != nullptr) e->Detach();
    ZMCloudEngine::Destroy();
  }
}

bool CloudSearcher::addObserver(const std::shared_ptr<CloudSearcherDelegate>& observer) {
  if (!m_observers) return false;
  // Duplicates are not filtered: an observer added twice is called twice per answer. The list
  // holds weak references, so adding does not keep the observer alive.
  m_observers->push_back(observer);
  return true;
}

bool CloudSearcher::removeObserver(const std::shared_ptr<CloudSearcherDelegate>& observer) {
  if (!m_observers) return false;
  auto& list = *m_observers;
  for (auto it = list.begin(); it != list.end();) {
    auto p = it->lock();
    // Drops each entry for this observer and, on the way, entries whose object has died. From A,
    // dead, A, B, removing A leaves B.
    if (!p || p == observer) it = list.erase(it);
    else ++it;
  }
  return true;
}

// Returns strong references in a separate vector, so an observer may remove itself or drop its
// last owner during a callback without upsetting the caller's loop. One removed in mid-round is
// still called in that round.
std::vector<std::shared_ptr<CloudSearcherDelegate>> CloudSearcher::Live() const {
  std::vector<std::shared_ptr<CloudSearcherDelegate>> out;
  if (!m_observers) return out;
  for (const auto& w : *m_observers)
    if (auto p = w.lock()) out.push_back(std::move(p));
  return out;
}

bool CloudSearcher::Send(const std::optional<std::string>& url, bool detail) {
  // An info object that fails its own checks yields no URL, so an invalid request ends here as
  // false without reaching the control.
  if (!url || url->empty()) return false;
  ZMCloudEngine* engine = ZMCloudEngine::CurrentInstance();
  CCloudInterface* control = engine != nullptr ? engine->Control() : nullptr;
  if (control == nullptr) return false;
  CVBundle b;
  b.SetString(CVString("url"), _zenmo_vi::CVCMMap::Utf8ToUnicode(url->data(), static_cast<int>(url->size())));
  return (detail ? control->DetailSearch(b) : control->Search(b)) != 0;
}

bool CloudSearcher::localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* i) {
  return i != nullptr && Send(i->getUrlString(), false);
}
bool CloudSearcher::nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* i) {
  return i != nullptr && Send(i->getUrlString(), false);
}
bool CloudSearcher::boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* i) {
  return i != nullptr && Send(i->getUrlString(), false);
}
bool CloudSearcher::detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* i) {
  return i != nullptr && Send(i->getUrlString(), true);
}

void CloudSearcher::cancelCloudSearch() {
  ZMCloudEngine* engine = ZMCloudEngine::CurrentInstance();
  if (engine != nullptr && engine->Control() != nullptr) engine->Control()->Cancel();
}

void CloudSearcher::onMsgProc(unsigned msgId, unsigned wParam, int64_t lParam) {
  if (msgId != CloudSearchMessage) return;
  // A non-zero outcome code wins over wParam: the error goes out and no stored answer is read.
  if (lParam != 0) {
    onHandleExceptionMsg(lParam);
    return;
  }
  if (wParam == kCloudListResult) getCloudSearchResult();
  else if (wParam == kCloudDetailResult) getCloudSearchDetailResult();
}

void CloudSearcher::onHandleExceptionMsg(int64_t code) {
  for (auto& o : Live()) o->onGetExceptionInfo(code);
}

void CloudSearcher::Deliver(int kind, bool detail) {
  ZMCloudEngine* engine = ZMCloudEngine::CurrentInstance();
  CCloudInterface* control = engine != nullptr ? engine->Control() : nullptr;
  std::optional<std::string> stored = control != nullptr ? control->GetResult(kind) : std::nullopt;
  // The control reported success but holds no text, so observers get kCloudNoText; text that
  // replaceUnicode refuses ends the same way.
  if (!stored) {
    onHandleExceptionMsg(kCloudNoText);
    return;
  }
  // The control keeps the text in code page 0.
  const std::string text = CodePageToUtf8(*stored);
  auto decoded = replaceUnicode(text);
  if (!decoded) {
    onHandleExceptionMsg(kCloudNoText);
    return;
  }
  // An empty answer reaches this point decoded but calls neither the result nor the error method.
  if (text.empty()) return;
  for (auto& o : Live()) {
    if (detail && o->respondsToOnCloudSearchDetailResult()) o->onCloudSearchDetailResult(*decoded);
    if (!detail && o->respondsToOnCloudSearchResult()) o->onCloudSearchResult(*decoded);
  }
}

std::optional<std::string> CloudSearcher::replaceUnicode(const std::optional<std::string>& input) {
  if (!input) return std::nullopt;
  const std::string& s = *input;
  // The text as the property-list reader gives it, unit by unit: a byte as
  // it stands, or a character an escape stood for.
  struct Unit {
    uint32_t value;
    bool decoded;
  };
  // Decoding and writing are two passes because the second must know whether a quote or backslash
  // came from an escape, which the bare character no longer shows.
  std::vector<Unit> units;
  units.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\') {
      units.push_back({static_cast<unsigned char>(c), false});
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;  // a lone backslash ends the quoted string badly
    const char e = s[++i];
    uint32_t cp = 0;
    switch (e) {
      case 'u': case 'U': {
        int v = Hex4(s, i + 1);
        if (v < 0) return std::nullopt;
        i += 4;
        cp = static_cast<uint32_t>(v);
        // Here i stands on the last hex digit of the first half, so the second escape fills i+1 to
        // i+6. For d83d and de00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second half
        // does not fit, i stays put and that escape is read on its own in the next round.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s.size() + 0 && s[i + 1] == '\\' &&
            (s[i + 2] == 'u' || s[i + 2] == 'U')) {
          const int lo = Hex4(s, i + 3);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // an unpaired half
        break;
      }
      case 'n': cp = '\n'; break;
      case 't': cp = '\t'; break;
      case 'r': cp = '\r'; break;
      case 'a': cp = '\a'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'v': cp = '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // Up to three octal digits.
        int v = e - '0';
        for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) v = v * 8 + (s[++i] - '0');
        // Three digits can reach 511, so the value is cut to eight bits: \101 gives 65, \777 gives
        // 255.
        cp = static_cast<uint32_t>(v & 0xFF);
        break;
      }
      default:
        // The character itself; only a quote or a backslash counts as one
        // an escape stood for, other bytes stay as they are.
        units.push_back({static_cast<unsigned char>(e), e == '"' || e == '\\'});
        // Continues the outer loop, past the push at its end, which would add a second unit.
        continue;
    }
    units.push_back({cp, true});
  }
  // The result stays JSON text: a quote or backslash an escape stood for is
  // written escaped again (the answer's own quotes and backslashes would
  // otherwise end strings or escape what follows them), and a written-out
  // backslash-r-backslash-n becomes one line feed.
  std::string result;
  result.reserve(s.size());
  auto is = [&](size_t k, char c) { return k < units.size() && units[k].value == static_cast<unsigned char>(c); };
  for (size_t k = 0; k < units.size(); ++k) {
    const Unit& u = units[k];
    // Tested before the other branches, as they would write the first backslash out escaped.
    // Reading past the end counts as no match, and k moves on by three here and one in the loop
    // header.
    if (is(k, '\\') && is(k + 1, 'r') && is(k + 2, '\\') && is(k + 3, 'n')) {
      result += '\n';
      k += 3;
    } else if (!u.decoded) {
      // Plain bytes are copied unchanged, which keeps multi-byte UTF-8 sequences whole; AppendUtf8
      // would encode each byte as a character of its own.
      result += static_cast<char>(u.value);
    } else if (u.value == '"' || u.value == '\\') {
      result += '\\';
      result += static_cast<char>(u.value);
    } else {
      plat::foundation::AppendUtf8(result, u.value);
    }
  }
  return result;
}

}  // namespace _zenmo_framework
