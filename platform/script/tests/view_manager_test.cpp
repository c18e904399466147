/*
 * Runs script against a real bridge and checks what reaches the native views through a probe
 * component that logs each property it receives. SetUp registers the component before it creates
 * the bridge, and each case then creates, updates or removes views by tag. View work is queued for
 * the main thread, so a case calls Settle before it looks at a view. Events travel the other way,
 * from a view's block or the bridge to a script handler that fills the global array got, which Got
 * reads back.
 */
#include "platform/script/view_manager.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

namespace view_manager_test {

using nlohmann::json;
namespace ui = plat::ui;
namespace script = plat::script;

// Records every property it is given, with whether it ran on main.
class ProbeView : public ui::View {
 public:
  // The " OFF MAIN" suffix makes a comparison with the plain expected strings fail if a setter ran
  // on another thread.
  std::vector<std::string> calls;
  // Empty until a handler is set, and again after the script passes null for it.
  script::EventBlock onChange;
  void Record(const std::string& what) { calls.push_back(what + (plat::dispatch::IsMainThread() ? "" : " OFF MAIN")); }
};

class ProbeManager : public script::ViewManager {
 public:
  ui::ViewPtr view() override { return ui::View::Make<ProbeView>(); }
  std::vector<script::ViewProp> props() override {
    using K = script::PropKind;
    // Builds one setter per property. The name is captured as a bare pointer, so pass only string
    // literals. Values are logged as JSON text: the text x becomes t="x" with its quotes, and null
    // becomes t=null.
    auto record = [](const char* name) {
      return [name](ui::View& v, const json& value) {
        static_cast<ProbeView&>(v).Record(std::string(name) + "=" + value.dump());
      };
    };
    // Value properties fill the third member, set, and the event fills the fourth, setEvent; the
    // unused one stays empty.
    return {{"o", K::kObject, record("o"), {}},
            {"a", K::kArray, record("a"), {}},
            {"t", K::kText, record("t"), {}},
            {"n", K::kNumber, record("n"), {}},
            {"b", K::kBool, record("b"), {}},
            {"onChange", K::kBubblingEvent, {}, [](ui::View& v, script::EventBlock block) {
               auto& p = static_cast<ProbeView&>(v);
               // The block is tested before the move below, since a moved-from function has no
               // dependable state.
               p.Record(block ? "onChange set" : "onChange cleared");
               p.onChange = std::move(block);
             }}};
  }
  std::vector<script::Method> methods() override {
    return {{"ping", {script::ArgKind::kText}, [this](const script::Args& a) {
               std::lock_guard<std::mutex> l(mu);
               pings.push_back(a[0].get<std::string>() + (plat::dispatch::IsMainThread() ? "" : " OFF MAIN"));
             }}};
  }
  // Guards pings, also when a test reads it.
  std::mutex mu;
  std::vector<std::string> pings;
};

class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept by the registry past this case: holds no pointer to the fixture.
    script::RegisterViewManagerClass("Probe", [made = made_] {
      auto m = std::make_shared<ProbeManager>();
      // Stored as a weak pointer, so the list counts the managers made without keeping one alive.
      made->push_back(m);
      return m;
    });
    // This callback does point to the fixture, so TearDown has to clear it. The lock allows trace
    // lines from threads other than the test's.
    script::SetTrace([this](const std::string& line) {
      std::lock_guard<std::mutex> l(mu_);
      trace_.push_back(line);
    });
    root_ = ui::View::Make(ui::Rect(0, 0, 320, 480));
    bridge_ = script::Bridge::Create();
    bridge_->SetRootView(root_);
    // A global shared by the later Evaluate calls of the case; event handlers push into it.
    ASSERT_TRUE(bridge_->Evaluate("var got = [];"));
  }
  void TearDown() override {
    script::SetTrace(nullptr);
    bridge_->Invalidate();
  }
  // Uses EXPECT because a fatal ASSERT only compiles in a function returning void; a failing
  // script is reported and the case goes on.
  json Eval(const std::string& source) {
    json result;
    EXPECT_TRUE(bridge_->Evaluate(source, "eval", &result)) << source;
    return result;
  }
  std::string ErrorOf(const std::string& source) {
    script::ScriptError error;
    EXPECT_FALSE(bridge_->Evaluate(source, "eval", nullptr, &error)) << source;
    return error.message;
  }
  // Main-queue work of the calls so far done.
  void Settle() {
    // The order matters: the script queue is emptied first, so the main-queue work it posts is
    // already there when the main queue is drained.
    bridge_->scriptQueue()->Sync([] {});
    plat::dispatch::RunUntilIdle();
  }
  // Null when the module of that name is some other class.
  std::shared_ptr<ProbeManager> Manager() { return std::dynamic_pointer_cast<ProbeManager>(bridge_->module("Probe")); }
  std::shared_ptr<ProbeView> Probe(int64_t tag) {
    return std::dynamic_pointer_cast<ProbeView>(script::ViewForTag(*bridge_, tag));
  }
  json Got() {
    // Waits for handler calls already on the script queue, so their pushes are in the array. It
    // does not drain the main queue; Settle does that.
    bridge_->scriptQueue()->Sync([] {});
    return Eval("got");
  }
  // Returns a copy made under the lock, so callers can loop over it without holding mu_.
  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> l(mu_);
    return trace_;
  }

  ui::ViewPtr root_;
  std::shared_ptr<script::Bridge> bridge_;
  // Every manager the factory made (touched on the test's thread only).
  std::shared_ptr<std::vector<std::weak_ptr<ProbeManager>>> made_ =
      std::make_shared<std::vector<std::weak_ptr<ProbeManager>>>();
  std::mutex mu_;
  std::vector<std::string> trace_;
};

TEST_F(Views, CreateFillsTheRootViewOrTakesAFrameAndRemoveDetaches) {
  const int64_t fill = Eval("Native.views.create('Probe', {t: 'x'})").get<int64_t>();
  const int64_t placed = Eval("Native.views.create('Probe', {frame: {x: 10, y: 20, width: 30, height: 40}})").get<int64_t>();
  EXPECT_NE(fill, placed);
  Settle();
  auto a = Probe(fill), b = Probe(placed);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->superview(), root_.get());
  EXPECT_EQ(a->frame(), root_->bounds());
  EXPECT_EQ(b->frame(), ui::Rect(10, 20, 30, 40));
  // The root shrinks from 320x480 to 200x100; the layout pass must run before the new child frame
  // is read.
  root_->SetFrame(ui::Rect(0, 0, 200, 100));
  root_->LayoutIfNeeded();
  EXPECT_EQ(a->frame(), ui::Rect(0, 0, 200, 100)) << "a filling view follows the root";
  EXPECT_EQ(a->calls, std::vector<std::string>{"t=\"x\""});

  // The test's own reference goes first, otherwise weak could not expire however well the removal
  // worked.
  std::weak_ptr<ProbeView> weak = a;
  a.reset();
  Eval("Native.views.remove(" + std::to_string(fill) + ")");
  Settle();
  EXPECT_EQ(Probe(fill), nullptr);
  EXPECT_TRUE(weak.expired()) << "removal releases the view";
  // The view placed by frame is the one left.
  EXPECT_EQ(root_->subviews().size(), 1u);
}

TEST_F(Views, PropertiesAreCheckedByKindAndNullReachesTheSetter) {
  const int64_t tag = Eval("Native.views.create('Probe', {})").get<int64_t>();
  struct Row {
    const char* props;
    // A null pointer marks a third case: the update is accepted but no setter runs.
    const char* call;   // empty: refused
    const char* error;  // part of the TypeError
  };
  // No kind is converted to another: 1 is no boolean and '3' no number. An undefined value counts
  // as null.
  const Row rows[] = {
      {"{o: {k: 1}}", "o={\"k\":1}", ""},
      {"{a: [1, 'x']}", "a=[1,\"x\"]", ""},
      {"{t: '禾'}", "t=\"禾\"", ""},
      {"{n: 2.5}", "n=2.5", ""},
      {"{b: false}", "b=false", ""},
      {"{o: null}", "o=null", ""},
      {"{n: undefined}", "n=null", ""},
      {"{o: [1]}", "", "Probe: property \"o\" must be an object, not an array"},
      {"{a: {}}", "", "Probe: property \"a\" must be an array, not an object"},
      {"{t: 3}", "", "Probe: property \"t\" must be text, not the number 3"},
      {"{n: '3'}", "", "Probe: property \"n\" must be a number, not text"},
      {"{b: 1}", "", "Probe: property \"b\" must be a boolean, not the number 1"},
      {"{onChange: 'x'}", "", "Probe: property \"onChange\" must be a function, not text"},
      {"{unknown: 1}", nullptr, ""},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    const std::string source = "Native.views.update(" + std::to_string(tag) + ", " + row.props + ")";
    // The pointer is checked before its first character, because the unknown-property row holds
    // null.
    if (row.call && !*row.call) {
      const auto message = ErrorOf(source);
      EXPECT_NE(message.find("TypeError"), std::string::npos) << message;
      EXPECT_NE(message.find(row.error), std::string::npos) << message;
    } else {
      Eval(source);
      if (row.call) expected.push_back(row.call);
    }
  }
  EXPECT_NE(ErrorOf("Native.views.create('Nothing', {})").find("no view manager"), std::string::npos);
  Settle();
  // The whole list is compared, so this also proves that the six refused updates reached no
  // setter; seven calls remain.
  EXPECT_EQ(Probe(tag)->calls, expected);
}

TEST_F(Views, ViewWorkRunsOnMainInCallOrderAndMethodsAreExported) {
  const int64_t tag = Eval("Native.views.create('Probe', {n: 0})").get<int64_t>();
  // The loop has no braces, so it covers only the update: creation gives n=0, the loop n=1 to
  // n=49, and ping runs once afterwards.
  Eval("for (var i = 1; i < 50; i++) Native.views.update(" + std::to_string(tag) +
       ", {n: i}); Native.modules.Probe.ping('p');");
  Settle();
  auto probe = Probe(tag);
  ASSERT_TRUE(probe);
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back("n=" + std::to_string(i));
  EXPECT_EQ(probe->calls, expected);
  auto m = Manager();
  ASSERT_TRUE(m);
  std::lock_guard<std::mutex> l(m->mu);
  EXPECT_EQ(m->pings, std::vector<std::string>{"p"});
}

TEST_F(Views, EachBridgeMakesOneManagerPerComponentAndItServesBothSides) {
  // SetUp's bridge has already been created, and both the exported constants and the module lookup
  // must share this one instance.
  ASSERT_EQ(made_->size(), 1u) << "the component's properties come from the bridge's own manager";
  EXPECT_EQ((*made_)[0].lock(), Manager());
  EXPECT_EQ(Eval("Native.modules.UIManager.components.Probe.n"), "n");

  // The name taken by a plain module: no component any more, and a later
  // bridge never calls the view manager's factory.
  class Plain : public script::NativeModule {
    std::vector<script::Method> methods() override { return {}; }
  };
  // Takes over the name for bridges made from here on; SetUp registers the probe again for the
  // next case.
  script::RegisterModuleClass("Probe", [] { return std::make_shared<Plain>(); });
  auto plain = script::Bridge::Create();
  EXPECT_EQ(made_->size(), 1u);
  json components;
  ASSERT_TRUE(plain->Evaluate("Native.modules.UIManager.components", "eval", &components));
  EXPECT_FALSE(components.contains("Probe")) << components.dump();
  script::ScriptError error;
  EXPECT_FALSE(plain->Evaluate("Native.views.create('Probe', {})", "eval", nullptr, &error));
  EXPECT_NE(error.message.find("no view manager for \"Probe\""), std::string::npos) << error.message;
  // TearDown only invalidates bridge_, so this second bridge is ended here.
  plain->Invalidate();
}

TEST_F(Views, InputEventsReachTheHandlerInOrderFromAnyThread) {
  const std::string t = std::to_string(
      Eval("Native.views.create('Probe', {onChange: function (e) { got.push(e); }})").get<int64_t>());
  const std::string other = std::to_string(Eval("Native.views.create('Probe', {})").get<int64_t>());
  Settle();
  auto probe = Probe(std::stoll(t));
  ASSERT_TRUE(probe && probe->onChange);
  // Calls the block from a foreign thread. The join comes before the next sends, which fixes the
  // order 0, 1, 2 and then 3.
  std::thread host([&] {
    for (int i = 0; i < 3; ++i) probe->onChange({{"i", i}});
  });
  host.join();
  // Sent by tag directly, also for a view without a handler and a removed one.
  bridge_->SendInputEvent("topChange", {{"target", std::stoll(other)}, {"i", 9}});
  bridge_->SendInputEvent("topChange", {{"target", std::stoll(t)}, {"i", 3}});
  // The block sends only i; target is added on the way, so both routes must give the same shape of
  // event.
  const json expected = json::parse("[{\"i\":0,\"target\":" + t + "},{\"i\":1,\"target\":" + t + "},{\"i\":2,\"target\":" +
                                    t + "},{\"i\":3,\"target\":" + t + "}]");
  EXPECT_EQ(Got(), expected);

  Eval("Native.views.update(" + t + ", {onChange: null})");
  Settle();
  EXPECT_FALSE(probe->onChange) << "the block is cleared";
  bridge_->SendInputEvent("topChange", {{"target", std::stoll(t)}, {"i", 4}});
  Eval("Native.views.remove(" + t + ")");
  bridge_->SendInputEvent("topChange", {{"target", std::stoll(t)}, {"i", 5}});
  EXPECT_EQ(Got(), expected) << "no handler, removed tag: dropped";
  int dropped = 0;
  // rfind at position 0 is a prefix test, and its result adds 0 or 1.
  for (const auto& line : Trace()) dropped += line.rfind("dropped input event topChange", 0) == 0;
  // The three are i=9 for the view without a handler, i=4 after the handler was cleared and i=5
  // after the removal.
  EXPECT_EQ(dropped, 3);
  EXPECT_TRUE(bridge_->errors().empty());
}

}  // namespace view_manager_test
