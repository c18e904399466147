// The chat screen in a customer-service conversation: the session callbacks
// the client holds for it, the warnings, leaving with or without an
// evaluation, and what the peer receives.
#include <algorithm>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"

namespace chatscreen_test {
namespace {

// The target id shared by OpenService, Session and ToService. A screen opened on another target
// would be invisible to those helpers.
constexpr char kSvc[] = "kf1";

// Counts the leaves and records the mode hook. The leave override still calls the base, so the
// screen really goes through its own leaving and the count comes on top of it.
struct CsScreen : TLConversationViewController {
  int left = 0;
  std::vector<std::pair<int32_t, uint64_t>> hooked;  // mode, status seen in the hook
  void leftBarButtonItemPressed() override {
    ++left;
    TLConversationViewController::leftBarButtonItemPressed();
  }
  // Reads the status at the moment of the call, which is how a test can tell what the screen did
  // before the hook from what it did after it.
  void onCustomerServiceModeChanged(int32_t mode) override { hooked.emplace_back(mode, currentServiceStatus); }
};

// Drives the screen by calling the session blocks the client holds for it, not by faking service
// messages, and judges the result by the views shown, the leave count and the frames the server
// recorded. Those frames pile up for the whole test, so a test that repeats an action takes a
// count first and waits for one more.
class ChatCustomerService : public ChatPhoneFixture {
 protected:
  std::shared_ptr<CsScreen> OpenService() {
    // Several tests open a screen per table row on one connection, so the connect happens at the
    // first opening only.
    if (!connected_) Connect();
    connected_ = true;
    auto screen = std::make_shared<CsScreen>();
    screen->conversationType = TLConversationTypeCustomerService;
    screen->targetId = kSvc;
    Present(screen);
    return screen;
  }
  // The callbacks the screen gave the client for its session.
  TLCustomerServiceSession Session() {
    // Looked up afresh at each call, so in a loop that opens several screens it follows what the
    // client holds for this target at that moment.
    auto s = Client().customerServiceSession(kSvc);
    EXPECT_TRUE(s);
    // A method that returns a value can't use ASSERT, so a missing session is recorded as a
    // failure and a default one is handed back.
    return s.value_or(TLCustomerServiceSession{});
  }
  // Plays the successful handshake. The flags switch evaluation off, so with the defaults both the
  // robot and the human evaluation stay possible.
  void Start(bool robotNoEva = false, bool humanNoEva = false) {
    TLCustomerServiceConfig c;
    c.robotSessionNoEva = robotNoEva;
    c.humanSessionNoEva = humanNoEva;
    Session().successBlock(c);
  }
  // Requests to the service on any of its topics, in the order sent.
  std::vector<peer::RequestInfo> ToService() {
    std::vector<peer::RequestInfo> out;
    for (const auto& rec : server_.Frames()) {
      // Messages may travel as a query or as a publish, so both frame types count.
      if (rec.frame.type != peer::kQuery && rec.frame.type != peer::kPublish) continue;
      // rfind with position 0 can match at the start only, which makes it a prefix test: "pcMsgP"
      // passes, and a topic with the text further in does not.
      if (auto r = peer::ParseRequest(rec.frame); r && r->target_id == kSvc && r->topic.rfind("pcMsg", 0) == 0)
        out.push_back(*r);
    }
    return out;
  }
  // Moves the clock a second at a time, each once the connection's own
  // traffic (pings and their answers) has played out, so that a long move
  // never outruns the peer.
  void Wait(int64_t ms) {
    for (int64_t moved = 0; moved < ms; moved += 1000) {
      // A failed ASSERT ends Wait and not the calling test, which then goes on with less time
      // passed than it asked for.
      ASSERT_TRUE(Pump([&] { return Quiet(); }));
      // The last step is cut to what remains: 61000 gives 61 steps of 1000, while 1500 would give
      // one of 1000 and one of 500.
      Advance(std::min<int64_t>(1000, ms - moved), 1000);
    }
    ASSERT_TRUE(Pump([&] { return Quiet(); }));
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : ToService()) out.push_back(Up(r).GetString("classname"));
    return out;
  }
  size_t Count(const std::string& cls) {
    auto s = Sent();
    return static_cast<size_t>(std::count(s.begin(), s.end(), cls));
  }
  // Waits for the n-th message of a class at the peer; its content.
  nlohmann::json WaitFor(const std::string& cls, size_t n = 1) {
    // EXPECT lets the method go on after a timeout, and the message lists the classes that did
    // arrive, in order.
    EXPECT_TRUE(Pump([&] { return Count(cls) >= n; })) << cls << " among " << testing::PrintToString(Sent());
    nlohmann::json last;
    // Runs through to the end of the list, so if more than n messages of the class have arrived,
    // the content returned is the newest one's. With none it stays a null value.
    for (const auto& r : ToService())
      if (Up(r).GetString("classname") == cls)
        last = nlohmann::json::parse(Up(r).GetString("content"), nullptr, false);
    return last;
  }
  // A later request on the same queue: once the peer has it, everything
  // sent before it has arrived too.
  void Barrier(const std::shared_ptr<CsScreen>& screen) {
    // Counted before the switch is touched, so that a TL:CSCha sent earlier in the test can't
    // satisfy the wait. Tests call this before checking that something was not sent; without it
    // the check could pass merely because the frame was still on its way.
    const size_t n = Count("TL:CSCha");
    screen->didTouchRobotSwitchButton(true);
    WaitFor("TL:CSCha", n + 1);
  }
  void Back(const std::shared_ptr<CsScreen>& screen) {
    screen->displayConversationTypeArray = {TLConversationTypePrivate};
    screen->notifyUpdateUnreadMessageCount();
    // The item is read after the unread count update and pressed through its button's touch event,
    // so the leave takes the same path as a user's tap.
    auto item = screen->navigationItem().leftBarButtonItem;
    ASSERT_TRUE(item);
    auto button = std::dynamic_pointer_cast<plat::ui::Button>(item->customView());
    ASSERT_TRUE(button);
    button->SendActionsForControlEvents(plat::ui::kTouchUpInside);
    Flush();
  }
  // An alert the screen still refers to but that has no superview counts as not shown.
  static std::shared_ptr<TLCSAlertView> ShownWarning(const std::shared_ptr<CsScreen>& screen) {
    return screen->csAlertView && screen->csAlertView->superview() ? screen->csAlertView : nullptr;
  }
  // Takes the common container type, so it serves the warnings and both evaluation dialogs. In the
  // dialogs index 0 submits and 1 cancels; a warning has its single button at 0.
  static void Press(plat::ui::AlertContainerView& dialog, long index) {
    auto panel = dialog.panel;
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->ButtonAtIndex(index));
    panel->ButtonAtIndex(index)->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  }
  // What the bar shows: the robot switch, and whether it has the voice
  // switch and plugin button of style 0.
  struct BarShape {
    bool robot;
    bool plugin;
    bool operator==(const BarShape&) const = default;
  };
  static BarShape Shape(const std::shared_ptr<CsScreen>& screen) {
    auto bar = screen->chatSessionInputBarControl();
    // Frames are settled by layout, so the bar and then the container inside it are laid out
    // before a width is read.
    bar->LayoutIfNeeded();
    if (bar->inputContainerView) bar->inputContainerView->LayoutIfNeeded();
    const bool robot = bar->robotSwitchButton && bar->robotSwitchButton->superview();
    // Being in the view tree is not enough here: a button laid out at width 0 is counted as
    // absent.
    const bool plugin = bar->additionalButton && bar->additionalButton->superview() &&
                        bar->additionalButton->frame().width() > 0;
    return {robot, plugin};
  }
  bool connected_ = false;
};

TEST_F(ChatCustomerService, ModesSetTheBarAndTheStatusAfterTheHook) {
  auto screen = OpenService();
  struct Row {
    int32_t mode;
    BarShape bar;
    uint64_t status;
  };
  // Mode 7 is no mode: the bar stays as mode 3 left it.
  const std::vector<Row> rows = {{0, {false, true}, 0}, {3, {true, false}, 2}, {1, {false, false}, 0},
                                 {2, {false, true}, 1}, {3, {true, false}, 2}, {7, {true, false}, 0}};
  // The rows run on one screen and build on each other. The last one expects the bar of mode 3
  // only because mode 3 comes right before it, so reordering the table changes its meaning.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    // Opened again for each row, so the check at the end of the row proves that this very callback
    // folded the bar back.
    screen->currentBottomBarStatus = TLBottomBarEmojiStatus;
    Session().modeTypeBlock(static_cast<TLCSModeType>(r.mode));
    ASSERT_FALSE(screen->hooked.empty());
    // The hook must see 0 whatever the row before left behind. Mode 1 follows mode 3, which ended
    // with status 2, and still records {1, 0}: the status is cleared before the hook and set after
    // it.
    EXPECT_EQ(screen->hooked.back(), (std::pair<int32_t, uint64_t>{r.mode, 0}));
    EXPECT_EQ(screen->currentServiceStatus, r.status);
    EXPECT_EQ(Shape(screen), r.bar);
    EXPECT_EQ(screen->currentBottomBarStatus, TLBottomBarDefaultStatus);
  }
  // The robot switch asks for an agent; the agent's mode gives the plain bar.
  screen->chatSessionInputBarControl()->robotSwitchButton->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  WaitFor("TL:CSCha");
  Session().modeTypeBlock(TLCSModeTypeHuman);
  EXPECT_EQ(Shape(screen), (BarShape{false, true}));
  // Swaps the bar directly, with no session callback, there and back.
  screen->switchRobotInputType(true);
  EXPECT_EQ(Shape(screen), (BarShape{true, false}));
  screen->switchRobotInputType(false);
  EXPECT_EQ(Shape(screen), (BarShape{false, true}));
}

TEST_F(ChatCustomerService, ARefusedHandshakeWarnsAndLeavesWithoutEvaluationOrSuspend) {
  auto screen = OpenService();
  Start();
  Session().modeTypeBlock(TLCSModeTypeRobotFirst);
  // At 61 s a robot session would be offered its dialog on leaving, so the missing dialog below is
  // due to the error and not to a short stay.
  Wait(61000);
  // With an empty message the screen falls back to its own text, checked below; the second error
  // further down brings one of its own.
  Session().errorBlock(1, "");
  auto alert = ShownWarning(screen);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->tag(), 1);
  EXPECT_EQ(alert->contentLabel()->text(), "连接客服失败!");
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"确定"});
  Press(*alert, 0);
  EXPECT_FALSE(alert->superview());
  EXPECT_FALSE(screen->csAlertView);
  EXPECT_EQ(screen->left, 1);
  EXPECT_TRUE(screen->shownEvaluationView.expired());
  // The local pointer keeps the screen alive after it has left, so it can still send the request
  // that proves no suspend was under way.
  Barrier(screen);
  EXPECT_EQ(Count("TL:CsSp"), 0u);
  // A message of the service's own is shown as it is.
  Session().errorBlock(2, "忙");
  ASSERT_TRUE(ShownWarning(screen));
  EXPECT_EQ(screen->csAlertView->contentLabel()->text(), "忙");
}

// Runs the service's quit on both sides of one minute: at 59 s the answered warning leaves at
// once, at 61 s it opens the robot dialog and leaving waits for that.
TEST_F(ChatCustomerService, TheServicesQuitSuspendsThenOffersTheDialogWhenDue) {
  for (bool due : {false, true}) {
    SCOPED_TRACE(due);
    auto screen = OpenService();
    Start();
    Session().modeTypeBlock(TLCSModeTypeRobotFirst);
    Wait(due ? 61000 : 59000);
    // Taken in each pass, because the second pass still sees the frames of the first.
    const size_t suspends = Count("TL:CsSp");
    Session().quitBlock("");
    auto alert = ShownWarning(screen);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->tag(), 7);
    EXPECT_EQ(alert->contentLabel()->text(), "客服会话已结束!");
    Press(*alert, 0);
    WaitFor("TL:CsSp", suspends + 1);
    // When nothing was offered the weak reference locks to null and the cast keeps it null, so one
    // pointer tells both outcomes apart.
    auto dialog = std::dynamic_pointer_cast<TLRobotEvaluationView>(screen->shownEvaluationView.lock());
    EXPECT_EQ(dialog != nullptr, due);
    EXPECT_EQ(screen->left, due ? 0 : 1);
    if (dialog) {
      EXPECT_TRUE(dialog->quitAfterEvaluation);
      Press(*dialog, 1);  // cancel: nothing sent, still leaves
      EXPECT_EQ(screen->left, 1);
    }
    // Takes the presented screen down and drops the navigation controller, so that the next pass
    // starts from a bare root.
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
  // The screens of the loop are out of scope by now, so a fresh one, never presented, sends the
  // barrier before the count of evaluations is checked.
  auto later = std::make_shared<CsScreen>();
  later->conversationType = TLConversationTypeCustomerService;
  later->targetId = kSvc;
  Barrier(later);
  EXPECT_EQ(Count("TL:CsEva"), 0u);
}

TEST_F(ChatCustomerService, AWarningDismissesOnlyAWarningStillShown) {
  auto screen = OpenService();
  // Over a shown warning: the first one's actions run once.
  screen->customerServiceWarning("one", true, false, false);
  auto first = ShownWarning(screen);
  ASSERT_TRUE(first);
  // Replacing a shown warning dismisses it as if answered: "one" was given the leaving flag, so
  // the count goes to 1 without a press.
  screen->customerServiceWarning("two", false, false, false);
  EXPECT_FALSE(first->superview());
  EXPECT_EQ(screen->left, 1);
  auto second = ShownWarning(screen);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->tag(), 0);
  // Over one already answered: nothing runs again.
  Press(*second, 0);
  EXPECT_FALSE(screen->csAlertView);
  // Nothing is shown at this point, so showing "three" must not leave by itself. The count stays
  // at 1 and reaches 2 once its button is pressed.
  screen->customerServiceWarning("three", true, false, false);
  EXPECT_EQ(screen->left, 1);
  Press(*ShownWarning(screen), 0);
  EXPECT_EQ(screen->left, 2);
}

TEST_F(ChatCustomerService, LeavingOffersTheDialogOfTheSessionWhenDue) {
  struct Row {
    const char* name;
    int64_t secs;
    TLCSModeType mode;
    bool robotNoEva, humanNoEva, evaluated;
    const char* expect;  // "robot", "star" or "back"
  };
  // The table brackets the minute with 59 and 61 s and shows that each flag holds back its own
  // dialog only: a robot session with human evaluation off still gets the robot dialog.
  const std::vector<Row> rows = {
      {"59 s robot", 59, TLCSModeTypeRobotFirst, false, false, false, "back"},
      {"61 s robot", 61, TLCSModeTypeRobotFirst, false, false, false, "robot"},
      {"61 s robot, no robot evaluation", 61, TLCSModeTypeRobotFirst, true, false, false, "back"},
      {"61 s robot, no human evaluation", 61, TLCSModeTypeRobotFirst, false, true, false, "robot"},
      {"61 s robot only", 61, TLCSModeTypeRobotOnly, false, false, false, "back"},
      {"61 s agent", 61, TLCSModeTypeHuman, false, false, false, "star"},
      {"61 s agent, no human evaluation", 61, TLCSModeTypeHuman, false, true, false, "back"},
      {"61 s agent, evaluated before", 61, TLCSModeTypeHuman, false, false, true, "back"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto screen = OpenService();
    Start(r.robotNoEva, r.humanNoEva);
    Session().modeTypeBlock(r.mode);
    // Seeded on the screen directly, to stand for a human evaluation offered earlier.
    screen->humanEvaluated = r.evaluated;
    Wait(r.secs * 1000);
    const size_t suspends = Count("TL:CsSp");
    Back(screen);
    // Back suspends first in every case.
    WaitFor("TL:CsSp", suspends + 1);
    auto shown = screen->shownEvaluationView.lock();
    // The dynamic type of the dialog decides; with no dialog both casts give null and the row
    // counts as "back".
    const std::string got = std::dynamic_pointer_cast<TLRobotEvaluationView>(shown)   ? "robot"
                            : std::dynamic_pointer_cast<TLAdminEvaluationView>(shown) ? "star"
                                                                                      : "back";
    EXPECT_EQ(got, r.expect);
    EXPECT_EQ(screen->left, got == "back" ? 1 : 0);
    // Merely showing the star dialog marks the session as evaluated, before any answer. The robot
    // dialog leaves the mark as it was.
    EXPECT_EQ(screen->humanEvaluated, r.evaluated || got == "star");
    if (shown) shown->Close();
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

TEST_F(ChatCustomerService, APulledEvaluationOffersTheDialogOnceAfterAMinute) {
  auto screen = OpenService();
  Start();
  Session().modeTypeBlock(TLCSModeTypeHuman);
  // A pull at 30 s folds the bar but offers nothing. With the 60 s added below, the second pull
  // comes at 90 s and gets the dialog.
  Wait(30000);
  screen->currentBottomBarStatus = TLBottomBarEmojiStatus;
  Session().pullEvaluationBlock("d0");
  EXPECT_EQ(screen->currentBottomBarStatus, TLBottomBarDefaultStatus);
  EXPECT_TRUE(screen->shownEvaluationView.expired());
  Wait(60000);
  Session().pullEvaluationBlock("d1");
  auto dialog = std::dynamic_pointer_cast<TLAdminEvaluationView>(screen->shownEvaluationView.lock());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->dialogId, "d1");
  // A pulled dialog does not end the conversation, unlike one opened on leaving, so submitting it
  // must keep the leave count at 0.
  EXPECT_FALSE(dialog->quitAfterEvaluation);
  // Four stars: value 3 + 1, with the dialog id; the screen stays.
  dialog->starButtonArray()[3]->SendActionsForControlEvents(plat::ui::kTouchDown);
  Press(*dialog, 0);
  auto sent = WaitFor("TL:CsEva");
  EXPECT_EQ(sent.value("sid", ""), "d1");
  EXPECT_EQ(sent.value("source", 0), 4);
  EXPECT_EQ(sent.value("type", ""), "1");
  EXPECT_EQ(screen->left, 0);
  // No second offer: neither pulled nor on leaving.
  screen->shownEvaluationView.reset();
  Session().pullEvaluationBlock("d2");
  EXPECT_TRUE(screen->shownEvaluationView.expired());
  Back(screen);
  EXPECT_TRUE(screen->shownEvaluationView.expired());
  EXPECT_EQ(screen->left, 1);
}

// Opens the dialogs directly by status, 2 for the robot's and 1 for the stars, which leaves the
// session, its flags and the clock out of the test.
TEST_F(ChatCustomerService, DialogAnswersReachThePeer) {
  auto screen = OpenService();
  struct Row {
    const char* name;
    bool robot;
    int touch;   // robot: 0 yes untouched, 1 "no"; stars: index or -1
    long button; // 0 submit, 1 cancel
    // No value means that the peer must receive nothing for this row.
    std::optional<nlohmann::json> sent;  // sid, and isresolve or source
  };
  // Star index 0 is sent as source 1. The cancel rows make a choice first, to show that cancelling
  // drops it, and submitting with no star chosen sends nothing either.
  const std::vector<Row> rows = {
      {"robot yes", true, 0, 0, nlohmann::json{{"sid", "k7"}, {"isresolve", 1}}},
      {"robot no", true, 1, 0, nlohmann::json{{"sid", "k7"}, {"isresolve", 0}}},
      {"robot cancel", true, 1, 1, std::nullopt},
      {"stars", false, 0, 0, nlohmann::json{{"sid", "k7"}, {"source", 1}}},
      {"no star", false, -1, 0, std::nullopt},
      {"stars cancel", false, 2, 1, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = Count("TL:CsEva");
    // One screen serves all the rows and its count keeps growing, so each row compares with the
    // count at its own start.
    const int left = screen->left;
    screen->commentCustomerServiceWithStatus(r.robot ? 2 : 1, std::string("k7"), true);
    auto shown = screen->shownEvaluationView.lock();
    ASSERT_TRUE(shown);
    if (auto robot = std::dynamic_pointer_cast<TLRobotEvaluationView>(shown)) {
      EXPECT_EQ(robot->knownledgeId, "k7");
      if (r.touch == 1) robot->noButton()->SendActionsForControlEvents(plat::ui::kTouchDown);
    } else {
      auto star = std::dynamic_pointer_cast<TLAdminEvaluationView>(shown);
      ASSERT_TRUE(star);
      EXPECT_EQ(star->dialogId, "k7");
      if (r.touch >= 0) star->starButtonArray()[r.touch]->SendActionsForControlEvents(plat::ui::kTouchDown);
    }
    Press(*shown, r.button);
    EXPECT_FALSE(shown->superview());
    // Every answer leaves when the dialog came on leaving.
    EXPECT_EQ(screen->left, left + 1);
    if (r.sent) {
      auto got = WaitFor("TL:CsEva", before + 1);
      // Checks just the keys the row names. Indexing a missing key yields null here, which then
      // fails the comparison.
      for (const auto& [k, v] : r.sent->items()) EXPECT_EQ(got[k], v) << k;
    } else {
      Barrier(screen);
      EXPECT_EQ(Count("TL:CsEva"), before);
    }
  }
  // Status 0 offers nothing.
  screen->shownEvaluationView.reset();
  screen->commentCustomerServiceWithStatus(0, std::nullopt, true);
  EXPECT_TRUE(screen->shownEvaluationView.expired());
}

TEST_F(ChatCustomerService, RatingARobotAnswerFromItsRow) {
  auto screen = OpenService();
  auto message = TLMessage::initWithType(TLConversationTypeCustomerService, kSvc, TLMessageDirectionReceive, 1,
                                         TLTextMessage::messageWithContent(std::string("答案")));
  message->senderUserId = kSvc;
  // Set before the model is made from the message; the sid given here is the one the rating
  // carries to the peer.
  message->extra = R"({"robotEva":true,"sid":"k1"})";
  auto model = TLCustomerServiceMessageModel::initWithMessage(message);
  // Goes straight into the repository, past the screen's own appending, so the list has to be
  // reloaded by hand.
  screen->conversationDataRepository.push_back(model);
  auto list = screen->conversationMessageCollectionView;
  list->ReloadData();
  list->LayoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<TLTextMessageCell>(list->CellForItem(plat::ui::IndexPath::ForItem(0, 0)));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(cell->rejectBtn());
  cell->rejectBtn()->SendActionsForControlEvents(plat::ui::kTouchDown);
  auto sent = WaitFor("TL:CsEva");
  EXPECT_EQ(sent.value("sid", ""), "k1");
  // The default of -1 keeps a missing key from passing as the 0 that the reject button sends.
  EXPECT_EQ(sent.value("isresolve", -1), 0);
  EXPECT_TRUE(model->aleardyEvaluated);
  list->LayoutIfNeeded();
  // The reloaded row thanks instead of asking.
  auto shown = std::dynamic_pointer_cast<TLTextMessageCell>(list->CellForItem(plat::ui::IndexPath::ForItem(0, 0)));
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->tipLablel());
  EXPECT_EQ(shown->tipLablel()->text(), kTLEvaluationThanks);

  // A model trimmed off the list meanwhile: the rating is sent, the list
  // keeps its rows.
  auto gone = TLCustomerServiceMessageModel::initWithMessage(message);
  // A different id tells this rating from the first one, since both models are made from the same
  // message.
  gone->evaluateId = "k2";
  screen->didTapCustomerService(gone, true);
  auto second = WaitFor("TL:CsEva", 2);
  EXPECT_EQ(second.value("sid", ""), "k2");
  EXPECT_EQ(second.value("isresolve", -1), 1);
  EXPECT_TRUE(gone->aleardyEvaluated);
  EXPECT_EQ(list->NumberOfItems(0), 1);
}

}  // namespace
}  // namespace chatscreen_test
