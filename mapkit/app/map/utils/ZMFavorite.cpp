/*
 * Keeps favourite places as bundles in a shared storage engine and converts them to and from
 * records. The first ZMFavorite creates the process-wide holder, which registers, creates and
 * opens the engine; the last one destroyed deletes it. g_holderMu guards the holder pointer and
 * the number of live fronts, not the engine calls made afterwards. A write goes from record to
 * bundle to engine and is then committed; a read runs the other way. Each front counts the stored
 * keys when built and from then on follows only its own adds, deletions and clears.
 */
#include "mapkit/app/map/utils/ZMFavorite.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/utils/VFavrite.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;

namespace {

std::mutex g_holderMu;
CFavEngineHolder* g_holder = nullptr;
int g_liveFronts = 0;

// None becomes an empty wide string, so an unset field still goes into the bundle as text.
CVString FavWide(const ZMKText& text) {
  if (!text) return CVString("");
  return CVCMMap::Utf8ToUnicode(text->data(), static_cast<int>(text->size()));
}

// The text under key when it holds one.
ZMKText TextOf(const CVBundle& b, const char* key) {
  if (b.GetType(key) != 3) return std::nullopt;
  const CVString* s = b.GetString(key);
  if (s == nullptr) return std::nullopt;
  return Utf8Of(*s);
}

double FavNowSeconds() { return static_cast<double>(plat::Clock::NowMs()) / 1000.0; }

// "%.0f" rounds to the nearest second instead of cutting: a clock at 1700000000600 ms gives
// 1700000000.6 and the text "1700000001".
std::string SecondsText(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  return buf;
}

std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// The platform's integer value of a text: its leading number, else 0.
uint64_t IntegerValue(const ZMKText& text) {
  if (!text || text->empty()) return 0;
  // "12abc" gives 12 and "-5" gives 0; a number too large for long long stops at its maximum.
  const long long v = std::strtoll(text->c_str(), nullptr, 10);
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

}  // namespace

// ---- ZMFavSyncPoiInfo ----

std::shared_ptr<ZMFavSyncPoiInfo> ZMFavSyncPoiInfo::initWithZMKFavPoiInfo(const std::shared_ptr<ZMKFavPoiInfo>& info) {
  auto r = std::make_shared<ZMFavSyncPoiInfo>();
  if (!info) return r;
  r->key = info->favId();
  r->poiUid = info->poiUid();
  r->poiName = info->poiName();
  r->pt = info->pt();
  // cityid carries the public record's city name, and the translation back reads it the same way.
  r->cityid = info->cityName();
  r->address = info->address();
  r->addTimesec = std::to_string(info->timeStamp());
  return r;
}

std::shared_ptr<ZMKFavPoiInfo> ZMFavSyncPoiInfo::translateToZMKFavPoiInfo() const {
  auto r = std::make_shared<ZMKFavPoiInfo>();
  r->setFavId(key);
  r->setPoiName(poiName);
  r->setPoiUid(poiUid);
  r->setPt(pt);
  r->setCityName(cityid);
  r->setAddress(address);
  r->setTimeStamp(IntegerValue(addTimesec));
  return r;
}

void ZMFavSyncPoiInfo::updateAddTimeSec() { addTimesec = SecondsText(FavNowSeconds()); }

// Reads the clock again, so the seconds in the key can differ from addTimesec when a second
// boundary falls between the two calls.
void ZMFavSyncPoiInfo::initKey() {
  key = SecondsText(FavNowSeconds()) + "_" + std::to_string(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
}

// ---- CFavEngineHolder ----

int CFavEngineHolder::Init() {
  // A call made while Init is running, or after it succeeded, returns 1 without creating a second
  // engine.
  if (m_bIniting || (m_bReady && m_pEngine)) return 1;
  m_bIniting = 1;
  CVString folder;
  _zenmo_vi::CVDeviceAPI::GetDocumentsPath(folder);
  CVComRegistry::Register(CVString(kDataStorageFileLibName), &CVDataStorage::CreateInstance);
  CVComRegistry::Register(CVString(kFavriteLibName), &CVFavrite::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kFavriteLibName), CVString(kFavriteInterface), &out) == VI_S_OK &&
      out != nullptr) {
    m_pEngine = static_cast<IVFavriteInterface*>(out);
    // The kind must be set before Init, because it selects what the next Init migrates; 1 stands
    // for the POI stores.
    m_pEngine->SetMigrationKind(1);
    if (m_pEngine->Init(folder, CVString("fav_poi"), CVString("fifo"), -1, -1, -1)) {
      m_bReady = 1;
      m_bIniting = 0;
      return 1;
    }
  }
  m_bIniting = 0;
  return 0;
}

void CFavEngineHolder::Reset() {
  if (m_pEngine) m_pEngine->Release();
  m_pEngine = nullptr;
  m_bReady = 0;
}

CFavEngineHolder::~CFavEngineHolder() { Reset(); }

// ---- ZMFavorite ----

ZMFavorite::ZMFavorite() {
  {
    std::lock_guard<std::mutex> g(g_holderMu);
    if (g_holder == nullptr) {
      g_holder = new CFavEngineHolder();
      g_holder->Init();
    }
    ++g_liveFronts;
  }
  // The lock scope has to end before this point: Engine() takes g_holderMu itself, and a
  // std::mutex cannot be locked twice by one thread.
  CVArray<CVString> keys;
  IVFavriteInterface* e = Engine();
  curFavPoiCount = (e != nullptr && e->ListKeys(keys)) ? keys.GetSize() : 0;
}

// A front counts as live until here, so an engine pointer it got from Engine() outlasts its own
// method calls.
ZMFavorite::~ZMFavorite() {
  std::lock_guard<std::mutex> g(g_holderMu);
  if (--g_liveFronts == 0) {
    delete g_holder;
    g_holder = nullptr;
  }
}

IVFavriteInterface* ZMFavorite::Engine() const {
  std::lock_guard<std::mutex> g(g_holderMu);
  return g_holder != nullptr ? g_holder->Engine() : nullptr;
}

bool ZMFavorite::getCVBundleWithZMFavSyncPoiInfo(ZMFavSyncPoiInfo& info, CVBundle& out) {
  if (!info.poiName || info.poiName->empty()) return false;
  // The trimmed name stays in the caller's record even when a later check refuses it; out is
  // untouched until all checks have passed.
  info.poiName = Trimmed(*info.poiName);
  if (info.poiName->empty()) return false;
  // Only the exact pair 0,0 is refused; latitude 0 with longitude 10 is stored.
  if (info.pt.latitude == 0 && info.pt.longitude == 0) return false;
  out.SetString("nid", FavWide(info.key));
  out.SetString("uspoiname", FavWide(info.poiName));
  CVBundle pt;
  pt.SetDouble("x", info.pt.longitude);
  pt.SetDouble("y", info.pt.latitude);
  out.SetBundle("pt", pt);
  out.SetString("uspoiuid", FavWide(info.poiUid));
  out.SetString("ncityid", FavWide(info.cityid));
  out.SetString("addtimesec", FavWide(info.addTimesec));
  out.SetString("addr", FavWide(info.address));
  return true;
}

std::shared_ptr<ZMFavSyncPoiInfo> ZMFavorite::getZMFavSyncPoiInfoWithBundle(const CVBundle& b) {
  auto r = std::make_shared<ZMFavSyncPoiInfo>();
  r->key = TextOf(b, "nid");
  r->poiName = TextOf(b, "uspoiname");
  r->poiUid = TextOf(b, "uspoiuid");
  r->cityid = TextOf(b, "ncityid");
  r->addTimesec = TextOf(b, "addtimesec");
  r->address = TextOf(b, "addr");
  // Without a nested "pt" bundle the position keeps its default of 0,0. As in the writer, x is the
  // longitude and y the latitude.
  if (b.GetType("pt") == 4) {
    if (const CVBundle* pt = b.GetBundle("pt")) {
      r->pt.latitude = pt->GetDouble("y");
      r->pt.longitude = pt->GetDouble("x");
    }
  }
  return r;
}

int64_t ZMFavorite::addFavPoi(const std::shared_ptr<ZMFavSyncPoiInfo>& info) {
  // The limit comes before the null check, so a full front answers -2 even for a null record.
  if (curFavPoiCount >= kMaxCount) return -2;
  if (!info) return 0;
  info->updateAddTimeSec();
  info->initKey();
  CVBundle bundle;
  if (!getCVBundleWithZMFavSyncPoiInfo(*info, bundle)) return -1;
  IVFavriteInterface* e = Engine();
  if (e == nullptr) return 0;
  // Two records in one second may carry one identity: a stored key moves
  // on to the next free number after its "_".
  const std::string stamp = info->key->substr(0, info->key->find('_'));
  // Starts from the number initKey put into the key, since both use this object's address. If
  // "1700000000_4096" is taken, the next try is "1700000000_4097".
  unsigned long id = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info.get()));
  while (e->Exists(FavWide(info->key))) info->key = stamp + "_" + std::to_string(++id);
  // The bundle was filled before the key could move on, so "nid" is written again to match the key
  // it is stored under.
  bundle.SetString("nid", FavWide(info->key));
  if (!e->Add(FavWide(info->key), bundle)) return 0;
  e->Commit();
  ++curFavPoiCount;
  return 1;
}

std::shared_ptr<ZMFavSyncPoiInfo> ZMFavorite::getFavPoi(const ZMKText& key) {
  if (!key || key->empty()) return nullptr;
  return getFavPoiWithCVString(FavWide(key));
}

std::shared_ptr<ZMFavSyncPoiInfo> ZMFavorite::getFavPoiWithCVString(const CVString& key) {
  if (key.IsEmpty()) return nullptr;
  IVFavriteInterface* e = Engine();
  if (e == nullptr) return nullptr;
  CVBundle stored;
  if (!e->Get(key, stored)) return nullptr;
  const CVBundle copy(stored);
  // A migrated entry keeps its favourite under "Fav_Sync".
  if (copy.GetType("Fav_Sync") == 4 && copy.GetBundle("Fav_Sync") != nullptr) {
    auto r = getZMFavSyncPoiInfoWithBundle(*copy.GetBundle("Fav_Sync"));
    // A migrated favourite without its own "nid" takes the storage key, so the caller can still
    // update or delete it by that key.
    if (!r->key) r->key = Utf8Of(key);
    return r;
  }
  return getZMFavSyncPoiInfoWithBundle(copy);
}

std::vector<std::shared_ptr<ZMFavSyncPoiInfo>> ZMFavorite::getAllFavPois() {
  std::vector<std::shared_ptr<ZMFavSyncPoiInfo>> out;
  IVFavriteInterface* e = Engine();
  CVArray<CVString> keys;
  if (e == nullptr || !e->ListKeys(keys)) return out;
  // A key whose bundle cannot be read is skipped, so the result can be shorter than the key list.
  for (int i = 0; i < keys.GetSize(); ++i)
    if (auto r = getFavPoiWithCVString(keys[i])) out.push_back(std::move(r));
  return out;
}

bool ZMFavorite::updateFavPoiWithKey(const ZMKText& key, const std::shared_ptr<ZMFavSyncPoiInfo>& info) {
  if (!key || key->empty() || !info) return false;
  info->updateAddTimeSec();
  // Set before the bundle is built, so that "nid" equals the storage key. The record keeps the new
  // time and key even if the update then fails.
  info->key = key;
  CVBundle bundle;
  if (!getCVBundleWithZMFavSyncPoiInfo(*info, bundle)) return false;
  IVFavriteInterface* e = Engine();
  if (e == nullptr || !e->Update(FavWide(key), bundle)) return false;
  e->Commit();
  return true;
}

bool ZMFavorite::deleteFavPoi(const ZMKText& key) {
  if (!key || key->empty()) return false;
  IVFavriteInterface* e = Engine();
  if (e == nullptr || !e->Remove(FavWide(key))) return false;
  e->Commit();
  // Lowered only after the engine has accepted the removal, which keeps a refused deletion out of
  // the limit check in addFavPoi.
  --curFavPoiCount;
  return true;
}

bool ZMFavorite::clearAllFavPois() {
  IVFavriteInterface* e = Engine();
  if (e == nullptr || !e->RemoveAll()) return false;
  e->Commit();
  curFavPoiCount = 0;
  return true;
}

}  // namespace _zenmo_framework
