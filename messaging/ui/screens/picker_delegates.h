// What the album list and the location picker report to the screen that
// opened them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "platform/ui/controller.h"
#include "platform/ui/image.h"

class TLAlbumListViewControllerDelegate {
 public:
  virtual ~TLAlbumListViewControllerDelegate() = default;
  // The chosen photos in order; the list passes no controller.
  virtual void albumListViewController(const std::shared_ptr<plat::ui::ViewController>& controller,
                                       const std::vector<std::shared_ptr<plat::ui::Image>>& selectedImages,
                                       bool isSendFullImage) = 0;
};

class TLLocationPickerViewControllerDelegate {
 public:
  virtual ~TLLocationPickerViewControllerDelegate() = default;
  // The chosen place; the picker leaves its own dismissal to the delegate.
  virtual void locationPicker(const std::shared_ptr<plat::ui::ViewController>& picker,
                              TLLocationCoordinate2D location, const std::string& locationName,
                              const std::shared_ptr<plat::ui::Image>& mapScreenShot) = 0;
};
