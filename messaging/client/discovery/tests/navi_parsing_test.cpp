// Reading discovery answers: the XML reader, the parsed answer and the
// fallback scans of answers that are no well-formed XML.
#include <gtest/gtest.h>

#include "messaging/client/discovery/navi_data_info.h"
#include "messaging/client/discovery/xml_reader.h"
#include "testing/peers/http/navi_answers.h"

namespace {

using peer_http::NaviAnswer;

// The conversation types mix a number and a text on purpose, to show that the list is kept as the
// answer gives it.
const char kLocation[] =
    R"({"configure":1,"conversationTypes":[1,"3"],"maxParticipant":5,"refreshInterval":10,"distanceFilter":20})";
// The second engine has no vendorKey; the list is expected back unchanged all the same.
const char kVoip[] = R"({"strategy":1,"callEngine":[{"engineType":1,"vendorKey":"k"},{"engineType":2}]})";

TEST(NaviParsing, AFullAnswerFillsEveryField) {
  auto info = TLNaviDataInfo::decodeWithXmlString(peer_http::NaviSuccessXml(
      {.server = "im.example:7001", .uploadServer = "up.example:80", .locationJson = kLocation, .voipJson = kVoip}));
  EXPECT_TRUE(info->isSuccess);
  EXPECT_EQ(info->responseCode, 200);
  EXPECT_EQ(info->server, "im.example:7001");
  EXPECT_EQ(info->uploadServer, "up.example:80");
  EXPECT_TRUE(info->isOpenLocation);
  // Compared as JSON, so 1 stays a number and "3" stays a text.
  EXPECT_EQ(info->locationSupportConversationTypes, nlohmann::json::parse(R"([1,"3"])"));
  EXPECT_EQ(info->locationMaxParticipant, 5);
  EXPECT_EQ(info->locationRefreshInterval, 10);
  EXPECT_EQ(info->locationDistanceFilter, 20);
  ASSERT_TRUE(info->voipCallInfoList);
  EXPECT_EQ(*info->voipCallInfoList, nlohmann::json::parse(kVoip)["callEngine"]);
}

TEST(NaviParsing, SettingsTakeOnlyWhatTheirRulesAllow) {
  // Each row breaks one rule of the settings. With configure 0 the limit of 5 is not taken and
  // stays 0. A "1" or "5" written as text does not count as a number. The VoIP list needs strategy
  // 1 and a callEngine that is an array, so strategy 2 or an object gives none.
  struct Case {
    const char* what;
    std::string location, voip;
    bool open;
    int64_t max;
    bool voipList;
  } cases[] = {
      {"configure 0", R"({"configure":0,"maxParticipant":5})", kVoip, false, 0, true},
      {"strategy 2", kLocation, R"({"strategy":2,"callEngine":[1]})", true, 5, false},
      {"texts are not numbers", R"({"configure":"1","maxParticipant":5})", R"({"strategy":"1","callEngine":[1]})",
       false, 0, false},
      {"a text count is ignored", R"({"configure":1,"maxParticipant":"5"})", R"({"strategy":1,"callEngine":{}})",
       true, 0, false},
      {"no JSON", "{not json", "[1]", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = TLNaviDataInfo::decodeWithXmlString(peer_http::NaviSuccessXml(
        {.server = "1.2.3.4:5", .uploadServer = "u:1", .locationJson = c.location, .voipJson = c.voip}));
    // Unusable settings leave the answer itself successful; only the fields they would have filled
    // keep their defaults.
    EXPECT_TRUE(info->isSuccess);
    EXPECT_EQ(info->isOpenLocation, c.open);
    EXPECT_EQ(info->locationMaxParticipant, c.max);
    EXPECT_EQ(info->voipCallInfoList.has_value(), c.voipList);
  }
}

TEST(NaviParsing, TheReaderNestsElementsAndListsRepeatedNames) {
  // Covers an attribute, text ahead of a child, and a name that occurs three times, once with
  // spaces around its text.
  auto root = TLXMLReader::dictionaryForXMLString("<a id=\"7\">x<b>y</b><c>1</c><c> 2 </c><c>3</c></a>");
  ASSERT_TRUE(root);
  const auto& a = (*root)["a"];
  // An attribute is stored as a plain string beside the child elements, whereas an element's text
  // sits under "text".
  EXPECT_EQ(a["id"], "7");
  EXPECT_EQ(a["b"]["text"], "xy");  // text before a child is credited to it
  // The "x" has moved into the child "b", so nothing is left for "a" itself.
  EXPECT_FALSE(a.contains("text"));
  // A repeated name turns into an array in document order, and the spaces around " 2 " are
  // trimmed.
  ASSERT_TRUE(a["c"].is_array());
  ASSERT_EQ(a["c"].size(), 3u);
  EXPECT_EQ(a["c"][1]["text"], "2");
  // Crossed tags and an empty text give no tree at all rather than a partial one.
  EXPECT_FALSE(TLXMLReader::dictionaryForXMLString("<a><b></a>"));
  EXPECT_FALSE(TLXMLReader::dictionaryForXMLString(""));

  // A repeated element of the answer counts as absent.
  auto twice = TLNaviDataInfo::decodeWithXmlString(
      "<navi><code>200</code><server>1.1.1.1:1</server><server>2.2.2.2:2</server><uploadServer>u:1</uploadServer></navi>");
  // Two server elements make the server empty, and that alone is enough for an unsuccessful answer
  // despite code 200.
  EXPECT_FALSE(twice->isSuccess);
  EXPECT_EQ(twice->server, "");
  auto error = TLNaviDataInfo::decodeWithXmlString(peer_http::NaviErrorXml(401));
  EXPECT_FALSE(error->isSuccess);
  EXPECT_EQ(error->responseCode, 401);
}

TEST(NaviParsing, TheFallbackScanReadsMalformedAnswers) {
  // Rows for the fallback, which accepts only a dotted IPv4 address with a port. A host name, an
  // octet of 256 or a missing port leave the server empty. An empty upload server fails the answer
  // although the server was already read, and a code of 500 leaves the server unread.
  struct Case {
    const char* what;
    NaviAnswer answer;
    bool success;
    std::string server;
  } cases[] = {
      {"address and upload",
       {.server = "192.168.10.200:8080", .uploadServer = "up.example:80", .locationJson = kLocation, .voipJson = kVoip},
       true, "192.168.10.200:8080"},
      {"host name", {.server = "im.example:1", .uploadServer = "u:1"}, false, ""},
      {"octet above 255", {.server = "256.1.1.1:1", .uploadServer = "u:1"}, false, ""},
      {"no port", {.server = "1.1.1.1:", .uploadServer = "u:1"}, false, ""},
      {"empty upload server", {.server = "1.1.1.1:2", .uploadServer = ""}, false, "1.1.1.1:2"},
      {"not code 200", {.code = 500, .server = "1.1.1.1:2", .uploadServer = "u:1"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = TLNaviDataInfo::decodeWithXmlString(peer_http::NaviMalformedXml(c.answer));
    EXPECT_EQ(info->isSuccess, c.success);
    EXPECT_EQ(info->server, c.server);
  }
  auto full = TLNaviDataInfo::decodeWithXmlString(peer_http::NaviMalformedXml(
      {.server = "10.0.0.1:7", .uploadServer = "up.example:80", .locationJson = kLocation, .voipJson = kVoip}));
  // The scan fills the remaining fields as well, not just the server.
  EXPECT_EQ(full->responseCode, 200);
  EXPECT_EQ(full->uploadServer, "up.example:80");
  EXPECT_EQ(full->locationMaxParticipant, 5);  // "&quot;" read as quotes
  EXPECT_TRUE(full->voipCallInfoList);

  // The first element does not match, so the scan goes on to the next one; leading zeros are
  // accepted and kept as written.
  EXPECT_EQ(tlnavi::ScanIPv4Server("<server>x</server><server>001.02.3.255:1</server>"), "001.02.3.255:1");
  // Five numbers are no address, and the scan must not settle for a part of them.
  EXPECT_EQ(tlnavi::ScanIPv4Server("<server>1.2.3.4.5:1</server>"), std::nullopt);
  // Stops at the first closing tag; a greedy match would have returned "1</a><a>2".
  EXPECT_EQ(tlnavi::ScanLazy("<a>1</a><a>2</a>", "<a>", "</a>"), "1");
  // An opening tag without its closing tag is no match.
  EXPECT_EQ(tlnavi::ScanLazy("<a>1", "<a>", "</a>"), std::nullopt);
}

TEST(NaviParsing, AMegabyteUploadServerIsScannedInBoundedStack) {
  // 1048576 characters, enough to exhaust the stack of a matcher that recursed once for each
  // character.
  std::string big(1 << 20, 'u');
  auto info = TLNaviDataInfo::decodeWithXmlString(
      peer_http::NaviMalformedXml({.server = "10.0.0.1:7", .uploadServer = big}));
  EXPECT_TRUE(info->isSuccess);
  // The whole text must come back, so a scan that cut long values short would fail here.
  EXPECT_EQ(info->uploadServer.size(), big.size());
  // The upload server is never closed, so the search for its end runs through more than two
  // million characters and must end in a plain failure.
  std::string unclosed = "<code>200</code><server>10.0.0.1:7</server><uploadServer>" + big + "<location>{" + big;
  EXPECT_FALSE(TLNaviDataInfo::decodeWithXmlString(unclosed)->isSuccess);
}

}  // namespace
