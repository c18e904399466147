/*
 * Finds image files in the kit's resource folder and turns them into decoded images, stretchable
 * images and sized views or buttons. A file is picked in one of two ways: ZMKBundleImage tries the
 * scales from sharp to plain and test-decodes each one, while getMyBundlePath builds a single path
 * unchecked. The stretch helpers use the first way and getImageSource the second. No state is kept
 * here between calls, so the folder is checked again each time.
 */
#include "mapkit/engine/services/device/BundleUtil.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"

namespace _zenmo_framework {
namespace {

// The bundle's folder, when it can be opened.
std::optional<std::string> BundleDir() {
  const std::string dir = plat::foundation::BundleResourceDir() + "/mapapi.bundle";
  struct stat st {};
  // A plain file of that name counts as a missing bundle.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

std::optional<plat::graphics::Image> LoadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plat::graphics::Image image;
  if (!plat::graphics::DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image)) {
    return std::nullopt;
  }
  return image;
}

std::string ImageFile(const std::string& name, int scale) {
  return "images/" + name + (scale >= 3 ? "@3x" : scale == 2 ? "@2x" : "") + ".png";
}

}  // namespace

std::optional<std::string> ZMKBundleResourcePath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto dir = BundleDir();
  if (!dir) return std::nullopt;
  return *dir + "/" + name;
}

std::optional<std::string> ZMKBundleImage(const std::string& name) {
  auto dir = BundleDir();
  if (!dir || name.empty()) return std::nullopt;
  // The fraction is dropped, so a screen scale of 2.6 counts as 2 and the 3x file is not tried.
  const int s = static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale());
  for (int scale : {3, 2, 1}) {
    // The plain file is never skipped. At scale 2 the order is 2x, then plain.
    if (scale > 1 && s < scale) continue;
    const std::string candidate = *dir + "/" + ImageFile(name, scale);
    // Decoding serves only as a test here and the image is thrown away. A damaged 3x file
    // therefore falls back to the 2x one, and callers load the chosen file again.
    if (LoadImage(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> BundleUtil::getMyBundlePath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto dir = BundleDir();
  if (!dir) return std::nullopt;
  // The scale is compared without truncation, so 1.5 picks the 2x file here, whereas
  // ZMKBundleImage would go straight to the plain one.
  return *dir + "/" + ImageFile(name, ZMSDKDeviceInfo::retinaScreenScale() > 1.0 ? 2 : 1);
}

std::optional<plat::graphics::Image> BundleUtil::getImageSource(const std::string& name) {
  auto path = getMyBundlePath(name);
  if (!path) return std::nullopt;
  return LoadImage(*path);
}

std::optional<ZMKStretchImage> StretchImageUtil::getStretchImage(const std::string& name, CGPoint stretchPoint) {
  auto path = ZMKBundleImage(name);
  if (!path) return std::nullopt;
  auto image = LoadImage(*path);
  if (!image) return std::nullopt;
  // Only the path comes back from ZMKBundleImage, so the scale is read from its 7-character
  // ending. The length test keeps size() - 7 from wrapping below zero.
  const bool at3x = path->size() > 7 && path->compare(path->size() - 7, 7, "@3x.png") == 0;
  const bool at2x = path->size() > 7 && path->compare(path->size() - 7, 7, "@2x.png") == 0;
  const double scale = at3x ? 3 : at2x ? 2 : 1;
  ZMKStretchImage out;
  out.path = *path;
  out.leftCapWidth = static_cast<int>(stretchPoint.x);
  out.topCapHeight = static_cast<int>(stretchPoint.y);
  // Since scale is a double, the division keeps fractions: 90 pixels from a 3x file give 30 points
  // and 91 give about 30.33.
  out.size = CGSize{image->width / scale, image->height / scale};
  return out;
}

CGSize StretchImageUtil::StretchFrameSize(const CGRect& rect, CGSize fitted) {
  // Width and height are chosen separately: a rect of 0 by 40 with a fitted size of 30 by 20 gives
  // 30 by 40.
  return CGSize{rect.size.width > 0 ? rect.size.width : fitted.width,
                rect.size.height > 0 ? rect.size.height : fitted.height};
}

namespace {
std::shared_ptr<const plat::ui::Image> StretchedUiImage(const std::string& name, CGPoint caps) {
  auto path = ZMKBundleImage(name);
  if (!path) return nullptr;
  auto image = plat::ui::Image::WithContentsOfFile(*path);
  if (!image) return nullptr;
  return image->StretchableImage(static_cast<int>(caps.x), static_cast<int>(caps.y));
}
}  // namespace

std::shared_ptr<plat::ui::ImageView> StretchImageUtil::getStretchImageViewWithImageName(
    const std::string& name, const std::string& highlightedName, const CGRect& rect) {
  auto view = plat::ui::ImageView::Create(StretchedUiImage(name, rect.origin));
  view->SetHighlightedImage(StretchedUiImage(highlightedName, rect.origin));
  // Must run before the frame is read, because the fitted frame supplies the size wherever rect
  // has none.
  view->SizeToFit();
  const plat::ui::Rect f = view->frame();
  const CGSize s = StretchFrameSize(rect, CGSize{f.width(), f.height()});
  // rect's origin holds the caps, not a position, so the view keeps its own x and y.
  view->SetFrame(plat::ui::Rect{f.x(), f.y(), s.width, s.height});
  return view;
}

std::shared_ptr<plat::ui::Button> StretchImageUtil::getStretchButtonWithImageName(const std::string& name,
                                                                                  const std::string& highlightedName,
                                                                                  const std::string& disabledName,
                                                                                  const CGRect& rect) {
  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  auto normal = StretchedUiImage(name, rect.origin);
  auto highlighted = StretchedUiImage(highlightedName, rect.origin);
  button->SetBackgroundImage(normal, plat::ui::kStateNormal);
  button->SetBackgroundImage(highlighted, plat::ui::kStateHighlighted);
  button->SetBackgroundImage(StretchedUiImage(disabledName, rect.origin), plat::ui::kStateDisabled);
  // The disabled image plays no part in the size. With neither of these two present the fallback
  // is 0 by 0, and only rect can give the button an extent.
  const auto& sized = normal ? normal : highlighted;
  const CGSize fitted = sized ? CGSize{sized->size().width, sized->size().height} : CGSize{0, 0};
  const CGSize s = StretchFrameSize(rect, fitted);
  const plat::ui::Rect f = button->frame();
  button->SetFrame(plat::ui::Rect{f.x(), f.y(), s.width, s.height});
  return button;
}

}  // namespace _zenmo_framework
