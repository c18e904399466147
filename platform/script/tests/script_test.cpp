/*
 * Runs script text against a native Probe module and checks both directions: what the native side
 * received and what the script got back. Calls from script land in Probe's methods, which run on
 * the module's own queue and write to one process-wide Record; answers return through callbacks
 * into a script global named seen, which the fixture polls. The module class has to be registered
 * before a bridge is created, since a bridge instantiates only the classes known by then. The gate
 * that holds Probe's blocking method is process-wide too, so it is closed again before each case.
 */
#include "platform/script/script.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/foundation/paths.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace plat_script_test {

using nlohmann::json;
using plat::script::ArgKind;
using plat::script::Args;
using plat::script::Bridge;
using plat::script::Method;
using plat::script::NativeModule;

// Written from module queues and helper threads while the test thread reads, so direct use of a
// field needs mu as well. The mutex is not recursive: calling Add, Count, Clear or Last with mu
// held would deadlock.
struct Record {
  std::mutex mu;
  std::vector<json> calls;  // [method, values...]
  std::vector<bool> invokes;
  void Add(json j) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(std::move(j));
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(mu);
    return calls.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu);
    calls.clear();
    invokes.clear();
  }
  // Gives a copy, which stays valid after the lock is gone. With no calls yet it is JSON null, so
  // a polling comparison just fails and tries again.
  json Last() {
    std::lock_guard<std::mutex> l(mu);
    return calls.empty() ? json() : calls.back();
  }
};
// Each bridge makes its own Probe, so the record lives outside the instances; the local static is
// built on first use, whichever thread gets there first.
Record& Rec() {
  static Record r;
  return r;
}

class Probe : public NativeModule {
 public:
  // The non-ASCII name checks that text survives the trip into the script and back.
  json constantsToExport() override { return {{"ANSWER", 42}, {"NAME", "探针"}}; }
  std::vector<Method> methods() override {
    std::vector<Method> out;
    const std::pair<const char*, ArgKind> kinds[] = {
        {"text", ArgKind::kText},   {"number", ArgKind::kNumber}, {"int32", ArgKind::kInt32},
        {"int64", ArgKind::kInt64}, {"flag", ArgKind::kBool},     {"object", ArgKind::kObject},
        {"array", ArgKind::kArray}, {"any", ArgKind::kAny}};
    // One recording method per argument kind, named by the table: Probe.int32(5) adds ["int32", 5]
    // to the record. The name is copied into n because the lambda outlives the loop's binding.
    for (auto& [name, kind] : kinds) {
      std::string n = name;
      out.push_back({n, {kind}, [n](const Args& a) { Rec().Add({n, a[0]}); }});
    }
    // Answers the success callback with the value, or the error one when
    // the value is "fail".
    out.push_back({"echo", {ArgKind::kAny, ArgKind::kCallback, ArgKind::kCallback}, [](const Args& a) {
                     // Positions count every argument, callbacks included: index 0 is the value, 1
                     // the error function, 2 the success function.
                     if (a[0] == "fail") {
                       a.callback(1)->Invoke(json::array({"failed"}));
                     } else {
                       a.callback(2)->Invoke(json::array({a[0]}));
                     }
                   }});
    // Answers from another thread, then tries a second answer of each.
    out.push_back({"twice", {ArgKind::kCallback, ArgKind::kCallback}, [](const Args& a) {
                     // Both callbacks belong to one call and so share one answer. The first Invoke
                     // wins; the repeat on first and the try on second are both refused, giving
                     // {true, false, false}. The join keeps the method from returning before the
                     // three results are stored.
                     auto first = a.callback(0), second = a.callback(1);
                     std::thread([first, second] {
                       bool one = first->Invoke(json::array({1}));
                       bool two = first->Invoke(json::array({2}));
                       bool three = second->Invoke(json::array({3}));
                       std::lock_guard<std::mutex> l(Rec().mu);
                       Rec().invokes = {one, two, three};
                     }).join();
                   }});
    // Waits for the test's go, then answers (the bridge may be gone by then).
    out.push_back({"later", {ArgKind::kCallback}, [this](const Args& a) {
                     {
                       // The predicate lets the wait end at once when Go ran first, and ignores
                       // spurious wakeups. The inner scope releases the gate's lock before the
                       // answer is sent.
                       std::unique_lock<std::mutex> l(GoMu());
                       GoCv().wait(l, [] { return GoFlag(); });
                     }
                     ++later_calls_;  // the module itself must still be there
                     const bool answered = a.callback(0)->Invoke(json::array({1}));
                     std::lock_guard<std::mutex> r(Rec().mu);
                     Rec().invokes = {answered};
                   }});
    return out;
  }
  // The gate is static so that a test can open it after giving up its own pointer to the module.
  static std::mutex& GoMu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& GoCv() {
    static std::condition_variable cv;
    return cv;
  }
  static bool& GoFlag() {
    static bool go = false;
    return go;
  }
  // The flag changes under the mutex; otherwise a waiter that had just found it false could miss
  // the notification and sleep on.
  static void Go() {
    std::lock_guard<std::mutex> l(GoMu());
    GoFlag() = true;
    GoCv().notify_all();
  }
  static void Hold() {
    std::lock_guard<std::mutex> l(GoMu());
    GoFlag() = false;
  }

 private:
  int later_calls_ = 0;
};

// Gives each case a fresh bridge, with its console lines captured, and helpers that run script and
// wait for its effects.
class ScriptBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::script::RegisterModuleClass("Probe", [] { return std::make_shared<Probe>(); });
  }
  void SetUp() override {
    // The record and the go flag are the process's: a case starts from none.
    Rec().Clear();
    Probe::Hold();
    bridge_ = Bridge::Create();
    // Script runs on its own thread, so the lines are gathered under mu_ and Console hands out a
    // copy.
    bridge_->SetConsoleHandler([this](const std::string& line) {
      std::lock_guard<std::mutex> l(mu_);
      console_.push_back(line);
    });
  }
  // Waits for the script thread to finish the source. A script error marks the case failed but
  // does not end it, as the fatal assertions cannot be used in a function that returns a value.
  json Eval(const std::string& source) {
    json result;
    plat::script::ScriptError error;
    EXPECT_TRUE(bridge_->Evaluate(source, "test.js", &result, &error)) << error.Text();
    return result;
  }
  // Waits until the script's global `seen` has n entries.
  json SeenAfter(size_t n) {
    json seen;
    // The script must have declared seen first, or every poll fails with an error. Surplus entries
    // also end the wait and are returned, so the caller's exact comparison catches them.
    EXPECT_TRUE(testsupport::Eventually([&] {
      seen = Eval("seen");
      return seen.is_array() && seen.size() >= n;
    })) << seen.dump();
    return seen;
  }
  std::vector<std::string> Console() {
    std::lock_guard<std::mutex> l(mu_);
    return console_;
  }
  std::shared_ptr<Bridge> bridge_;
  std::mutex mu_;
  std::vector<std::string> console_;
};

TEST_F(ScriptBridge, ArgumentKindsAcceptTheirValuesAndRefuseOthersWithATypeError) {
  struct Row {
    const char* method;
    const char* arg;
    bool accepted;
    json value;  // as the native side sees it
  };
  // Numeric rows sit on the edges: 2147483647 is the largest int32 and one more is refused;
  // 9007199254740991 is 2^53 - 1, the largest integer below which a script number skips none. The
  // surrogate pair must arrive as one four-byte UTF-8 character, although duktape itself stores it
  // as two halves. An object with a length is still no array.
  const Row rows[] = {
      {"text", "'禾聚岛'", true, "禾聚岛"},
      {"text", "'\\uD83D\\uDE00'", true, "\xF0\x9F\x98\x80"},
      {"text", "3", false, nullptr},
      {"number", "2.5", true, 2.5},
      {"number", "NaN", false, nullptr},
      {"number", "'3'", false, nullptr},
      {"int32", "2147483647", true, 2147483647},
      {"int32", "-2147483648", true, -2147483648LL},
      {"int32", "2147483648", false, nullptr},
      {"int32", "1.5", false, nullptr},
      {"int64", "9007199254740991", true, 9007199254740991LL},
      {"int64", "9007199254740992 * 2", false, nullptr},
      {"flag", "true", true, true},
      {"flag", "1", false, nullptr},
      {"object", "{a: [1, {b: null}], c: 'x'}", true, {{"a", {1, {{"b", nullptr}}}}, {"c", "x"}}},
      {"object", "[1]", false, nullptr},
      {"object", "null", false, nullptr},
      {"object", "{f: function () {}}", false, nullptr},
      {"object", "{n: Infinity}", false, nullptr},
      {"array", "[1, 'two', false]", true, {1, "two", false}},
      {"array", "{length: 1}", false, nullptr},
      {"any", "undefined", true, nullptr},
      {"any", "'x'", true, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + "(" + row.arg + ")");
    // The record grows from row to row, so a row is judged by the change in count.
    const size_t before = Rec().Count();
    // The catch turns a refusal into text such as "true Probe.text: argument 1...", where the
    // leading word tells whether the error was a TypeError.
    json result = Eval(std::string("(function () { try { Native.modules.Probe.") + row.method + "(" + row.arg +
                       "); return 'ok'; } catch (e) { return (e instanceof TypeError) + ' ' + e.message; } })()");
    if (row.accepted) {
      EXPECT_EQ(result, "ok");
      // The script gets its 'ok' before the method has necessarily run on the module's queue,
      // hence the wait.
      ASSERT_TRUE(testsupport::Eventually([&] { return Rec().Count() == before + 1; }));
      EXPECT_EQ(Rec().Last(), json({row.method, row.value}));
    } else {
      ASSERT_TRUE(result.is_string());
      const std::string text = result;
      EXPECT_EQ(text.rfind(std::string("true Probe.") + row.method + ": argument 1", 0), 0u) << text;
      EXPECT_EQ(Rec().Count(), before);
    }
  }
}

TEST_F(ScriptBridge, CountsCyclesAndDepthAreRefusedNamingModuleMethodAndArgument) {
  // Cycles are tried directly and through an object inside an array. The loop wraps d 80 times,
  // well past the limit of 64. Argument numbers in the messages start at 1, so echo's second
  // callback is argument 3.
  const std::pair<const char*, const char*> rows[] = {
      {"Native.modules.Probe.text()", "Probe.text: expects 1 argument, got 0"},
      {"Native.modules.Probe.text('a', 'b')", "Probe.text: expects 1 argument, got 2"},
      {"var o = {}; o.self = o; Native.modules.Probe.object(o)", "Probe.object: argument 1: cyclic value"},
      {"var a = [1]; a.push({back: a}); Native.modules.Probe.any(a)", "Probe.any: argument 1: cyclic value"},
      {"var d = {}; for (var i = 0; i < 80; i++) d = {d: d}; Native.modules.Probe.object(d)",
       "Probe.object: argument 1: value nested deeper than 64 levels"},
      {"Native.modules.Probe.echo(1, function () {}, 2)", "Probe.echo: argument 3 must be a callback, not the number 2"},
  };
  for (auto& [code, message] : rows) {
    SCOPED_TRACE(code);
    json r = Eval(std::string("(function () { try { ") + code + "; return 'ok'; } catch (e) { return e.name + ': ' + e.message; } })()");
    EXPECT_EQ(r, std::string("TypeError: ") + message);
  }
  // A shared (not cyclic) value passes.
  Eval("var s = {k: 1}; Native.modules.Probe.any([s, s])");
  // The same object sits twice in the array but never contains itself, so it arrives as two equal
  // copies.
  ASSERT_TRUE(testsupport::Eventually([&] { return Rec().Last() == json({"any", {{{"k", 1}}, {{"k", 1}}}}); }));
}

TEST_F(ScriptBridge, ModulesCarryTheirConstantsAndUnknownNamesAreAbsent) {
  EXPECT_EQ(Eval("[Native.modules.Probe.ANSWER, Native.modules.Probe.NAME, typeof Native.modules.Nope]"),
            json({42, "探针", "undefined"}));
  EXPECT_NE(bridge_->module("Probe"), nullptr);
  EXPECT_EQ(bridge_->module("Probe")->bridge(), bridge_);
  EXPECT_EQ(bridge_->module("Nope"), nullptr);
}

TEST_F(ScriptBridge, EachCallAnswersOnceAlsoFromAnotherThread) {
  Eval(R"(var seen = [];
    Native.modules.Probe.echo('hi', function (e) { seen.push('error ' + e); }, function (v) { seen.push('ok ' + v); });
    Native.modules.Probe.echo('fail', function (e) { seen.push('error ' + e); }, function (v) { seen.push('ok ' + v); });
    Native.modules.Probe.twice(function (v) { seen.push('first ' + v); }, function (v) { seen.push('second ' + v); });)");
  // Three entries for three calls: twice contributes one, since its other answers are refused. The
  // calls share the module's serial queue, which fixes their order.
  json seen = SeenAfter(3);
  // Let any stray second answer arrive before looking.
  bridge_->scriptQueue()->Sync([] {});
  seen = Eval("seen");
  EXPECT_EQ(seen, json({"ok hi", "error failed", "first 1"}));
  // The first answer can reach the script before twice has stored its results, so seen being
  // complete does not mean invokes is.
  ASSERT_TRUE(testsupport::Eventually([] {
    std::lock_guard<std::mutex> l(Rec().mu);
    return Rec().invokes.size() == 3;
  }));
  std::lock_guard<std::mutex> l(Rec().mu);
  EXPECT_EQ(Rec().invokes, (std::vector<bool>{true, false, false}));
}

TEST_F(ScriptBridge, ACallOutlivingItsBridgeAnswersNothing) {
  // The order matters: the call is parked at the gate, the bridge goes, then the test's own module
  // pointer, and only then does the gate open. The late answer therefore finds neither, and must
  // come back false.
  auto probe = std::static_pointer_cast<Probe>(bridge_->module("Probe"));
  Eval("Native.modules.Probe.later(function () {})");
  bridge_.reset();
  EXPECT_EQ(probe->bridge(), nullptr);
  probe.reset();
  Probe::Go();
  ASSERT_TRUE(testsupport::Eventually([] {
    std::lock_guard<std::mutex> l(Rec().mu);
    return Rec().invokes.size() == 1;
  }));
  std::lock_guard<std::mutex> l(Rec().mu);
  EXPECT_FALSE(Rec().invokes[0]);
}

TEST_F(ScriptBridge, EventsReachTheirListenersInOrder) {
  Eval(R"(var seen = [];
    Native.addListener('tick', function (b) { seen.push('a' + b.n); });
    var sub = Native.addListener('tick', function (b) { seen.push('b' + b.n); });
    Native.addListener('other', function (b) { seen.push('other'); });)");
  // Joining the sender before the next event fixes the overall order. Three ticks for two
  // listeners make six entries, grouped by event; the event without listeners adds nothing.
  std::thread sender([this] {
    for (int n = 1; n <= 3; ++n) bridge_->SendAppEvent("tick", {{"n", n}});
  });
  sender.join();
  bridge_->SendAppEvent("nobody", {{"n", 0}});
  EXPECT_EQ(SeenAfter(6), json({"a1", "b1", "a2", "b2", "a3", "b3"}));
  // Only the second listener goes, so the fourth tick adds a4 and no b4.
  Eval("sub.remove()");
  bridge_->SendAppEvent("tick", {{"n", 4}});
  EXPECT_EQ(SeenAfter(7), json({"a1", "b1", "a2", "b2", "a3", "b3", "a4"}));
}

TEST_F(ScriptBridge, ErrorsNameFileAndLine) {
  const std::string bundle = testsupport::FreshDir("bundle") + "/broken.js";
  std::ofstream(bundle) << "var a = 1;\nvar b = 2;\nvar c = ;\n";
  plat::script::ScriptError error;
  EXPECT_FALSE(bridge_->RunBundle(bundle, &error));
  EXPECT_EQ(error.file, "broken.js");
  EXPECT_EQ(error.line, 3);
  EXPECT_NE(error.message.find("SyntaxError"), std::string::npos) << error.message;

  const std::string thrower = testsupport::FreshDir("bundle2") + "/throws.js";
  std::ofstream(thrower) << "\n\nnull.x = 1;\n";
  EXPECT_FALSE(bridge_->RunBundle(thrower, &error));
  EXPECT_EQ(error.line, 3);
  EXPECT_NE(error.message.find("TypeError"), std::string::npos);

  EXPECT_FALSE(bridge_->RunBundle("/nonexistent/main.js", &error));
  EXPECT_EQ(error.file, "main.js");
  EXPECT_NE(error.message.find("cannot read"), std::string::npos);

  bridge_->RunApplication("Missing", json::object());
  // Failed bundle runs are kept as well: the syntax error, the thrown error, the unreadable file
  // and now the unknown application make four. RunApplication does not wait, so the count is
  // polled.
  ASSERT_TRUE(testsupport::Eventually([&] { return bridge_->errors().size() == 4; }));
  EXPECT_EQ(bridge_->errors().back().message, "application \"Missing\" is not registered");
}

TEST_F(ScriptBridge, TimersFollowTheClockAndConsoleLogsLines) {
  // Must exist before the timers are set, so that they are measured on the virtual clock and fire
  // only when the test advances it.
  testsupport::VirtualTime time;
  Eval(R"(var seen = [];
    setTimeout(function (x) { seen.push('late ' + x); }, 1000, 'arg');
    setTimeout(function () { seen.push('early'); console.log('tick', {n: 1}); }, 10);
    var cancelled = setTimeout(function () { seen.push('cancelled'); }, 20);
    clearTimeout(cancelled);)");
  bridge_->scriptQueue()->Sync([] {});
  EXPECT_EQ(Eval("seen"), json::array());
  time.Advance(10);
  EXPECT_EQ(SeenAfter(1), json({"early"}));
  // 10 + 990 reaches exactly the 1000 ms of the late timer and passes the 20 ms mark, where the
  // cancelled one would have shown up.
  time.Advance(990);
  EXPECT_EQ(SeenAfter(2), json({"early", "late arg"}));
  EXPECT_EQ(Console(), std::vector<std::string>({"tick {\"n\":1}"}));
}

TEST_F(ScriptBridge, RegisteredApplicationRunsWithItsProperties) {
  const std::string bundle = testsupport::FreshDir("app") + "/main.js";
  std::ofstream(bundle) << "var seen = [];\nNative.registerApp('Demo', function (p) { seen.push(p.initialProperties.x); });\n";
  // The setting is shared by the whole process, so the case clears it at the end, which also
  // checks the fallback to the bundle folder.
  plat::settings::Set("script.bundle_url", "file://" + bundle);
  EXPECT_EQ(plat::script::BundleURL(), "file://" + bundle);
  auto root = plat::script::RootView::Create(plat::script::BundleURL(), "Demo", {{"x", 7}}, nullptr);
  // The helpers evaluate through bridge_, and seen exists only in the heap where the root view ran
  // the bundle.
  bridge_ = root->bridge();
  EXPECT_EQ(SeenAfter(1), json({7}));
  EXPECT_TRUE(root->bridge()->errors().empty());
  EXPECT_TRUE(root->subviews().empty());
  plat::settings::Set("script.bundle_url", nullptr);
  EXPECT_EQ(plat::script::BundleURL(), plat::foundation::BundleResourceDir() + "/main.js");
}

}  // namespace plat_script_test
