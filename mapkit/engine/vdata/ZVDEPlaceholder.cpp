#include "mapkit/engine/vdata/ZVDEPlaceholder.h"

namespace _zenmo_framework {

int CZVDEPlaceholderEngine::Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                                 const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer,
                                 int cacheCount, int cacheCount2, int storeMode, int storeParam, int tmpMax) {
  std::lock_guard<std::mutex> g(m_mu);
  m_calls.push_back("Init");
  m_args.cfgRoot = cfgRoot;
  m_args.mapPackRoot = mapPackRoot;
  m_args.tmpRoot = tmpRoot;
  m_args.tmpPastRoot = tmpPastRoot;
  m_args.dataCfg = dataCfg;
  m_args.workBuffer = workBuffer;
  m_args.cacheCount = cacheCount;
  m_args.cacheCount2 = cacheCount2;
  m_args.storeMode = storeMode;
  m_args.storeParam = storeParam;
  m_args.tmpMax = tmpMax;
  m_bInitialised = 1;
  return 1;
}

int CZVDEPlaceholderEngine::Reset() {
  std::lock_guard<std::mutex> g(m_mu);
  m_calls.push_back("Reset");
  // Only the flag goes back; the recorded calls and the last Init arguments outlive a Reset.
  m_bInitialised = 0;
  return 0;
}

int CZVDEPlaceholderEngine::IsInitialised() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_bInitialised;
}

std::vector<std::string> CZVDEPlaceholderEngine::Calls() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_calls;
}

CZVDEPlaceholderEngine::InitArgs CZVDEPlaceholderEngine::GetInitArgs() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_args;
}

// Takes m_mu itself, and that mutex is not recursive, so a method that already holds it must
// append to m_calls directly, as Init and Reset do.
int CZVDEPlaceholderEngine::Note(const std::string& call) {
  std::lock_guard<std::mutex> g(m_mu);
  m_calls.push_back(call);
  return 0;
}

}  // namespace _zenmo_framework
