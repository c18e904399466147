// Hands a freshly installed indoor configuration to the engine, which takes
// ownership of it.
#pragma once

namespace _zenmo_framework {

class CZVDCIDRCfg;

class ICfgChangeListener {
 public:
  virtual int OnCfgChanged(CZVDCIDRCfg* cfg) = 0;

 protected:
  ~ICfgChangeListener() = default;
};

}  // namespace _zenmo_framework
