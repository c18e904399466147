/*
 * Drives a MessagingPeer over real loopback sockets and checks its answers, its record of received
 * frames, and its delays, cuts and closes. RawClient signs and encodes requests with the codec and
 * cuts the replies with its own FrameReader. The peer works on its own thread, so a test waits for
 * a reply, a recorded frame or a count before it relies on what the peer has done.
 */
#include "testing/peers/messaging/messaging_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "testing/support/test_support.h"

namespace peer {
namespace {

// A plain blocking client (reads give up after 5 s of real time).
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // MSG_NOSIGNAL turns a send on a closed connection into a failed assertion; without it SIGPIPE
  // would end the test program.
  void Send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  void SendRequest(int type, const std::string& topic, uint16_t id, const std::string& payload) {
    BodyWriter w;
    // The eight zero bytes keep the signature's place; it can be filled in only once the rest of
    // the body is there to be hashed.
    w.Raw(std::string(8, '\0')).Str(topic).Str("").U16(id).Raw(payload);
    Bytes body = w.bytes();
    std::string sig = ExpectedSignature(body);
    std::copy(sig.begin(), sig.end(), body.begin());
    Send(EncodeFrame(type, body, 1));
  }

  // Gives fewer than n bytes when the stream ends, fails or times out, so callers check the size.
  // It reads the socket directly and does not see bytes that ReadFrame left in reader_.
  Bytes Read(size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  std::optional<Frame> ReadFrame() {
    Frame f;
    while (!reader_.Next(&f)) {
      uint8_t buf[4096];
      ssize_t r = ::recv(fd_, buf, sizeof(buf), 0);
      if (r <= 0) return std::nullopt;
      reader_.Feed(buf, size_t(r));
    }
    return f;
  }
  // True when no byte is waiting right now.
  bool Quiet() {
    uint8_t b;
    return ::recv(fd_, &b, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }
  // Reads what is left; true when the stream then ends.
  bool EndOfStream() {
    uint8_t b[256];
    ssize_t r;
    while ((r = ::recv(fd_, b, sizeof(b), 0)) > 0) {
    }
    return r == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
  FrameReader reader_;
};

Bytes ConnectFrame() {
  // 0x24 has bit 0x04 set, so a will topic ("app") and text ("w") follow the client id; 0x80 and
  // 0x40 are clear, so no user name or password does.
  return EncodeFrame(kConnect, BodyWriter().Str("TLnet").U8(3).U8(0x24).U8(10).U8(0).Str("dev").Str("app").Str("w").bytes(), 2);
}

TEST(MessagingPeerTest, ConnackIsScripted) {
  struct Case {
    uint16_t code;
    std::optional<std::string> user;
    Bytes body;
  };
  // Without a user id the body ends after the code. The last case sets one, but with code 4 it is
  // expected to be left out.
  const Case cases[] = {
      {0, "user-9", BodyWriter().U16(0).Str("user-9").bytes()},
      {0, std::nullopt, {0, 0}},
      {4, "ignored", {0, 4}},
  };
  for (const auto& c : cases) {
    MessagingPeer peer;
    peer.SetConnack(c.code, c.user);
    RawClient client(peer.Port());
    client.Send(ConnectFrame());
    auto f = client.ReadFrame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, kConnack);
    EXPECT_EQ(f->body, c.body);
    auto login = ParseConnect(peer.FramesOfType(kConnect).at(0));
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->client_id, "dev");
  }
}

TEST(MessagingPeerTest, AnswersByTopicWithStatusDateAndPayload) {
  MessagingPeer peer;
  Answer pub;
  pub.status = 0;
  pub.date = 1700000123;
  pub.millis = 456;
  pub.uid = "uid-1";
  peer.SetDefaultAnswer(pub);
  peer.OnTopic("qryInfo", [](const RequestInfo& r) {
    Answer a;
    a.status = 2;
    a.date = 1700000999;
    a.payload = "echo:" + r.payload;
    return a;
  });
  peer.OnTopic("silent", [](const RequestInfo&) {
    Answer a;
    a.reply = false;
    return a;
  });
  peer.SetPingResponse(false);

  RawClient client(peer.Port());
  client.Send({0xC0, 0xC0, 0x00});  // no PINGRESP while switched off
  client.SendRequest(kQuery, "silent", 1, "x");
  client.SendRequest(kQuery, "qryInfo", 2, "abc");
  client.SendRequest(kPublish, "ppMsgP", 3, "msg");

  // The ping and the silent query went out first, so finding the answer to request 2 here shows
  // that neither was answered.
  auto q = client.ReadFrame();
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->type, kQueryack);
  EXPECT_EQ(q->body, BodyWriter().U16(2).U32(1700000999).U16(2).Raw("echo:abc").bytes());
  auto p = client.ReadFrame();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->type, kPuback);
  EXPECT_EQ(p->body, BodyWriter().U16(3).U32(1700000123).U16(0).U16(456).Str("uid-1").bytes());

  peer.SetPingResponse(true);
  client.Send({0xC0, 0xC0, 0x00});
  auto pong = client.ReadFrame();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->raw, (Bytes{0xD0, 0xD0, 0x00}));

  auto frames = peer.Frames();
  // Two pings, two queries and one publish: unanswered frames are recorded as well. Index 2 is the
  // qryInfo query.
  ASSERT_EQ(frames.size(), 5u);
  for (auto& r : frames) EXPECT_EQ(r.connection, 1);
  EXPECT_TRUE(ParseRequest(frames[2].frame)->signature_ok);
}

TEST(MessagingPeerTest, DelaysAndSplitsFollowTheClock) {
  testsupport::VirtualTime vt;
  MessagingPeer peer;
  Answer late;
  late.delay_ms = 1000;
  late.payload = "late";
  peer.SetDefaultAnswer(late);
  RawClient client(peer.Port());
  client.SendRequest(kQuery, "any", 7, "");
  // The query must have arrived before the clock moves, or its 1000 ms could start too late to end
  // with the advance below.
  ASSERT_TRUE(peer.WaitForFrames(kQuery, 1));
  EXPECT_TRUE(client.Quiet());
  vt.Advance(1000);
  auto f = client.ReadFrame();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->type, kQueryack);

  // A pushed frame cut after two bytes, the rest 500 ms later.
  peer.SetSplit({{2}, 500});
  peer.SendPublish("s_msg", "from", 11, "payload", 1, true);
  Bytes head = client.Read(2);
  ASSERT_EQ(head.size(), 2u);
  EXPECT_EQ(head[0], 0x3A);
  EXPECT_TRUE(client.Quiet());
  vt.Advance(500);
  // The client's own reader never saw the two bytes taken by Read, so a new one is fed from the
  // start. Single-byte reads stop exactly at the frame's end.
  FrameReader reader;
  reader.Feed(head.data(), head.size());
  Frame pushed;
  while (!reader.Next(&pushed)) {
    Bytes more = client.Read(1);
    ASSERT_EQ(more.size(), 1u);
    reader.Feed(more.data(), 1);
  }
  EXPECT_EQ(pushed.body, BodyWriter().Raw("00000000").U32(0).Str("s_msg").Str("from").U16(11).Raw("payload").bytes());
}

TEST(MessagingPeerTest, GarbageDisconnectAndClose) {
  MessagingPeer peer;
  RawClient client(peer.Port());
  // connect can succeed before the peer has accepted, and SendRaw needs a newest connection to
  // write to.
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.Connections() == 1; }));
  peer.SendRaw({0xFF, 0x13, 0x00, 0x42});
  EXPECT_EQ(client.Read(4), (Bytes{0xFF, 0x13, 0x00, 0x42}));
  peer.SendDisconnect(1);
  auto d = client.ReadFrame();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->type, kDisconnect);
  EXPECT_EQ(ParseU16Body(*d), 1);

  // Garbage from the client is counted and dropped; what follows is read.
  client.Send({0xC0, 0x00, 0x00});
  // A bad check byte empties the reader's whole buffer, so a ping sent before the error is counted
  // could be thrown away with the garbage.
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.FramingErrors() == 1; }));
  client.Send({0xC0, 0xC0, 0x00});
  ASSERT_TRUE(peer.WaitForFrames(kPingreq, 1));
  EXPECT_EQ(peer.FrameCount(), 1u);

  peer.CloseClient();
  EXPECT_TRUE(client.EndOfStream());
}

}  // namespace
}  // namespace peer
