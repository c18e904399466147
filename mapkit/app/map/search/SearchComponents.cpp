#include "mapkit/app/map/search/SearchComponents.h"

#include <vector>

#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

const char* const kSearchControlLibName = "zenmo_map_search_0";
const char* const kSearchControlInterface = "zenmo_map_search_control";
const char* const kPoiSearchLibName = "zenmo_map_poisearch_0";
const char* const kPoiSearchInterface = "zenmo_map_poisearch_control";
const char* const kRoutePlanSearchLibName = "zenmo_map_routeplansearch_0";
const char* const kRoutePlanSearchInterface = "zenmo_map_routeplansearch_control";
const char* const kDetailSearchLibName = "zenmo_map_detailsearch_0";
const char* const kDetailSearchInterface = "zenmo_map_detailsearch_control";
const char* const kSuggestionSearchLibName = "zenmo_map_suggestionsearch_0";
const char* const kSuggestionSearchInterface = "zenmo_map_suggestionsearch_control";
const char* const kCommonToolSearchLibName = "zenmo_map_commontoolsearch_0";
const char* const kCommonToolSearchInterface = "zenmo_map_commontoolsearch_control";

namespace {
struct HeldSearchMessage {
  int wParam;
  int lParam;
  void* owner;
};
thread_local int t_holdDepth = 0;
thread_local std::vector<HeldSearchMessage> t_held;
}  // namespace

void PostSearchMessage(int wParam, int lParam, void* owner) {
  if (t_holdDepth > 0) {
    t_held.push_back({wParam, lParam, owner});
    return;
  }
  _zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, wParam, lParam, owner);
}

SearchMessageHold::SearchMessageHold() { ++t_holdDepth; }

SearchMessageHold::~SearchMessageHold() {
  if (--t_holdDepth > 0) return;
  std::vector<HeldSearchMessage> held;
  held.swap(t_held);
  for (const HeldSearchMessage& m : held) _zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, m.wParam, m.lParam, m.owner);
}

CSearchComponentStandIn::CSearchComponentStandIn(const char* interfaceName) : m_interface(interfaceName) {}
CSearchComponentStandIn::~CSearchComponentStandIn() = default;

VRESULT CSearchComponentStandIn::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  const char* names[] = {kSuggestionSearchInterface, kCommonToolSearchInterface};
  for (const char* n : names) {
    if (out == nullptr || interfaceName.Compare(n) != 0) continue;
    auto* c = new CSearchComponentStandIn(n);
    const VRESULT r = c->QueryInterface(interfaceName, out);
    if (r != VI_S_OK) {
      delete c;
      *out = nullptr;
    }
    return r;
  }
  return VI_E_NOTIMPL;
}

VRESULT CSearchComponentStandIn::QueryInterface(const CVString& name, IVInterface** out) {
  if (out == nullptr || name.Compare(m_interface) != 0) return VI_E_NOTIMPL;
  AddRef();
  if (name.Compare(kSuggestionSearchInterface) == 0) *out = static_cast<CSuggestionSearchInterface*>(this);
  else *out = static_cast<CCommonToolSearchInterface*>(this);
  return VI_S_OK;
}

int CSearchComponentStandIn::AddRef() { return m_ref.AddRef(); }

int CSearchComponentStandIn::Release() {
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

int CSearchComponentStandIn::Init(CVHttpClient*, void* owner) {
  m_owner = owner;
  return 1;
}
int CSearchComponentStandIn::Init(CVHttpClient*, CVHttpClient*, CVHttpClient*, void* owner) {
  m_owner = owner;
  return 1;
}
int CSearchComponentStandIn::UnInit() {
  m_owner = nullptr;
  return 1;
}
int CSearchComponentStandIn::SetAnswerCache(IVDataStorageInterface*, IVDataStorageInterface*,
                                            IVDataStorageInterface* suggestion) {
  m_cache = suggestion;
  return 1;
}
int CSearchComponentStandIn::ParseResult(int* type, const cJSON*) {
  PostSearchMessage(type != nullptr ? *type : 0, kSearchErrParse, m_owner);
  return 0;
}
CVBundle* CSearchComponentStandIn::GetResult(int) {
  m_empty.Clear();
  return &m_empty;
}
int CSearchComponentStandIn::ClearResult(int) { return 0; }
void CSearchComponentStandIn::Cancel(int) {}
int CSearchComponentStandIn::GetRequestUrl(int, CVString& out) {
  out.Empty();
  return 1;
}

}  // namespace _zenmo_framework
