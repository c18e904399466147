// Holds a style engine's reload at its pause point (the engine busy) until
// the test opens the gate.
#pragma once

#include <condition_variable>
#include <mutex>

#include "mapkit/engine/control/VStyle.h"

class ReloadGate {
  using CVStyle = _zenmo_framework::CVStyle;

 public:
  explicit ReloadGate(CVStyle* style) : style_(style) {
    style_->SetReloadPauseHook([this] {
      std::unique_lock<std::mutex> lk(mu_);
      paused_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return open_; });
    });
  }
  ~ReloadGate() {
    Open();
    style_->SetReloadPauseHook(nullptr);
  }
  ReloadGate(const ReloadGate&) = delete;
  ReloadGate& operator=(const ReloadGate&) = delete;

  // Returns once a reload waits at the gate.
  void WaitPaused() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return paused_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  CVStyle* style_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool paused_ = false, open_ = false;
};
