// The chat screen's location and album pickers against both peers: a picked
// place reaches the messaging peer as a location message; photos of an album
// go up to the HTTP peer and out as image messages, half a second apart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "messaging/ui/input/plugin_board.h"
#include "messaging/ui/photos/photo_picker_cell.h"
#include "messaging/ui/photos/photos_picker_controller.h"
#include "messaging/ui/photos/tests/photo_library_fixture.h"
#include "messaging/ui/screens/location/location_picker_view_controller.h"
#include "messaging/ui/screens/photos/album_list_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/clock/clock.h"
#include "platform/foundation/codec.h"
#include "platform/graphics/image.h"
#include "platform/location/location.h"
#include "platform/photos/photos.h"

namespace chatscreen_test {
namespace {

namespace loc = plat::location;

// Adds to the chat phone fixture what both pickers need: location permission, a cleared geocoder,
// a filter for upload requests and a way to press a plugin board item. The tests read what was
// sent back from the peers, so they cover the whole way from the tap to the message.
class PickersFromChat : public ChatPhoneFixture {
 protected:
  // The base fixture comes first; permission is then in place before a test opens the location
  // picker.
  void SetUp() override {
    ChatPhoneFixture::SetUp();
    loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
    loc::ResetGeocoderForTesting();
  }
  // Keeps the POSTs to the root path only, so other HTTP traffic does not count as a photo upload.
  // The result is a copy taken at the time of the call, which is why the wait loops call it anew
  // on each turn.
  std::vector<peer_http::Request> Uploads() const {
    std::vector<peer_http::Request> out;
    for (const auto& r : http_.Requests())
      if (r.method == "POST" && r.path == "/") out.push_back(r);
    return out;
  }
  // Hands the tag to the screen's plugin board handler directly, as a tap on that item would. In
  // these tests 1003 leads to the location picker and 1001 to the albums. A failed ASSERT leaves
  // only this helper, not the calling test.
  void Plugin(TLConversationViewController& screen, long tag) {
    auto board = screen.pluginBoardView();
    ASSERT_NE(board, nullptr);
    screen.pluginBoardView(*board, tag);
    Settle();
  }
};

TEST_F(PickersFromChat, APickedPlaceIsSentAsALocationMessage) {
  const double lat = 39.9075, lon = 116.397128;
  // One geocoder entry at exactly the coordinates delivered below, with two named places; the test
  // waits for both of them to show up as pois.
  loc::SetGeocodeTable({{lat, lon, 50, {{"天安门", {}}, {"广场", {}}}, {}}});
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  Plugin(*screen, 1003);
  auto picker = std::dynamic_pointer_cast<TLLocationPickerViewController>(nav->topViewController());
  ASSERT_NE(picker, nullptr);
  // The location is built in a lambda called on the spot, so only the two coordinates are set and
  // the other fields keep their defaults.
  loc::DeliverLocation([&] {
    loc::Location l;
    l.latitude = lat;
    l.longitude = lon;
    return l;
  }());
  // The places arrive asynchronously, so each turn flushes before it looks at the list; pois may
  // still be unset and is tested first.
  ASSERT_TRUE(Pump([&] {
    Flush();
    return picker->pois && picker->pois->size() == 2;
  }));
  // Sends without choosing a row, so the first place, 天安门, is the one expected in the message.
  picker->navigationItem().rightBarButtonItem->action();
  Settle();
  EXPECT_EQ(nav->topViewController(), screen);
  ASSERT_TRUE(Pump([&] { return !Classes("ppMsgP", "u2").empty(); }));
  EXPECT_EQ(Classes("ppMsgP", "u2"), (std::vector<std::string>{"TL:LBSMsg"}));
  const auto content = LastContent("ppMsgP", "u2");
  EXPECT_EQ(content.value("poi", ""), "天安门");
  EXPECT_DOUBLE_EQ(content.value("latitude", 0.0), lat);
  EXPECT_DOUBLE_EQ(content.value("longitude", 0.0), lon);
  // The message carries its map picture as base64 text; it has to decode as base64 and then as an
  // image before its size means anything.
  auto jpeg = plat::foundation::Base64Decode(content.value("content", ""));
  ASSERT_TRUE(jpeg);
  plat::graphics::Image thumbnail;
  ASSERT_TRUE(plat::graphics::DecodeImage(reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size(), &thumbnail));
  // The snapshot of the 375 x 333.5 map, fitted into 360 x 360 by the
  // location message.
  EXPECT_EQ(thumbnail.width, 360);
  // The width is the limiting side, so the height scales by 360 / 375: 333.5 becomes 320.16. The
  // tolerance of 1 leaves room for rounding to whole pixels.
  EXPECT_NEAR(thumbnail.height, 360 * 333.5 / 375, 1);
}

TEST_F(PickersFromChat, TwoPhotosOfAnAlbumAreSentHalfASecondApart) {
  plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
  photofixture::UseSystemVersion("9.3");
  // One red value per photo, so the three images differ; their times run 1000, 1001, 1002.
  const uint8_t reds[] = {250, 130, 10};
  for (int i = 0; i < 3; ++i)
    photofixture::AddPng("smart", "Camera Roll", "p" + std::to_string(i) + ".png", 30, 20, 1000 + i, reds[i]);
  ServeUploads();
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  Plugin(*screen, 1001);
  std::shared_ptr<plat::ui::NavigationController> albums;
  // The album list is presented only after the albums have been fetched. The predicate stores the
  // controller it finds, so albums is set once the wait succeeds.
  ASSERT_TRUE(Pump([&] {
    Flush();
    albums = std::dynamic_pointer_cast<plat::ui::NavigationController>(nav->presentedViewController());
    return albums != nullptr;
  }));
  auto list = std::dynamic_pointer_cast<TLAlumListTableViewController>(albums->viewControllers().front());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->libraryList.size(), 1u);
  EXPECT_EQ(list->libraryList[0]->albumName, "Camera Roll");
  Settle();
  EXPECT_EQ(list->tableView()->NumberOfRows(0), 1);

  list->DidSelectRow(*list->tableView(), {0, 0});
  Settle();
  auto picker = std::dynamic_pointer_cast<TLPhotosPickerController>(albums->topViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->assetArray.size(), 3u);
  // Chooses the third photo and then the first, so the selection is neither adjacent nor in album
  // order.
  for (long i : {2, 0}) {
    auto cell = std::static_pointer_cast<TLPhotoPickerCollectCell>(picker->collectionView->CellForItem({0, i}));
    ASSERT_NE(cell, nullptr);
    cell->selectbutton->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  }
  ASSERT_EQ(picker->selectedAssets->size(), 2u);
  // Read before the send button is pressed, so that arrivals are measured from the press.
  const int64_t start = plat::Clock::NowMs();
  picker->btnSend->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  EXPECT_TRUE(Pump([&] {
    Flush();
    return nav->presentedViewController() == nullptr;
  }));

  std::vector<int64_t> arrivals;
  // Round n waits for at least n uploads and n messages, lets everything go quiet, then demands
  // exactly n. In round 1 this shows that the second photo does not leave before the clock is
  // moved.
  for (size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(Pump([&] {
      Flush();
      return Uploads().size() >= n && Classes("ppMsgP", "u2").size() >= n;
    }, 20000)) << n;
    arrivals.push_back(plat::Clock::NowMs() - start);
    ASSERT_TRUE(Pump([&] { return Quiet(); }));
    Settle();
    EXPECT_EQ(Classes("ppMsgP", "u2").size(), n);
    // Moves the virtual clock by the gap between two photos; after the last one there is nothing
    // left to wait for.
    if (n < 2) vt_.Advance(500);
  }
  // Exact times can be compared because the clock is virtual: the first photo arrives with no time
  // passed, the second after the 500 ms step.
  EXPECT_EQ(arrivals, (std::vector<int64_t>{0, 500}));
  EXPECT_EQ(Classes("ppMsgP", "u2"), (std::vector<std::string>{"TL:ImgMsg", "TL:ImgMsg"}));
}

}  // namespace
}  // namespace chatscreen_test
