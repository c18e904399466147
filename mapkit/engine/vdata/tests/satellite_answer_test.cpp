// The satellite downloader's answers fed to its engine event slot: the same
// store whatever the chunking, the faults of the frame, coverage and the
// actions 500-502.
#include <cstring>
#include <map>
#include <thread>

#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"

namespace {

using namespace imagetest;

// One entry of the frame's result table. The offset counts from the end of the header, not from
// the start of the frame.
struct Result {
  int32_t offset;
  int32_t length;
};

// Layout is flag size, count, then 8 bytes per result, then the data. A correct flag size is the
// whole header: 8 + 3 * 8 = 32 for three results. Both numbers are written as given and not
// derived from the list, so tests can make them disagree with it.
std::string Frame(int32_t flagSize, int32_t count, const std::vector<Result>& results, const std::string& data) {
  std::string f = Le32(flagSize) + Le32(count);
  for (const Result& r : results) f += Le32(r.offset) + Le32(r.length);
  return f + data;
}

// Three results in request order: 40 bytes, length 0, 25 bytes.
std::string ThreeResults() {
  // The empty second result takes no bytes, so the third also starts at 40. The frame is 32 + 40 +
  // 25 = 97 bytes long.
  const std::string a(40, 'A'), c(25, 'C');
  return Frame(32, 3, {{0, 40}, {40, 0}, {40, 25}}, a + c);
}

class SatelliteAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeFolders("satans");
    peer_http::Answer stall;
    stall.stallHead = true;
    // The peer stalls whatever it is asked, so real downloads bring no answer and the bytes come
    // only through Feed.
    peer.SetHook([stall](const peer_http::Request&, peer_http::Answer& a) { a = stall; });
    ASSERT_TRUE(peer.Start());
    std::string host = peer.Url("");
    if (host.back() == '/') host.pop_back();
    plat::settings::Set("mapkit.host.satellite", nlohmann::json(host));
    plat::settings::Set("mapkit.client_endpoint_root", nlohmann::json(host));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    // Tasks left by earlier tests run before the observer is attached, so their messages are not
    // counted here.
    testsupport::RunLeftoverMainTasks();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &posts);
    ASSERT_EQ(cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/")), 1);
    cache.SetMaxCount(1);
    tmp = std::make_unique<CZVDDDataTMP>();
    ASSERT_EQ(tmp->Init(P("tmp/"), P("past/"), &cfg, &work, &cache, 2, 2000, 2000), 1);
    for (int i = 0; i < 3; ++i) ids.push_back(SatId(17, 74752 + 512 * i, 160768));
  }
  void TearDown() override {
    // The downloader goes first: it was given the addresses of cfg, work and cache, and its
    // folders lie under root, which is removed last.
    tmp.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &posts);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  CVString P(const char* sub) const { return CVString((root + sub).c_str()); }

  // Asks for the three tiles (handed farthest first, so the package holds
  // them in ids order); returns the request id.
  unsigned Ask() {
    std::vector<CZVDBID*> p = {&ids[2], &ids[1], &ids[0]};
    EXPECT_EQ(tmp->RequestTiles(p.data(), 3), 1);
    EXPECT_EQ(tmp->GetReqCount(), 3);
    return tmp->GetRequestId();
  }
  // Calls the event slot directly, so its effect can be checked as soon as it returns. 1062 brings
  // a chunk with more to follow, 1063 ends the answer and may carry bytes too, and 1060 and 1061
  // are failures. An id other than the current request's gives 0.
  int Feed(int event, const std::string& bytes, unsigned id) {
    CHttpReqProtocol req;
    req.m_nTag = 15;
    req.SetResponseData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return tmp->OnHttpEngineEvent(event, &req, id);
  }
  // Reads the store under its lock. A tile whose stored value is empty counts as absent, and the
  // map makes results comparable as a whole.
  std::map<std::string, std::string> Contents() {
    std::map<std::string, std::string> out;
    _zenmo_vi::CVMutexGuard g(tmp->GetStoreLock());
    for (const CZVDBID& id : ids) {
      const std::string v = Stored(tmp->GetStore(), LevelGridKey(id));
      if (!v.empty()) out[LevelGridKey(id)] = v;
    }
    return out;
  }
  // Command 111 gives cfg the style image, which is what gets stored for a result of length 0.
  void LoadStyle(const std::string& bytes) {
    void* block = _zenmo_vi::CVMem::Allocate(static_cast<int>(bytes.size()), __FILE__, __LINE__);
    std::memcpy(block, bytes.data(), bytes.size());
    tagZVDEDataBlock b{block, static_cast<int32_t>(bytes.size())};
    ASSERT_EQ(cfg.OnCommand(111, reinterpret_cast<intptr_t>(&b), 0), 1);
  }
  // Queued tasks must run first, since messages reach the counter through them. The exchange with
  // 0 makes each call report only what came since the last one.
  int Posts() {
    plat::dispatch::RunUntilIdle();
    return posts.count.exchange(0);
  }

  std::string root;
  peer_http::HttpPeer peer;
  DataMessages posts{31};
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDDCache cache;
  // Declared after cfg, work and cache so that it is destroyed before them even without the reset
  // in TearDown.
  std::unique_ptr<CZVDDDataTMP> tmp;
  std::vector<CZVDBID> ids;
};

TEST_F(SatelliteAnswerTest, OneAnswerSplitAtEveryOffsetStoresTheSame) {
  LoadStyle("STYLE-IMAGE");
  const std::string answer = ThreeResults();
  unsigned id = Ask();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Feed(1063, answer, id), 1);
  const auto reference = Contents();
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_EQ(reference.at(LevelGridKey(ids[0])), std::string(40, 'A'));
  EXPECT_EQ(reference.at(LevelGridKey(ids[1])), "STYLE-IMAGE");
  EXPECT_EQ(reference.at(LevelGridKey(ids[2])), std::string(25, 'C'));
  EXPECT_EQ(tmp->GetReqCount(), 0);
  EXPECT_EQ(Posts(), 1);

  // A chunk that completes at least one result posts one message. With k = 71 the first chunk
  // completes nothing, giving 1 post; with k = 72 it completes the first result, giving 2. k stays
  // below endC = 97, so the second chunk always completes the third result.
  const size_t endA = 32 + 40, endC = answer.size();
  for (size_t k = 1; k < answer.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(tmp->OnCommand(501), 1);
    ASSERT_TRUE(Contents().empty());
    // Drops messages from the clearing, so the count below covers the two chunks alone.
    Posts();
    id = Ask();
    // A superseded request's chunk is not taken.
    EXPECT_EQ(Feed(1062, answer, id - 1), 0);
    EXPECT_TRUE(Contents().empty());
    EXPECT_EQ(Feed(1062, answer.substr(0, k), id), 1);
    EXPECT_EQ(Feed(1063, answer.substr(k), id), 1);
    EXPECT_EQ(Contents(), reference);
    EXPECT_EQ(tmp->GetReqCount(), 0);
    EXPECT_EQ(Posts(), (k >= endA ? 1 : 0) + (k < endC ? 1 : 0));
  }
}

TEST_F(SatelliteAnswerTest, FaultsEndTheExchangeAndStoreOnlyWholeResults) {
  const std::string a(40, 'A'), c(25, 'C');
  // A row's finish is set where a result would otherwise go on waiting for bytes; the empty 1063
  // then ends the exchange.
  struct Row {
    const char* name;
    std::string frame;
    bool style;
    std::vector<int> stored;  // indices of ids stored
    bool finish;              // a 1063 without bytes follows
  };
  // Results are taken in order. An entry with a negative length or offset is skipped and the next
  // is still stored, but one whose bytes have not arrived holds back those after it: offset 500
  // with length 10 needs 32 + 510 = 542 bytes of a 97-byte frame, so the complete third result is
  // not stored either. The wrapping row adds up to 0xFFFFFFE0, which is -32 in 32 signed bits, and
  // must not pass as already received. A bad flag size or count rejects the whole frame.
  const Row rows[] = {
      {"length 0 with style", Frame(32, 3, {{0, 40}, {40, 0}, {40, 25}}, a + c), true, {0, 1, 2}, false},
      {"length 0 without style", Frame(32, 3, {{0, 40}, {40, 0}, {40, 25}}, a + c), false, {0, 2}, false},
      {"negative length", Frame(32, 3, {{0, 40}, {40, -5}, {40, 25}}, a + c), true, {0, 2}, false},
      {"negative offset with bytes", Frame(32, 3, {{0, 40}, {-8, 10}, {40, 25}}, a + c), false, {0, 2}, false},
      {"flag size below 8", Frame(4, 3, {{0, 40}, {40, 0}, {40, 25}}, a + c), false, {}, false},
      {"negative flag size", Frame(-100, 3, {{0, 40}, {40, 0}, {40, 25}}, a + c), false, {}, false},
      {"count 0", Frame(32, 0, {{0, 40}, {40, 0}, {40, 25}}, a + c), false, {}, false},
      {"count -1", Frame(32, -1, {{0, 40}, {40, 0}, {40, 25}}, a + c), false, {}, false},
      {"more results than asked", Frame(40, 4, {{0, 40}, {40, 0}, {40, 25}, {65, 1}}, a + c + "x"), false, {}, false},
      {"wrapping offset and length", Frame(32, 3, {{0, 40}, {0x7FFFFFF0, 0x7FFFFFF0}, {40, 25}}, a + c), false, {0},
       true},
      {"offset past the bytes", Frame(32, 3, {{0, 40}, {500, 10}, {40, 25}}, a + c), false, {0}, true},
      {"cut in the third result", Frame(32, 3, {{0, 40}, {40, 0}, {40, 25}}, a + c.substr(0, 10)), true, {0, 1},
       true},
      {"header only, finished", Frame(32, 3, {}, ""), false, {}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(tmp->OnCommand(501), 1);
    // cfg is shared by the rows, so a row without a style must drop the image an earlier row
    // loaded, or its length 0 result would be stored.
    if (r.style)
      LoadStyle("STYLE");
    else
      cfg.m_satelliteStyle.ReleaseData();
    const unsigned id = Ask();
    Feed(1062, r.frame, id);
    if (r.finish) Feed(1063, "", id);
    // The exchange is over: stored results stay, the rest is asked again.
    EXPECT_EQ(tmp->GetReqCount(), 0);
    const auto got = Contents();
    // The size together with the lookups below proves that exactly the listed tiles are stored.
    EXPECT_EQ(got.size(), r.stored.size());
    for (int i : r.stored) EXPECT_EQ(got.count(LevelGridKey(ids[i])), 1u) << i;
    if (got.count(LevelGridKey(ids[0]))) {
      EXPECT_EQ(got.at(LevelGridKey(ids[0])), a);
    }
    std::vector<CZVDBID*> again = {&ids[0]};
    if (!got.count(LevelGridKey(ids[0]))) {
      EXPECT_EQ(tmp->RequestTiles(again.data(), 1), 1);
      // A changed id shows that a new request was really made.
      EXPECT_NE(tmp->GetRequestId(), id);
    }
  }
  // Failure events end the exchange too.
  for (int event : {1060, 1061}) {
    SCOPED_TRACE(event);
    ASSERT_EQ(tmp->OnCommand(501), 1);
    const unsigned id = Ask();
    EXPECT_EQ(Feed(event, "", id), 1);
    EXPECT_EQ(tmp->GetReqCount(), 0);
  }
  // A tile that stays requested is not asked twice.
  ASSERT_EQ(tmp->OnCommand(501), 1);
  const unsigned id = Ask();
  std::vector<CZVDBID*> same = {&ids[1]};
  EXPECT_EQ(tmp->RequestTiles(same.data(), 1), 0);
  EXPECT_EQ(tmp->GetRequestId(), id);
}

TEST_F(SatelliteAnswerTest, AnAnswerPastTheCapEndsTheExchange) {
  const unsigned id = Ask();
  // The first result claims 2147483392 bytes, so after the header all three tiles are still
  // waiting, including the empty ones behind it.
  std::string head = Frame(32, 3, {{0, 0x7FFFFF00}, {0, 0}, {0, 0}}, "");
  EXPECT_EQ(Feed(1062, head, id), 1);
  EXPECT_EQ(tmp->GetReqCount(), 3);
  // 33 MiB is far less than the claimed length, so the exchange ends because of the size limit and
  // not because a result was completed.
  std::string big(33 * 1024 * 1024, 'z');
  EXPECT_EQ(Feed(1062, big, id), 1);
  EXPECT_EQ(tmp->GetReqCount(), 0);
  EXPECT_TRUE(Contents().empty());
}

TEST_F(SatelliteAnswerTest, GarbageIsRemovedOnReadAndAskedAgain) {
  const unsigned id = Ask();
  // Storing does not look at the content: these 11 bytes go in as they are, and only ReadEntity,
  // which has to decode them, finds them unusable. The two empty results store nothing, as no
  // style is loaded.
  const std::string frame = Frame(32, 3, {{0, 11}, {11, 0}, {11, 0}}, "not a jpeg!");
  ASSERT_EQ(Feed(1063, frame, id), 1);
  ASSERT_EQ(tmp->IsInStore(&ids[0]), 1);
  EXPECT_EQ(tmp->ReadEntity(&ids[0]), nullptr);
  EXPECT_EQ(tmp->IsInStore(&ids[0]), 0);
  std::vector<CZVDBID*> again = {&ids[0]};
  ASSERT_EQ(tmp->RequestTiles(again.data(), 1), 1);
  EXPECT_NE(tmp->GetRequestId(), id);
}

TEST_F(SatelliteAnswerTest, OutsideCoverageTheStyleImageWithoutTheStore) {
  const CZVDBID far = SatId(17, 0, 0);
  EXPECT_EQ(tmp->ReadEntity(&far), nullptr);  // no style image
  // A real JPEG is needed here because ReadEntity decodes the style image.
  const std::string jpeg = peer_mapdata::SatelliteTileJpeg(17, 0, 0);
  LoadStyle(jpeg);
  const int before = tmp->GetStore()->GetCount();
  std::unique_ptr<CZVDBEntiy> e(tmp->ReadEntity(&far));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tmp->GetStore()->GetCount(), before);
  EXPECT_EQ(tmp->IsInStore(&far), 0);
  ASSERT_EQ(e->GetLayerCount(), 3);
  CZVDBGeoImage* image = ImageOf(e.get());
  ASSERT_NE(image, nullptr);
  // len goes in as the compressed size and comes back as the size of the decoded pixels, which is
  // what the image length is compared with.
  int len = static_cast<int>(jpeg.size()), w = 0, h = 0, bpp = 0;
  unsigned char* px =
      _zenmo_vi::DecodeJpegImage(reinterpret_cast<const unsigned char*>(jpeg.data()), &len, &w, &h, &bpp);
  ASSERT_NE(px, nullptr);
  uint32_t iw, ih, ib;
  ASSERT_EQ(image->GetImageLength(), static_cast<uint32_t>(len));
  EXPECT_EQ(std::memcmp(image->GetImageData(&iw, &ih, &ib), px, static_cast<size_t>(len)), 0);
  _zenmo_vi::CVMem::Deallocate(px);
}

TEST_F(SatelliteAnswerTest, Actions500To502) {
  EXPECT_EQ(tmp->OnCommand(499), 0);
  const unsigned id = Ask();
  ASSERT_EQ(Feed(1063, ThreeResults(), id), 1);
  EXPECT_EQ(tmp->OnCommand(502), 1);
  // Asked after an answer was stored and committed, so the result has to be above 0.
  EXPECT_GT(tmp->OnCommand(500), 0);
  // 501: the store and the cache emptied, the previous folder's two files gone.
  cache.Add(ids[0], new CZVDBEntiy());
  for (const char* f : {"DMTempidx.tmp", "DMTempdat.tmp", "other.tmp"}) std::ofstream(root + "past/" + f) << "x";
  EXPECT_EQ(tmp->OnCommand(501), 1);
  EXPECT_TRUE(Contents().empty());
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "past/DMTempidx.tmp"));
  EXPECT_FALSE(std::filesystem::exists(root + "past/DMTempdat.tmp"));
  EXPECT_TRUE(std::filesystem::exists(root + "past/other.tmp"));
  {  // The same folder as previous: nothing deleted.
    CZVDDDataTMP same;
    ASSERT_EQ(same.Init(P("past/"), P("past/"), &cfg, &work, &cache, 2, 2000, 0), 1);
    // Written after Init, so nothing Init does to the folder can affect the check.
    for (const char* f : {"DMTempidx.tmp", "DMTempdat.tmp"}) std::ofstream(root + "past/" + f) << "x";
    EXPECT_EQ(same.OnCommand(501), 1);
    EXPECT_TRUE(std::filesystem::exists(root + "past/DMTempidx.tmp"));
    EXPECT_TRUE(std::filesystem::exists(root + "past/DMTempdat.tmp"));
  }
}

TEST_F(SatelliteAnswerTest, CommitGivesUpAfter2000MsOfClockTime) {
  // 502 with the store lock held elsewhere: 0 after 2000 ms of clock time.
  testsupport::VirtualTime vt;
  std::atomic<bool> held{false}, release{false};
  // Takes the lock on another thread and keeps it until release is set. The test waits for held
  // before starting the commit, otherwise the commit could get the lock first and succeed.
  std::thread holder([&] {
    _zenmo_vi::CVMutexGuard g(tmp->GetStoreLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // -1 means still running, as the command's own results here are 0 and 1.
  std::atomic<int> result{-1};
  std::atomic<int64_t> waited{0};
  std::thread committer([&] {
    const int64_t before = plat::Clock::MonotonicMs();
    const int r = tmp->OnCommand(502);
    // Stored before result, so whoever sees a result also finds the waiting time in place.
    waited = plat::Clock::MonotonicMs() - before;
    result = r;
  });
  // Virtual time moves in steps until the commit gives up; the wait is
  // measured on the committing thread, so a late start cannot shorten it.
  while (!testsupport::Eventually([&] { return result.load() != -1; }, 20)) vt.Advance(100);
  committer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(waited.load(), 2000);
  release = true;
  holder.join();
  // With the lock free again the same command succeeds, so giving up left the downloader usable.
  EXPECT_EQ(tmp->OnCommand(502), 1);
}

}  // namespace
