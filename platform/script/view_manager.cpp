/*
 * Connects script calls on views to native view managers. Registration stores a component's name
 * here and its factory with the module registry; a UIManager module in each bridge then exports
 * the property kinds and keeps the created views by tag. Property values go from Apply to the
 * manager's setters, while events go back through a block and an EventDispatcher to the bridge.
 * The view table has no lock, so it must be used on the main thread only.
 */
#include "platform/script/view_manager.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/foundation/log.h"

namespace plat::script {

namespace {

// Used both to register the module and to find it again in ViewForTag.
constexpr char kUIManager[] = "UIManager";

// Component names only: the managers are the bridge's own module instances,
// so a name registered again as a plain module is no component any more.
struct ManagerRegistry {
  std::mutex mu;
  std::vector<std::string> names;
};
ManagerRegistry& Managers() {
  // Never deleted, so it stays usable while other static objects are being destroyed.
  static auto* r = new ManagerRegistry;
  return *r;
}

// These letters are what the script gets to check kinds by, so both sides must agree on them. The
// return after the switch covers values outside the enum.
const char* KindCode(PropKind k) {
  switch (k) {
    case PropKind::kObject: return "o";
    case PropKind::kArray: return "a";
    case PropKind::kText: return "s";
    case PropKind::kNumber: return "n";
    case PropKind::kBool: return "b";
    case PropKind::kBubblingEvent: return "e";
  }
  return "o";
}

// The framework's side of script views: one per bridge; views by tag; all
// work on the main queue, in call order.
class UIManager : public NativeModule {
 public:
  nlohmann::json constantsToExport() override {
    nlohmann::json components = nlohmann::json::object();
    auto b = bridge();
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> l(Managers().mu);
      // Copied so that the lock is released before module lookups and props() run.
      names = Managers().names;
    }
    for (const auto& name : names) {
      // The cast gives null for a plain module that took over the name, and the component is left
      // out.
      auto manager = b ? std::dynamic_pointer_cast<ViewManager>(b->module(name)) : nullptr;
      if (!manager) continue;
      nlohmann::json spec = nlohmann::json::object();
      for (const auto& p : manager->props()) spec[p.name] = KindCode(p.kind);
      components[name] = spec;
    }
    return {{"components", components}};
  }
  std::vector<Method> methods() override {
    return {{"createView", {ArgKind::kInt64, ArgKind::kText, ArgKind::kObject},
             [this](const Args& a) { createView(a[0].get<int64_t>(), a[1].get<std::string>(), a[2]); }},
            {"updateView", {ArgKind::kInt64, ArgKind::kObject},
             [this](const Args& a) { updateView(a[0].get<int64_t>(), a[1]); }},
            {"removeView", {ArgKind::kInt64}, [this](const Args& a) { removeView(a[0].get<int64_t>()); }}};
  }
  bool requiresMainQueue() const override { return true; }

  ui::ViewPtr ViewFor(int64_t tag) const {
    auto it = views_.find(tag);
    return it == views_.end() ? nullptr : it->second.view;
  }

 private:
  // The property list is read once at creation and reused by every update.
  struct Entry {
    ui::ViewPtr view;
    std::shared_ptr<ViewManager> manager;
    std::vector<ViewProp> props;
  };

  // When no view can be made, nothing is stored, so later updates and removals of that tag do
  // nothing.
  void createView(int64_t tag, const std::string& component, const nlohmann::json& props) {
    auto b = bridge();
    if (!b) return;
    auto manager = std::dynamic_pointer_cast<ViewManager>(b->module(component));
    if (!manager) {
      foundation::Log("plat::script: no view manager for \"" + component + "\"");
      return;
    }
    Entry e{manager->view(), manager, manager->props()};
    if (!e.view) {
      foundation::Log("plat::script: the view manager \"" + component + "\" made no view");
      return;
    }
    auto root = b->rootView();
    if (root) {
      // Filling comes before Apply, so a "frame" in the props can override it.
      e.view->SetFrame(root->bounds());
      e.view->SetAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
      root->AddSubview(e.view);
    } else {
      Trace("script view " + std::to_string(tag) + " has no root view to join");
    }
    // From here on e is moved from; the map reference stays valid until the entry is erased.
    auto& entry = views_[tag] = std::move(e);
    Apply(tag, entry, props);
  }

  void updateView(int64_t tag, const nlohmann::json& props) {
    auto it = views_.find(tag);
    if (it == views_.end()) return;
    Apply(tag, it->second, props);
  }

  void removeView(int64_t tag) {
    auto it = views_.find(tag);
    if (it == views_.end()) return;
    // Keeps the view alive past the erase, so it can still be detached.
    auto view = std::move(it->second.view);
    views_.erase(it);
    view->RemoveFromSuperview();
  }

  void Apply(int64_t tag, Entry& entry, const nlohmann::json& props) {
    if (!props.is_object()) return;
    // A json object iterates in key order, not in the order the script wrote: {b: 1, a: []}
    // applies a first.
    for (auto it = props.begin(); it != props.end(); ++it) {
      const auto& value = it.value();
      // Handled before the manager's list, so a component property named "frame" would never be
      // reached.
      if (it.key() == "frame") {
        ApplyFrame(entry, value);
        continue;
      }
      for (const auto& p : entry.props) {
        if (p.name != it.key()) continue;
        if (p.kind == PropKind::kBubblingEvent) {
          if (!p.setEvent) break;
          EventBlock block;
          if (!value.is_null()) {
            // Drops a leading "on": "onChange" becomes "topChange", while "change" would become
            // "topchange".
            const std::string event = "top" + p.name.substr(p.name.rfind("on", 0) == 0 ? 2 : 0);
            // Captures copies and a dispatcher with a weak bridge pointer, so a view may keep the
            // block without keeping the bridge alive. The tag overwrites any "target" in the body.
            block = [dispatcher = entry.manager->eventDispatcher(), tag, event](nlohmann::json body) {
              if (!body.is_object()) body = nlohmann::json::object();
              body["target"] = tag;
              dispatcher->sendInputEvent(event, body);
            };
          }
          p.setEvent(*entry.view, std::move(block));
        } else if (p.set) {
          p.set(*entry.view, value);
        }
        break;
      }
    }
  }

  // A frame in points replaces filling the root view.
  static void ApplyFrame(Entry& entry, const nlohmann::json& f) {
    auto num = [&](const char* k) { return f.is_object() && f.contains(k) && f[k].is_number(); };
    // An incomplete or non-numeric frame is ignored and the view keeps its current geometry.
    if (!(num("x") && num("y") && num("width") && num("height"))) return;
    entry.view->SetAutoresizingMask(ui::kAutoresizingNone);
    entry.view->SetFrame(ui::Rect(f["x"].get<double>(), f["y"].get<double>(), f["width"].get<double>(),
                                  f["height"].get<double>()));
  }

  std::map<int64_t, Entry> views_;
};

}  // namespace

void EventDispatcher::sendInputEvent(const std::string& name, const nlohmann::json& body) {
  // An event sent after the bridge is gone is dropped.
  if (auto b = bridge_.lock()) b->SendInputEvent(name, body);
}

void EventDispatcher::sendAppEvent(const std::string& name, const nlohmann::json& body) {
  if (auto b = bridge_.lock()) b->SendAppEvent(name, body);
}

void RegisterViewManagerClass(const std::string& name, std::function<std::shared_ptr<ViewManager>()> factory) {
  bool first = false;
  {
    auto& r = Managers();
    std::lock_guard<std::mutex> l(r.mu);
    // Names are never taken out, so UIManager is registered once, with the first component. A
    // repeated name is listed once but its factory is still registered anew.
    first = r.names.empty();
    if (std::find(r.names.begin(), r.names.end(), name) == r.names.end()) r.names.push_back(name);
  }
  if (first) RegisterModuleClass(kUIManager, [] { return std::make_shared<UIManager>(); });
  RegisterModuleClass(name, [factory = std::move(factory)] { return std::static_pointer_cast<NativeModule>(factory()); });
}

ui::ViewPtr ViewForTag(const Bridge& bridge, int64_t tag) {
  auto ui = std::dynamic_pointer_cast<UIManager>(bridge.module(kUIManager));
  return ui ? ui->ViewFor(tag) : nullptr;
}

}  // namespace plat::script
