// Rebuilds an offline city map data file from its predecessor and a patch:
// the small regions come whole, the index tables, entity records and string
// block are patched from regions of the old file.
#pragma once

#include <cstdint>

#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

// A new index above this length or more layers than this is refused.
constexpr uint32_t kMapPatchMaxIndex = 8192;
constexpr uint32_t kMapPatchMaxLayers = 12;
// Patch bodies up to this length are digested whole, longer ones by samples.
constexpr int64_t kMapPatchDigestWhole = 999999;
constexpr int64_t kMapPatchDigestSample = 200000;
// Any block, old region or patched size above this fails the patch.
constexpr int64_t kMapPatchBlockCap = 64ll * 1024 * 1024;

// 1 when the new file was written completely.
int ApplyMapDataPatch(const _zenmo_vi::CVString& oldPath, const _zenmo_vi::CVString& patchPath,
                      const _zenmo_vi::CVString& newPath);

// The steps, on open files; each 1 or 0. CheckPatchMD5 leaves the patch at
// byte 33 on a match.
int CheckPatchMD5(_zenmo_vi::CVFile& patch);
int PatchIndexTables(_zenmo_vi::CVFile& oldFile, _zenmo_vi::CVFile& patch, _zenmo_vi::CVFile& newFile);
int PatchEntityBlocks(_zenmo_vi::CVFile& oldFile, _zenmo_vi::CVFile& patch, _zenmo_vi::CVFile& newFile,
                      int64_t endPosition);
int PatchStringBlock(_zenmo_vi::CVFile& oldFile, _zenmo_vi::CVFile& patch, _zenmo_vi::CVFile& newFile);

}  // namespace _zenmo_framework
