/*
 * Drives TcpSocket and SocketHandler over real loopback connections to a test peer. A test opens a
 * socket, adds it to the handler and runs poll passes; the handler then calls the socket's On
 * methods, which count events and collect frames for the test to check. Because these events come
 * out of Poll, waits for them go through Pump. The cases cover partial writes, several sending
 * threads, the ways a connection fails or ends, a full input ring and high descriptor numbers.
 */
#include "messaging/core/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core/tmtp_packet.h"
#include "testing/peers/messaging/messaging_peer.h"
#include "testing/support/test_support.h"

namespace Teluma {
namespace {

// A socket that cuts its input into frames, as the connection's socket does.
class TestSocket : public TcpSocket {
 public:
  using TcpSocket::TcpSocket;

  void OnConnected() override { ++connected; }
  void OnConnectError() override { ++connect_errors; }
  void OnPeerClosed() override { ++peer_closed; }
  void OnRemoved() override { ++removed; }
  void OnTimer() override { ++timers; }
  // Appends the bytes to the ring, then cuts off every complete frame; an unfinished one waits
  // there for the next call. A short Append would mean lost bytes, so it fails the test.
  void OnData(const uint8_t* data, size_t len) override {
    size_t took = Input().Append(data, len);
    EXPECT_EQ(took, len) << "read more than the input ring could take";
    std::unique_ptr<ReceivedFrame> f;
    int partial = -1;
    bool framing = false;
    while (Input().NextFrame(&f, &partial, &framing)) frames.push_back(std::move(f));
    if (framing) ++framing_errors;
  }

  size_t CountOf(int type) const {
    size_t n = 0;
    for (auto& f : frames) n += f->type == type;
    return n;
  }

  std::atomic<int> connected{0}, connect_errors{0}, peer_closed{0}, removed{0}, timers{0}, framing_errors{0};
  std::vector<std::unique_ptr<ReceivedFrame>> frames;
};

// Runs poll passes until pred holds or timeout_ms of real time pass.
bool Pump(SocketHandler& handler, const std::function<bool()>& pred, int64_t timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the clock, so one that already holds returns true without a
  // poll pass.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    handler.Poll(0, 5000);
  }
  return true;
}

// Sockets are locals of the test bodies, so they are destroyed before handler_ and peer_. Keep
// that order, since each socket is built with a reference to its handler.
class SocketTest : public ::testing::Test {
 protected:
  void Connect(TestSocket& socket) {
    // Open must come before Add, because a socket without a descriptor is removed at the next poll
    // pass. The last argument, false, means no name lookup.
    ASSERT_TRUE(socket.Open("127.0.0.1", peer_.Port(), false));
    handler_.Add(&socket);
    ASSERT_TRUE(Pump(handler_, [&] { return socket.connected > 0; }));
    ASSERT_TRUE(socket.IsConnected());
  }

  // Small kernel buffers on both ends make large sends back up.
  void ConnectWithSmallBuffers(TestSocket& socket) {
    // The peer's buffers are set before it gets the connection. The socket's own send buffer has
    // to wait, because Connect is what opens the descriptor.
    peer_.SetSocketBuffers(4096);
    Connect(socket);
    int small = 4096;
    ::setsockopt(socket.Descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  }

  peer::MessagingPeer peer_;
  SocketHandler handler_;
};

TEST_F(SocketTest, ConnectsAndExchangesTheLogin) {
  TestSocket socket(handler_);
  Connect(socket);
  EXPECT_TRUE(handler_.Contains(&socket));
  auto connect = CTmtpConnect::ForLogin("com.example.app", "dev-1", "key", "token");
  ASSERT_EQ(socket.Send(connect->Data(), connect->Size()), 0);
  ASSERT_TRUE(Pump(handler_, [&] { return socket.CountOf(CONNACK) == 1; }));
  auto ack = ReadConnAck(*socket.frames[0]);
  EXPECT_EQ(ack.code, 0);
  EXPECT_EQ(ack.user_id, "peer-user");
  auto login = peer::ParseConnect(peer_.FramesOfType(peer::kConnect).at(0));
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->client_id, "dev-1");
  EXPECT_EQ(login->password, "token");
}

TEST_F(SocketTest, LargeSendThroughSmallBuffersArrivesInOrder) {
  TestSocket socket(handler_);
  ConnectWithSmallBuffers(socket);

  std::string payload(30000, '\0');
  // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, but byte 256 is 1793 mod
  // 256 = 1. A block that arrives shifted by 256 therefore shows up.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + i / 251);
  // With the peer not reading, the small kernel buffers cannot hold all 30000 bytes, so Send must
  // queue the rest. It still returns 0.
  peer_.PauseReading(true);
  CTmtpPublish publish(42, payload.data(), payload.size(), "ppMsgP", "user-2", 1, nullptr);
  ASSERT_EQ(socket.Send(publish.Data(), publish.Size()), 0);
  // The system took only part; the rest waits in the output queue.
  EXPECT_GT(socket.QueuedBytes(), 0u);
  EXPECT_TRUE(socket.WantsWrite());
  // A later packet queues behind it rather than jumping ahead.
  CTmtpPublishAck ack(43);
  ASSERT_EQ(socket.Send(ack.Data(), ack.Size()), 0);

  peer_.PauseReading(false);
  // Waiting for the empty queue as well as for both frames makes the later WantsWrite check valid.
  ASSERT_TRUE(Pump(handler_, [&] { return peer_.FrameCount() >= 2 && socket.QueuedBytes() == 0; }));
  auto frames = peer_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  auto request = peer::ParseRequest(frames[0].frame);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->payload, payload);
  EXPECT_TRUE(request->signature_ok);
  EXPECT_EQ(frames[1].frame.type, peer::kPuback);
  EXPECT_FALSE(socket.WantsWrite());

  // And the other way: 30000 bytes arrive over several reads.
  ASSERT_TRUE(Pump(handler_, [&] { return socket.CountOf(PUBACK) == 1; }));  // the peer's answer
  peer_.SendPublish("s_msg", "from", 9, payload);
  ASSERT_TRUE(Pump(handler_, [&] { return socket.CountOf(PUBLISH) == 1; }));
  for (auto& f : socket.frames) {
    if (f->type == PUBLISH) {
      EXPECT_EQ(ReadPublish(*f).payload, payload);
    }
  }
}

TEST_F(SocketTest, SendsFromManyThreadsAreNeverInterleaved) {
  TestSocket socket(handler_);
  ConnectWithSmallBuffers(socket);
  peer::Answer silent;
  // Without replies, the 160 queries bring no traffic back, and the test is about sending alone.
  silent.reply = false;
  peer_.SetDefaultAnswer(silent);

  constexpr int kThreads = 4, kPerThread = 40;
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Sizes run from 100 to at most 6099 bytes, so some packets exceed the 4096 asked for as
        // send buffer. Thread 1 at i = 7 sends 100 + (6839 + 131) % 6000 = 1070 bytes.
        std::string payload(100 + (i * 977 + t * 131) % 6000, char('A' + t));
        CTmtpQuery q(uint16_t(t * 1000 + i), payload.data(), payload.size(), "t" + std::to_string(t), "", 1,
                     nullptr);
        EXPECT_EQ(socket.Send(q.Data(), q.Size()), 0);
      }
      ++done;
    });
  }
  bool all = Pump(handler_, [&] { return done == kThreads && peer_.FrameCount() == kThreads * kPerThread; }, 20000);
  // Join before the assertion: ASSERT_TRUE returns on failure, and destroying a thread that is
  // still joinable ends the whole program.
  for (auto& th : senders) th.join();
  ASSERT_TRUE(all) << peer_.FrameCount();
  EXPECT_EQ(peer_.FramingErrors(), 0);
  std::vector<int> next(kThreads, 0);
  for (auto& r : peer_.Frames()) {
    auto q = peer::ParseRequest(r.frame);
    ASSERT_TRUE(q.has_value());
    ASSERT_TRUE(q->signature_ok);
    // The topic "t2" gives thread 2, which works only while thread numbers have one digit. Frames
    // of different threads may mix freely, but within a thread the ids must run without a gap, as
    // in 2000, 2001, 2002.
    int t = q->topic[1] - '0';
    EXPECT_EQ(q->message_id, t * 1000 + next[t]) << "packets of one thread keep their order";
    EXPECT_EQ(q->payload, std::string(100 + (next[t] * 977 + t * 131) % 6000, char('A' + t)));
    ++next[t];
  }
}

TEST_F(SocketTest, BytesSentWhileConnectingGoOutOnceConnected) {
  TestSocket socket(handler_);
  ASSERT_TRUE(socket.Open("127.0.0.1", peer_.Port(), false));
  CTmtpPingReq ping;
  // Before the handler announces the connection, Send returns -3 but keeps the bytes. The ping
  // must reach the peer without a second Send.
  int rc = socket.Send(ping.Data(), ping.Size());
  if (rc == -3) {
    handler_.Add(&socket);
    ASSERT_TRUE(Pump(handler_, [&] { return peer_.FramesOfType(peer::kPingreq).size() == 1; }));
    EXPECT_EQ(socket.connected, 1);
  } else {
    // The connect finished at once; the announcement still comes from the handler.
    EXPECT_EQ(rc, -3) << "a socket is not connected before the handler announces it";
  }
}

TEST_F(SocketTest, ClosedPortReportsConnectError) {
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);  // bound once, never listening: nothing answers there

  TestSocket socket(handler_);
  // A refusal may show up at once, as a false result from Open, or later through the handler. Both
  // are accepted, and both must leave the socket closed, with Send returning -2.
  bool opened = socket.Open("127.0.0.1", ntohs(addr.sin_port), false);
  if (opened) {
    handler_.Add(&socket);
    ASSERT_TRUE(Pump(handler_, [&] { return socket.removed > 0; }));
    EXPECT_EQ(socket.connect_errors, 1);
  } else {
    EXPECT_TRUE(socket.CloseRequested());
  }
  EXPECT_EQ(socket.connected, 0);
  EXPECT_FALSE(handler_.Contains(&socket));
  EXPECT_EQ(socket.Send("x", 1), -2);
}

TEST_F(SocketTest, PeerEndsTheConnection) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case c : {Case{"orderly close", false}, Case{"reset", true}}) {
    SocketHandler handler;
    TestSocket socket(handler);
    ASSERT_TRUE(socket.Open("127.0.0.1", peer_.Port(), false));
    handler.Add(&socket);
    ASSERT_TRUE(Pump(handler, [&] { return socket.connected > 0; }));
    ASSERT_TRUE(peer_.WaitFor([&](auto&) { return true; }));
    // Wait until the peer has accepted this connection.
    ASSERT_TRUE(testsupport::Eventually([&] { return peer_.Connections() >= 1; }));
    CTmtpPingReq ping;
    ASSERT_EQ(socket.Send(ping.Data(), ping.Size()), 0);
    // The answered ping shows that the peer is serving this very connection before it is told to
    // end it.
    ASSERT_TRUE(Pump(handler, [&] { return socket.CountOf(PINGRESP) == 1; }));
    if (c.reset) {
      peer_.ResetClient();
    } else {
      peer_.CloseClient();
    }
    ASSERT_TRUE(Pump(handler, [&] { return socket.removed > 0; })) << c.name;
    // One more pass after the removal checks that OnPeerClosed is not called a second time.
    handler.Poll(0, 1000);
    EXPECT_EQ(socket.peer_closed, 1) << c.name;
    EXPECT_TRUE(socket.PeerGone()) << c.name;
    EXPECT_FALSE(socket.Graceful()) << c.name;
    // ShutDown tells the two endings apart: true after an orderly close, false after a reset.
    EXPECT_EQ(socket.ShutDown(), !c.reset) << c.name;
    EXPECT_FALSE(handler.Contains(&socket)) << c.name;
    EXPECT_EQ(socket.Send(ping.Data(), ping.Size()), -2) << c.name;
  }
}

TEST_F(SocketTest, AddressIsNotLookedUpWithoutTheFlag) {
  TestSocket by_text(handler_);
  // A host name without the lookup flag fails inside Open, before any descriptor is kept. With the
  // flag, a numeric address still works.
  EXPECT_FALSE(by_text.Open("localhost", peer_.Port(), false));
  EXPECT_TRUE(by_text.CloseRequested());
  EXPECT_EQ(by_text.Descriptor(), -1);

  TestSocket resolved(handler_);
  ASSERT_TRUE(resolved.Open("127.0.0.1", peer_.Port(), true));
  handler_.Add(&resolved);
  EXPECT_TRUE(Pump(handler_, [&] { return resolved.connected > 0; }));
}

// Keeps what it receives in the input ring without cutting it.
class HoardingSocket : public TcpSocket {
 public:
  using TcpSocket::TcpSocket;
  void OnData(const uint8_t* data, size_t len) override {
    // Counts the bytes the ring refused, while received keeps everything that was read, refused or
    // not.
    lost += len - Input().Append(data, len);
    received.insert(received.end(), data, data + len);
  }
  size_t lost = 0;
  std::vector<uint8_t> received;
};

TEST_F(SocketTest, ReadsOnlyWhatTheInputRingCanTake) {
  HoardingSocket socket(handler_);
  ASSERT_TRUE(socket.Open("127.0.0.1", peer_.Port(), false));
  handler_.Add(&socket);
  ASSERT_TRUE(testsupport::Eventually([&] { return peer_.Connections() == 1; }));
  // Leaves room for exactly 100 bytes, so of the 1000 sent only 100 may be read. After Reset the
  // other 900 must follow, and comparing the whole data shows that none was dropped or repeated.
  std::vector<uint8_t> junk(InputRing::kCapacity - 100, 0);
  ASSERT_EQ(socket.Input().Append(junk.data(), junk.size()), junk.size());

  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  peer_.SendRaw(data);
  ASSERT_TRUE(Pump(handler_, [&] { return socket.received.size() >= 100; }));
  // Further passes find the ring full and leave the rest with the system.
  for (int i = 0; i < 5; ++i) handler_.Poll(0, 1000);
  EXPECT_EQ(socket.received.size(), 100u);
  EXPECT_EQ(socket.lost, 0u);
  socket.Input().Reset();
  ASSERT_TRUE(Pump(handler_, [&] { return socket.received.size() >= data.size(); }));
  EXPECT_EQ(socket.received, data);
  EXPECT_EQ(socket.lost, 0u);
}

TEST_F(SocketTest, SocketWithoutDescriptorIsRejected) {
  TestSocket socket(handler_);
  // Add accepts a socket that was never opened; the next poll pass removes it and calls OnRemoved
  // once.
  handler_.Add(&socket);
  EXPECT_EQ(handler_.SocketCount(), 1u);
  handler_.Poll(0, 0);
  EXPECT_EQ(socket.removed, 1);
  EXPECT_EQ(handler_.SocketCount(), 0u);
}

TEST_F(SocketTest, ConnectNotCompletedInFiveSecondsFails) {
  // Virtual time lets the five-second limit pass without a real wait.
  testsupport::VirtualTime vt;
  // A listener whose accept queue is full leaves further connects pending.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that a connect left pending does not hold up the test.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers.push_back(fd);
  }

  TestSocket socket(handler_);
  ASSERT_TRUE(socket.Open("127.0.0.1", ntohs(addr.sin_port), false));
  handler_.Add(&socket);
  // These passes give the system real time to complete the connect; if it does, there is no
  // pending connect to time out and the test is skipped.
  for (int i = 0; i < 20; ++i) handler_.Poll(0, 5000);
  if (socket.connected > 0 || !socket.IsConnectingTcp()) {
    for (int fd : fillers) ::close(fd);
    ::close(listener);
    GTEST_SKIP() << "the system completed the connect despite the full queue";
  }
  vt.Advance(5000);
  handler_.Poll(0, 0);
  EXPECT_EQ(socket.connect_errors, 0) << "exactly five seconds is not yet late";
  // The limit is exclusive: 5000 ms is still in time, 5001 ms is late.
  vt.Advance(1);
  handler_.Poll(0, 0);
  EXPECT_EQ(socket.connect_errors, 1);
  EXPECT_EQ(socket.removed, 1);
  EXPECT_FALSE(socket.IsConnectingTcp());
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(SocketTest, DescriptorsAbove1024Work) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max < 2048) GTEST_SKIP() << "the descriptor limit is too low";
  // The soft limit can be raised only up to the hard one, hence the check above. The new limit
  // holds for the whole process.
  lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, 2048);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  std::vector<int> ballast;
  // open returns the lowest free number, so once it hands out 1100 every lower one is taken and
  // the next socket lands above 1024, beyond what an fd_set for select can usually hold.
  while (true) {
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ballast.push_back(fd);
    if (fd >= 1100) break;
  }
  TestSocket socket(handler_);
  Connect(socket);
  EXPECT_GE(socket.Descriptor(), 1024);
  CTmtpPingReq ping;
  ASSERT_EQ(socket.Send(ping.Data(), ping.Size()), 0);
  EXPECT_TRUE(Pump(handler_, [&] { return socket.CountOf(PINGRESP) == 1; }));
  for (int fd : ballast) ::close(fd);
}

}  // namespace
}  // namespace Teluma
