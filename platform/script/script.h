// The UI framework's side of the script bundle, on duktape (ES5.1): one
// heap per bridge on a script thread of its own, native modules by name,
// method calls with JSON arguments and callbacks, events to the script,
// console.log and setTimeout on plat::Clock, and the root view that runs a
// bundle's registered application.
//
// The script sees one global, `Native`:
//   Native.modules.<Name>          a module: its constants and its methods
//   Native.registerApp(name, fn)   fn(props) runs when a root view asks for name
//   Native.addListener(event, fn)  returns {remove: function}
//   Native.removeListener(event, fn)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/view.h"

namespace plat::script {

class Bridge;

// The update module's bundle URL: the setting script.bundle_url, else
// "main.js" in the Bundle folder (a path; "file://" is accepted too).
std::string BundleURL();

// Argument kinds of a native method.
enum class ArgKind { kText, kNumber, kInt32, kInt64, kBool, kObject, kArray, kCallback, kAny };

// Callbacks handed to one call answer at most once between them: the first
// answer of any of them wins, the rest are refused (false) and traced.
class Callback {
 public:
  // From any thread: the array becomes the function's arguments on the
  // script thread. False when this call already answered or the bridge is
  // gone.
  bool Invoke(const nlohmann::json& args);

  struct Group;
  Callback(std::weak_ptr<Bridge> bridge, std::shared_ptr<Group> group, int64_t id, std::string where);
  ~Callback();

 private:
  std::weak_ptr<Bridge> bridge_;
  std::shared_ptr<Group> group_;
  int64_t id_;
  std::string where_;  // "Module.method"
};
using CallbackPtr = std::shared_ptr<Callback>;

// One call's arguments: JSON values by position; callbacks where declared.
struct Args {
  std::vector<nlohmann::json> values;
  std::vector<CallbackPtr> callbacks;  // null where the argument is no callback
  const nlohmann::json& operator[](size_t i) const { return values.at(i); }
  const CallbackPtr& callback(size_t i) const { return callbacks.at(i); }
};

struct Method {
  std::string name;  // the selector's first part
  std::vector<ArgKind> kinds;
  std::function<void(const Args&)> run;
};

class NativeModule {
 public:
  virtual ~NativeModule() = default;
  // Properties of the module object.
  virtual nlohmann::json constantsToExport() { return nlohmann::json::object(); }
  virtual std::vector<Method> methods() = 0;
  // True: methods run on the main queue; else on the module's serial queue.
  virtual bool requiresMainQueue() const { return false; }

  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }
  const std::string& moduleName() const { return name_; }

 private:
  friend class Bridge;
  std::weak_ptr<Bridge> bridge_;
  std::string name_;
};

// Module classes by name (the class name); each bridge makes one instance
// of every class registered before it was created.
void RegisterModuleClass(const std::string& name, std::function<std::shared_ptr<NativeModule>()> factory);
std::vector<std::string> RegisteredModuleClasses();

// A trace of calls and answers ("call Module.method [...]", "answer
// Module.method [...]", refused answers); none unless a host sets one.
void SetTrace(std::function<void(const std::string&)> trace);
void Trace(const std::string& line);

struct ScriptError {
  std::string file;
  int line = 0;  // 0 when unknown
  std::string message;
  std::string Text() const;  // "file:line: message"
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  static std::shared_ptr<Bridge> Create();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Runs a bundle file on the script thread and waits; false with the
  // error (also kept and reported) when it cannot be read or fails.
  bool RunBundle(const std::string& url, ScriptError* error = nullptr);
  // Asynchronously: the application registered under name, with props; an
  // unknown name is reported.
  void RunApplication(const std::string& name, const nlohmann::json& props);
  // Evaluates source on the script thread and waits; *result is the value
  // as JSON (functions and undefined: null).
  bool Evaluate(const std::string& source, const std::string& file = "eval", nlohmann::json* result = nullptr,
                ScriptError* error = nullptr);
  // From any thread: the event's listeners run in the order they were added.
  void SendAppEvent(const std::string& name, const nlohmann::json& body);
  // From any thread, in order: the input event "topX" of the view whose tag
  // is body's "target" reaches that view's "onX" handler; a removed tag or
  // no handler drops it (traced).
  void SendInputEvent(const std::string& name, const nlohmann::json& body);

  // The root view that script views join (view_manager.h).
  void SetRootView(std::weak_ptr<ui::View> root);
  std::shared_ptr<ui::View> rootView() const;

  std::shared_ptr<NativeModule> module(const std::string& name) const;
  // Errors reported so far (bundle, application, callbacks, events, timers).
  std::vector<ScriptError> errors() const;
  // Lines of console.log; without a handler they go to plat::foundation::Log.
  void SetConsoleHandler(std::function<void(const std::string&)> handler);
  dispatch::QueuePtr scriptQueue() const { return queue_; }
  // Destroys the heap; later answers and events are dropped.
  void Invalidate();

  // Internal: the native side of the script's calls.
  struct Heap;
  struct Registered {
    std::shared_ptr<NativeModule> module;
    std::vector<Method> methods;
    dispatch::QueuePtr queue;
  };
  void Dispatch(size_t module, size_t method, const std::string& values_json, const std::string& callback_ids,
                std::string* error);
  void Console(const std::string& line);
  void ScheduleTimer(int64_t id, int64_t delay_ms);
  void Answer(int64_t id, const nlohmann::json& args);
  void Release(std::vector<int64_t> ids);
  void Report(const ScriptError& error);

 private:
  Bridge();
  void Setup();
  // Runs on the script thread while the heap lives.
  void OnScript(std::function<void(Heap&)> task);

  dispatch::QueuePtr queue_;
  std::unique_ptr<Heap> heap_;  // touched on the script thread only
  std::string bundle_file_;     // script thread only
  std::vector<Registered> modules_;
  mutable std::mutex mu_;
  std::vector<ScriptError> errors_;
  std::function<void(const std::string&)> console_;
  std::atomic<bool> invalid_{false};
  std::weak_ptr<ui::View> root_view_;  // guarded by mu_
};

// The script root view: runs the bundle at a URL, then the application the
// bundle registered under the module name. It draws no script components.
class RootView : public ui::View {
 public:
  static std::shared_ptr<RootView> Create(const std::string& bundle_url, const std::string& module_name,
                                          const nlohmann::json& initial_properties,
                                          const nlohmann::json& launch_options);
  RootView() = default;
  ~RootView() override;
  const std::shared_ptr<Bridge>& bridge() const { return bridge_; }
  const std::string& moduleName() const { return module_name_; }
  const std::string& bundleURL() const { return bundle_url_; }

 private:
  std::shared_ptr<Bridge> bridge_;
  std::string module_name_;
  std::string bundle_url_;
};

}  // namespace plat::script
