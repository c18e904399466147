// A reader of "multipart/form-data" bodies of its own, so that tests can
// assert on the parts of a recorded upload.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace peer_http {

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> contentType;
  std::string bytes;
};

// The parts between "--<boundary>" lines, up to the closing "--<boundary>--";
// none when the body does not have that shape.
std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& body, const std::string& boundary);

}  // namespace peer_http
