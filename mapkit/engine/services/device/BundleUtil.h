// Files and scale-specific images of the kit's resource bundle
// "mapapi.bundle" in the main bundle's resources. Images lie in its folder
// "images" as "<name>.png", "<name>@2x.png" and "<name>@3x.png".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "platform/graphics/image.h"

namespace plat::ui {
class ImageView;
class Button;
}

namespace _zenmo_framework {

// The bundle's path with the name appended (which may hold sub-folders);
// empty for an empty name or a missing bundle. The file is not looked for.
std::optional<std::string> ZMKBundleResourcePath(const std::string& name);
// The path of the best image of that name that exists and decodes for the
// screen scale (3x, 2x, plain); empty when none does.
std::optional<std::string> ZMKBundleImage(const std::string& name);

class BundleUtil {
 public:
  BundleUtil() = delete;

  // The 2x path on any high-resolution screen (also 3x), else the plain one;
  // the file is not looked for.
  static std::optional<std::string> getMyBundlePath(const std::string& name);
  // The image at getMyBundlePath, when it loads.
  static std::optional<plat::graphics::Image> getImageSource(const std::string& name);
};

// A stretchable image: the file and the caps that do not stretch.
struct ZMKStretchImage {
  std::string path;
  int leftCapWidth = 0;
  int topCapHeight = 0;
  CGSize size;  // in points: pixels over the file's scale
};

class StretchImageUtil {
 public:
  StretchImageUtil() = delete;

  // The image at ZMKBundleImage(name) with caps from the point, each
  // truncated; empty for an empty name or no image.
  static std::optional<ZMKStretchImage> getStretchImage(const std::string& name, CGPoint stretchPoint);
  // A stretched view's or button's size: the rect's width and height where
  // above 0, else the fitted size's.
  static CGSize StretchFrameSize(const CGRect& rect, CGSize fitted);
  // A new image view showing the two names' images made stretchable with
  // caps from rect's origin (normal and highlighted), sized to fit, then
  // sized by StretchFrameSize. Main thread only. A missing file leaves that
  // image empty.
  static std::shared_ptr<plat::ui::ImageView> getStretchImageViewWithImageName(const std::string& name,
                                                                                const std::string& highlightedName,
                                                                                const CGRect& rect);
  // A custom button with the three names' stretched images (caps from rect's
  // origin) as the normal, highlighted and disabled backgrounds, sized by
  // StretchFrameSize from the normal image's size (the highlighted one's when
  // there is no normal image). Main thread only.
  static std::shared_ptr<plat::ui::Button> getStretchButtonWithImageName(const std::string& name,
                                                                         const std::string& highlightedName,
                                                                         const std::string& disabledName,
                                                                         const CGRect& rect);
};

}  // namespace _zenmo_framework
