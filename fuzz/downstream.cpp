// What the service sends a logged-in client: a pushed message, a notification,
// a message echoed from another device or its acknowledgement, and the
// answers of the message pulls. Each goes through the client the way the
// connection's receive hook and a command's answer would hand it over, with
// the user's store opened in the sandbox.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz/fuzz_input.h"
#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/message_commands.h"
#include "messaging/core/message_store.h"
#include "platform/clock/clock.h"
#include "testing/support/test_support.h"

using namespace Teluma;

namespace {

CCoreClient* Client() {
  static CCoreClient* client = [] {
    plat::Clock::UseVirtual();
    CCoreClient* c = CCoreClient::Instance();
    const std::string docs = testsupport::FreshDir("fuzz-docs");
    const std::string cache = testsupport::FreshDir("fuzz-cache");
    if (!c->Init("fuzz-key", "fuzz.bundle", "fuzz-device", cache, docs)) __builtin_trap();
    if (!c->OpenUser("fuzzer")) __builtin_trap();
    c->RegisterMessageType("RC:TxtMsg", 3);
    c->RegisterMessageType("RC:CmdMsg", 0);
    return c;
  }();
  return client;
}

// A pull answer pauses between the messages it delivers; time runs here while
// the answer is decoded so that the pauses pass at once.
class TimeRuns {
 public:
  TimeRuns() : thread_([this] {
      while (!stop_.load()) {
        plat::Clock::Advance(1000);
        std::this_thread::yield();
      }
    }) {}
  ~TimeRuns() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Answer(CCommand* cmd, CCoreClient* client, const uint8_t* data, int length) {
  cmd->Attach(client);
  cmd->OnPayload(data, length);
  cmd->OnResult(0, "1700000100");  // decodes, then finishes (and deletes) the command
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  CCoreClient* client = Client();
  fuzzin::Cursor in(data, size);
  const uint8_t kind = in.Byte();
  const int qos = in.Byte() & 3;
  const std::string target = in.Take(in.Byte() & 15);
  const uint8_t* payload = in.Rest();
  const int length = static_cast<int>(in.RestSize());
  PacketFacts facts;
  static const char* const kEchoTopics[] = {"ppMsgP", "pdMsgP", "pgMsgP", "chatMsg", "pcMsgP", "pmcMsgN", "xMsg"};
  switch (kind % 6) {
    case 1: client->HandleDownstream("s_ntf", target, qos, payload, length, facts); break;
    case 2:
      facts.flag = (kind & 0x80) != 0;
      facts.message_id = static_cast<uint16_t>(1 + (kind >> 4));
      client->HandleDownstream(kEchoTopics[(kind >> 3) % 7], target, qos, payload, length, facts);
      // Its acknowledgement, accepted or refused.
      facts.flag = true;
      facts.date = (kind & 0x40) ? -1 : 1700000000;
      facts.millis = 5;
      facts.uid = target;
      client->HandleDownstream("", target, qos, nullptr, 0, facts);
      break;
    case 3: {
      TimeRuns time;
      Answer(new CSyncMessageCommand((kind & 8) != 0), client, payload, length);
      break;
    }
    case 4: {
      TimeRuns time;
      Answer(new CChatMessageCommand(0, target, 10), client, payload, length);
      break;
    }
    case 5: Answer(new CHistoryCommand(target, 1 + (kind >> 3) % 8, 0, 20, nullptr), client, payload, length); break;
    default: client->HandleDownstream("s_msg", target, qos, payload, length, facts); break;
  }
  return 0;
}
