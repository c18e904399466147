// Offline city commands and the data engines' temporary stores, passed on
// to the data query facade; without a facade everything answers 0.
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"

namespace _zenmo_framework {

namespace {

int Command(int code, int value, int* second = nullptr) {
  IVMapDataengineInterface* facade = CVMapControl::GetDataEngine();
  return facade ? facade->OnCommand(code, &value, second) : 0;
}

// The facade commands of one data kind of the temporary stores.
struct DataKind {
  int kind;
  int size[2];
  int clear[2];
  int commit[2];
};

constexpr DataKind kDataKinds[] = {
    {1, {301, 0}, {302, 0}, {303, 0}},   {2, {500, 0}, {501, 0}, {502, 0}}, {3, {400, 0}, {401, 0}, {405, 0}},
    {6, {800, 0}, {801, 0}, {802, 0}},   {7, {650, 660}, {661, 651}, {652, 662}},
    {8, {900, 0}, {901, 0}, {902, 0}},
};

const DataKind* FindKind(int kind) {
  for (const DataKind& k : kDataKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

int Plain(int code) {
  IVMapDataengineInterface* facade = CVMapControl::GetDataEngine();
  return facade ? facade->OnCommand(code, nullptr, nullptr) : 0;
}

}  // namespace

int CVMapControl::OfflineAdd(int cityId) { return Command(202, cityId); }

bool CVMapControl::SetOfflineOption(int value) { return GetDataEngine() && Command(215, value) == 1; }

int CVMapControl::OfflineStart(int cityId, int all, int dataType) {
  if (!GetDataEngine()) return 0;
  all ? Command(213, dataType) : Command(204, cityId);
  return 1;
}

int CVMapControl::OfflinePause(int cityId, int all, int dataType) {
  if (!GetDataEngine()) return 0;
  all ? Command(214, dataType) : Command(206, cityId);
  return 1;
}

int CVMapControl::OfflineUpdate(int cityId, int all) {
  if (!GetDataEngine()) return 0;
  all ? Command(213, 1) : Command(205, cityId);
  return 1;
}

int CVMapControl::OfflineRemove(int cityId, int all) {
  if (!GetDataEngine()) return 0;
  Command(all ? 209 : 207, cityId);
  return 1;
}

int CVMapControl::OfflineImport(int a, int b) {
  if (!GetDataEngine()) return 0;
  Command(210, b, &a);
  return 1;
}

int CVMapControl::StartOfflineTraffic(int cityId) { return Command(102, cityId); }

int CVMapControl::ClearDataCache(int dataKind) {
  if (!GetDataEngine()) return 0;
  if (const DataKind* k = FindKind(dataKind))
    for (int code : k->clear)
      if (code) Plain(code);
  return 1;
}

int CVMapControl::GetDataCacheSize(int dataKind) {
  const DataKind* k = FindKind(dataKind);
  if (!k || !GetDataEngine()) return 0;
  int size = 0;
  for (int code : k->size)
    if (code) size += Plain(code);
  return size;
}

int CVMapControl::CommitDataCaches() {
  if (!GetDataEngine()) return 0;
  int result = 0;
  for (int code : {303, 502, 405, 802, 902, 652, 662}) result |= Plain(code);
  return result;
}

int CVMapControl::CloseDataTempStores() {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  facade->CloseTempStores();
  return 1;
}

int CVMapControl::ReopenDataTempStores() {
  IVMapDataengineInterface* facade = GetDataEngine();
  return facade ? facade->ReopenTempStores() : 0;
}

}  // namespace _zenmo_framework
