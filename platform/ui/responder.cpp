/*
 * Tracks one first responder per window and shows or hides the keyboard to match. The link has two
 * ends, the window's first_responder_ and the responder's first_in_, and whatever sets or clears
 * it must keep both in step. BecomeFirstResponder makes the current holder resign, then links
 * itself and updates the keyboard once. Named actions are separate: handlers are stored per
 * responder, and TargetForAction searches up the responder chain for one.
 */
#include "platform/ui/responder.h"

#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/window.h"

namespace plat::ui {

namespace {

// Set while a new first responder resigns the old one, so that the keyboard
// stays up between two text inputs.
bool g_switching = false;

void UpdateKeyboard(Window* w) {
  Responder* f = w ? w->firstResponder() : nullptr;
  if (f && f->TakesKeyboard()) {
    Keyboard::Shared().Show(*w);
  } else {
    Keyboard::Shared().Hide();
  }
}

}  // namespace

namespace internal {

Window* ResponderWindow(const Responder& r) {
  if (auto* v = dynamic_cast<const View*>(&r)) return v->window();
  if (auto* c = dynamic_cast<const ViewController*>(&r)) {
    // Asked first, so that looking up the window does not touch the view of a controller that has
    // none loaded.
    if (!c->IsViewLoaded()) return nullptr;
    return const_cast<ViewController*>(c)->view()->window();
  }
  return nullptr;
}

void DropFirstResponder(Responder& r) {
  if (!r.IsFirstResponder()) return;
  if (r.ResignFirstResponder()) return;
  // It refused, but it is leaving its window.
  Window* w = r.first_in_;
  // Unlinked by hand, as a refusal must not leave the window pointing at a responder that is no
  // longer in it.
  w->first_responder_ = nullptr;
  r.first_in_ = nullptr;
  UpdateKeyboard(w);
}

}  // namespace internal

Responder* KeyFirstResponder() {
  auto w = Application::Shared().keyWindow();
  return w ? w->firstResponder() : nullptr;
}

Responder::~Responder() {
  // The window holds a plain pointer, which would dangle once this object is gone.
  if (first_in_ && first_in_->first_responder_ == this) first_in_->first_responder_ = nullptr;
}

bool Responder::IsFirstResponder() const { return first_in_ && first_in_->first_responder_ == this; }

bool Responder::BecomeFirstResponder() {
  RequireMainThread("Responder::BecomeFirstResponder");
  if (!CanBecomeFirstResponder()) return false;
  Window* w = internal::ResponderWindow(*this);
  if (!w) return false;
  if (w->first_responder_ == this) return true;
  // The old holder may refuse, and then it stays first responder and nothing has changed.
  if (Responder* current = w->first_responder_) {
    g_switching = true;
    const bool resigned = current->ResignFirstResponder();
    g_switching = false;
    if (!resigned) return false;
  }
  w->first_responder_ = this;
  first_in_ = w;
  UpdateKeyboard(w);
  return true;
}

bool Responder::ResignFirstResponder() {
  RequireMainThread("Responder::ResignFirstResponder");
  if (!IsFirstResponder()) return true;
  if (!CanResignFirstResponder()) return false;
  Window* w = first_in_;
  w->first_responder_ = nullptr;
  first_in_ = nullptr;
  // During a switch the keyboard is left alone; BecomeFirstResponder updates it once the new
  // holder is in place.
  if (!g_switching) UpdateKeyboard(w);
  return true;
}

void Responder::SetActionHandler(const std::string& action, std::function<void(const void*)> handler) {
  // An empty function removes the entry, so an entry in the map means there is something to call.
  if (handler) {
    action_handlers_[action] = std::move(handler);
  } else {
    action_handlers_.erase(action);
  }
}

bool Responder::CanPerformAction(const std::string& action, const void*) const {
  return action_handlers_.count(action) > 0;
}

bool Responder::PerformAction(const std::string& action, const void* sender) {
  auto it = action_handlers_.find(action);
  if (it == action_handlers_.end()) return false;
  auto handler = it->second;  // the handler may replace itself
  handler(sender);
  return true;
}

Responder* Responder::TargetForAction(const std::string& action, const void* sender) {
  for (Responder* r = this; r; r = r->NextResponder()) {
    if (r->CanPerformAction(action, sender)) return r;
  }
  return nullptr;
}

bool View::EndEditing(bool force) {
  RequireMainThread("View::EndEditing");
  Window* w = window();
  if (!w || !w->first_responder_) return true;
  Responder* f = w->first_responder_;
  const View* v = dynamic_cast<const View*>(f);
  if (!v) {
    // A controller can be first responder too; its view then stands in for it in the subtree test.
    if (auto* c = dynamic_cast<ViewController*>(f); c && c->IsViewLoaded()) v = c->view().get();
  }
  // Editing outside this view's subtree is not its concern, so that counts as success.
  if (!v || !(v == this || v->IsDescendantOf(this))) return true;
  if (f->ResignFirstResponder()) return true;
  if (!force) return false;
  // Forced: the refusal is overridden by clearing both ends of the link.
  w->first_responder_ = nullptr;
  f->first_in_ = nullptr;
  UpdateKeyboard(w);
  return true;
}

}  // namespace plat::ui
