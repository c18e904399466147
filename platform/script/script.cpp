/*
 * Runs JavaScript in a Duktape heap and carries calls between the script and native modules. Setup
 * makes one instance of each registered module class, describes its methods and constants to the
 * prelude, and keeps the heap on one serial queue, where the shown code makes, uses and destroys
 * it. A script call enters through NativeInvoke, is checked by Dispatch and runs on the module's
 * queue; its answer returns through Callback::Invoke and Bridge::Answer to the script queue.
 * Events, timers and app starts take the same way in. RootView ties a bridge's life to a view.
 */
#include "platform/script/script.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/settings/settings.h"
#include "platform/ui/color.h"

namespace plat::script {

namespace {

// The prelude's text is spliced in as this array's initializer at build time, so Setup reads no
// file to start a heap.
const char kPrelude[] =
#include "prelude.inc"
    ;

// Guards the list from ModuleClasses, whose order is the order in which Setup makes modules.
std::mutex registry_mu;
// Made on first use, so a static initializer in another source file can register a class, and
// never freed, so it outlasts static destruction.
std::vector<std::pair<std::string, std::function<std::shared_ptr<NativeModule>()>>>& ModuleClasses() {
  static auto* classes = new std::vector<std::pair<std::string, std::function<std::shared_ptr<NativeModule>()>>>();
  return *classes;
}

// Guards the hook itself, not its calls: Trace copies the hook and runs it unlocked.
std::mutex trace_mu;
std::function<void(const std::string&)>& TraceHook() {
  static auto* hook = new std::function<void(const std::string&)>();
  return *hook;
}

// Duktape keeps characters past U+FFFF made from escapes as CESU-8
// surrogate halves; JSON wants UTF-8. A lone half becomes U+FFFD.
std::string Cesu8ToUtf8(const std::string& in) {
  // Surrogate halves all start with byte ED, so text without one is returned as it is.
  if (in.find('\xED') == std::string::npos) return in;
  std::string out;
  out.reserve(in.size());
  // True when a whole three-byte sequence starting with ED sits at i with its second byte in the
  // range: A0 to AF marks a high half, B0 to BF a low one. The length check comes first, so text
  // cut short at its end is never read past.
  auto half = [&](size_t i, unsigned lo, unsigned hi) {
    return i + 2 < in.size() && static_cast<unsigned char>(in[i]) == 0xED &&
           static_cast<unsigned char>(in[i + 1]) >= lo && static_cast<unsigned char>(in[i + 1]) <= hi;
  };
  // Decodes the three bytes to their UTF-16 unit; call it only where half has matched. ED A0 BD
  // gives 0xD000 | 0x20 << 6 | 0x3D = 0xD83D.
  auto value = [&](size_t i) {
    return 0xD000u | ((static_cast<unsigned char>(in[i + 1]) & 0x3Fu) << 6) | (static_cast<unsigned char>(in[i + 2]) & 0x3Fu);
  };
  for (size_t i = 0; i < in.size();) {
    if (half(i, 0xA0, 0xAF)) {
      if (half(i + 3, 0xB0, 0xBF)) {
        // Joins the pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
        // below as the four bytes F0 9F 98 80.
        const uint32_t cp = 0x10000 + ((value(i) - 0xD800) << 10) + (value(i + 3) - 0xDC00);
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        i += 6;
      } else {
        out += "\xEF\xBF\xBD";
        // Skips only the high half; what follows is looked at afresh, since it may start a valid
        // pair of its own.
        i += 3;
      }
    } else if (half(i, 0xB0, 0xBF)) {
      // A low half met here has no high half before it, because a pair is consumed whole above.
      out += "\xEF\xBF\xBD";
      i += 3;
    } else {
      out += in[i++];
    }
  }
  return out;
}

// Keeps trace lines short: 240 bytes pass whole, 241 become the first 240 and three dots.
std::string Abbrev(const std::string& text) {
  if (text.size() <= 240) return text;
  return text.substr(0, 240) + "...";
}

// Compact JSON. Bytes that are not UTF-8 are replaced instead of making dump throw, so a bad text
// in a module's answer or constants cannot stop the call.
std::string Dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// "/app/main.js" gives "main.js"; a path without a slash is returned whole.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathOf(const std::string& url) {
  const std::string scheme = "file://";
  return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

// Duktape requires that its fatal handler does not return, hence the abort. Setup also calls it
// directly when the prelude or the module definitions fail, so Create never returns a bridge
// without a working "hj" object.
void FatalHandler(void*, const char* msg) {
  std::fprintf(stderr, "plat::script: fatal duktape error: %s\n", msg ? msg : "(none)");
  std::abort();
}

}  // namespace

// The setting wins over main.js in the bundle's resource folder.
std::string BundleURL() {
  return settings::GetString("script.bundle_url", foundation::BundleResourceDir() + "/main.js");
}

// A second registration under the same name replaces the factory in its old place, so the order of
// modules stays. Bridges already set up keep their instances, as Setup works from a copy of the
// list.
void RegisterModuleClass(const std::string& name, std::function<std::shared_ptr<NativeModule>()> factory) {
  std::lock_guard<std::mutex> lock(registry_mu);
  for (auto& entry : ModuleClasses()) {
    if (entry.first == name) {
      entry.second = std::move(factory);
      return;
    }
  }
  ModuleClasses().emplace_back(name, std::move(factory));
}

std::vector<std::string> RegisteredModuleClasses() {
  std::lock_guard<std::mutex> lock(registry_mu);
  std::vector<std::string> out;
  for (auto& entry : ModuleClasses()) out.push_back(entry.first);
  return out;
}

void SetTrace(std::function<void(const std::string&)> trace) {
  std::lock_guard<std::mutex> lock(trace_mu);
  TraceHook() = std::move(trace);
}

// The hook runs outside the lock, so it may itself call Trace or SetTrace. A hook that was just
// replaced can therefore still be finishing a line on another thread.
void Trace(const std::string& line) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(trace_mu);
    hook = TraceHook();
  }
  if (hook) hook(line);
}

// Gives "main.js:12: message", or "main.js: message" when the line is zero or less.
std::string ScriptError::Text() const {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line);
  return out + ": " + message;
}

// ---- Callbacks ----

struct Callback::Group {
  // Shared by all callbacks passed in one call: the first to be invoked sets it, and the others
  // are then refused.
  std::atomic<bool> answered{false};
  std::vector<int64_t> ids;
  std::weak_ptr<Bridge> bridge;
  ~Group() {
    // Nobody answered: the script's functions are let go.
    if (answered) return;
    // A bridge that is already going away has nothing to release, since its heap goes too.
    if (auto b = bridge.lock()) b->Release(ids);
  }
};

// The bridge is held weakly, so a module that keeps a callback for long does not keep the heap
// alive.
Callback::Callback(std::weak_ptr<Bridge> bridge, std::shared_ptr<Group> group, int64_t id, std::string where)
    : bridge_(std::move(bridge)), group_(std::move(group)), id_(id), where_(std::move(where)) {}

Callback::~Callback() = default;

// True means the answer was handed to the bridge, not that the script has run it. An array is
// taken as the argument list and any other value as the only argument, so 5 is sent as [5], and an
// array meant as one argument must be wrapped in another.
bool Callback::Invoke(const nlohmann::json& args) {
  bool expected = false;
  // The atomic exchange lets exactly one caller through, even when success and failure callbacks
  // are invoked on different threads at once.
  if (!group_->answered.compare_exchange_strong(expected, true)) {
    Trace("refused a second answer to " + where_);
    return false;
  }
  auto bridge = bridge_.lock();
  if (!bridge) return false;
  nlohmann::json list = args.is_array() ? args : nlohmann::json::array({args});
  Trace("answer " + where_ + " " + Abbrev(Dump(list)));
  bridge->Answer(id_, list);
  return true;
}

// ---- The heap ----

struct Bridge::Heap {
  duk_context* ctx = nullptr;
  ~Heap() {
    if (ctx) duk_destroy_heap(ctx);
  }
};

namespace {

// The stash is out of reach of script code. The raw pointer stays valid because the destructor's
// Invalidate destroys the heap before the bridge's members go.
Bridge* BridgeOf(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "bridge");
  auto* bridge = static_cast<Bridge*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return bridge;
}

// Copies by length, so a NUL inside the text survives; an argument that is not a string gives an
// empty text.
std::string StringArg(duk_context* ctx, duk_idx_t index) {
  duk_size_t len = 0;
  const char* s = duk_get_lstring(ctx, index, &len);
  return s ? std::string(s, len) : std::string();
}

// The C functions never throw into duktape: C++ objects live on their frames.
duk_ret_t NativeInvoke(duk_context* ctx) {
  std::string error;
  try {
    BridgeOf(ctx)->Dispatch(duk_get_uint(ctx, 0), duk_get_uint(ctx, 1), StringArg(ctx, 2), StringArg(ctx, 3), &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // A failure goes back to the script side as a returned text; returning 0 gives undefined, which
  // means the call was accepted.
  if (error.empty()) return 0;
  duk_push_lstring(ctx, error.data(), error.size());
  return 1;
}

duk_ret_t NativeLog(duk_context* ctx) {
  try {
    BridgeOf(ctx)->Console(Cesu8ToUtf8(StringArg(ctx, 0)));
  } catch (const std::exception&) {
  }
  return 0;
}

duk_ret_t NativeSetTimer(duk_context* ctx) {
  try {
    BridgeOf(ctx)->ScheduleTimer(static_cast<int64_t>(duk_get_number(ctx, 0)),
                                 static_cast<int64_t>(duk_get_number(ctx, 1)));
  } catch (const std::exception&) {
  }
  return 0;
}

duk_ret_t NativeReport(duk_context* ctx) {
  try {
    BridgeOf(ctx)->Report({StringArg(ctx, 1), duk_get_int(ctx, 2), Cesu8ToUtf8(StringArg(ctx, 0))});
  } catch (const std::exception&) {
  }
  return 0;
}

// The error on the top of the stack.
ScriptError ErrorOnTop(duk_context* ctx, const std::string& file) {
  ScriptError e;
  e.file = file;
  if (duk_is_error(ctx, -1)) {
    // An error's own file replaces the caller's. The property lookup pushes a value even when the
    // property is missing, so the pop below is needed either way. A thrown value that is no error,
    // as in throw "x", skips this and keeps the caller's file.
    if (duk_get_prop_string(ctx, -1, "fileName") && duk_is_string(ctx, -1)) e.file = StringArg(ctx, -1);
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, -1, "lineNumber")) e.line = duk_get_int(ctx, -1);
    duk_pop(ctx);
  }
  // The safe form gives a text even when the value's own toString throws, which would otherwise
  // escape as an unprotected error.
  e.message = Cesu8ToUtf8(duk_safe_to_string(ctx, -1));
  return e;
}

// Calls hj.<name>(args...) with text and number arguments; leaves nothing
// on the stack. The text result when there is one.
bool CallInternal(duk_context* ctx, const char* name, const std::function<duk_idx_t(duk_context*)>& push_args,
                  ScriptError* error, std::string* result = nullptr) {
  duk_set_top(ctx, 0);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "hj");
  duk_get_prop_string(ctx, -1, name);
  // push_args must return exactly the number of values it pushed: duk_pcall looks for the function
  // just below that many arguments.
  const duk_idx_t n = push_args(ctx);
  // Leaves one value on the stack, the result or the error, and the branches below read it from
  // the top.
  const bool ok = duk_pcall(ctx, n) == DUK_EXEC_SUCCESS;
  if (!ok) {
    *error = ErrorOnTop(ctx, "");
  } else if (result && duk_is_string(ctx, -1)) {
    *result = Cesu8ToUtf8(StringArg(ctx, -1));
  }
  duk_set_top(ctx, 0);
  return ok;
}

}  // namespace

// ---- Bridge ----

Bridge::Bridge() : queue_(dispatch::CreateSerial("plat.script")) {}

// Setup hands out weak_from_this, which works only once a shared_ptr owns the bridge, so it cannot
// run in the constructor.
std::shared_ptr<Bridge> Bridge::Create() {
  std::shared_ptr<Bridge> bridge(new Bridge());
  bridge->Setup();
  return bridge;
}

// By now weak pointers to the bridge no longer lock, so tasks still in the queue do nothing.
Bridge::~Bridge() { Invalidate(); }

void Bridge::Setup() {
  std::vector<std::pair<std::string, std::function<std::shared_ptr<NativeModule>()>>> classes;
  {
    std::lock_guard<std::mutex> lock(registry_mu);
    // Works on a copy so that factories run without the lock and may register classes themselves.
    classes = ModuleClasses();
  }
  for (auto& [name, factory] : classes) {
    auto module = factory();
    // A factory may decline by returning null. The module then takes no index, so positions in
    // modules_ can differ from those in the registry.
    if (!module) continue;
    module->bridge_ = weak_from_this();
    module->name_ = name;
    Registered r;
    r.module = std::move(module);
    // The position here is the module index that Dispatch later receives from the script, so the
    // order must match that of the descriptors below.
    modules_.push_back(std::move(r));
  }
  // Every module exists before any is asked for its methods and constants,
  // so one module's constants can read another's instance of this bridge.
  auto descriptors = nlohmann::json::array();
  for (auto& r : modules_) {
    const std::string& name = r.module->moduleName();
    r.methods = r.module->methods();
    // Calls to one module run one at a time and in order; modules with queues of their own can run
    // at the same time as each other and as the script.
    r.queue = r.module->requiresMainQueue() ? dispatch::Main() : dispatch::CreateSerial("plat.script.module." + name);
    nlohmann::json methods = nlohmann::json::array();
    for (auto& m : r.methods) {
      std::string kinds;
      // The letter is picked by the enum's number, so the order of this string must follow that of
      // ArgKind: value 0 gives s and value 8 gives *.
      for (ArgKind k : m.kinds) kinds += "snilboac*"[static_cast<int>(k)];
      methods.push_back({m.name, kinds});
    }
    auto constants = r.module->constantsToExport();
    if (!constants.is_object()) constants = nlohmann::json::object();
    descriptors.push_back({{"name", name}, {"constants", constants}, {"methods", methods}});
  }
  const std::string modules_json = Dump(descriptors);
  // Waiting here makes the capture of modules_json by reference valid and means Create returns
  // with the heap ready.
  queue_->Sync([this, &modules_json] {
    heap_ = std::make_unique<Heap>();
    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, FatalHandler);
    heap_->ctx = ctx;
    // The natives find their bridge through this entry, so it must be stored before any script
    // code runs.
    duk_push_global_stash(ctx);
    duk_push_pointer(ctx, this);
    duk_put_prop_string(ctx, -2, "bridge");
    duk_pop(ctx);

    // The compile call takes this name off the stack as the file name that errors will show.
    // Running the compiled code then leaves the prelude's function on top.
    duk_push_string(ctx, "prelude.js");
    if (duk_pcompile_string_filename(ctx, DUK_COMPILE_EVAL, kPrelude) != 0 || duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
      FatalHandler(nullptr, duk_safe_to_string(ctx, -1));
    }
    // The prelude is a function of (global, natives).
    duk_push_global_object(ctx);
    // Second argument of the prelude: an object holding the C functions, each with its fixed
    // argument count. Duktape pads or cuts a call's arguments to that count, so the natives can
    // read their indexes directly.
    duk_push_object(ctx);
    const struct {
      const char* name;
      duk_c_function fn;
      duk_idx_t nargs;
    } natives[] = {{"invoke", NativeInvoke, 4}, {"log", NativeLog, 1}, {"setTimer", NativeSetTimer, 2},
                   {"report", NativeReport, 3}};
    for (auto& n : natives) {
      duk_push_c_function(ctx, n.fn, n.nargs);
      duk_put_prop_string(ctx, -2, n.name);
    }
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) FatalHandler(nullptr, duk_safe_to_string(ctx, -1));
    duk_push_global_stash(ctx);
    // The stack holds the prelude's result and then the stash. The swap puts the result on top,
    // where the store below takes it as the value of "hj" in the stash.
    duk_swap_top(ctx, -2);
    duk_put_prop_string(ctx, -2, "hj");
    duk_set_top(ctx, 0);

    ScriptError error;
    // Must follow the store of "hj", since CallInternal looks the function up there.
    if (!CallInternal(ctx, "defineModules", [&](duk_context* c) {
          duk_push_lstring(c, modules_json.data(), modules_json.size());
          return 1;
        }, &error)) {
      FatalHandler(nullptr, error.Text().c_str());
    }
  });
}

// Queues work for the heap without keeping the bridge alive. Tasks may capture a plain this
// because self holds the bridge while they run. Work still waiting when the bridge is invalidated
// or gone is dropped without a word.
void Bridge::OnScript(std::function<void(Heap&)> task) {
  queue_->Async([weak = weak_from_this(), task = std::move(task)] {
    auto self = weak.lock();
    if (!self || self->invalid_ || !self->heap_) return;
    task(*self->heap_);
  });
}

void Bridge::Invalidate() {
  // Only the first call goes on, so the root view and the destructor can both invalidate.
  if (invalid_.exchange(true)) return;
  // The flag is set first, so tasks queued ahead of this one drop out. The heap is destroyed on
  // its own queue, after any script that is still running, and the caller waits for that.
  queue_->Sync([this] { heap_.reset(); });
}

// Logs and traces after the lock is let go, so a trace hook may call errors().
void Bridge::Report(const ScriptError& error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.push_back(error);
  }
  foundation::Log("script error: " + error.Text());
  Trace("script error: " + error.Text());
}

std::vector<ScriptError> Bridge::errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

void Bridge::SetConsoleHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  console_ = std::move(handler);
}

// A line goes to one place: the bridge's own handler if set, else the trace hook, else the log.
// The handler runs unlocked, so it may replace itself.
void Bridge::Console(const std::string& line) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = console_;
  }
  if (handler) {
    handler(line);
    return;
  }
  bool traced = false;
  {
    // Only looks whether a hook is set and lets the lock go before Trace, which takes the same
    // mutex again.
    std::lock_guard<std::mutex> lock(trace_mu);
    traced = static_cast<bool>(TraceHook());
  }
  if (traced) {
    Trace("console.log " + line);
  } else {
    foundation::Log("console.log " + line);
  }
}

// Null when no module has the name. No lock is taken, because modules_ is filled in Setup before
// Create hands the bridge out.
std::shared_ptr<NativeModule> Bridge::module(const std::string& name) const {
  for (auto& r : modules_) {
    if (r.module->moduleName() == name) return r.module;
  }
  return nullptr;
}

void Bridge::Dispatch(size_t mi, size_t fi, const std::string& values_json, const std::string& callback_ids,
                      std::string* error) {
  // The indexes come from the script, so both are checked before use, the module's first because
  // the second check reads through it.
  if (mi >= modules_.size() || fi >= modules_[mi].methods.size()) {
    *error = "no such method";
    return;
  }
  const Registered& r = modules_[mi];
  const Method& method = r.methods[fi];
  const std::string where = r.module->moduleName() + "." + method.name;
  // Parsing without exceptions gives a discarded value on bad text. The count must equal the
  // method's declared kinds, so a method can index its arguments without checking their number.
  auto values = nlohmann::json::parse(Cesu8ToUtf8(values_json), nullptr, false);
  if (values.is_discarded() || !values.is_array() || values.size() != method.kinds.size()) {
    *error = "arguments cannot be read as JSON";
    return;
  }
  Args args;
  args.values.assign(values.begin(), values.end());
  args.callbacks.resize(args.values.size());
  std::shared_ptr<Callback::Group> group;
  std::istringstream ids(callback_ids);
  std::string token;
  // The ids are matched to arguments by position: for two arguments "0,7" leaves the first without
  // a callback and gives the second id 7. Surplus ids are ignored, and a list that is short leaves
  // null callbacks.
  for (size_t i = 0; std::getline(ids, token, ',') && i < args.callbacks.size(); ++i) {
    const int64_t id = std::strtoll(token.c_str(), nullptr, 10);
    if (id == 0) continue;
    if (!group) {
      // Made at the first real id, so calls without callbacks need no group. All ids of the call
      // share it, and one answer settles them all.
      group = std::make_shared<Callback::Group>();
      group->bridge = weak_from_this();
    }
    group->ids.push_back(id);
    args.callbacks[i] = std::make_shared<Callback>(weak_from_this(), group, id, where);
  }
  nlohmann::json shown = values;
  for (size_t i = 0; i < args.callbacks.size(); ++i) {
    // The trace shows a marker in a copy; the method still gets the original values.
    if (args.callbacks[i]) shown[i] = "(callback)";
  }
  Trace("call " + where + " " + Abbrev(Dump(shown)));
  // The task keeps the module alive: the bridge may go while it waits.
  r.queue->Async([module = r.module, run = method.run, args = std::move(args), where] {
    try {
      run(args);
    } catch (const std::exception& e) {
      foundation::Log("plat::script: " + where + " failed: " + e.what());
    }
  });
}

void Bridge::Answer(int64_t id, const nlohmann::json& args) {
  // Turned to text on the calling thread, so no JSON value is shared between queues. The same
  // holds for events and app properties.
  OnScript([this, id, text = Dump(args)](Heap& heap) {
    ScriptError error;
    if (!CallInternal(heap.ctx, "answer", [&](duk_context* c) {
          // Script numbers are doubles, which hold ids exactly up to 2^53.
          duk_push_number(c, static_cast<double>(id));
          duk_push_lstring(c, text.data(), text.size());
          return 2;
        }, &error)) {
      Report(error);
    }
  });
}

void Bridge::Release(std::vector<int64_t> ids) {
  // Spares queueing when there is no heap left to release from; OnScript checks again when the
  // task runs.
  if (invalid_) return;
  OnScript([ids = std::move(ids)](Heap& heap) {
    ScriptError error;
    CallInternal(heap.ctx, "release", [&](duk_context* c) {
      const duk_idx_t arr = duk_push_array(c);
      for (size_t i = 0; i < ids.size(); ++i) {
        duk_push_number(c, static_cast<double>(ids[i]));
        duk_put_prop_index(c, arr, static_cast<duk_uarridx_t>(i));
      }
      return 1;
    }, &error);
  });
}

void Bridge::ScheduleTimer(int64_t id, int64_t delay_ms) {
  // Repeats the checks of OnScript, since the bridge may be invalidated during the delay. A
  // waiting timer does not keep the bridge alive.
  dispatch::After(delay_ms, queue_, [weak = weak_from_this(), id] {
    auto self = weak.lock();
    if (!self || self->invalid_ || !self->heap_) return;
    ScriptError error;
    if (!CallInternal(self->heap_->ctx, "fireTimer", [&](duk_context* c) {
          duk_push_number(c, static_cast<double>(id));
          return 1;
        }, &error)) {
      self->Report(error);
    }
  });
}

void Bridge::SendInputEvent(const std::string& name, const nlohmann::json& body) {
  OnScript([this, name, text = Dump(body)](Heap& heap) {
    ScriptError error;
    std::string dropped;
    // A text returned by "emitInput" is the reason the event was not delivered. It is only traced,
    // while a thrown error is reported.
    if (!CallInternal(heap.ctx, "emitInput", [&](duk_context* c) {
          duk_push_lstring(c, name.data(), name.size());
          duk_push_lstring(c, text.data(), text.size());
          return 2;
        }, &error, &dropped)) {
      Report(error);
    } else if (!dropped.empty()) {
      Trace("dropped input event " + name + ": " + dropped);
    }
  });
}

// Held weakly because the view owns the bridge; a strong pointer would keep both alive for good.
void Bridge::SetRootView(std::weak_ptr<ui::View> root) {
  std::lock_guard<std::mutex> l(mu_);
  root_view_ = std::move(root);
}

std::shared_ptr<ui::View> Bridge::rootView() const {
  std::lock_guard<std::mutex> l(mu_);
  return root_view_.lock();
}

void Bridge::SendAppEvent(const std::string& name, const nlohmann::json& body) {
  OnScript([this, name, text = Dump(body)](Heap& heap) {
    ScriptError error;
    if (!CallInternal(heap.ctx, "emit", [&](duk_context* c) {
          duk_push_lstring(c, name.data(), name.size());
          duk_push_lstring(c, text.data(), text.size());
          return 2;
        }, &error)) {
      Report(error);
    }
  });
}

namespace {

// Compiles and runs source on the heap; the error when it fails.
bool RunSource(duk_context* ctx, const std::string& source, const std::string& file, ScriptError* error,
               std::string* json_result) {
  // An empty stack puts the source's value at index 0, which the toJson step below relies on.
  duk_set_top(ctx, 0);
  duk_push_lstring(ctx, file.data(), file.size());
  // The eval form leaves the value of the last statement on the stack: "1 + 2" leaves 3. Syntax
  // errors from compiling and errors thrown while running take the same branch.
  if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, source.data(), source.size()) != 0 ||
      duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
    *error = ErrorOnTop(ctx, file);
    if (error->file.empty()) error->file = file;
    duk_set_top(ctx, 0);
    return false;
  }
  if (json_result) {
    // hj.toJson(value)
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "hj");
    duk_get_prop_string(ctx, -1, "toJson");
    duk_dup(ctx, 0);
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
      *error = ErrorOnTop(ctx, file);
      duk_set_top(ctx, 0);
      return false;
    }
    *json_result = Cesu8ToUtf8(StringArg(ctx, -1));
  }
  duk_set_top(ctx, 0);
  return true;
}

// Leaves *out alone on failure.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *out = ss.str();
  return true;
}

}  // namespace

// Waits for the script queue and returns the source's value through JSON. Errors go only to the
// caller, not to the bridge's list. When the value has no readable JSON form the call still
// succeeds and *result is a discarded value.
bool Bridge::Evaluate(const std::string& source, const std::string& file, nlohmann::json* result,
                      ScriptError* error) {
  bool ok = false;
  // Preset for the case where the task returns early; RunSource overwrites it with the script's
  // own error.
  ScriptError e{file, 0, "the bridge is no longer valid"};
  std::string json;
  queue_->Sync([&] {
    if (invalid_ || !heap_) return;
    ok = RunSource(heap_->ctx, source, file, &e, result ? &json : nullptr);
  });
  if (ok && result) *result = nlohmann::json::parse(json, nullptr, false);
  if (!ok && error) *error = e;
  return ok;
}

// Errors in reading or running are also reported, so a caller that passes no error pointer still
// leaves a trace of them. An invalidated bridge is only told to the caller.
bool Bridge::RunBundle(const std::string& url, ScriptError* error) {
  bool ok = false;
  ScriptError e;
  queue_->Sync([&] {
    if (invalid_ || !heap_) {
      e = {BaseName(PathOf(url)), 0, "the bridge is no longer valid"};
      return;
    }
    std::string source;
    if (!ReadFile(PathOf(url), &source)) {
      e = {BaseName(PathOf(url)), 0, "cannot read the bundle " + url};
      Report(e);
      return;
    }
    // Kept for RunApplication, which names this file when an app is refused.
    bundle_file_ = BaseName(PathOf(url));
    ok = RunSource(heap_->ctx, source, bundle_file_, &e, nullptr);
    if (!ok) Report(e);
  });
  if (!ok && error) *error = e;
  return ok;
}

void Bridge::RunApplication(const std::string& name, const nlohmann::json& props) {
  OnScript([this, name, text = Dump(props)](Heap& heap) {
    ScriptError error;
    std::string refusal;
    if (!CallInternal(heap.ctx, "runApp", [&](duk_context* c) {
          duk_push_lstring(c, name.data(), name.size());
          duk_push_lstring(c, text.data(), text.size());
          return 2;
        }, &error, &refusal)) {
      Report(error);
    } else if (!refusal.empty()) {
      Report({bundle_file_, 0, refusal});
    }
  });
}

// ---- Root view ----

std::shared_ptr<RootView> RootView::Create(const std::string& bundle_url, const std::string& module_name,
                                           const nlohmann::json& initial_properties,
                                           const nlohmann::json& launch_options) {
  auto view = ui::View::Make<RootView>();
  view->SetBackgroundColor(ui::Color::WhiteColor());
  view->bundle_url_ = bundle_url;
  view->module_name_ = module_name;
  view->bridge_ = Bridge::Create();
  // Set before the bundle is queued, so modules called by the script can already find the root
  // view.
  view->bridge_->SetRootView(view);
  nlohmann::json props = {
      {"initialProperties", initial_properties.is_null() ? nlohmann::json::object() : initial_properties},
      {"launchOptions", launch_options.is_null() ? nlohmann::json::object() : launch_options}};
  auto bridge = view->bridge_;
  // Create returns without waiting for the bundle. The weak pointer lets the view go before its
  // script has started, and then nothing runs.
  bridge->scriptQueue()->Async([weak = std::weak_ptr<Bridge>(bridge), bundle_url, module_name, props] {
    auto b = weak.lock();
    if (!b) return;
    // On the script thread already: RunBundle's wait runs inline.
    if (b->RunBundle(bundle_url)) b->RunApplication(module_name, props);
  });
  return view;
}

RootView::~RootView() {
  // Others may still hold the bridge, so the script is stopped here explicitly and does not
  // outlive its view.
  if (bridge_) bridge_->Invalidate();
}

}  // namespace plat::script
