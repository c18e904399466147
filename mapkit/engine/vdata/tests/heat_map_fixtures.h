// Shared pieces of the heat-map tests: a cloud-control double registered
// under the component's name, a recorder of the 65289/32 posts with their
// second parameter, heat-map identifiers of a cell and a record reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/services/com/VCloudControl.h"
#include "mapkit/engine/vdata/ZVDEDataHEM.h"
#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "testing/peers/mapdata/heat_map.h"

namespace heattest {

using namespace imagetest;

// Records the slot-6 subscriptions and hands event texts to the observers of
// a type.
class CloudDouble : public IVCloudControlInterface {
 public:
  static CloudDouble*& Last() {
    static CloudDouble* last = nullptr;
    return last;
  }
  static VRESULT Create(const CVString& name, IVInterface** out) {
    if (!out || name.Compare(kCloudControlInterface) != 0) return VI_E_NOTIMPL;
    auto* d = new CloudDouble();
    *out = d;
    Last() = d;
    return VI_S_OK;
  }
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    if (!out || name.Compare(kCloudControlInterface) != 0) return VI_E_NOTIMPL;
    AddRef();
    *out = this;
    return VI_S_OK;
  }
  int Release() override {
    const int n = --refs_;
    if (n == 0) {
      if (Last() == this) Last() = nullptr;
      delete this;
    }
    return n;
  }
  int AddRef() override { return ++refs_; }
  int Reserved3() override { return 0; }
  int Reserved4() override { return 0; }
  int Reserved5() override { return 0; }
  int Subscribe(CCloudEventObserver* o, const CVString& type) override {
    std::lock_guard<std::mutex> g(mu_);
    subs_.emplace_back(o, KeyText(type));
    return 1;
  }
  int Unsubscribe(CCloudEventObserver* o, const CVString& type) override {
    std::lock_guard<std::mutex> g(mu_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), std::make_pair(o, KeyText(type))), subs_.end());
    return 1;
  }
  std::vector<std::pair<CCloudEventObserver*, std::string>> Subscriptions() {
    std::lock_guard<std::mutex> g(mu_);
    return subs_;
  }
  // The event text to every observer of the type; the results in order.
  std::vector<std::pair<int, int>> Deliver(const std::string& type, const std::string& json) {
    std::vector<CCloudEventObserver*> to;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& s : subs_)
        if (s.second == type) to.push_back(s.first);
    }
    std::vector<std::pair<int, int>> out;
    for (CCloudEventObserver* o : to) {
      int handled = 0;
      const int r = o->OnCloudEvent(CVString(json.c_str()), &handled);
      out.emplace_back(r, handled);
    }
    return out;
  }

 private:
  int refs_ = 1;
  std::mutex mu_;
  std::vector<std::pair<CCloudEventObserver*, std::string>> subs_;
};

// The second parameters of the 65289/32 posts, in order.
struct HeatPosts : vm::CVMsgObserver {
  std::mutex mu;
  std::vector<long> params;
  int Update(void*, unsigned msgId, int wParam, long lParam) override {
    if (msgId != 65289 || wParam != 32) return 0;
    std::lock_guard<std::mutex> g(mu);
    params.push_back(lParam);
    return 0;
  }
  std::vector<long> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<long> out;
    out.swap(params);
    return out;
  }
  int Count(long lParam) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(std::count(params.begin(), params.end(), lParam));
  }
};

// The heat-map identifier of the cell holding the point, at a level.
inline CZVDBID HemId(int level, int32_t x, int32_t y) {
  CZVDBIDArray out;
  const CVRect r(x, y + 1, x + 1, y);
  if (!CalcHeatMapTileIDs(level, &r, &out, 0) || out.GetSize() != 1) return CZVDBID();
  return out[0];
}

inline std::string HeatKey(const CZVDBID& id, int type) {
  CVString k;
  id.GetHeatMapKey(k, type);
  return KeyText(k);
}

struct Record {
  uint32_t version = 0, expiry = 0, tag = 0, empty = 0;
  std::string payload;
  bool ok = false;
};

inline uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

inline Record ReadRecord(const std::string& stored) {
  Record r;
  if (stored.size() < 16) return r;
  r.version = U32(stored, 0);
  r.expiry = U32(stored, 4);
  r.tag = U32(stored, 8);
  r.empty = U32(stored, 12);
  r.payload = stored.substr(16);
  r.ok = true;
  return r;
}

// The pixels DecodePngImage makes of bytes (empty when they do not decode).
inline std::string Decoded(const std::string& png) {
  int len = static_cast<int>(png.size()), w = 0, h = 0, bpp = 0;
  unsigned char* px = _zenmo_vi::DecodePngImage(reinterpret_cast<const unsigned char*>(png.data()), &len, &w, &h, &bpp);
  if (!px) return "";
  std::string out(reinterpret_cast<const char*>(px), static_cast<size_t>(len));
  _zenmo_vi::CVMem::Deallocate(px);
  return out;
}

inline std::string PixelsOf(CZVDBEntiy* e) {
  CZVDBGeoImage* image = ImageOf(e);
  if (!image) return "";
  uint32_t w = 0, h = 0, b = 0;
  const unsigned char* p = image->GetImageData(&w, &h, &b);
  return std::string(reinterpret_cast<const char*>(p), image->GetImageLength());
}

// A tagZVDEDataBlock for command 115 with a CVMem copy of bytes.
inline tagZVDEDataBlock Block(const std::string& bytes) {
  void* p = _zenmo_vi::CVMem::Allocate(static_cast<int>(bytes.size()), __FILE__, __LINE__);
  std::memcpy(p, bytes.data(), bytes.size());
  return tagZVDEDataBlock{p, static_cast<int>(bytes.size())};
}

}  // namespace heattest
