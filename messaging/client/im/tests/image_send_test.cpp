// Image messages: the kit's upload road against both peers, its failures,
// and the road where the application uploads.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/tests/sending_fixture.h"
#include "messaging/client/utilities/utilities.h"
#include "platform/settings/sandbox.h"
#include "testing/peers/http/multipart.h"

namespace imtest {
namespace {

// Sends image messages through the client and compares what the callbacks, the HTTP peer, the
// messaging peer, the store and the cache folder saw. On the kit's road the image is saved in the
// cache and the record stored as 10, a token is asked for, the multipart post goes to the
// discovered upload server, the address for its key is asked for, and the message is published
// with that address. The stored status then becomes 30, or 20 when a step fails. What the
// messaging peer recorded is read under mu_. Callbacks are awaited with Pump, and the returned
// message is read after a Flush.
class ImageSending : public FreshClient<SendingFixture> {
 protected:
  // Binary mode keeps the image bytes unchanged. A file that cannot be opened gives an empty
  // string, which Size then turns into 0 by 0.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Bytes that do not decode give (0, 0), so a wrong or missing image shows up as a failed
  // comparison and not as a null access.
  static std::pair<int, int> Size(const std::string& bytes) {
    auto image = TLUtilities::imageWithData(bytes);
    return image ? std::make_pair(image->width, image->height) : std::make_pair(0, 0);
  }
  // The last argument turns parse exceptions off: text that is not JSON gives a discarded value.
  nlohmann::json StoredContent(int64_t id) { return nlohmann::json::parse(Stored(id).content, nullptr, false); }
  // The folder below the cache root is the current user id, so this path holds only while the
  // client is logged in as "me".
  std::string CachePath(int64_t id) {
    return TLUtilities::teluImageCacheDirectory() + "/me/TLImageCache/Image_" + std::to_string(id);
  }
  // Replaces the saved discovery answer. The messaging server entry keeps the running peer's port,
  // so only the upload entry changes between calls.
  void SetUploadServer(const std::string& upload) {
    const std::string xml = peer_http::NaviSuccessXml(
        {.server = "127.0.0.1:" + std::to_string(server_.Port()), .uploadServer = upload});
    TLNaviDataManager::sharedInstance().saveNavi(xml, TLNaviDataInfo::decodeWithXmlString(xml), "app", "tok");
  }
};

// Follows one 1920x1080 image through all its sizes: the cache keeps 1920x1080, the post carries
// 960x540 (half of each side), and the thumbnail inside the message is 240x135 (a quarter of the
// posted size).
TEST_F(ImageSending, TheKitUploadsTheScaledImageAndSendsItsRemoteAddress) {
  auto content = TLImageMessage::messageWithImage(MakeImage(1920, 1080));
  SendLog log;
  auto m = Client().sendImageMessage(TLConversationTypePrivate, "img", content, std::nullopt, log.Progress(),
                                     log.Success(), log.Error());
  // The id, the cache file and the stored record exist when the call returns, so these checks come
  // before the first Pump. A check after it could already see a later status.
  ASSERT_GT(m->messageId, 0);
  const std::string local = CachePath(m->messageId);
  EXPECT_EQ(Stored(m->messageId).sent_status, 10);
  EXPECT_EQ(Size(ReadFile(local)), std::make_pair(1920, 1080));
  EXPECT_EQ(StoredContent(m->messageId).value("imageUri", ""), local);

  ASSERT_TRUE(Pump([&] { return log.Ended(); }));
  Flush();  // the returned message is updated on the main queue
  auto calls = log.Calls();
  // The number of progress steps is not fixed. What is fixed is the end: progress 100, then
  // success as the very last call.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back(), "success:" + std::to_string(m->messageId) + "@other");
  EXPECT_EQ(calls[calls.size() - 2], "progress:100@main");
  // rfind with position 0 tests for a prefix. The bound i + 1 leaves out the last entry, which is
  // the success call.
  for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].rfind("progress:", 0), 0u) << calls[i];

  {
    std::lock_guard<std::mutex> g(mu_);
    EXPECT_EQ(tokenTypes_, (std::vector<int64_t>{1}));
  }
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The boundary itself begins with two dashes, and the multipart format puts two more before it,
  // so the delimiter lines in the body begin with four.
  auto parts = peer_http::ParseMultipart(posts[0].body, "--54656c756d61");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "token");
  EXPECT_EQ((*parts)[0].bytes, "tok-1");
  EXPECT_EQ((*parts)[1].name, "key");
  const std::string key = (*parts)[1].bytes;
  std::smatch match;
  // 1700000000 seconds is 2023-11-14 22:13:20 UTC, so the date and the last number of the key name
  // the same instant. The only free part is the number between them, captured here for the range
  // check.
  ASSERT_TRUE(std::regex_match(key, match, std::regex(R"(image_jpeg__TL-2023-11-14_(\d+)_1700000000)"))) << key;
  EXPECT_LE(std::stoi(match[1]), 887);
  EXPECT_EQ((*parts)[2].name, "file");
  // One key ties the steps together: it is the "key" field and the file name of the post, and the
  // same string must come back in the address request below.
  EXPECT_EQ((*parts)[2].filename.value_or(""), key);
  EXPECT_EQ((*parts)[2].contentType.value_or(""), "image_jpeg");
  EXPECT_EQ(Size((*parts)[2].bytes), std::make_pair(960, 540));
  {
    std::lock_guard<std::mutex> g(mu_);
    ASSERT_EQ(urlRequests_.size(), 1u);
    EXPECT_EQ(urlRequests_[0], std::make_pair(int64_t{1}, key));
  }

  auto sent = Published("ppMsgP", "img");
  ASSERT_EQ(sent.size(), 1u);
  auto up = Up(sent[0]);
  EXPECT_EQ(up.GetString("classname"), "TL:ImgMsg");
  auto json = nlohmann::json::parse(up.GetString("content"));
  // The receiver gets the remote address, while the caller's content object keeps the local cache
  // path, as checked further down.
  EXPECT_EQ(json.value("imageUri", ""), "http://files.example/" + key);
  // The thumbnail travels as base64 text in the "content" field, so it has to be decoded before
  // its size can be measured.
  auto thumb = TLUtilities::dataWithBase64EncodedString(json.value("content", ""));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(Size(*thumb), std::make_pair(240, 135));

  EXPECT_EQ(m->sentStatus, TLSentStatusSent);
  EXPECT_EQ(m->messageUId.value_or(""), "UID-1");
  EXPECT_EQ(content->imageUrl().value_or(""), local);
  EXPECT_EQ(Stored(m->messageId).sent_status, 30);
}

// Two ways to keep the original size: the full flag set on a 1920x1080 image, and an 800x600 image
// that goes up unchanged without the flag.
TEST_F(ImageSending, FullAndSmallImagesGoUpUnscaled) {
  struct Row {
    int w, h;
    bool full;
  };
  for (const Row& row : {Row{1920, 1080, true}, Row{800, 600, false}}) {
    SCOPED_TRACE(row.w);
    auto content = TLImageMessage::messageWithImage(MakeImage(row.w, row.h));
    content->full = row.full;
    SendLog log;
    // The peer's list of posts grows over both rows, so each row compares with the count taken
    // just before its own send.
    const size_t before = Posts().size();
    Client().sendImageMessage(TLConversationTypePrivate, "unscaled", content, std::nullopt, log.Progress(),
                              log.Success(), log.Error());
    ASSERT_TRUE(Pump([&] { return log.Ended(); }));
    Flush();  // the returned message is updated on the main queue
    auto posts = Posts();
    ASSERT_EQ(posts.size(), before + 1);
    auto parts = peer_http::ParseMultipart(posts.back().body, "--54656c756d61");
    // The parse result is tested first, since size() may only be asked of a body that could be
    // parsed.
    ASSERT_TRUE(parts && parts->size() == 3u);
    EXPECT_EQ(Size((*parts)[2].bytes), std::make_pair(row.w, row.h));
    vt_.Advance(10);
  }
}

// Each row breaks one step, and the counts show how far the send came. A refused token or an
// unusable upload entry means no post. An answer of 500 means one post but no address request. A
// refused address means both were made. Nothing is published in any row.
TEST_F(ImageSending, FailuresReportTheirCodeOnTheirThreadAndStoreTheFailure) {
  struct Row {
    std::string name;
    std::function<void()> arrange;
    // For message id 3, "error:5@main" becomes "error:5:3@main" before it is compared.
    std::string call;  // "error:<code>@thread", the id left out
    size_t posts;
    bool urlAsked;
  };
  // The refused address is the one row that reports on the other thread; the rest report on main.
  const std::vector<Row> rows = {
      {"token refused", [this] { tokenStatus_ = 5; }, "error:5@main", 0, false},
      {"upload 500", [this] { http_.Set("/", peer_http::Answer{.status = 500, .reason = "Oops"}); }, "error:30002@main",
       1, false},
      {"no upload entry", [this] { SetUploadServer(""); }, "error:30002@main", 0, false},
      {"two colons", [this] { SetUploadServer("a:b:c"); }, "error:30002@main", 0, false},
      {"url refused", [this] { urlStatus_ = 7; }, "error:7@other", 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The peers and the saved discovery answer outlive a row, so everything a row may change is
    // set back first. arrange() has to come after this, or its change would be overwritten.
    tokenStatus_ = 0;
    urlStatus_ = 0;
    http_.Set("/", peer_http::Answer{.body = "{}"});
    SetUploadServer("127.0.0.1:" + std::to_string(http_.Port()));
    row.arrange();
    const size_t posts = Posts().size();
    size_t urls;
    {
      std::lock_guard<std::mutex> g(mu_);
      urls = urlRequests_.size();
    }
    SendLog log;
    // The index comes from the element's address, so the loop variable must stay a reference into
    // rows. A separate target for each row keeps the check on published messages apart from the
    // other rows.
    const std::string target = "fail-" + std::to_string(&row - rows.data());
    auto m = Client().sendImageMessage(TLConversationTypePrivate, target, TLImageMessage::messageWithImage(MakeImage(64, 48)),
                                       std::nullopt, nullptr, log.Success(), log.Error());
    ASSERT_TRUE(Pump([&] { return log.Ended(); }));
    Flush();  // the returned message is updated on the main queue
    auto calls = log.Calls();
    // No progress callback is passed, so the error must be the single entry in the log.
    ASSERT_EQ(calls.size(), 1u);
    std::string expected = row.call;
    expected.insert(expected.find('@'), ":" + std::to_string(m->messageId));
    EXPECT_EQ(calls[0], expected);
    EXPECT_EQ(m->sentStatus, TLSentStatusFailed);
    EXPECT_EQ(Stored(m->messageId).sent_status, 20);
    EXPECT_EQ(Posts().size() - posts, row.posts);
    {
      std::lock_guard<std::mutex> g(mu_);
      EXPECT_EQ(urlRequests_.size() - urls, row.urlAsked ? 1u : 0u);
    }
    EXPECT_TRUE(Published("ppMsgP", target).empty());
  }
}

// A content made from a file: the image is read from it; without a usable
// image the send ends at once as failed, the stored address untouched.
TEST_F(ImageSending, AnImageGivenAsAFileIsReadFromItOrTheSendFails) {
  const std::string folder = TLUtilities::applicationDocumentsDirectory();
  // The folder has to exist before the rows write their files into it.
  ASSERT_TRUE(plat::sandbox::MakeDirs(folder));
  struct Row {
    std::string name;
    // No value means the file is never written, which is a different case from a file whose bytes
    // are no image.
    std::optional<std::string> bytes;  // the file's, none for no file
    bool sent;
  };
  const std::vector<Row> rows = {
      {"a JPEG file", TLUtilities::compressedImage(MakeImage(640, 480), 0.9f), true},
      {"a file without an image", std::string("not an image"), false},
      {"no file", std::nullopt, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // n is raised here and used again for the target, so the first row has picked-1.jpg and
    // file-1.
    const std::string file = folder + "/picked-" + std::to_string(++n) + ".jpg";
    if (row.bytes) {
      ASSERT_TRUE(plat::sandbox::WriteFileAtomically(file, *row.bytes));
    }
    const std::string target = "file-" + std::to_string(n);
    const size_t posts = Posts().size();
    size_t tokens;
    {
      std::lock_guard<std::mutex> g(mu_);
      tokens = tokenTypes_.size();
    }
    auto content = TLImageMessage::messageWithImageURI(file);
    SendLog log;
    auto m = Client().sendImageMessage(TLConversationTypePrivate, target, content, std::nullopt, nullptr,
                                       log.Success(), log.Error());
    ASSERT_GT(m->messageId, 0);
    // A send that never ends is recorded as a failure and the loop goes on, so the other rows are
    // still tried. The checks below need a finished send.
    if (!Pump([&] { return log.Ended(); })) {
      ADD_FAILURE() << "the send never ended";
      continue;
    }
    Flush();  // the returned message is updated on the main queue
    const std::string id = std::to_string(m->messageId);
    if (row.sent) {
      EXPECT_EQ(log.Calls(), (std::vector<std::string>{"success:" + id + "@other"}));
      EXPECT_EQ(Stored(m->messageId).sent_status, 30);
      ASSERT_EQ(Posts().size(), posts + 1);
      auto parts = peer_http::ParseMultipart(Posts().back().body, "--54656c756d61");
      ASSERT_TRUE(parts && parts->size() == 3u);
      EXPECT_EQ(Size((*parts)[2].bytes), std::make_pair(640, 480));
      // The picked image is copied into the cache under the message id, and the content's address
      // moves from the picked file to that copy.
      EXPECT_EQ(Size(ReadFile(CachePath(m->messageId))), std::make_pair(640, 480));
      EXPECT_EQ(content->imageUrl().value_or(""), CachePath(m->messageId));
      ASSERT_EQ(Published("ppMsgP", target).size(), 1u);
    } else {
      // The failure is reported before the network is used: neither the number of posts nor the
      // number of token requests changes.
      EXPECT_EQ(log.Calls(), (std::vector<std::string>{"error:33003:" + id + "@main"}));
      EXPECT_EQ(m->sentStatus, TLSentStatusFailed);
      EXPECT_EQ(Stored(m->messageId).sent_status, 20);
      EXPECT_EQ(StoredContent(m->messageId).value("imageUri", ""), file);
      EXPECT_EQ(content->imageUrl().value_or(""), file);
      EXPECT_EQ(Posts().size(), posts);
      std::lock_guard<std::mutex> g(mu_);
      EXPECT_EQ(tokenTypes_.size(), tokens);
    }
    vt_.Advance(10);
  }
}

// With ".." as the user id the image path would climb out of the user's folder below the cache
// root. The refusal happens inside the call, so log and status are checked without a Pump.
TEST_F(ImageSending, AUserIdThatWouldLeaveTheCacheIsRefusedBeforeAnythingIsSent) {
  Client().setCurrentUserId(std::string(".."));
  SendLog log;
  auto m = Client().sendImageMessage(TLConversationTypePrivate, "escape", TLImageMessage::messageWithImage(MakeImage(64, 48)),
                                     std::nullopt, nullptr, log.Success(), log.Error());
  Client().setCurrentUserId(std::string("me"));
  ASSERT_GT(m->messageId, 0);
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"error:33003:" + std::to_string(m->messageId) + "@main"}));
  EXPECT_EQ(m->sentStatus, TLSentStatusFailed);
  EXPECT_EQ(Stored(m->messageId).sent_status, 20);
  // Work still queued on main gets its turn first, so a token request or post started from there
  // could show up in the checks below.
  Flush();
  std::lock_guard<std::mutex> g(mu_);
  EXPECT_TRUE(tokenTypes_.empty());
  EXPECT_TRUE(Posts().empty());
}

// The application gets a listener and reports through it: updateBlock feeds the progress callback,
// successBlock supplies the address that is published, and errorBlock feeds the error callback.
TEST_F(ImageSending, TheApplicationUploadsThroughTheListener) {
  std::shared_ptr<TLUploadImageStatusListener> listener;
  std::string prepareThread;
  SendLog log;
  auto content = TLImageMessage::messageWithImage(MakeImage(64, 48));
  auto m = Client().sendImageMessage(
      TLConversationTypePrivate, "app-up", content, std::nullopt, std::nullopt,
      [&](std::shared_ptr<TLUploadImageStatusListener> l) {
        listener = l;
        prepareThread = ThreadName();
      },
      log.Progress(), log.Success(), log.Error());
  // No Pump is needed, because the prepare block runs on main before sendImageMessage returns.
  ASSERT_TRUE(listener);
  EXPECT_EQ(prepareThread, "main");
  EXPECT_EQ(listener->currentMessage, m);
  listener->updateBlock(40);
  listener->successBlock("http://x/1");
  ASSERT_TRUE(Pump([&] { return log.Ended(); }));
  Flush();  // the returned message is updated on the main queue
  // The application's 40 is passed on as it is, and no closing 100 is added as on the kit's road.
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"progress:40@main", "success:" + std::to_string(m->messageId) + "@other"}));
  auto sent = Published("ppMsgP", "app-up");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(Up(sent[0]).GetString("content")).value("imageUri", ""), "http://x/1");
  // The application's address goes into the published message only; the caller's content still
  // points at the cache file.
  EXPECT_EQ(content->imageUrl().value_or(""), CachePath(m->messageId));

  vt_.Advance(10);
  SendLog failed;
  auto second = Client().sendImageMessage(
      TLConversationTypePrivate, "app-up", TLImageMessage::messageWithImage(MakeImage(64, 48)), std::nullopt,
      std::nullopt, [&](std::shared_ptr<TLUploadImageStatusListener> l) { listener = l; }, nullptr, failed.Success(),
      failed.Error());
  listener->errorBlock(9);
  EXPECT_EQ(failed.Calls(), (std::vector<std::string>{"error:9:" + std::to_string(second->messageId) + "@main"}));
  // errorBlock only calls the error callback. The message stays in sending and its record at 10,
  // unlike a failure on the kit's own road, which stores 20.
  EXPECT_EQ(second->sentStatus, TLSentStatusSending);
  EXPECT_EQ(Stored(second->messageId).sent_status, 10);
  {
    std::lock_guard<std::mutex> g(mu_);
    EXPECT_TRUE(tokenTypes_.empty());
  }
  EXPECT_TRUE(Posts().empty());
  // The single message is the one from the first send; the second added none.
  EXPECT_EQ(Published("ppMsgP", "app-up").size(), 1u);
}

}  // namespace
}  // namespace imtest
