/*
 * Feeds the multipart reader one good upload with two parts, then variants of it and a nameless
 * part that must all be refused.
 */
#include "testing/peers/http/multipart.h"

#include <gtest/gtest.h>

namespace peer_http {
namespace {

TEST(Multipart, ReadsNamedPartsWithFileNameAndTypeAndRefusesOtherShapes) {
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nT\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"K\"\r\nContent-Type: image_jpeg\r\n\r\n"
      "\x01\r\n\x02\r\n--B--";
  auto parts = ParseMultipart(body, "B");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "token");
  EXPECT_EQ((*parts)[0].bytes, "T");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename.value_or(""), "K");
  EXPECT_EQ((*parts)[1].contentType.value_or(""), "image_jpeg");
  // The line end between the two bytes is content and stays; the one before the closing delimiter
  // is not.
  EXPECT_EQ((*parts)[1].bytes, std::string("\x01\r\n\x02", 4));

  // In order: bytes after the closing delimiter, a last delimiter without its final dashes, a
  // first line with another boundary, and a disposition without the semicolon and name.
  for (const std::string bad : {body + "\r\n", body.substr(0, body.size() - 2), std::string("--C\r\n") + body.substr(5),
                                std::string("--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--")}) {
    EXPECT_FALSE(ParseMultipart(bad, "B")) << bad;
  }
}

}  // namespace
}  // namespace peer_http
