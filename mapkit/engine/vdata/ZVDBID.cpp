/*
 * Builds the text keys of tile identifiers and decides when two identifiers mean the same piece of
 * data. Keys come in two families: padded paths made of a level and the four index steps, to which
 * the IDR forms add unit and floor, and joined grid coordinates. The level field differs by
 * purpose: map and IDR keys take m_cLevel, store, block and file keys take m_cLevelRow, and the
 * ITS keys take m_cRowMinLevel. The IsSame comparisons look only at the fields of one kind of
 * tile, so two ids can match in one and differ in another.
 */
#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

using _zenmo_vi::VStr16;

namespace {

// "%1d%2d%4d%2d%2d%2d" of 1, a level and the four steps, blanks to '0'.
void FormatTilePath(CVString& out, int level, const CZVDBID& id) {
  // The widths are minimums padded with blanks on the left, so callers must run BlanksToZero
  // afterwards. Level 5 with steps 12, 3, 4 and 15 ends up as 1050012030415. A step wider than its
  // field lengthens the key instead of being cut.
  out.Format(VStr16(u"%1d%2d%4d%2d%2d%2d"), 1, level, id.m_nIndex1, id.m_nIndex2, id.m_nIndex3, id.m_nIndex4);
}

void BlanksToZero(CVString& out) { out.Replace(static_cast<unsigned short>(' '), static_cast<unsigned short>('0')); }

// Unit id and floor, each written as zeros when empty, after an optional
// separator.
void AppendUnitAndFloor(CVString& out, const CZVDBID& id, const char* separator) {
  out += separator;
  // An empty unit gives the same text as a unit spelled with these zeros.
  if (id.m_strUnitID.IsEmpty()) {
    out += "00000000000000000000";
  } else {
    out += id.m_strUnitID;
  }
  out += separator;
  if (id.m_strFloor.IsEmpty()) {
    out += "0000";
  } else {
    out += id.m_strFloor;
  }
}

}  // namespace

CZVDBID::CZVDBID() { Init(); }

CZVDBID::CZVDBID(const CZVDBID& other) { *this = other; }

// The copy constructor relies on this to fill every scalar, as none has an initialiser. A new
// field has to be added here and in Init, and in operator== when it is part of the identity.
CZVDBID& CZVDBID::operator=(const CZVDBID& other) {
  if (this == &other) return *this;
  m_nVersion = other.m_nVersion;
  m_nStamp1 = other.m_nStamp1;
  m_nStamp2 = other.m_nStamp2;
  m_nTag = other.m_nTag;
  m_nDataType = other.m_nDataType;
  m_cIndexDepth = other.m_cIndexDepth;
  m_cLevelRow = other.m_cLevelRow;
  m_cRowMinLevel = other.m_cRowMinLevel;
  m_cDataLevel = other.m_cDataLevel;
  m_cLevel = other.m_cLevel;
  m_cAskedLevel = other.m_cAskedLevel;
  m_cDrawLevel = other.m_cDrawLevel;
  m_nIndex1 = other.m_nIndex1;
  m_nIndex2 = other.m_nIndex2;
  m_nIndex3 = other.m_nIndex3;
  m_nIndex4 = other.m_nIndex4;
  m_nGridX = other.m_nGridX;
  m_nGridY = other.m_nGridY;
  m_strName1 = other.m_strName1;
  m_rectBound = other.m_rectBound;
  m_strName2 = other.m_strName2;
  m_nExtra = other.m_nExtra;
  m_strUnitID = other.m_strUnitID;
  m_strFloor = other.m_strFloor;
  return *this;
}

int CZVDBID::Init() {
  m_nVersion = 0;
  m_nStamp1 = 0;
  m_nStamp2 = 0;
  m_nTag = 0;
  m_nDataType = 0;
  m_cIndexDepth = 0;
  // Starts at -1 rather than 0, so an id whose row was not set yet does not produce the store key
  // of level 0.
  m_cLevelRow = static_cast<int8_t>(-1);
  m_cRowMinLevel = 0;
  m_cDataLevel = 0;
  m_cLevel = 0;
  m_cAskedLevel = static_cast<int8_t>(-1);
  m_cDrawLevel = 0;
  m_nIndex1 = m_nIndex2 = m_nIndex3 = m_nIndex4 = 0;
  m_nGridX = 0;
  m_nGridY = 0;
  m_rectBound.SetRectEmpty();
  m_nExtra = 0;
  m_strUnitID.Empty();
  m_strFloor.Empty();
  return 1;
}

bool CZVDBID::operator==(const CZVDBID& o) const {
  if (this == &o) return true;
  // The strings are compared last, so most differing ids are settled by the cheap integer tests.
  return m_rectBound == o.m_rectBound && m_cDrawLevel == o.m_cDrawLevel && m_cLevel == o.m_cLevel &&
         m_cDataLevel == o.m_cDataLevel && m_cRowMinLevel == o.m_cRowMinLevel && m_cLevelRow == o.m_cLevelRow &&
         m_nDataType == o.m_nDataType && m_cIndexDepth == o.m_cIndexDepth && m_nVersion == o.m_nVersion &&
         m_nStamp1 == o.m_nStamp1 && m_nStamp2 == o.m_nStamp2 && m_nTag == o.m_nTag && m_nIndex1 == o.m_nIndex1 &&
         m_nIndex2 == o.m_nIndex2 && m_nIndex3 == o.m_nIndex3 && m_nIndex4 == o.m_nIndex4 &&
         m_nGridX == o.m_nGridX && m_nGridY == o.m_nGridY && m_strName1 == o.m_strName1 &&
         m_strName2 == o.m_strName2 && m_strFloor == o.m_strFloor && m_strUnitID == o.m_strUnitID;
}

bool CZVDBID::IsSameMapTile(const CZVDBID* o) const {
  if (!o) return false;
  if (o == this) return true;
  // Unit, floor and grid position are left out, so two building units inside one tile count as the
  // same here; IsSameIDRUnit adds the unit and floor tests.
  return m_nVersion == o->m_nVersion && m_cLevel == o->m_cLevel && m_nIndex1 == o->m_nIndex1 &&
         m_nIndex2 == o->m_nIndex2 && m_nIndex3 == o->m_nIndex3 && m_nIndex4 == o->m_nIndex4;
}

bool CZVDBID::IsSameIDRUnit(const CZVDBID* o) const {
  if (!o) return false;
  if (o == this) return true;
  return IsSameMapTile(o) && m_strFloor == o->m_strFloor && m_strUnitID == o->m_strUnitID;
}

bool CZVDBID::IsSameITSTile(const CZVDBID* o) const {
  if (!o) return false;
  if (o == this) return true;
  // Both stamps and the tag take part, so the same grid cell with another stamp is a different ITS
  // tile, though IsSameGridTile still matches it.
  return m_nVersion == o->m_nVersion && m_nStamp1 == o->m_nStamp1 && m_nStamp2 == o->m_nStamp2 &&
         m_nTag == o->m_nTag && m_cLevel == o->m_cLevel && m_nGridX == o->m_nGridX && m_nGridY == o->m_nGridY;
}

bool CZVDBID::IsSameGridTile(const CZVDBID* o) const {
  if (!o) return false;
  if (o == this) return true;
  return m_nVersion == o->m_nVersion && m_cLevel == o->m_cLevel && m_nGridX == o->m_nGridX &&
         m_nGridY == o->m_nGridY;
}

int CZVDBID::GetMapKey(CVString& out) const {
  // Levels above 20 share the key of level 20: levels 21 and 22 with equal steps give one key. The
  // IDR key below uses the level without this cap.
  FormatTilePath(out, m_cLevel > 20 ? 20 : m_cLevel, *this);
  BlanksToZero(out);
  return 1;
}

int CZVDBID::GetMapStoreKey(CVString& out) const {
  FormatTilePath(out, m_cLevelRow, *this);
  BlanksToZero(out);
  return 1;
}

int CZVDBID::GetIDRBlockKey(CVString& out) const { return GetMapStoreKey(out); }

int CZVDBID::GetIDRKey(CVString& out) const {
  FormatTilePath(out, m_cLevel, *this);
  AppendUnitAndFloor(out, *this, "|");
  // Runs after the unit and floor were appended, so blanks inside those two become zeros as well,
  // as in GetBuildingID.
  BlanksToZero(out);
  return 1;
}

int CZVDBID::GetIDRFileKey(CVString& out) const {
  FormatTilePath(out, m_cLevelRow, *this);
  AppendUnitAndFloor(out, *this, "");
  BlanksToZero(out);
  return 1;
}

int CZVDBID::GetBuildingID(CVString& out) const {
  out = m_strUnitID;
  BlanksToZero(out);
  return 1;
}

int CZVDBID::GetBuildingKey(CVString& out) const { return GetBuildingID(out); }

int CZVDBID::GetITSRequestKey(CVString& out) const {
  // The second stamp goes before the first: grid 5, 7 with row minimum 12 and stamps 100 and 200
  // gives 5_7_12,200,100. The tile key below drops the stamps and puts the level first, 12_5_7.
  out.Format(VStr16(u"%d_%d_%d,%d,%d"), m_nGridX, m_nGridY, m_cRowMinLevel, m_nStamp2, m_nStamp1);
  return 1;
}

int CZVDBID::GetITSTileKey(CVString& out) const {
  out.Format(VStr16(u"%d_%d_%d"), m_cRowMinLevel, m_nGridX, m_nGridY);
  return 1;
}

int CZVDBID::GetGridKey(CVString& out) const {
  out.Format(VStr16(u"%d_%d"), m_nGridX, m_nGridY);
  return 1;
}

int CZVDBID::GetLevelGridKey(CVString& out) const {
  out.Format(VStr16(u"%d_%d_%d"), m_cLevel, m_nGridX, m_nGridY);
  return 1;
}

int CZVDBID::GetHeatMapKey(CVString& out, int extra) const {
  // Levels above 17 fall back to 17, so grid 5, 7 at level 19 with extra 3 gives 5_7_17_3.
  out.Format(VStr16(u"%d_%d_%d_%d"), m_nGridX, m_nGridY, m_cLevel > 17 ? 17 : m_cLevel, extra);
  return 1;
}

int CZVDBID::GetVersionString(CVString& out) const {
  out.Format(VStr16(u"%d"), m_nVersion);
  return 1;
}

}  // namespace _zenmo_framework
