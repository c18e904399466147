/*
 * Drives URLImageView against a local HTTP peer through a first fetch, a repeat of it and two
 * failing loads. Each load reports to a callback that fills an optional, and the test waits for
 * that optional before it looks at the view. The stages share one peer, whose request count tells
 * a network load from a cached one, so the first fetch has to come before the repeat.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/url_image_view.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/peers/http/http_peer.h"

namespace urlimage {

using namespace plat::ui;

// Encodes by writing a file and reading it back in binary mode, so that no byte of the PNG is
// translated on the way into the response body.
std::string PngBytes(int w, int h) {
  auto image = uitree::SolidImage(w, h, 10, 200, 30);
  const std::string path = testsupport::FreshDir("urlimage") + "/x.png";
  EXPECT_TRUE(image->WritePng(path));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(URLImageViewTest, PeerThenDiskCacheAndA404KeepsThePlaceholder) {
  peer_http::HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  peer_http::Answer png;
  png.body = PngBytes(6, 4);
  png.headers = {{"Content-Type", "image/png"}};
  peer.Set("/portrait.png", png);
  peer_http::Answer missing;
  missing.status = 404;
  missing.reason = "Not Found";
  missing.body = "no";
  peer.Set("/missing.png", missing);
  auto placeholder = uitree::SolidImage(2, 2, 128, 128, 128);

  // First from the peer.
  auto first = View::Make<URLImageView>(Rect(0, 0, 40, 40));
  // Optional rather than bool, because a callback with false must look different from no callback
  // yet.
  std::optional<bool> loaded;
  first->SetImageWithURL(peer.Url("/portrait.png"), placeholder, [&](bool ok) { loaded = ok; });
  EXPECT_EQ(first->image(), placeholder);  // until the image is there
  ASSERT_TRUE(testsupport::Eventually([&] { return loaded.has_value(); }));
  EXPECT_TRUE(*loaded);
  ASSERT_NE(first->image(), nullptr);
  EXPECT_NE(first->image(), placeholder);
  EXPECT_EQ(first->image()->bitmap().width, 6);
  EXPECT_EQ(peer.RequestCount(), 1u);

  // Then from the disk cache, with no request.
  auto second = View::Make<URLImageView>(Rect(0, 0, 40, 40));
  // Without the reset the value left by the first load would end the next wait at once.
  loaded.reset();
  second->SetImageWithURL(peer.Url("/portrait.png"), placeholder, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(testsupport::Eventually([&] { return loaded.has_value(); }));
  EXPECT_TRUE(*loaded);
  EXPECT_EQ(second->image()->bitmap().width, 6);
  EXPECT_EQ(peer.RequestCount(), 1u);

  // A 404 keeps the placeholder.
  auto third = View::Make<URLImageView>(Rect(0, 0, 40, 40));
  loaded.reset();
  third->SetImageWithURL(peer.Url("/missing.png"), placeholder, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(testsupport::Eventually([&] { return loaded.has_value(); }));
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(third->image(), placeholder);

  // A body that is no image keeps it too.
  peer_http::Answer junk;
  junk.body = "not a png";
  peer.Set("/junk.png", junk);
  loaded.reset();
  // The third view is used again, so this load also starts on a view whose last one failed.
  third->SetImageWithURL(peer.Url("/junk.png"), placeholder, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(testsupport::Eventually([&] { return loaded.has_value(); }));
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(third->image(), placeholder);
  peer.Stop();
}

}  // namespace urlimage
