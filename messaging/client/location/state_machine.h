// A small state machine with one level of nesting: a state is three
// callbacks, a sub-state falls back on its super state for what it declines,
// and events run one at a time on the machine's own serial queue.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"

class TLStateMachine;

class TLState : public std::enable_shared_from_this<TLState> {
 public:
  using EnterBlock = std::function<bool(TLStateMachine& machine)>;
  using EventHandlerBlock =
      std::function<bool(TLStateMachine& machine, int64_t event, const std::any& object, const std::any& extra)>;
  using LeaveBlock = std::function<bool(TLStateMachine& machine)>;

  static std::shared_ptr<TLState> stateWithName(const std::string& name, EnterBlock enter,
                                                EventHandlerBlock eventHandler, LeaveBlock leave);

  // Makes this state the super state of `state`. A link that would close a
  // cycle is logged and refused, so event handling stays finite.
  void addSubState(const std::shared_ptr<TLState>& state);

  EnterBlock enterBlock;
  EventHandlerBlock eventHandlerBlock;
  LeaveBlock leaveBlock;
  std::string name;
  std::shared_ptr<TLState> superState;
  std::weak_ptr<TLStateMachine> stateMachine;
};
using TLStatePtr = std::shared_ptr<TLState>;

class TLStateMachine : public std::enable_shared_from_this<TLStateMachine> {
 public:
  // initWithObject:name:
  static std::shared_ptr<TLStateMachine> initWithObject(std::weak_ptr<void> object, const std::string& name);

  // NO for a second state of a registered name, or for a state missing one
  // of its three callbacks (they are called unchecked).
  bool registerState(const TLStatePtr& state);
  void setInitialState(const TLStatePtr& state);
  // Enters the current state on the queue.
  void start();
  void onEvent(int64_t event, std::any object = {}, std::any extra = {});
  // Meant for event handlers (on the queue) or before start.
  void switchTo(const TLStatePtr& state);
  bool pushToSubstate(const TLStatePtr& state);
  bool popSubstate();
  bool popSubstate(int64_t count);

  TLStatePtr currentState() const;
  TLStatePtr stateNamed(const std::string& name) const;
  const std::string& name() const { return name_; }
  const plat::dispatch::QueuePtr& workQueue() const { return workQueue_; }
  std::weak_ptr<void> object;

 private:
  explicit TLStateMachine(const std::string& name);
  void runEnter(const TLStatePtr& state);
  void runLeave(const TLStatePtr& state);

  mutable std::mutex mu_;  // currentState_ and states_: read from callers' threads
  TLStatePtr currentState_;
  std::map<std::string, TLStatePtr> states_;
  plat::dispatch::QueuePtr workQueue_;
  std::string name_;
};
using TLStateMachinePtr = std::shared_ptr<TLStateMachine>;
