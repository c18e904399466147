// The two indoor stores fed by hand (no client): answers in chunks of any
// size, the faults of records and answers, the stored forms, the lookups
// over stored entries, -2 refreshes, requests in flight and ended, and the
// actions.
#include <gtest/gtest.h>

#include <thread>

#include "mapkit/engine/indoor/tests/temp_store_fixtures.h"
#include "platform/clock/clock.h"

namespace idrstoretest {

using peer_mapdata::IndoorBreak;
using peer_mapdata::IndoorScript;

// Adds two helpers to the shared offline stores: a fixed mix of identifiers and a repeatable
// request-and-answer pass whose outcome can be compared by value.
class IndoorUnitStore : public OfflineStoresFixture {
 protected:
  // 31 identifiers: floors and blocks of the city's cells and empty cells.
  std::vector<CZVDBID> Mixed31() {
    // Takes at most four floor units, in building and floor order, then two blocks, then fills up
    // with empty cells. With 30 keys to a URL, 31 is the smallest count that forces a second
    // request, which is what the splitting test needs.
    std::vector<CZVDBID> ids;
    for (const auto& b : city.buildings)
      for (const std::string& f : b.floors)
        for (const CZVDBID& id : UnitIds(b, f))
          if (ids.size() < 4) ids.push_back(id);
    ids.push_back(BlockOf(UnitIds(city.buildings[0], "F1")[0]));
    ids.push_back(BlockOf(UnitIds(city.buildings[1], "F1")[0]));
    for (int i = 0; ids.size() < 31; ++i) ids.push_back(EmptyCell(i));
    return ids;
  }
  // What one pass leaves behind. Two passes over the same answer must agree on it, however the
  // bytes were cut.
  struct Result {
    std::map<std::string, std::string> entries;
    std::vector<std::string> urls;
    std::vector<std::string> next;  // keys of the open request
    int changed = 0;
  };
  // Requests the identifiers once and feeds the answer in slices that end at the given cuts. The
  // cuts must rise and stay within the answer: {3} gives bytes 0 to 2 and then the rest, and an
  // empty list gives the whole answer as one chunk.
  Result Run(const std::vector<CZVDBID>& ids, const std::string& answer, const std::vector<size_t>& cuts) {
    // Entries, the change flag and the logged URLs of an earlier pass would otherwise show up in
    // this result.
    units->Clear();
    units->ClearChanged();
    units->urls.clear();
    // Request takes pointers to non-const identifiers, so it gets a copy. The copy is complete
    // before the pointers are taken, as growing it later would leave them dangling.
    std::vector<CZVDBID> copy = ids;
    std::vector<CZVDBID*> p;
    for (auto& id : copy) p.push_back(&id);
    EXPECT_EQ(units->Request(p.data(), static_cast<int>(p.size())), 1);
    size_t at = 0;
    for (size_t cut : cuts) {
      Feed(*units, answer.substr(at, cut - at));
      at = cut;
    }
    // The slice after the last cut. With no cuts, at is still 0 and this is the entire answer.
    Feed(*units, answer.substr(at));
    Result r;
    r.entries = Dump(*units);
    r.urls = units->urls;
    // Read after the feeding, so this lists the follow-up request that the store opened while it
    // took in the answer, not the one made above.
    for (const CZVDBID& id : units->GetRequested()) r.next.push_back(RequestKey(id));
    r.changed = units->IsChanged();
    return r;
  }
};

// Asks for 31 identifiers, takes the unsplit answer as the reference, then repeats the pass with
// one cut at each inner position and finally byte by byte. A parser that loses state between
// chunks would differ in entries, URLs or the open request.
TEST_F(IndoorUnitStore, AnswersSplitAnywhereStoreAndFollowUpAsOneChunk) {
  // A store in memory: thousands of answers go through it.
  units = std::make_unique<OfflineUnits>();
  ASSERT_EQ(units->Init(CVString((root + "mem/").c_str()), CVString(), &cfg, &work, &unitCache, 100, 2000, 0), 1);
  const std::vector<CZVDBID> ids = Mixed31();
  ASSERT_EQ(ids.size(), 31u);
  // The store asks for the last identifier given first, so the answer is built for the reversed
  // list. That leaves ids[0] as the 31st key, the one that has to wait for the second URL.
  std::vector<CZVDBID> asked(ids.rbegin(), ids.rend());  // last first
  const std::string answer = UnitAnswerFor(asked);
  const Result whole = Run(ids, answer, {});
  // Run calls Request once, so the second URL was sent by the store itself on finishing the first
  // 30 keys.
  ASSERT_EQ(whole.urls.size(), 2u);
  EXPECT_EQ(whole.next, std::vector<std::string>{RequestKey(ids[0])});
  EXPECT_NE(whole.urls[1].find("c=" + RequestKey(ids[0]) + "&"), std::string::npos) << whole.urls[1];
  EXPECT_GT(whole.entries.size(), 6u);
  RecordProperty("answer_bytes", static_cast<int>(answer.size()));
  EXPECT_EQ(whole.changed, 1);
  // Starting at 1 and stopping before the size keeps both slices non-empty. The ASSERTs end the
  // test at the first bad cut instead of reporting thousands.
  for (size_t cut = 1; cut < answer.size(); ++cut) {
    const Result r = Run(ids, answer, {cut});
    ASSERT_EQ(r.entries, whole.entries) << "cut at " << cut;
    ASSERT_EQ(r.urls, whole.urls) << "cut at " << cut;
    ASSERT_EQ(r.next, whole.next) << "cut at " << cut;
  }
  std::vector<size_t> everyByte;
  // Cuts at 1, 2, 3 and so on up to size - 1 make each chunk exactly one byte long, the last
  // included.
  for (size_t cut = 1; cut < answer.size(); ++cut) everyByte.push_back(cut);
  const Result bytes = Run(ids, answer, everyByte);
  EXPECT_EQ(bytes.entries, whole.entries);
  EXPECT_EQ(bytes.urls, whole.urls);
}

// A second Request replaces the first while it is still open. Late bytes and events of the first
// are told apart by their request number and must not touch the second.
TEST_F(IndoorUnitStore, AnOlderRequestsChunksAreIgnored) {
  std::vector<CZVDBID> first = UnitIds(city.buildings[0], "F1");
  std::vector<CZVDBID*> p;
  for (auto& id : first) p.push_back(&id);
  ASSERT_EQ(units->Request(p.data(), static_cast<int>(p.size())), 1);
  // The number and the answer of the first request have to be taken now, since the next Request
  // overwrites both the number and the requested list.
  const unsigned old = units->GetRequestId();
  const std::string oldAnswer = UnitAnswerFor(units->GetRequested());
  CZVDBID other = EmptyCell(3);
  CZVDBID* q = &other;
  ASSERT_EQ(units->Request(&q, 1), 1);
  // The third field carries the request number. The bytes sent with it form a sound answer, so the
  // number is the sole reason to drop them.
  vm::tagHttpEventExtra extra{0, 0, old};
  units->Update(nullptr, vm::kHttpData, const_cast<char*>(oldAnswer.data()), static_cast<int>(oldAnswer.size()),
                &extra);
  EXPECT_TRUE(Dump(*units).empty());
  // The count is 1 and not the first list plus one: the new request took the old one's place
  // instead of joining it.
  EXPECT_EQ(units->GetRequestedCount(), 1);
  // An older request's failure leaves the current one open.
  Event(*units, vm::kHttpFailed, old);
  EXPECT_EQ(units->GetRequestedCount(), 1);
}

// Each row spoils one thing in the peer's answer for the same unit, then checks what was stored
// and what the lookups say before and after the entity is read.
TEST_F(IndoorUnitStore, RecordAndAnswerFaultsAreNotStored) {
  const IndoorCityBuilding& b = city.buildings[0];
  const CZVDBID unit = UnitIds(b, "F1")[0];
  const std::string key = RequestKey(unit);
  // hasData is the result before GetUnitEntity and hasDataAfterRead the one after it. They differ
  // where reading finds the record bad and removes it.
  struct Row {
    const char* name;
    std::function<void(IndoorScript&)> script;
    const char* stored;  // "record", "marker", "none"
    int hasData;
    bool entity;
    int hasDataAfterRead;
  };
  // Faults visible in the lengths and heads are refused on arrival and store nothing. The two rows
  // with bad compressed content pass those checks, are stored as records, and are found out when
  // the entity is inflated: HasData goes from 1 to 0. A length of -1 means no data and leaves a
  // marker, which counts as an answer.
  const std::vector<Row> rows = {
      {"sound", [](IndoorScript&) {}, "record", 1, true, 1},
      {"-1", [&](IndoorScript& s) { s.lengthOf[key] = -1; }, "marker", 1, false, 1},
      {"0", [&](IndoorScript& s) { s.lengthOf[key] = 0; }, "none", 0, false, 0},
      {"-7", [&](IndoorScript& s) { s.lengthOf[key] = -7; }, "none", 0, false, 0},
      {"other format", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kOtherFormat; }, "none", 0, false, 0},
      {"part under 8", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kShortPart; }, "none", 0, false, 0},
      {"unit under 40", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kShortUnit; }, "none", 0, false, 0},
      {"stored not below raw", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kStoredNotBelow; }, "none", 0,
       false, 0},
      {"stored past the record", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kStoredPastRecord; }, "none",
       0, false, 0},
      {"wrong inflated length", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kWrongInflated; }, "record", 1,
       false, 0},
      {"garbage", [&](IndoorScript& s) { s.breakOf[key] = IndoorBreak::kGarbage; }, "record", 1, false, 0},
      {"item count -1", [](IndoorScript& s) { s.itemCount = -1; }, "none", 0, false, 0},
      {"item count 0", [](IndoorScript& s) { s.itemCount = 0; }, "none", 0, false, 0},
      {"item count above 500", [](IndoorScript& s) { s.itemCount = 501; }, "none", 0, false, 0},
      {"item head past its bytes", [](IndoorScript& s) { s.itemCount = 400; }, "none", 0, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one unit, so an entry or change flag left by the previous row would hide a
    // refusal in this one.
    units->Clear();
    units->ClearChanged();
    IndoorScript s;
    row.script(s);
    service.SetScript(s);
    AskAndAnswerUnits({unit});
    EXPECT_EQ(units->GetRequestedCount(), 0);  // served or refused: over
    const std::string v = Stored(*units, FileKey(unit));
    if (std::string(row.stored) == "record") {
      // A record's head takes 40 bytes, with the version stamp at offset 0 and the format at
      // offset 4.
      ASSERT_GE(v.size(), 40u);
      EXPECT_EQ(I32(v, 0), 7);  // the peer's 5 raised
      EXPECT_EQ(I32(v, 4), 1000);
    } else if (std::string(row.stored) == "marker") {
      // A marker is five bytes: "#" and the stamp in four. It has no format word and no content.
      EXPECT_EQ(v, "#" + LE(7));
    } else {
      EXPECT_EQ(v, "<none>");
    }
    // A marker raises the change flag just as a record does; a refused answer leaves it at 0.
    EXPECT_EQ(units->IsChanged(), std::string(row.stored) == "none" ? 0 : 1);
    // HasData may write a stamp into the identifier it is given, so it gets a copy and unit stays
    // as it was.
    CZVDBID probe = unit;
    EXPECT_EQ(units->HasData(&probe), row.hasData);
    auto e = units->GetUnitEntity(&unit);
    EXPECT_EQ(e != nullptr, row.entity);
    if (row.entity) ExpectFloorEntity(e.get(), b, "F1");
    EXPECT_EQ(units->HasData(&probe), row.hasDataAfterRead);
  }
}

// A length of -2 means the peer has nothing newer. The entry then gets the current version as its
// stamp and counts as present again, without being sent anew.
TEST_F(IndoorUnitStore, UnchangedRefreshesRecordsAndMarkersByTheirOwnStamp) {
  const CZVDBID unit = UnitIds(city.buildings[0], "F1")[0];
  // The same unit as above. It serves at the end, after Clear, as one without an entry.
  const CZVDBID none = UnitIds(city.buildings[0], "F1")[0];
  CZVDBID gone = EmptyCell(1);
  AskAndAnswerUnits({unit, gone});
  ASSERT_EQ(Stored(*units, FileKey(gone)), "#" + LE(7));
  // Raising the configured version from 7 to 8 makes both entries out of date without touching
  // their bytes.
  cfg.m_version.m_local.didr = 8;
  CZVDBID probe = unit, probeGone = gone;
  EXPECT_EQ(units->HasData(&probe), 0);
  EXPECT_EQ(probe.m_nVersion, 7u);  // the stored stamp, sent as "v="
  EXPECT_EQ(units->HasData(&probeGone), 0);
  IndoorScript s;
  s.lengthOf[RequestKey(unit)] = -2;
  s.lengthOf[RequestKey(gone)] = -2;
  service.SetScript(s);
  units->ClearChanged();
  // The probes are sent rather than the originals, as they now carry what HasData wrote into them.
  AskAndAnswerUnits({probe, probeGone});
  // Keys go last first, so the empty cell leads. It sends 0 although its marker is stamped 7,
  // while the record behind it sends its own stamp, 7.
  EXPECT_NE(units->urls.back().find("&v=0,7&"), std::string::npos) << units->urls.back();
  EXPECT_EQ(units->IsChanged(), 1);
  const std::string rec = Stored(*units, FileKey(unit));
  EXPECT_EQ(I32(rec, 0), 8);
  // The marker keeps its "#"; its stamp follows it.
  EXPECT_EQ(Stored(*units, FileKey(gone)), "#" + LE(8));
  EXPECT_EQ(units->HasData(&probe), 1);
  EXPECT_EQ(units->HasData(&probeGone), 1);
  // -2 for a unit without an entry stores nothing.
  units->Clear();
  // The script still answers -2 for this unit. With the entry gone there is nothing to stamp, so
  // the flag cleared here has to stay at 0.
  units->ClearChanged();
  AskAndAnswerUnits({none});
  EXPECT_TRUE(Dump(*units).empty());
  EXPECT_EQ(units->IsChanged(), 0);
}

// Asking for a block brings the list of its buildings and also each listed building's default
// floor, so the units can be looked up without a request of their own.
TEST_F(IndoorUnitStore, BlockAnswersStoreUnitsAndTheBuildingList) {
  // A cell holding more than one building, else any holding one.
  CZVDBID block;
  std::vector<const IndoorCityBuilding*> in;
  for (const auto& b : city.buildings)
    for (const CZVDBID& id : UnitIds(b, b.defaultFloor)) {
      peer_mapdata::IndoorUnitKey k;
      std::array<int64_t, 4> cell{};
      ASSERT_TRUE(peer_mapdata::ParseIndoorUnitKey(RequestKey(id), &k));
      ASSERT_TRUE(peer_mapdata::IndoorCellOf(k, &cell));
      // The request key is parsed and turned into the cell's bounds, then the peer's own rule says
      // which buildings lie there. The expected list thus has the peer's order and content.
      auto here = peer_mapdata::IndoorService::BuildingsIn(city, cell);
      // A strict comparison against an initially empty list takes the first cell with a building,
      // then replaces it just when another cell holds more.
      if (here.size() > in.size()) {
        in = here;
        block = BlockOf(id);
      }
    }
  ASSERT_FALSE(in.empty());
  AskAndAnswerUnits({block});
  // The stored list is "#", the stamp and the format, nine bytes in all, then the identifiers.
  // Each is followed by two zero bytes, with "|" between entries and none at the end: two
  // buildings give id1 00 00 | id2 00 00.
  std::string expect = "#" + LE(7) + LE(1000);
  for (size_t i = 0; i < in.size(); ++i) {
    if (i) expect += "|";
    expect += in[i]->id + std::string(2, '\0');
    // A unit identifier is the block's cell with building and floor filled in.
    CZVDBID unit = block;
    unit.m_strUnitID = in[i]->id.c_str();
    unit.m_strFloor = in[i]->defaultFloor.c_str();
    EXPECT_EQ(units->HasData(&unit), 1);
    auto e = units->GetUnitEntity(&unit);
    ExpectFloorEntity(e.get(), *in[i], in[i]->defaultFloor);
  }
  CVString blockKey;
  block.GetIDRBlockKey(blockKey);
  EXPECT_EQ(Stored(*units, Text(blockKey)), expect);
  auto list = units->GetBlock(&block);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->m_arrNames.GetSize(), static_cast<int>(in.size()));
  // The two zero bytes after each stored identifier must not reach the names.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(Text(list->m_arrNames[static_cast<int>(i)]), in[i]->id);
  // Neither a block nor an empty unit string has an entity.
  EXPECT_EQ(units->GetUnitEntity(&block), nullptr);
  CZVDBID noId = block;
  noId.m_strUnitID.Empty();
  EXPECT_EQ(units->GetUnitEntity(&noId), nullptr);
}

// Puts entries straight into the store, past the checks made on arriving answers, so that the
// lookups have to judge the bytes on their own.
TEST_F(IndoorUnitStore, LookupsOverStoredEntries) {
  const IndoorCityBuilding& b = city.buildings[0];
  CZVDBID unit = UnitIds(b, "F1")[0];
  const CZVDBID block = BlockOf(unit);
  CVString bk;
  block.GetIDRBlockKey(bk);
  const std::string blockKey = Text(bk), unitKey = FileKey(unit);
  const std::string id1 = "12345678901234567890", id2 = "98765432109876543210";
  const std::string head = "#" + LE(7) + LE(1000);
  // names is the expected length of the list, or -1 for a null one; kept tells whether the entry
  // is still there after the lookup.
  struct BlockRow {
    const char* name;
    std::string bytes;
    int names;  // -1: null
    bool kept;
  };
  // With version 7 current, a stamp of 9 is accepted and 6 is not. One bad piece refuses the whole
  // list, even beside a sound one. Refused entries stay stored except the last, whose 1 + 4 + 3 =
  // 8 bytes fall short of the nine-byte head.
  const std::vector<BlockRow> blocks = {
      {"two ids", head + id1 + std::string(2, '\0') + "|" + id2 + std::string(2, '\0'), 2, true},
      {"a newer stamp", "#" + LE(9) + LE(1000) + id1, 1, true},
      {"a piece with a non-digit", head + id1 + "|" + "1234x678901234567890", -1, true},
      {"a quote", head + "12345'7890", -1, true},
      {"an empty piece", head + id1 + "|", -1, true},
      {"no entries", head, -1, true},
      {"no #", "$" + LE(7) + LE(1000) + id1, -1, true},
      {"another format", "#" + LE(7) + LE(2000) + id1, -1, true},
      {"an older stamp", "#" + LE(6) + LE(1000) + id1, -1, true},
      {"under 9 bytes", "#" + LE(7) + "abc", -1, false},
  };
  for (const BlockRow& row : blocks) {
    SCOPED_TRACE(row.name);
    Put(*units, blockKey, row.bytes);
    auto list = units->GetBlock(&block);
    EXPECT_EQ(list ? list->m_arrNames.GetSize() : -1, row.names);
    EXPECT_EQ(Stored(*units, blockKey) != "<none>", row.kept);
  }
  const std::string tile = peer_mapdata::IndoorService::UnitRecord(b, "F1", 7);
  // Overwrites one four-byte word in a copy of the sound record, so each row differs from it in a
  // single field: 0 is the stamp, 4 the format, 32 the raw size and 36 the stored size.
  auto withWord = [&](size_t at, int32_t v) {
    std::string r = tile;
    const std::string w = LE(v);
    r.replace(at, 4, w);
    return r;
  };
  // versionAfter is what HasData leaves in the identifier: the record's own stamp when the record
  // is sound but old, else 0.
  struct UnitRow {
    const char* name;
    std::string bytes;
    int hasData;
    uint32_t versionAfter;
    bool kept;
  };
  // Old entries answer 0 but are kept, since a -2 answer can still renew them. Malformed ones are
  // removed, including a record of another format, which a block list would survive. A stored size
  // equal to the raw size is already refused, and a marker of 1 + 3 = 4 bytes is too short.
  const std::vector<UnitRow> unitRows = {
      {"current record", tile, 1, 0, true},
      {"older record", withWord(0, 6), 0, 6, true},
      {"another format", withWord(4, 1001), 0, 0, false},
      {"raw size 0", withWord(32, 0), 0, 0, false},
      {"stored size not below raw", withWord(36, I32(tile, 32)), 0, 0, false},
      {"stored bytes past the end", tile.substr(0, tile.size() - 1), 0, 0, false},
      {"marker", "#" + LE(7), 1, 0, true},
      {"older marker", "#" + LE(6), 0, 0, true},
      {"marker under 5 bytes", "#" + LE(7).substr(0, 3), 0, 0, false},
      {"neither", std::string(12, 'z'), 0, 0, false},
  };
  for (const UnitRow& row : unitRows) {
    SCOPED_TRACE(row.name);
    Put(*units, unitKey, row.bytes);
    // A new copy for each row, because the stamp written for the older record would otherwise
    // carry over into the next check.
    CZVDBID probe = unit;
    EXPECT_EQ(units->HasData(&probe), row.hasData);
    EXPECT_EQ(probe.m_nVersion, row.versionAfter);
    EXPECT_EQ(Stored(*units, unitKey) != "<none>", row.kept);
  }
  // The version stamp plays no part in reading; a bad record is removed.
  Put(*units, unitKey, withWord(0, 1));
  ExpectFloorEntity(units->GetUnitEntity(&unit).get(), b, "F1");
  // Here GetUnitEntity meets the bad record without a HasData call before it, so the removal is
  // its own doing.
  Put(*units, unitKey, withWord(36, I32(tile, 32)));
  EXPECT_EQ(units->GetUnitEntity(&unit), nullptr);
  EXPECT_EQ(Stored(*units, unitKey), "<none>");
}

// Follows one set of three empty cells through repeated requests: refused while in flight, free
// again after each way a request can end.
TEST_F(IndoorUnitStore, RequestsInFlightEndedAndRefused) {
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(EmptyCell(i));
  std::vector<CZVDBID*> p;
  for (auto& id : ids) p.push_back(&id);
  ASSERT_EQ(units->Request(p.data(), 3), 1);
  EXPECT_EQ(units->Request(p.data(), 3), 0);  // all in flight
  // Null pointers are skipped. The one identifier left is in flight already, so there is nothing
  // to ask.
  std::vector<CZVDBID*> withNull = {nullptr, p[1], nullptr};
  EXPECT_EQ(units->Request(withNull.data(), 3), 0);
  EXPECT_EQ(units->Request(nullptr, 3), 0);
  EXPECT_EQ(units->Request(p.data(), 0), 0);
  EXPECT_EQ(units->urls.size(), 1u);
  // A 4-byte count of 0 is not parsed yet and asks for nothing.
  Feed(*units, LE(0));
  EXPECT_EQ(units->GetRequestedCount(), 3);
  EXPECT_EQ(units->urls.size(), 1u);
  // The fifth byte: an answer of no items ends the request.
  Feed(*units, "x");
  EXPECT_EQ(units->GetRequestedCount(), 0);
  EXPECT_EQ(units->urls.size(), 1u);
  ASSERT_EQ(units->Request(p.data(), 3), 1);  // asked again
  // Each ending event, and refused counts, end the request; the ids are
  // asked again by the next request.
  for (int event : std::vector<int>{vm::kHttpFailed, vm::kHttpSendFailed, vm::kHttpDataError, vm::kHttpNoMemory,
                    vm::kHttpPartsDiffer, vm::kHttpTimedOut, vm::kHttpFinished, -1, -2, -3}) {
    // Positive values are real events. The three negative ones merely select a bad item count to
    // feed instead.
    SCOPED_TRACE(event);
    // Holds on each turn because the request at the foot of the loop, or the one before it, has
    // asked for the three cells again.
    ASSERT_EQ(units->GetRequestedCount(), 3);
    if (event > 0) {
      Event(*units, event, units->GetRequestId());
    } else {
      // -1 gives a negative count, -2 gives 4, one more than the three asked, and -3 gives 501,
      // one above the limit of 500.
      const int32_t count = event == -1 ? -1 : event == -2 ? 4 : 501;
      // The 32 zero bytes give four items eight bytes each, so a count of 4 is refused for
      // exceeding the request and not for want of bytes.
      Feed(*units, LE(count) + std::string(8 * 4, '\0'));
    }
    EXPECT_EQ(units->GetRequestedCount(), 0);
    ASSERT_EQ(units->Request(p.data(), 3), 1);
  }
  // A cut answer ends with its 1003 but keeps what was complete.
  const std::string answer = UnitAnswerFor(units->GetRequested());
  // Without its last three bytes the third item is incomplete. The request stays open until the
  // finishing event, and two of the three entries remain.
  Feed(*units, answer.substr(0, answer.size() - 3));
  EXPECT_EQ(units->GetRequestedCount(), 3);
  Event(*units, vm::kHttpFinished, units->GetRequestId());
  EXPECT_EQ(units->GetRequestedCount(), 0);
  EXPECT_EQ(Dump(*units).size(), 2u);
  // An answer past the cap ends as a failure.
  ASSERT_EQ(units->Request(p.data(), 3), 1);
  // One item announcing 2147483647 bytes: its content never completes, so the store has to go on
  // buffering.
  const std::string head = LE(1) + LE(0x7fffffff) + LE(0);
  Feed(*units, head);
  const std::string mb(1 << 20, '\0');
  // The loop feeds at most 65 MiB and stops as soon as the request ends, so the cap need not be
  // known exactly, but it must lie below that.
  for (int i = 0; i < 65 && units->GetRequestedCount() > 0; ++i) Feed(*units, mb);
  EXPECT_EQ(units->GetRequestedCount(), 0);
}

// Of 300 identifiers the last 256 are taken, from ids[299] down to ids[44], since 299 - 255 = 44.
// The first 44 are left out.
TEST_F(IndoorUnitStore, AtMost256IdentifiersThirtyPerUrlLastFirst) {
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(EmptyCell(i));
  std::vector<CZVDBID*> p;
  for (auto& id : ids) p.push_back(&id);
  ASSERT_EQ(units->Request(p.data(), 300), 1);
  const std::vector<CZVDBID> asked = units->GetRequested();
  ASSERT_EQ(asked.size(), 256u);
  EXPECT_EQ(RequestKey(asked[0]), RequestKey(ids[299]));
  EXPECT_EQ(RequestKey(asked[255]), RequestKey(ids[44]));
  const std::string& url = units->urls.at(0);
  const size_t c = url.find("c="), v = url.find("&v=");
  ASSERT_NE(c, std::string::npos);
  const std::string keys = url.substr(c + 2, v - c - 2);
  // 29 commas separate 30 keys, though 256 are waiting: the URL carries just the first batch.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), ','), 29);
  EXPECT_EQ(keys.substr(0, keys.find(',')), RequestKey(ids[299]));
  EXPECT_NE(url.find("qt=vUnit"), std::string::npos);
  EXPECT_NE(url.find("&fv=1000"), std::string::npos);
}

}  // namespace idrstoretest
