// What a map view can show at a coordinate, and the common base of the kit's
// annotation and overlay models.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/location/coordinate.h"

namespace _zenmo_framework {

using plat::location::CLLocationCoordinate2D;

class ZMKAnnotation {
 public:
  virtual ~ZMKAnnotation() = default;
  virtual CLLocationCoordinate2D coordinate() const = 0;
  // None: the annotation answers nil or does not answer at all.
  virtual std::optional<std::string> title() const { return std::nullopt; }
  virtual std::optional<std::string> subtitle() const { return std::nullopt; }
  // Whether setCoordinate may be called (after a drag).
  virtual bool respondsToSetCoordinate() const { return false; }
  virtual void setCoordinate(CLLocationCoordinate2D) {}
  // Identity for the map view's tables; the object's address unless a model
  // says otherwise.
  virtual uintptr_t hash() const { return reinterpret_cast<uintptr_t>(this); }
  // The table key of an annotation: its hash printed as "%lu".
  std::string hashKey() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(hash()));
    return buf;
  }
};

// Title and subtitle behind a lock (copied in and out); the coordinate is
// (0, 0) and not settable until a subclass gives it meaning.
class ZMKShape : public ZMKAnnotation {
 public:
  CLLocationCoordinate2D coordinate() const override { return CLLocationCoordinate2D{0, 0}; }
  void setCoordinate(CLLocationCoordinate2D) override {}
  std::optional<std::string> title() const override {
    std::lock_guard<std::mutex> g(textMu_);
    return title_;
  }
  std::optional<std::string> subtitle() const override {
    std::lock_guard<std::mutex> g(textMu_);
    return subtitle_;
  }
  void setTitle(std::optional<std::string> t) {
    std::lock_guard<std::mutex> g(textMu_);
    title_ = std::move(t);
  }
  void setSubtitle(std::optional<std::string> t) {
    std::lock_guard<std::mutex> g(textMu_);
    subtitle_ = std::move(t);
  }

 private:
  mutable std::mutex textMu_;
  std::optional<std::string> title_;
  std::optional<std::string> subtitle_;
};

}  // namespace _zenmo_framework
