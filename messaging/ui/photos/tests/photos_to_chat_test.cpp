// Photos chosen in the picker reach both peers through the chat screen; the
// test plays the album list between the two screens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "messaging/ui/photos/tests/photo_screens_fixture.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/clock/clock.h"
#include "platform/graphics/image.h"
#include "platform/photos/photos.h"
#include "testing/peers/http/multipart.h"

namespace chatscreen_test {
namespace {

class PhotosToChat : public ChatPhoneFixture {
 protected:
  std::vector<peer_http::Request> Uploads() const {
    std::vector<peer_http::Request> out;
    for (const auto& r : http_.Requests())
      if (r.method == "POST" && r.path == "/") out.push_back(r);
    return out;
  }
  // The picker over the album's photos, pushed over a first screen standing
  // for the album list, presented from the chat screen.
  std::shared_ptr<TLPhotosPickerController> OpenPicker(TLConversationViewController& screen,
                                                       std::vector<TLAssetModelPtr> photos) {
    auto picker = TLPhotosPickerController::imagePickerViewController();
    picker->count = static_cast<int64_t>(photos.size());
    picker->assetArray = std::move(photos);
    picker->SetTitle("Camera Roll");
    auto albums = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
    albums->PushViewController(picker, false);
    screen.PresentViewController(albums, false);
    Flush();
    window->LayoutIfNeeded();
    Flush();
    return picker;
  }
};

// Three photos chosen out of order: their previews go up one by one and are
// sent as image messages, 0.5 s of clock apart, in choosing order.
TEST_F(PhotosToChat, ThreeChosenPhotosAreUploadedAndSentInChoosingOrder) {
  plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
  photofixture::UseSystemVersion("9.0");
  // Distinct shapes and reds, oldest first.
  struct Shot {
    int w, h;
    uint8_t red;
  };
  const Shot shots[] = {{40, 30, 250}, {30, 40, 130}, {36, 36, 10}, {24, 24, 70}, {32, 24, 190}};
  for (size_t i = 0; i < std::size(shots); ++i)
    photofixture::AddPng("smart", "Camera Roll", "p" + std::to_string(i) + ".png", shots[i].w, shots[i].h,
                         1000 + static_cast<int64_t>(i), shots[i].red);
  auto photos = photoscreens::FirstAlbumPhotos();
  ASSERT_EQ(photos.size(), std::size(shots));

  ServeUploads();
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto picker = OpenPicker(*screen, photos);

  // What the album list does with the picker's models: their previews to
  // the screen that opened it.
  std::vector<std::shared_ptr<plat::ui::Image>> previews;
  int64_t start = -1;
  std::weak_ptr<TLConversationViewController> weak = screen;
  picker->sendPhotosBlock = [&previews, &start, weak](std::vector<TLAssetModelPtr> models, bool full) {
    for (const auto& m : models) previews.push_back(m->previewImage());
    start = plat::Clock::NowMs();
    if (auto s = weak.lock()) s->albumListViewController(nullptr, previews, full);
  };
  const std::vector<long> order = {4, 0, 2};
  for (long i : order) {
    photoscreens::TapMark(*picker, i, window.get());
    Flush();
  }
  // The tap itself moves the clock: the pauses count from the hand-over.
  Tap(*picker->btnSend);
  ASSERT_GE(start, 0);
  ASSERT_EQ(previews.size(), order.size());
  for (const auto& p : previews) ASSERT_TRUE(p);
  EXPECT_TRUE(Pump([&] {
    Flush();
    return screen->presentedViewController() == nullptr;
  }));

  // Each photo reaches both peers before the clock moves; the next one only
  // once it has moved 0.5 s.
  std::vector<int64_t> arrivals;
  for (size_t n = 1; n <= order.size(); ++n) {
    ASSERT_TRUE(Pump([&] {
      Flush();
      return Uploads().size() >= n && Classes("ppMsgP", "u2").size() >= n;
    }, 20000)) << n;
    arrivals.push_back(plat::Clock::NowMs() - start);
    ASSERT_TRUE(Pump([&] { return Quiet(); }));
    Settle();
    EXPECT_EQ(Uploads().size(), n);
    EXPECT_EQ(Classes("ppMsgP", "u2").size(), n);
    if (n < order.size()) vt_.Advance(500);
  }
  EXPECT_EQ(arrivals, (std::vector<int64_t>{0, 500, 1000}));

  // Upload i carries the preview of the i-th chosen photo, and message i
  // points at upload i's file.
  const auto uploads = Uploads();
  const auto messages = Requests("ppMsgP");
  ASSERT_EQ(uploads.size(), order.size());
  ASSERT_EQ(messages.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    const Shot& shot = shots[order[i]];
    auto parts = peer_http::ParseMultipart(uploads[i].body, "--54656c756d61");
    ASSERT_TRUE(parts && parts->size() == 3u);
    const std::string key = (*parts)[1].bytes;
    const std::string& file = (*parts)[2].bytes;
    plat::graphics::Image sent;
    ASSERT_TRUE(plat::graphics::DecodeImage(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &sent));
    EXPECT_EQ(sent.width, previews[i]->bitmap().width);
    EXPECT_EQ(sent.height, previews[i]->bitmap().height);
    // The previews are fitted: the photo's shape survives.
    EXPECT_NEAR(static_cast<double>(sent.width) / sent.height, static_cast<double>(shot.w) / shot.h, 0.02);
    const size_t centre = (static_cast<size_t>(sent.height / 2) * sent.width + sent.width / 2) * 4;
    EXPECT_NEAR(sent.rgba[centre], shot.red, 12);

    auto up = Up(messages[i]);
    EXPECT_EQ(up.GetString("classname"), "TL:ImgMsg");
    auto content = nlohmann::json::parse(up.GetString("content"), nullptr, false);
    EXPECT_EQ(content.value("imageUri", ""), "http://files.example/" + key);
    EXPECT_FALSE(content.value("full", false));
  }
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == order.size();
  }));
  for (const auto& model : screen->conversationDataRepository) EXPECT_EQ(model->sentStatus, 30u);
}

}  // namespace
}  // namespace chatscreen_test
