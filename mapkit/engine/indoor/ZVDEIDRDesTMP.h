// The description downloader: building descriptions that the local indoor
// files lack, fetched as "qt=vDesc" and kept in the store "IDRDesTempdat"
// under their building ids, stamped with the indoor data version.
#pragma once

#include <memory>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/ZVDEIDRTempStore.h"

namespace _zenmo_framework {

class CZVDEIDRDesTMP : public CZVDEIDRTempStore {
 public:
  CZVDEIDRDesTMP();
  ~CZVDEIDRDesTMP() override { StopDeliveries(); }

  // 0 when the buffer, the cache or the configuration is null or the folder
  // is empty.
  int Init(const CVString& folder, const CVString& folder2, CZVDEDataCfg* cfg, CVBuffer* buffer,
           CZVDEIDRCache* descriptionCache, int memoryLimit, int fileLimit, int option);
  void Reset();
  // 1 when a request was sent.
  int Request(const CZVDBIDArray& ids);
  // The stored description, or null (a record that does not read is
  // removed).
  std::unique_ptr<CZVDEBaseIDRDes> GetDescription(const CZVDBID& id);
  // 1 when a current description (or the service's "none") is stored; an
  // older one writes its version into id.
  int IsCurrent(CZVDBID& id);
  // 660 size, 661 clear (1), 662 commit; others 0.
  int OnCommand(int action);

  int m_nVersionCheck = 1;

 protected:
  int BuildUrl(const CZVDBIDArray& list, CVString& url) override;
  int StorePart(const unsigned char* part, int32_t size, const CZVDBID& requested) override;
};

}  // namespace _zenmo_framework
