// The display link: a tick on the main queue for every frameInterval-th
// refresh of a 60 Hz screen, timed on plat::Clock. When the clock jumps over
// several refreshes the link ticks once and goes on at the next refresh
// after now. Paused links skip their ticks; an invalidated link never ticks
// again and lets go of its callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace plat::gl {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  static constexpr double kRefreshRate = 60;
  using Tick = std::function<void(DisplayLink&)>;

  // Not running until Start adds it to the main run loop.
  static std::shared_ptr<DisplayLink> Create(Tick tick);
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // 1: every refresh, 2: every second one. Values below 1 are ignored.
  void SetFrameInterval(int interval);
  int frameInterval() const { return interval_; }
  void Start();
  void SetPaused(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }
  void Invalidate();
  bool valid() const { return valid_; }
  // Seconds on the clock of the last tick, and between ticks.
  double timestamp() const { return timestamp_; }
  double duration() const { return interval_ / kRefreshRate; }
  uint64_t ticks() const { return ticks_; }

 private:
  explicit DisplayLink(Tick tick) : tick_(std::move(tick)) {}
  void Arm();
  void Fire(uint64_t generation);
  Tick tick_;
  int interval_ = 1;
  bool paused_ = false;
  bool valid_ = true;
  bool running_ = false;
  int64_t start_ms_ = 0;
  uint64_t refresh_ = 0;  // refreshes from start of the next tick
  uint64_t generation_ = 0;
  uint64_t ticks_ = 0;
  double timestamp_ = 0;
};

}  // namespace plat::gl
