// Readers of the search answers: each copies the members it knows from a
// parsed answer (cJSON) into a result bundle. The decode mode of string
// members is an argument (the callers pass what the search component sets).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "mapkit/app/map/search/SearchTypes.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

// ---- Getters ----

// Saturating integer value of a number item.
int JsonIntValue(const cJSON* number);
// The text of a string item in the given mode.
CVString JsonDecodeText(const char* bytes, SearchTextDecode mode);
// Whether JsonDecodeText gives an empty text for bytes (its first decoded
// unit is zero, or there is none), without decoding them all.
bool JsonTextDecodesEmpty(const char* bytes, SearchTextDecode mode);

// 1 and "result"."type"; 0 when either is missing.
int GetResultType(const cJSON* root, int& out);
inline int JsonGetResultType(const cJSON* root, int& out) { return GetResultType(root, out); }
// "result"."error", 0 when either is missing.
int GetResultError(const cJSON* root);
// 1 and the top-level "status"; 0 when missing.
int GetStatus(const cJSON* root, int& out);

// out = 0; 1 and the integer when item is an object whose member is a number.
int JsonGetInt(const cJSON* item, const char* name, int& out);
// 1 and the text when the member is a string; else 0, out unchanged.
int JsonGetText(const cJSON* item, const char* name, CVString& out, SearchTextDecode mode);
// At most size - 1 bytes of a string member (collapse: DedupeSemicolonList).
int JsonGetTextBuffer(const cJSON* item, const char* name, char* buffer, int size, int collapse);
int JsonCopyString(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle, int collapse,
                   SearchTextDecode mode);
int JsonCopyInt(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle);
int JsonCopyBool(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle);
int JsonCopyDouble(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle);
// A telephone text: the member's first 79 bytes at most, cut before its first
// byte above 127; 1 when the member was a string.
int JsonCopyTelephone(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle,
                      SearchTextDecode mode);

// The text ended at its first byte above 127.
std::string CutAtNonAscii(const std::string& bytes);
// ";"-separated pieces, each piece equal to the one kept before it dropped.
std::string DedupeSemicolonList(const std::string& text);
inline std::string CollapseRepeatedItems(const std::string& text) { return DedupeSemicolonList(text); }
// 0..4 stay; anything else 0.
int ClampPoiType(int value);
// "ctrip_hotel" 0 ... "biaozhu_data" 7; anything else, and null, -1.
int ContentSourceKind(const char* name);

// ---- Lists handed over ----

// Hands one array's elements, room and grow step to another and takes the
// other's back: a list built aside moves into a bundle's stored array.
template <class T>
void HandOverArray(_zenmo_vi::CVArray<T>& to, _zenmo_vi::CVArray<T>& from) {
  std::swap(to.m_pData, from.m_pData);
  std::swap(to.m_iSize, from.m_iSize);
  std::swap(to.m_iMaxSize, from.m_iMaxSize);
  std::swap(to.m_iGrowBy, from.m_iGrowBy);
}

// Store a list under key without copying it (the list is left empty): a
// copy would hold every record twice at the peak. When memory runs out the
// key is left absent, as a setter leaves it.
void MoveBundleArray(CVBundle& out, const CVString& key, _zenmo_vi::CVArray<CVBundle>& list);
void MoveStringArray(CVBundle& out, const CVString& key, _zenmo_vi::CVArray<CVString>& list);

// ---- What an answer may cost ----

// A reader turns the smallest item (an empty object, a short string) into a
// record of several hundred bytes, so an answer of many tiny items costs
// hundreds of times its size. Answers are therefore counted before they are
// read: every value of the parsed answer is charged the most one value can
// cost in the reader of its result type, and every string byte what its
// texts cost; an answer whose charge passes the budget is refused before
// anything is read, as an answer that does not parse.
struct SearchAnswerTally {
  int64_t values = 0;  // items of every kind, the root included
  int64_t bytes = 0;   // bytes of string values and member names
};
SearchAnswerTally TallySearchAnswer(const cJSON* root);
// Bytes the records of an answer of this result type may cost at most.
int64_t SearchAnswerCharge(int type, const SearchAnswerTally& tally);
// The budget of one answer's records: the setting
// "mapkit.search.answer_budget_bytes", 96 MB by default. A page of 50 places
// with all their details charges about 6 MB, a list of 1,000 cities as much;
// the records of an answer at the budget, with the copy GetResult makes and
// the bundle written as JSON, stay within about 150 MB.
int64_t SearchAnswerBudgetBytes();
// Whether the answer's records fit the budget (the default one unless given).
bool SearchAnswerWithinBudget(int type, const cJSON* root, int64_t budget = -1);

// ---- Record readers (1 when the item was an object) ----

int ParseCurrentCity(const cJSON* item, CVBundle& out, SearchTextDecode mode);
int ParsePoiItem(const cJSON* item, CVBundle& out, SearchTextDecode mode);
void ParseShowInfo(const cJSON* item, CVBundle& out);
void ParsePlaceDetailInfo(const cJSON* item, CVBundle& place, SearchTextDecode mode);
int ParseSpellCorrection(const cJSON* item, CVBundle& out, SearchTextDecode mode);
int ParseSuggestQuery(const cJSON* item, CVBundle& out, SearchTextDecode mode);
int ParseIndoorPoiItem(const cJSON* item, CVBundle& out, SearchTextDecode mode);

// ---- Answer readers (1 on success; a failed read keeps what it set) ----

int ParseCityQueryResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
int ParseCityListResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
int ParsePoiListResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
int ParsePoiListWithCenters(const cJSON* root, CVBundle& out, SearchTextDecode mode);
inline int ParsePoiCenterListResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  return ParsePoiListWithCenters(root, out, mode);
}
int ParseEspecialQueryResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
int ParseIndoorResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
inline int ParsePoiIndoorResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  return ParseIndoorResult(root, out, mode);
}
int ParseMultiKeyResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
inline int ParsePoiMultiKeyResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  return ParseMultiKeyResult(root, out, mode);
}

// The POI component's district reader (the common tool has its own).
namespace poi_reader {
int ParseDistrictResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
}  // namespace poi_reader

}  // namespace _zenmo_framework
