// 50,000 messages pushed by the service peer through the socket, the frame
// reader, the store and the message listener, beside the bare store insert of
// the same rows; both rates in messages per second. Then 10,000 sends from
// SendMessage to the peer's PUBACK reaching the listener: p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/message_store.h"
#include "messaging/core/proto_schema.h"
#include "platform/settings/sandbox.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

// Measures receiving and sending through the client core against a local peer, with direct store
// inserts as the yardstick for receiving. A benchmark that uses the core sets up the peer's login
// answer, initialises the client, connects, and waits for the acknowledgement and then for the
// first sync to end before it measures. Results reach the benchmark thread through listeners
// guarded by a mutex and a condition variable. Once connected, such a benchmark leaves through
// EndSession, so that the next one finds the client reset.
constexpr int kMessages = 50000;
// Every wait of these benchmarks gives up after this long.
constexpr auto kWait = std::chrono::seconds(60);

// The core keeps its listeners as plain pointers and may still call one after
// a wait here gave up, so each is made for the process and never freed.
template <class Listener>
Listener* ForTheProcess() {
  return new Listener();
}

// Waits until done() holds; false after kWait.
template <class Done>
bool Await(Done done) {
  // Polls every millisecond, for conditions that send no notification. The condition is tested
  // before the deadline, so one that already holds returns true at once.
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Row {
  std::string sender;
  std::string content;
  int64_t sent_time;
  std::string uid;
};

// Received text messages from 40 users; every batch gets new UIDs and times.
std::vector<Row> Batch() {
  // Carries on across calls and across both benchmarks that use it: the first batch covers 0 to
  // 49,999 and the second starts at 50,000.
  static int64_t next = 0;
  std::vector<Row> rows;
  rows.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i, ++next) {
    rows.push_back(Row{"user-" + std::to_string(i % 40),
                       "{\"content\":\"message number " + std::to_string(next) + " with some words in it\"}",
                       1700000000000LL + next, "UID-" + std::to_string(next)});
  }
  return rows;
}

std::string Folder(const std::string& name) {
  // Keeps folders apart even when a name is used twice. The path has no trailing slash; a caller
  // that needs one adds it.
  static int n = 0;
  std::string folder = plat::sandbox::Root() + "/bench/sync-" + name + "-" + std::to_string(n++);
  plat::sandbox::MakeDirs(folder);
  return folder;
}

// Counts calls of OnReceived, not records, and lets the benchmark thread sleep until the running
// total reaches a target.
class Counter : public Teluma::MessageListener {
 public:
  void OnReceived(const Teluma::MessageRecord*, int, bool) override {
    std::lock_guard<std::mutex> g(mu_);
    if (++count_ >= target_) cv_.notify_all();
  }
  // The target is an absolute total, because the count is never reset. Set it before the first
  // message is pushed.
  void Expect(int64_t target) {
    std::lock_guard<std::mutex> g(mu_);
    target_ = target;
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked before sleeping, so messages that arrived before the call are not
    // missed.
    return cv_.wait_for(lock, kWait, [this] { return count_ >= target_; });
  }
  int64_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  int64_t target_ = 0;
};

// Good for one login: code is not set back to -1 after an answer, so each connection gets a new
// object.
struct Ack : Teluma::ConnectAckListener {
  std::mutex mu;
  std::condition_variable cv;
  int code = -1;
  void OnConnectAck(int c, const char*) override {
    std::lock_guard<std::mutex> g(mu);
    code = c;
    cv.notify_all();
  }
  // -1 when no answer came.
  int Wait() {
    std::unique_lock<std::mutex> lock(mu);
    // The result can be ignored, since code is still -1 after a timeout.
    cv.wait_for(lock, kWait, [this] { return code != -1; });
    return code;
  }
};

// Disconnects and resets the client, whatever state the session is in; false
// when the connection did not close within kWait.
bool EndSession(Teluma::CCoreClient* client) {
  // Taken before Disconnect and without ownership, so it expires when the last owner lets the
  // connection go. If there was no connection it counts as expired at once.
  std::weak_ptr<Teluma::CConnection> connection = Teluma::CConnection::Current();
  Teluma::Disconnect(4);
  const bool closed = Await([&] { return connection.expired(); });
  // Runs even when the wait gave up, so the client is reset either way.
  client->Reset();
  return closed;
}

void BM_PushedThroughCore(benchmark::State& state) {
  const std::string documents = Folder("docs");
  const std::string cache = Folder("cache");
  auto schema = std::unique_ptr<Teluma::CSchemaEnv>(Teluma::CSchemaEnv::Load(Teluma::BuiltInSchemaText()));
  peer::MessagingPeer server;
  // Set before Connect, so that the peer has its answer ready when the login arrives.
  server.SetConnack(0, std::string("bench-user"));
  Teluma::CCoreClient* client = Teluma::InitClient("bench", "com.example", "dev", cache.c_str(), documents.c_str());
  if (!client || !schema) {
    state.SkipWithError("no client");
    return;
  }
  Counter& counter = *ForTheProcess<Counter>();
  // Listener and message type are both in place before the connection can deliver anything.
  Teluma::SetMessageListener(&counter);
  Teluma::RegisterMessageType("TL:TxtMsg", 3);
  Ack* ack = ForTheProcess<Ack>();
  Teluma::Connect("tok", "127.0.0.1", server.Port(), ack, false);
  if (ack->Wait() != 0) {
    state.SkipWithError("login failed");
    EndSession(client);
    return;
  }
  // Keeps the work of the first sync out of the measurement.
  if (!Await([&] { return !client->SyncInProgress(); })) {
    state.SkipWithError("the first sync did not end");
    EndSession(client);
    return;
  }
  // Deliveries made before the loop are subtracted from the final count.
  const int64_t before = counter.Count();
  for (auto _ : state) {
    state.PauseTiming();
    // Rows are built and serialised with the timer paused, so the encoding on the peer's side is
    // not measured.
    std::vector<Row> rows = Batch();
    std::vector<std::string> payloads;
    payloads.reserve(rows.size());
    for (const Row& r : rows) {
      Teluma::PbMessage m = schema->New("DownStreamMessage");
      m.SetString("fromUserId", r.sender);
      m.SetInt("type", 1);
      m.SetString("classname", "TL:TxtMsg");
      m.SetString("content", r.content);
      m.SetInt("dataTime", r.sent_time);
      m.SetString("msgId", r.uid);
      payloads.push_back(m.Serialize());
    }
    counter.Expect(counter.Count() + kMessages);
    state.ResumeTiming();
    for (size_t i = 0; i < payloads.size(); ++i) {
      // Keeps the id within 1 to 65,535 and never 0: i = 65,534 would give 65,535 and i = 65,535
      // would wrap to 1. A batch of 50,000 does not wrap.
      HJ_TIMED(server.SendPublish("s_msg", "", static_cast<uint16_t>(i % 65535 + 1), payloads[i], 1));
    }
    // The timer runs until the last message has reached the listener, not just until the last one
    // is sent.
    if (!counter.Wait()) {
      state.SkipWithError("the messages did not all arrive");
      break;
    }
  }
  // Wait is content with more calls than expected; this exact comparison also catches surplus
  // ones.
  if (counter.Count() - before != static_cast<int64_t>(state.iterations()) * kMessages)
    state.SkipWithError("the listener did not get every pushed message");
  state.SetItemsProcessed(state.iterations() * kMessages);
  if (!EndSession(client)) state.SkipWithError("the connection did not close");
}
BENCHMARK(BM_PushedThroughCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BareStoreInsert(benchmark::State& state) {
  Teluma::CMessageStore& store = Teluma::CMessageStore::Instance();
  int64_t saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Row> rows = Batch();
    static int n = 0;
    // Each iteration gets a user and folder of its own, so it does not add to the rows of an
    // earlier one.
    const std::string user = "bare-" + std::to_string(n++);
    if (!store.Open(Folder(user) + "/", user)) {
      state.SkipWithError("store did not open");
      return;
    }
    state.ResumeTiming();
    for (const Row& r : rows) {
      if (HJ_TIMED(store.SaveMessage(r.sender.c_str(), 1, "TL:TxtMsg", r.sender.c_str(), r.content.c_str(), nullptr,
                                     nullptr, 1, 30, 0, r.sent_time, 0, r.uid.c_str(), 0)) <= 0) {
        state.SkipWithError("save failed");
        return;
      }
      ++saved;
    }
  }
  if (saved != static_cast<int64_t>(state.iterations()) * kMessages) state.SkipWithError("a row was not saved");
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareStoreInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Completes one send at a time.
struct SendDone : Teluma::PublishAckListener {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = -1;
  void OnComplete(int s, const char*, int64_t) override {
    std::lock_guard<std::mutex> g(mu);
    done = true;
    status = s;
    cv.notify_all();
  }
  // -1 when no answer came.
  int Wait() {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, kWait, [this] { return done; })) return -1;
    // Cleared under the lock to make the object ready for the next send; otherwise the next Wait
    // would return at once with the old status.
    done = false;
    return status;
  }
};

void BM_SendRoundTrip(benchmark::State& state) {
  constexpr int kSends = 10000;
  const std::string documents = Folder("send-docs");
  const std::string cache = Folder("send-cache");
  peer::MessagingPeer server;
  server.SetConnack(0, std::string("bench-user"));
  Teluma::CCoreClient* client = Teluma::InitClient("bench", "com.example", "dev", cache.c_str(), documents.c_str());
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  Teluma::RegisterMessageType("TL:TxtMsg", 3);
  Ack* ack = ForTheProcess<Ack>();
  Teluma::Connect("tok", "127.0.0.1", server.Port(), ack, false);
  if (ack->Wait() != 0) {
    state.SkipWithError("login failed");
    EndSession(client);
    return;
  }
  if (!Await([&] { return !client->SyncInProgress(); })) {
    state.SkipWithError("the first sync did not end");
    EndSession(client);
    return;
  }
  std::vector<double> us;
  // Reserved up front so that storing a sample does not reallocate between sends.
  us.reserve(kSends);
  SendDone* done = ForTheProcess<SendDone>();
  for (auto _ : state) {
    for (int i = 0; i < kSends; ++i) {
      // Started before the call, so the sample covers SendMessage itself, the way to the peer and
      // back, and the wake-up of this thread.
      const auto start = std::chrono::steady_clock::now();
      HJ_TIMED(Teluma::SendMessage("friend", 1, 0, "TL:TxtMsg", "{\"content\":\"hello\"}", nullptr, nullptr, i + 1,
                                   done));
      if (done->Wait() != 0) {
        state.SkipWithError("send failed");
        break;
      }
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (us.size() != static_cast<size_t>(state.iterations()) * kSends) state.SkipWithError("a send was not answered");
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    // Percentiles are read by position in the sorted samples: with 10,000 of them p50 is element
    // 5,000 and p99 element 9,900. The integer division stays below the size for any non-empty
    // vector.
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  // Counts the sends that were answered, which is fewer than planned after a failure.
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
  if (!EndSession(client)) state.SkipWithError("the connection did not close");
}
BENCHMARK(BM_SendRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
