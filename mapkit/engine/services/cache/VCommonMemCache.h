// The common memory cache: the device and application parameters that go
// with every request to the map services, kept as a bundle and served as
// ready URL parameter texts (rebuilt once per change), a parameter bundle or
// a scrambled phone-information token. One shared instance per process.
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;

extern const char* const kCommonMemCacheLibName;    // "zenmo_base_commonmemcache_0"
extern const char* const kCommonMemCacheInterface;  // "zenmo_base_commonmemcache_interface"

class IVCommonMemCacheInterface : public IVInterface {
 public:
  // Replaces the parameters with a copy of the bundle and fills defaults.
  virtual void Init(const CVBundle& params) = 0;
  // Setters replace the key's value of any kind; empty keys are ignored.
  virtual void SetInt(const CVString& key, int value) = 0;
  virtual void SetUInt(const CVString& key, int value) = 0;
  // An empty value is ignored too: a text can be replaced, not emptied.
  virtual void SetString(const CVString& key, const CVString& value) = 0;
  virtual void SetLong(const CVString& key, int value) = 0;
  virtual void SetFloat(const CVString& key, float value) = 0;
  virtual void SetDouble(const CVString& key, double value) = 0;
  virtual void SetBundle(const CVString& key, const CVBundle& value) = 0;
  // out unchanged unless the key holds a text.
  virtual void GetString(const CVString& key, CVString& out) = 0;
  // The number truncated, 0 when absent. Returns 0.
  virtual int GetInt(const CVString& key, int& out) = 0;
  // out unchanged unless the key holds a bundle. Returns 0.
  virtual int GetBundle(const CVString& key, CVBundle& out) = 0;
  // One of the URL parameter texts followed by "&ctm=" and the time; false
  // (out unchanged) when "qzuid" cannot be enciphered.
  virtual bool BuildUrlParams(CVString& out, bool encoded, bool shortForm, bool withToken) = 0;
  // The request parameters as texts, with "ctm". Returns 1.
  virtual int GetParamBundle(CVBundle& out, bool encoded, bool shortForm) = 0;
  // The scrambled token of model, system, kit version and identity (and the
  // location); false (out unchanged) when it cannot be built.
  virtual bool BuildPhoneInfo(CVString& out, bool withLocation, int x, int y) = 0;
  // The kit's string cipher with the configured key.
  virtual bool EncryptString(const CVString& text, CVString& out) = 0;
};

// The library's create function is CVCommonMemCacheEngine::CreateFunc.
class CVCommonMemCacheEngine : public CVSharedComponent<CVCommonMemCacheEngine, IVCommonMemCacheInterface> {
 public:
  CVCommonMemCacheEngine();
  ~CVCommonMemCacheEngine() override;
  static const char* InterfaceName() { return kCommonMemCacheInterface; }

  void Init(const CVBundle& params) override;
  void SetInt(const CVString& key, int value) override;
  void SetUInt(const CVString& key, int value) override;
  void SetString(const CVString& key, const CVString& value) override;
  void SetLong(const CVString& key, int value) override;
  void SetFloat(const CVString& key, float value) override;
  void SetDouble(const CVString& key, double value) override;
  void SetBundle(const CVString& key, const CVBundle& value) override;
  void GetString(const CVString& key, CVString& out) override;
  int GetInt(const CVString& key, int& out) override;
  int GetBundle(const CVString& key, CVBundle& out) override;
  bool BuildUrlParams(CVString& out, bool encoded, bool shortForm, bool withToken) override;
  int GetParamBundle(CVBundle& out, bool encoded, bool shortForm) override;
  bool BuildPhoneInfo(CVString& out, bool withLocation, int x, int y) override;
  bool EncryptString(const CVString& text, CVString& out) override;

  // How often the URL texts were built (tests see that unchanged parameters
  // are not built again).
  int RebuildCount();

 private:
  bool RebuildLocked();
  // Runs store under the lock and marks the texts stale; empty keys are ignored.
  template <class Store>
  void Change(const CVString& key, Store&& store);

  CVBundle m_params;
  CVString m_strFullPlain, m_strFullEncoded, m_strShortPlain, m_strShortEncoded, m_strToken;
  _zenmo_vi::CVMutex m_lock;
  int m_bDirty = 0;
  int m_nRebuilds = 0;
};

}  // namespace _zenmo_framework
