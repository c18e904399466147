// What a callout bubble tells the object that handles its tap.
#pragma once

namespace _zenmo_framework {

class ZMKActionPaopaoViewDelegate {
 public:
  virtual ~ZMKActionPaopaoViewDelegate() = default;
  virtual void onMoreButtonClicked() = 0;
};

}  // namespace _zenmo_framework
