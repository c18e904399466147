// Upload bodies, keys and addresses, cache paths, and downloads into the
// cache against the HTTP peer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "messaging/client/im/tests/sending_fixture.h"
#include "messaging/client/utilities/utilities.h"
#include "platform/settings/sandbox.h"
#include "testing/peers/http/multipart.h"

namespace imtest {
namespace {

// Checks the media helpers from the inside out: names, keys and cache paths as plain strings, then
// the upload body and its post to an HTTP peer, then downloads that the client writes into the
// cache. The upload address comes from discovery data held by a shared manager, so a test that
// uploads or asks for the address has to save its own entry first, and the last one saved counts.
// Downloads are started through a helper whose callbacks fill a shared outcome, and their files
// are looked up under a path built from the user, the target and a hash of the URL.
void SaveUploadServer(const std::string& upload) {
  const std::string xml = peer_http::NaviSuccessXml({.server = "127.0.0.1:1", .uploadServer = upload});
  TLNaviDataManager::sharedInstance().saveNavi(xml, TLNaviDataInfo::decodeWithXmlString(xml), "app", "tok");
}

TEST(MediaFiles, NamesKeysAndCachePaths) {
  // The file key is the MD5 of the text in hex, shown here with the well-known digest of "abc". A
  // URL full of slashes thus becomes one plain file name.
  EXPECT_EQ(TLFileUtility::getFileKey("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Type 7 gets the name used for type 100 but the folder used for type 1, so name and folder fall
  // back separately.
  const std::vector<std::tuple<uint32_t, std::string, std::string>> media = {
      {1, "image_jpeg", "image"}, {2, "audio_amr", "audio"}, {3, "video_3gpp", "video"},
      {100, "text_plain", "file"}, {7, "text_plain", "image"}};
  for (const auto& [type, name, dir] : media) {
    EXPECT_EQ(TLFileUtility::getMimeType(type), name);
    EXPECT_EQ(TLFileUtility::getMediaDir(type), dir);
  }
  // The path is root, user, "Cache", conversation kind, target, media folder, key. Conversation
  // type 3 gives "group" and type 9 gives "private". A dot inside a target, as in "a.b" below, is
  // allowed.
  EXPECT_EQ(TLFileUtility::getFileName("/root", "u1", "abc", 3, 1, "g1").value_or(""),
            "/root/u1/Cache/group/g1/image/abc");
  EXPECT_EQ(TLFileUtility::getFileName("/root", "u1", "abc", 9, 2, "a.b").value_or(""),
            "/root/u1/Cache/private/a.b/audio/abc");
  // Each bad name is tried as the target and as the user id, since both become a folder. The last
  // one needs its explicit length of 3: without it the string would end at the zero byte and be
  // the harmless "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(TLFileUtility::getFileName("/root", "u1", "abc", 1, 1, bad)) << bad;
    EXPECT_FALSE(TLFileUtility::getFileName("/root", bad, "abc", 1, 1, "t")) << bad;
  }
}

TEST(MediaFiles, KeysNameTypeLocalDateRandomAndSeconds) {
  // The clock is set to 1700000000000 ms, which gives the 1700000000 seconds at the end of the key
  // and the date in its middle.
  testsupport::VirtualTime vt(1700000000000LL);
  const std::regex shape(R"(image_jpeg__TL-2023-11-14_(\d+)_1700000000)");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string key = TLFileUtility::generateKey("image_jpeg");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(key, m, shape)) << key;
    EXPECT_LE(std::stoi(m[1]), 887);
    seen.insert(key);
  }
  EXPECT_GT(seen.size(), 1u);  // only the random number differs
}

TEST(MediaUpload, TheBodyIsByteForByteAndTheAddressComesFromDiscovery) {
  // The length is given so that the file bytes are taken as a counted block and not as text ending
  // at a zero.
  const std::string body = TLUpload::MultipartBody("T", "K", "image_jpeg", std::string("\x01\x02\x03", 3));
  const std::string expected =
      "----54656c756d61\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nT\r\n"
      "----54656c756d61\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nK\r\n"
      "----54656c756d61\r\nContent-Disposition: form-data; name=\"file\"; filename=\"K\"\r\n"
      "Content-Type: image_jpeg\r\n\r\n\x01\x02\x03\r\n----54656c756d61--";
  EXPECT_EQ(body, expected);
  // The token part takes 69 bytes, the key part 67, the file part 110 and the closing delimiter
  // 18, together 264. The post test expects the same number as its content length.
  EXPECT_EQ(body.size(), 264u);

  // A host without a port gets 80. More than one colon or an empty entry gives no address at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> addresses = {
      {"h", "http://h:80"}, {"h:8080", "http://h:8080"}, {"a:b:c", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, url] : addresses) {
    SaveUploadServer(text);
    EXPECT_EQ(TLUpload::UploadAddress(), url) << text;
  }
}

// Runs the same upload against an answer of 200 and one of 500, then looks at the first request as
// it came over the wire.
TEST(MediaUpload, ThePostCarriesTheBodyAndReportsProgressAndItsOutcome) {
  peer_http::HttpPeer http;
  ASSERT_TRUE(http.Start());
  SaveUploadServer("127.0.0.1:" + std::to_string(http.Port()));
  struct Row {
    int status;
    std::string outcome;
  };
  for (const Row& row : {Row{200, "success"}, Row{500, "failure:30002"}}) {
    http.Set("/", peer_http::Answer{.status = row.status, .body = "{}"});
    auto upload = std::make_shared<TLUpload>();
    std::vector<int> progress;
    std::string outcome;
    upload->uploadFileRequest(
        "T", "K", "image_jpeg", std::string("\x01\x02\x03", 3), [&](int32_t p) { progress.push_back(p); },
        [&] { outcome = "success"; }, [&](int32_t code) { outcome = "failure:" + std::to_string(code); });
    // The test gives up its reference while the request may still be running, so the outcome must
    // arrive without the caller keeping the upload alive.
    upload.reset();
    ASSERT_TRUE(testsupport::Eventually([&] { return !outcome.empty(); }));
    EXPECT_EQ(outcome, row.outcome);
    // Progress counts what was sent, so it ends at 100 even in the row that is answered with 500.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
  }
  auto requests = http.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/");
  EXPECT_EQ(r.Header("content-length"), "264");
  // The header names the boundary with two dashes; the delimiter lines in the body have four,
  // because the format adds two of its own.
  EXPECT_EQ(r.Header("content-type"), "multipart/form-data; boundary=--54656c756d61");
  EXPECT_EQ(r.body, TLUpload::MultipartBody("T", "K", "image_jpeg", std::string("\x01\x02\x03", 3)));
  auto parts = peer_http::ParseMultipart(r.body, "--54656c756d61");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[2].filename.value_or(""), "K");
  EXPECT_EQ((*parts)[2].bytes, std::string("\x01\x02\x03", 3));
  http.Stop();
}

// Downloads into the cache of the user "me". The helpers use group targets, and the path helper
// covers images only, the default media type of Start.
class Downloading : public FreshClient<SendingFixture> {
 protected:
  struct Outcome {
    std::vector<std::string> calls;  // "success:<path>@thread", "error:<code>@thread"
    std::vector<int> progress;
  };
  // Starts a download on the main thread; the outcome fills as it goes.
  std::shared_ptr<Outcome> Start(const std::string& url, const std::string& target, uint32_t media = 1) {
    // The callbacks each hold the outcome by shared pointer, so one that comes late still has a
    // place to write to.
    auto o = std::make_shared<Outcome>();
    Client().downloadMediaFile(
        TLConversationTypeGroup, target, media, url, [o](int32_t p) { o->progress.push_back(p); },
        [o](const std::string& path) { o->calls.push_back("success:" + path + "@" + ThreadName()); },
        [o](int32_t code) { o->calls.push_back("error:" + std::to_string(code) + "@" + ThreadName()); });
    return o;
  }
  // Has to mirror the path the client builds for group images, with the hash of the whole URL as
  // the file name.
  std::string PathFor(const std::string& url, const std::string& target) {
    return TLUtilities::teluImageCacheDirectory() + "/me/Cache/group/" + target + "/image/" +
           TLFileUtility::getFileKey(url);
  }
  static bool Exists(const std::string& path) {
    // Any failure of stat counts as "does not exist", which includes a missing parent folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Status and progress are separate matters. A 404 reports 100 because its two-byte body is
// counted, yet leaves no file. A reply with a Content-Range header is stored but reports no
// progress. A 206 without a range is stored as a whole file.
TEST_F(Downloading, AnswersLandInTheCacheOrFailWithoutAFile) {
  const std::string body100 = peer_http::HttpPeer::Pattern(100);
  struct Row {
    std::string name;
    std::string target;
    peer_http::Answer answer;
    bool stored;
    std::vector<int> progress;
  };
  const std::vector<Row> rows = {
      {"200", "g1", {.body = body100}, true, {100}},
      {"dotted target", "a.b", {.body = body100}, true, {100}},
      {"206 without range", "g1", {.status = 206, .reason = "Partial Content", .body = body100, .ranges = false}, true,
       {100}},
      {"304", "g1", {.status = 304, .reason = "Not Modified", .contentLength = false}, false, {}},
      {"404", "g1", {.status = 404, .reason = "Not Found", .body = "no"}, false, {100}},  // its body counts
      {"content range", "g1", {.headers = {{"Content-Range", "bytes 0-99/100"}}, .body = body100}, true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own URL, because the URL decides the cache file: with a shared one, a
    // later row for the same target would be answered from the file an earlier row had stored.
    const std::string path = "/dl/" + std::to_string(&row - rows.data());
    http_.Set(path, row.answer);
    const std::string url = http_.Url(path);
    auto o = Start(url, row.target);
    ASSERT_TRUE(Pump([&] { return !o->calls.empty(); }));
    const std::string file = PathFor(url, row.target);
    if (row.stored) {
      EXPECT_EQ(o->calls, (std::vector<std::string>{"success:" + file + "@main"}));
      EXPECT_EQ(ReadFile(file), body100);
    } else {
      EXPECT_EQ(o->calls, (std::vector<std::string>{"error:30002@main"}));
      EXPECT_FALSE(Exists(file));
    }
    EXPECT_EQ(o->progress, row.progress);
  }
}

TEST_F(Downloading, ProgressFollowsTheContentLengthAsPiecesArrive) {
  // 200 bytes with a pause after the first 100 give 100 * 100 / 200 = 50, then 100 when the rest
  // is in.
  http_.Set("/two", peer_http::Answer{.body = peer_http::HttpPeer::Pattern(200), .pauseAfter = 100, .pauseMs = 1000});
  auto o = Start(http_.Url("/two"), "g1");
  // Waits for the first progress only, so the next two checks fall into the peer's pause, when no
  // result may have been reported yet.
  ASSERT_TRUE(Pump([&] { return !o->progress.empty(); }));
  EXPECT_EQ(o->progress, (std::vector<int>{50}));
  EXPECT_TRUE(o->calls.empty());
  ASSERT_TRUE(AdvanceUntil([&] { return !o->calls.empty(); }));
  EXPECT_EQ(o->progress, (std::vector<int>{50, 100}));
  EXPECT_EQ(o->calls, (std::vector<std::string>{"success:" + PathFor(http_.Url("/two"), "g1") + "@main"}));
}

TEST_F(Downloading, CachedFilesRefusedTargetsAndOtherMediaNeverReachTheNetwork) {
  const size_t before = http_.RequestCount();
  const std::string url = http_.Url("/cached");
  const std::string file = PathFor(url, "g1");
  // Puts a file where the download would go. Its content plays no part: that it exists is enough
  // for a success.
  ASSERT_TRUE(TLFileUtility::saveFile(file, "old"));
  auto cached = Start(url, "g1");
  // Read without a Pump, since the cached file is reported before the call returns. The refused
  // targets below are answered the same way.
  EXPECT_EQ(cached->calls, (std::vector<std::string>{"success:" + file + "@main"}));

  for (const std::string target : {"../x", "a/b", "."}) {
    auto o = Start(http_.Url("/refused"), target);
    EXPECT_EQ(o->calls, (std::vector<std::string>{"error:33003@main"})) << target;
  }
  // Media type 2 is not downloaded here: neither callback is called, even after the main queue has
  // run.
  auto audio = Start(http_.Url("/audio"), "g1", 2);
  Flush();
  EXPECT_TRUE(audio->calls.empty());
  EXPECT_EQ(http_.RequestCount(), before);
}

// With a plain file named "blocked" in place of the target's folder, the download cannot be saved.
// Writing that file is tried directly first, and the parent folders are made only if this fails.
TEST_F(Downloading, AFileThatCannotBeWrittenOrAnUntrustedPeerIsAFailure) {
  // A plain file where the target's folder goes.
  ASSERT_TRUE(plat::sandbox::WriteFileAtomically(TLUtilities::teluImageCacheDirectory() + "/me/Cache/group/blocked",
                                                 "x") ||
              (plat::sandbox::MakeDirs(TLUtilities::teluImageCacheDirectory() + "/me/Cache/group") &&
               plat::sandbox::WriteFileAtomically(TLUtilities::teluImageCacheDirectory() + "/me/Cache/group/blocked",
                                                  "x")));
  http_.Set("/blocked", peer_http::Answer{.body = "data"});
  auto blocked = Start(http_.Url("/blocked"), "blocked");
  ASSERT_TRUE(Pump([&] { return !blocked->calls.empty(); }));
  // The peer's answer is a good one, so the 30002 comes from saving it.
  EXPECT_EQ(blocked->calls, (std::vector<std::string>{"error:30002@main"}));

  std::string cert, key;
  ASSERT_TRUE(peer_http::HttpPeer::MakeSelfSignedCertificate(&cert, &key));
  peer_http::HttpPeer tls;
  ASSERT_TRUE(tls.StartTls(cert, key));
  tls.Set("/img", peer_http::Answer{.body = "data"});
  const std::string https = tls.Url("/img");
  auto untrusted = Start(https, "g1");
  // A file URL fails like a network error and leaves nothing in the cache.
  auto local = Start("file:///etc/hostname", "g1");
  ASSERT_TRUE(Pump([&] { return !untrusted->calls.empty() && !local->calls.empty(); }));
  EXPECT_EQ(untrusted->calls, (std::vector<std::string>{"error:30002@main"}));
  EXPECT_EQ(local->calls, (std::vector<std::string>{"error:30002@main"}));
  EXPECT_FALSE(Exists(PathFor(https, "g1")));
  EXPECT_FALSE(Exists(PathFor("file:///etc/hostname", "g1")));
  // The self-signed certificate is turned down during the TLS handshake, so no HTTP request
  // reaches the peer.
  EXPECT_EQ(tls.RequestCount(), 0u);
  tls.Stop();
}

}  // namespace
}  // namespace imtest
