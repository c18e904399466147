/*
 * Runs states made of three callbacks, with start and onEvent posting to a serial queue so that
 * handlers never overlap. States are registered first, the first one becoming current, then start
 * enters it and events follow. A callback that returns false hands the work to the super state.
 * The mutex covers only the state map and current pointer and is released before callbacks run, so
 * they may query or switch the machine.
 */
#include "messaging/client/location/state_machine.h"

#include "platform/foundation/log.h"

std::shared_ptr<TLState> TLState::stateWithName(const std::string& name, EnterBlock enter,
                                                EventHandlerBlock eventHandler, LeaveBlock leave) {
  auto s = std::make_shared<TLState>();
  s->name = name;
  s->enterBlock = std::move(enter);
  s->eventHandlerBlock = std::move(eventHandler);
  s->leaveBlock = std::move(leave);
  return s;
}

void TLState::addSubState(const std::shared_ptr<TLState>& state) {
  if (!state) return;
  // Walks up from this state, itself included. If A is already B's super state, B.addSubState(A)
  // visits B, then A, and refuses.
  for (const TLState* s = this; s; s = s->superState.get()) {
    if (s == state.get()) {
      plat::foundation::Log("error, cycle sbuState");
      return;
    }
  }
  state->superState = shared_from_this();
}

std::shared_ptr<TLStateMachine> TLStateMachine::initWithObject(std::weak_ptr<void> object, const std::string& name) {
  std::shared_ptr<TLStateMachine> m(new TLStateMachine(name));
  m->object = std::move(object);
  return m;
}

TLStateMachine::TLStateMachine(const std::string& name)
    : workQueue_(plat::dispatch::CreateSerial(name)), name_(name) {}

bool TLStateMachine::registerState(const TLStatePtr& state) {
  if (!state || !state->enterBlock || !state->eventHandlerBlock || !state->leaveBlock) return false;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (states_.count(state->name)) return false;
    states_[state->name] = state;
    first = states_.size() == 1;
  }
  // Done after the lock scope closes, because setInitialState locks the same non-recursive mutex.
  if (first) setInitialState(state);
  return true;
}

void TLStateMachine::setInitialState(const TLStatePtr& state) {
  std::lock_guard<std::mutex> lock(mu_);
  currentState_ = state;
}

TLStatePtr TLStateMachine::currentState() const {
  std::lock_guard<std::mutex> lock(mu_);
  return currentState_;
}

TLStatePtr TLStateMachine::stateNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = states_.find(name);
  return it == states_.end() ? nullptr : it->second;
}

void TLStateMachine::runEnter(const TLStatePtr& state) {
  // Falls back one level only, and the super state's own result is ignored.
  if (!state->enterBlock(*this) && state->superState && state->superState->enterBlock) {
    state->superState->enterBlock(*this);
  }
}

void TLStateMachine::runLeave(const TLStatePtr& state) {
  if (!state->leaveBlock(*this) && state->superState && state->superState->leaveBlock) {
    state->superState->leaveBlock(*this);
  }
}

void TLStateMachine::start() {
  std::weak_ptr<TLStateMachine> weak = shared_from_this();
  workQueue_->Async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto s = self->currentState()) self->runEnter(s);
  });
}

void TLStateMachine::onEvent(int64_t event, std::any object, std::any extra) {
  // A weak pointer keeps queued blocks from prolonging the machine's life; once it is gone they do
  // nothing.
  std::weak_ptr<TLStateMachine> weak = shared_from_this();
  workQueue_->Async([weak, event, object = std::move(object), extra = std::move(extra)] {
    auto self = weak.lock();
    if (!self) return;
    // Read when the block runs, so an event queued behind a switch goes to the new state.
    auto s = self->currentState();
    if (!s) return;
    if (!s->eventHandlerBlock(*self, event, object, extra) && s->superState && s->superState->eventHandlerBlock) {
      s->superState->eventHandlerBlock(*self, event, object, extra);
    }
  });
}

// The leave callback still sees the old state as current, the enter callback the new one.
// Switching to the current state runs both again.
void TLStateMachine::switchTo(const TLStatePtr& state) {
  if (!state) return;
  if (auto old = currentState()) runLeave(old);
  setInitialState(state);
  runEnter(state);
}

// Accepts only a direct sub-state of the current one. The parent isn't left, and it is still
// current while the enter callback runs.
bool TLStateMachine::pushToSubstate(const TLStatePtr& state) {
  if (!state) return false;
  auto cur = currentState();
  if (!cur || state->superState != cur) return false;
  if (state->enterBlock) state->enterBlock(*this);
  setInitialState(state);
  return true;
}

// Returns to the super state without running its enter callback, since pushing never left it.
bool TLStateMachine::popSubstate() {
  auto cur = currentState();
  if (!cur || !cur->superState) return false;
  if (cur->leaveBlock) cur->leaveBlock(*this);
  setInitialState(cur->superState);
  return true;
}

// Pops already made are kept on failure: a count of 3 with two super states above pops twice, then
// returns false. Zero or less returns true.
bool TLStateMachine::popSubstate(int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (!popSubstate()) return false;
  }
  return true;
}
