// Saving to the photo album: a PNG in the camera roll on success; an error
// and no file for no image or an armed failure; answers on the main queue.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/photos/photos.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

size_t Files() {
  std::error_code ec;
  if (!fs::exists(plat::photos::CameraRollDir(), ec)) return 0;
  size_t n = 0;
  for (auto it = fs::directory_iterator(plat::photos::CameraRollDir(), ec); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

std::shared_ptr<plat::ui::Image> Picture() {
  plat::graphics::Image bm;
  bm.width = 3;
  bm.height = 2;
  bm.rgba.assign(3 * 2 * 4, 200);
  return plat::ui::Image::FromBitmap(bm, 1);
}

TEST(Photos, SaveWritesOrAnswersAnError) {
  testsupport::VirtualTime time;
  struct Case {
    const char* what;
    std::shared_ptr<plat::ui::Image> image;
    bool armed;
    bool ok;
  } cases[] = {
      {"an image", Picture(), false, true},
      {"no image", nullptr, false, false},
      {"an armed failure", Picture(), true, false},
      {"another image", Picture(), false, true},
  };
  size_t expected = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::photos::ArmSaveFailure(c.armed);
    bool answered = false, onMain = false;
    std::optional<std::string> error;
    plat::photos::SaveImageToSavedPhotosAlbum(c.image, [&](std::optional<std::string> e) {
      answered = true;
      onMain = plat::dispatch::IsMainThread();
      error = e;
    });
    EXPECT_FALSE(answered);  // later, on the main queue
    testsupport::Eventually([&] { return answered; });
    ASSERT_TRUE(answered);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(!error.has_value(), c.ok);
    if (c.ok) ++expected;
    EXPECT_EQ(Files(), expected);
  }
  plat::photos::ArmSaveFailure(false);
  // What was written is a PNG of the image.
  for (const auto& entry : fs::directory_iterator(plat::photos::CameraRollDir())) {
    plat::graphics::Image read;
    ASSERT_TRUE(plat::graphics::DecodeImageFile(entry.path().string(), &read));
    EXPECT_EQ(read.width, 3);
    EXPECT_EQ(read.height, 2);
  }
}

}  // namespace
