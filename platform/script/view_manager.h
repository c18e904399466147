// Native view managers of the UI framework: a component name, a factory of
// views, typed properties and exported methods (the manager is also the
// native module of the component's name, its methods on the main queue).
//
// The script sees
//   Native.views.create(component, props)  -> tag; the view joins the root
//                                             view, filling it unless props
//                                             has "frame" {x, y, width, height}
//   Native.views.update(tag, props)
//   Native.views.remove(tag)
// Property kinds are checked in the script (a TypeError naming component and
// property); null reaches the setter; unknown properties are ignored. View
// work runs on the main queue in the order of the calls. A bubbling event
// property "onX" receives the view's input event "topX" (Bridge's
// SendInputEvent with "target" = tag).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/script/script.h"
#include "platform/ui/view.h"

namespace plat::script {

enum class PropKind { kObject, kArray, kText, kNumber, kBool, kBubblingEvent };

// Sends the view's bubbling event: the body gains "target", the view's tag.
using EventBlock = std::function<void(nlohmann::json body)>;

struct ViewProp {
  std::string name;
  PropKind kind = PropKind::kObject;
  // Value properties (null included).
  std::function<void(ui::View& view, const nlohmann::json& value)> set;
  // Bubbling events: an empty block when the script removed its handler.
  std::function<void(ui::View& view, EventBlock block)> setEvent;
};

// Events of the views to the script, from any thread.
class EventDispatcher {
 public:
  explicit EventDispatcher(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  void sendInputEvent(const std::string& name, const nlohmann::json& body);
  void sendAppEvent(const std::string& name, const nlohmann::json& body);

 private:
  std::weak_ptr<Bridge> bridge_;
};

class ViewManager : public NativeModule {
 public:
  virtual ui::ViewPtr view() = 0;
  virtual std::vector<ViewProp> props() = 0;
  std::vector<Method> methods() override { return {}; }
  bool requiresMainQueue() const override { return true; }
  std::shared_ptr<EventDispatcher> eventDispatcher() const { return std::make_shared<EventDispatcher>(bridge()); }
};

// The component name is the module name. Register before the bridge is made;
// each bridge makes one manager per component, its module of that name.
void RegisterViewManagerClass(const std::string& name, std::function<std::shared_ptr<ViewManager>()> factory);

// The view of a tag in a bridge's views; null when unknown or removed (main
// thread only).
ui::ViewPtr ViewForTag(const Bridge& bridge, int64_t tag);

}  // namespace plat::script
