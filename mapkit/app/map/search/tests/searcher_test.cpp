/*
 * Checks Searcher in both directions: the requests it sends to a scripted peer, and the messages
 * that come back and are passed to delegates. A network test scripts the peer's answer through the
 * fixture's service, calls a Searcher and waits until Observer has recorded the callbacks. Other
 * tests skip the network and feed onMsgProc, the message bus or the engine's Update directly. The
 * searchers share one counted ZMSearchEngine, so references have to balance from test to test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/search/ZMSearchEngine.h"
#include "mapkit/app/map/search/tests/search_fixture.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Node;
using searchtest::RouteAnswer;

namespace searchertest {
namespace {

// One recorded callback. An error has what set to "error", its code in error and no text; a result
// has the method's name, error 0 and the text, which may itself be absent.
struct Call {
  std::string what;
  OptText text;
  long error = 0;
};

// Records its callbacks in the order they come. With responds false the respondsTo methods below
// answer false, so whatever still lands in calls was delivered without asking.
class Observer : public SearcherDelegate {
 public:
  explicit Observer(bool responds = true) : responds_(responds) {}
  void onGetExceptionInfo(long error) override { calls.push_back({"error", std::nullopt, error}); }
// Two spellings are needed: respondsTo##Name takes the capitalised form, while #name puts the
// callback's own name into what for the tests to compare.
#define RECORD(name, Name)                                                    \
  bool respondsTo##Name() const override { return responds_; }              \
  void name(const OptText& text) override { calls.push_back({#name, text}); }
  RECORD(onGetFootRouteResult, OnGetFootRouteResult)
  RECORD(onGetCarRouteResult, OnGetCarRouteResult)
  RECORD(onGetBikeRouteResult, OnGetBikeRouteResult)
  RECORD(onGetShortUrlResult, OnGetShortUrlResult)
  RECORD(onGetPoiBkgDataSearchResult, OnGetPoiBkgDataSearchResult)
  RECORD(onGetUpdateCurrentCityResult, OnGetUpdateCurrentCityResult)
#undef RECORD
  std::vector<Call> calls;

 private:
  bool responds_;
};

class SearcherTest : public searchtest::SearchFixture {
 protected:
  std::unique_ptr<Searcher> NewSearcher() {
    auto s = std::make_unique<Searcher>();
    s->init();
    return s;
  }
  bool WaitCalls(const Observer& o, size_t n) {
    return Await([&] { return o.calls.size() >= n; });
  }
  const ZMRect kBound{0, 100, 100, 0};
};

TEST_F(SearcherTest, WalkingReachesTheObserversInOrder) {
  service.Script("walk2", {RouteAnswer(31)});
  auto s = NewSearcher();
  ASSERT_NE(s->search(), nullptr);
  auto a = std::make_shared<Observer>();
  auto mute = std::make_shared<Observer>(false);  // answers only errors
  auto gone = std::make_shared<Observer>();
  EXPECT_TRUE(s->addObserver(a));
  EXPECT_TRUE(s->addObserver(mute));
  EXPECT_TRUE(s->addObserver(gone));
  EXPECT_TRUE(s->addObserver(a));  // twice: called twice
  gone.reset();                    // the list does not keep it alive
  ASSERT_TRUE(s->routePlanByFoot(131, Node(1, 1, 2, nullptr), Node(2, 0, 0, "x"), 12, kBound, std::nullopt));
  ASSERT_TRUE(WaitCalls(*a, 2));
  ASSERT_EQ(a->calls.size(), 2u);
  EXPECT_EQ(a->calls[0].what, "onGetFootRouteResult");
  ASSERT_TRUE(a->calls[0].text);
  EXPECT_EQ(json::parse(*a->calls[0].text)["result_type"], 31);
  EXPECT_TRUE(mute->calls.empty());

  // A walking message after a driving answer replaced the result: 1024.
  service.Script("cars", {RouteAnswer(801)});
  a->calls.clear();
  // Policy -1 and level 20 are both accepted for driving. Once this answer is in, the stored
  // result is 801, which the walking message below does not match.
  ASSERT_TRUE(s->routePlanByCar(0, Node(1, 1, 2, nullptr), Node(2, 0, 0, "x"), {}, -1, 20, kBound, nullptr,
                                std::nullopt));
  ASSERT_TRUE(WaitCalls(*a, 2));
  EXPECT_EQ(a->calls[0].what, "onGetCarRouteResult");
  a->calls.clear();
  // The third argument is 0, so the message itself reports no error; 1024 comes from the mismatch.
  // This is a direct call and a is listed twice, so both records are there without a wait.
  s->onMsgProc(SearchEngineMessage, 31, 0);
  ASSERT_EQ(a->calls.size(), 2u);
  EXPECT_EQ(a->calls[0].what, "error");
  EXPECT_EQ(a->calls[0].error, 1024);
  EXPECT_EQ(mute->calls.size(), 1u);  // errors reach every observer
  EXPECT_TRUE(s->removeObserver(a));
  // The count stays at 2, so a single removeObserver took out both entries of a.
  s->onMsgProc(SearchEngineMessage, 801, 0);
  EXPECT_EQ(a->calls.size(), 2u);
}

TEST_F(SearcherTest, RequestChecks) {
  auto s = NewSearcher();
  service.Script("bus", {RouteAnswer(14)});
  service.Script("cars", {RouteAnswer(801)});
  service.Script("walk2", {RouteAnswer(31)});
  const auto st = Node(1, 1, 2, nullptr);
  const auto en = Node(2, 0, 0, "x");
  // The limits differ by request: transit accepts level 19 and refuses 20, driving accepts 20,
  // suggestions refuse 21 and walking refuses 2. Driving policy -1 passes but -2 does not. The
  // lambdas delay each call until its own request count has been taken.
  const struct {
    const char* name;
    std::function<bool()> call;
    bool answer;
  } cases[] = {
      {"empty keyword", [&] { return s->forceSearchWithKey(std::string(), 131, std::nullopt, 0, 10, nullptr, 12, {}); }, false},
      {"nil keyword", [&] { return s->areaSearchWithKey(std::nullopt, 131, 10, 0, kBound, {}, 0); }, false},
      {"blank suggestion", [&] { return s->suggestionSearch(std::string("  "), 0, std::nullopt, nullptr, 12, nullptr); }, false},
      {"suggestion level 21", [&] { return s->suggestionSearch(std::string(" a"), 0, std::nullopt, nullptr, 21, nullptr); }, false},
      {"suggestion type -1", [&] { return s->suggestionSearch(std::string("a"), -1, std::nullopt, nullptr, 12, nullptr); }, false},
      {"transit level 20", [&] { return s->routePlanByBus(131, std::nullopt, st, en, 0, 20, kBound, {}); }, false},
      {"transit no city", [&] { return s->routePlanByBus(-1, std::nullopt, st, en, 0, 12, kBound, {}); }, false},
      {"transit level 19", [&] { return s->routePlanByBus(131, std::nullopt, st, en, 0, 19, kBound, {}); }, true},
      {"driving level 20", [&] { return s->routePlanByCar(0, st, en, {}, 0, 20, kBound, nullptr, {}); }, true},
      {"driving policy -1", [&] { return s->routePlanByCar(0, st, en, {}, -1, 12, kBound, nullptr, {}); }, true},
      {"driving policy -2", [&] { return s->routePlanByCar(0, st, en, {}, -2, 12, kBound, nullptr, {}); }, false},
      {"driving sign", [&] { return s->routePlanByCar(-1, st, en, {}, 0, 12, kBound, nullptr, {}); }, false},
      {"walking no end", [&] { return s->routePlanByFoot(131, st, nullptr, 12, kBound, {}); }, false},
      {"walking level 2", [&] { return s->routePlanByFoot(131, st, en, 2, kBound, {}); }, false},
      {"walking city -1", [&] { return s->routePlanByFoot(-1, st, en, 12, kBound, {}); }, false},
      {"riding no start", [&] { return s->routePlanByBikeStPoint(nullptr, en); }, false},
      {"detail empty uid", [&] { return s->poiDetailSearch(std::string()); }, false},
      {"district empty city", [&] { return s->districtSearch(std::string(), std::nullopt); }, false},
      {"bus line nil city", [&] { return s->busLineDetailSearch(std::nullopt, std::string("u")); }, false},
      {"share nil name", [&] { return s->poiRGCShareUrlSearch({1, 2}, std::nullopt, std::string("a")); }, false},
      {"route share nil end", [&] { return s->routePlanShareUrlSearch(131, st, nullptr, 3, 0); }, false},
  };
  for (const auto& c : cases) {
    const size_t before = peer.Requests().size();
    EXPECT_EQ(c.call(), c.answer) << c.name;
    if (c.answer) {
      // The request can reach the peer after the call returns. Without the wait it could land
      // during the next case and upset that case's count.
      EXPECT_TRUE(Await([&] { return peer.Requests().size() == before + 1; })) << c.name;
    } else {
      EXPECT_EQ(peer.Requests().size(), before) << c.name;
    }
  }
}

// No search has run, so there is no stored result to hand out. Absent text must stay distinct from
// empty text: one short URL call carries "" and the next carries none. The last message has
// another id, and its error 3 is not reported.
TEST_F(SearcherTest, FetchersWithoutResults) {
  auto s = NewSearcher();
  auto a = std::make_shared<Observer>();
  s->addObserver(a);
  s->onMsgProc(SearchEngineMessage, 510, 0);
  s->onMsgProc(SearchEngineMessage, 4, 0);
  s->onMsgProc(SearchEngineMessage, 514, 0);
  s->onMsgProc(SearchEngineMessage, 500, 0);
  s->onMsgProc(SearchEngineMessage, 99, 0);
  s->onMsgProc(SearchEngineMessage + 1, 31, 3);
  ASSERT_EQ(a->calls.size(), 3u);
  EXPECT_EQ(a->calls[0].what, "onGetPoiBkgDataSearchResult");
  EXPECT_FALSE(a->calls[0].text);
  EXPECT_EQ(a->calls[1].what, "onGetShortUrlResult");
  EXPECT_EQ(a->calls[1].text, std::optional<std::string>(""));
  EXPECT_EQ(a->calls[2].what, "onGetShortUrlResult");
  EXPECT_FALSE(a->calls[2].text);
}

TEST_F(SearcherTest, MessagesGoToTheSearcherOfTheirControl) {
  auto one = NewSearcher();
  auto two = NewSearcher();
  auto a = std::make_shared<Observer>();
  auto b = std::make_shared<Observer>();
  one->addObserver(a);
  two->addObserver(b);
  // The last argument is the control the message belongs to, and only the searcher holding it
  // passes error 8 on. Posting queues the message, so the dispatcher must run before the checks.
  ASSERT_TRUE(_zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, 2, 8, one->search()));
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(a->calls.size(), 1u);
  EXPECT_EQ(a->calls[0].error, 8);
  EXPECT_TRUE(b->calls.empty());
}

TEST_F(SearcherTest, TheBusObserverStopsLaterObserversOfSearchMessagesOnly) {
  // s is created before later is attached, so the searchers' bus observer comes first and can stop
  // a search message there. Nothing else uses s, but it has to stay alive for this.
  auto s = NewSearcher();
  searchtest::Recorder later;
  _zenmo_vi::CVMsg::AttachAllMsgsObserver(&later);
  EXPECT_EQ(_zenmo_vi::CVMsg::SendMessage(SearchEngineMessage, 2, 3, nullptr), 1);
  EXPECT_EQ(_zenmo_vi::CVMsg::SendMessage(SearchEngineMessage + 5, 2, 3, nullptr), 1);
  _zenmo_vi::CVMsg::DetachAllMsgsObserver(&later);
  const auto got = later.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, SearchEngineMessage + 5);
}

TEST_F(SearcherTest, TheObserverGoesWithTheLastSearcher) {
  auto one = NewSearcher();
  ZMSearchEngine* first = ZMSearchEngine::CurrentInstance();
  ASSERT_NE(first, nullptr);
  auto two = NewSearcher();
  EXPECT_EQ(ZMSearchEngine::CurrentInstance(), first);
  EXPECT_EQ(ZMSearchEngine::ReferenceCount(), 2);
  one.reset();
  EXPECT_EQ(ZMSearchEngine::CurrentInstance(), first);
  two.reset();
  EXPECT_EQ(ZMSearchEngine::CurrentInstance(), nullptr);
  EXPECT_EQ(ZMSearchEngine::ReferenceCount(), 0);
  auto three = NewSearcher();
  // Compared with null and not with first, because a new instance may get the old one's address.
  EXPECT_NE(ZMSearchEngine::CurrentInstance(), nullptr);
  EXPECT_EQ(ZMSearchEngine::ReferenceCount(), 1);
}

TEST_F(SearcherTest, CurrentCityAnswers) {
  // Paired with ReleaseInstance at the end; a reference left over would disturb the counts other
  // tests compare.
  ZMSearchEngine* engine = ZMSearchEngine::GetInstance();
  int posted = 0;
  auto& center = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  const auto token = center.AddObserver(kZMKCurrectCityChanged, nullptr, [&](const auto&) { ++posted; });
  // The third value tells answers apart: with 5 Update returns 0 and posts nothing. With 0 it
  // returns 1 for both events, but only 1003 posts the notification.
  _zenmo_vi::vi_map::tagHttpEventExtra other{0, 0, 5};
  _zenmo_vi::vi_map::tagHttpEventExtra expected{0, 0, 0};
  std::string body = R"({"code":131,"name":"c"})";
  EXPECT_EQ(engine->Update(nullptr, 1003, body.data(), static_cast<int>(body.size()), &other), 0);
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(engine->Update(nullptr, 1002, body.data(), static_cast<int>(body.size()), &expected), 1);
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(engine->Update(nullptr, 1003, body.data(), static_cast<int>(body.size()), &expected), 1);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(engine->GetCityInfo().GetInt("code"), 131);
  std::string notJson = "nope";
  // Text that is not JSON still counts as an answer: the notification is posted and the stored
  // city is emptied, so the earlier code 131 does not survive.
  EXPECT_EQ(engine->Update(nullptr, 1003, notJson.data(), static_cast<int>(notJson.size()), &expected), 1);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(searchtest::Json(engine->GetCityInfo()), json::object());
  center.RemoveObserver(token);
  ZMSearchEngine::ReleaseInstance();
}

TEST(SearcherCells, Level18) {
  // At level 18 the value 256 already falls in cell 1 and the far edge counts, so 0 to 256 covers
  // cells 0 and 1 both ways, four in all, the second number running fastest.
  EXPECT_EQ(Searcher::calculatePOIBkgURLArray(ZMRect{0, 256, 256, 0}, 18),
            (std::vector<std::string>{"0_0", "0_1", "1_0", "1_1"}));
  EXPECT_EQ(Searcher::calculatePOIBkgURLArray(ZMRect{10, 20, 20, 10}, 17), (std::vector<std::string>{"0_0"}));
  // Negative coordinates round down: -10 and -5 give cell -1, where cutting towards zero would
  // give 0.
  EXPECT_EQ(Searcher::calculatePOIBkgURLArray(ZMRect{-10, -5, -5, -10}, 18), (std::vector<std::string>{"-1_-1"}));
}

// -1 means there was no text, whether absent or empty. 0 covers both an object without result_type
// and text that does not parse, so the two look the same to a caller.
TEST(SearcherCheckJson, RouteCheck) {
  EXPECT_EQ(Searcher::checkJson(std::nullopt), -1);
  EXPECT_EQ(Searcher::checkJson(std::string()), -1);
  EXPECT_EQ(Searcher::checkJson(std::string("{\"result_type\":31}")), 31);
  EXPECT_EQ(Searcher::checkJson(std::string("{}")), 0);
  EXPECT_EQ(Searcher::checkJson(std::string("nope")), 0);
}

}  // namespace
}  // namespace searchertest
