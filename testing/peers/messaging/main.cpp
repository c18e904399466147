// messaging_peer: the messaging service's packet side on 127.0.0.1 for the
// run command. Logins are answered with the user id of --user-id; every
// frame received is printed. Stops on SIGINT or SIGTERM.
//   messaging_peer [--port N] [--user-id ID] [--sync-messages FILE] [--seed-chat USER] [--reply]
//                  [--customer-service ID] [--public-services] [--followed-account ID:NAME]
// FILE is JSON: {"delay_ms": N, "messages": [{"from", "type", "uid",
// "object", "content" (an object), "time_offset_ms"}...]}; the first
// synchronisation answers those messages after delay_ms, later ones none.
// --seed-chat USER adds USER's private chat to that first answer: 25
// messages two minutes apart, the newest a minute before the answer (texts,
// an image, a voice, a notice); "qryPMsg" then answers a page of up to the
// asked count of older texts from USER, a minute apart below the asked time.
// --reply: a text the user sends to a private chat is answered by its
// target: a typing status at once, the reply "收到：TEXT" a second later, and
// three seconds later a read receipt for everything sent until then.
// --customer-service ID: the service ID answers a session's handshake robot
// first (mode 3) with a greeting and a request for an agent with an agent;
// its evaluations and suspensions are printed.
// --public-services: every public-service search answers two accounts whose
// names hold the key; each search is printed.
// --followed-account ID:NAME: the followed accounts the client pulls after
// connecting are that one official account.
// The topic of every request is printed ("messaging peer: request TOPIC").
// Media uploads are answered: "qnTkn" with a token, "qnUrl" with an address
// on www.hejudao.com.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/core/proto_schema.h"
#include "platform/clock/clock.h"
#include "platform/foundation/codec.h"
#include "platform/graphics/image.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {
// A small blue JPEG thumbnail, base64, for the seeded image message.
std::string ThumbnailBase64() {
  plat::graphics::Image image;
  image.width = 120;
  image.height = 90;
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = 70;
    image.rgba[i + 1] = 130;
    image.rgba[i + 2] = 200;
    image.rgba[i + 3] = 255;
  }
  std::vector<uint8_t> jpeg;
  if (!plat::graphics::EncodeJpeg(image, 0.5, &jpeg)) return std::string();
  return plat::foundation::Base64Encode(std::string(jpeg.begin(), jpeg.end()));
}

// USER's seeded chat as entries of a pull answer, oldest first.
void AddSeededChat(Teluma::PbMessage& answer, const std::string& user, int64_t now) {
  const std::string thumb = ThumbnailBase64();
  for (int i = 0; i < 25; ++i) {
    const int64_t time = now - 60000 - static_cast<int64_t>(24 - i) * 120000;
    std::string object = "TL:TxtMsg";
    nlohmann::json content = {{"content", "第" + std::to_string(i + 1) + "条消息"}};
    if (i == 5) {
      object = "TL:ImgMsg";
      content = {{"content", thumb}, {"imageUri", "http://www.hejudao.com/p/seed.jpg"}};
    } else if (i == 12) {
      object = "TL:VcMsg";
      content = {{"content", ""}, {"duration", 7}};
    } else if (i == 18) {
      object = "TL:InfoNtf";
      content = {{"message", user + "加入了活动"}};
    } else if (i % 4 == 3) {
      content["content"] = "这是一条比较长的消息，用来看看文字换行以后的高度，第" + std::to_string(i + 1) + "条";
    }
    Teluma::PbMessage entry = answer.AddEntry("list");
    peer::FillDownMessage(entry, user, 1, "seed-" + std::to_string(i + 1), time, 0, object, content.dump());
  }
}

// A page of USER's older texts below the asked time.
peer::Answer OlderPage(const Teluma::CSchemaEnv& env, const std::string& user, const peer::RequestInfo& r) {
  Teluma::PbMessage page = env.New("HistoryMessagesOuput");
  auto in = env.Parse("HistoryMessageInput", r.payload.data(), r.payload.size());
  const int64_t before = in.GetInt("dataTime");
  const int64_t count = std::min<int64_t>(std::max<int64_t>(in.GetInt("size"), 0), 20);
  for (int64_t i = 1; i <= count; ++i) {
    Teluma::PbMessage e = page.AddEntry("list");
    peer::FillDownMessage(e, user, 1, "older-" + std::to_string(before - i * 60000), before - i * 60000, 0,
                          "TL:TxtMsg", nlohmann::json({{"content", "更早的消息"}}).dump());
  }
  peer::Answer a;
  a.payload = page.Serialize();
  return a;
}


// The pull answer of the file's messages, or none (with the reason) when
// the file cannot be read.
std::optional<peer::Answer> FirstSyncAnswer(const std::string& path, const std::string& seed_user,
                                            const Teluma::CSchemaEnv& env, std::string* error) {
  nlohmann::json file = {{"messages", nlohmann::json::array()}};
  if (!path.empty()) {
    std::ifstream in(path);
    file = nlohmann::json::parse(in, nullptr, false);
    if (!in || file.is_discarded() || !file.is_object() || !file.value("messages", nlohmann::json()).is_array()) {
      *error = "cannot read " + path;
      return std::nullopt;
    }
  }
  const int64_t now = plat::Clock::NowMs();
  Teluma::PbMessage answer = env.New("HistoryMessagesOuput");
  answer.SetInt("syncTime", now);
  if (!seed_user.empty()) AddSeededChat(answer, seed_user, now);
  for (const auto& m : file["messages"]) {
    if (!m.is_object()) continue;
    Teluma::PbMessage entry = answer.AddEntry("list");
    const nlohmann::json content = m.value("content", nlohmann::json::object());
    peer::FillDownMessage(entry, m.value("from", std::string("peer")), m.value("type", 1), m.value("uid", std::string()),
                          now - 60000 + m.value("time_offset_ms", int64_t{0}), 0,
                          m.value("object", std::string("TL:TxtMsg")),
                          content.is_string() ? content.get<std::string>() : content.dump());
  }
  peer::Answer a;
  a.payload = answer.Serialize();
  a.delay_ms = file.value("delay_ms", int64_t{0});
  return a;
}


// One push to the user, due at a clock time.
struct Due {
  int64_t at = 0;
  std::string from, object, content;
  int type = 1;  // conversation type
};

// The answers to the user's new private texts among the frames from index
// `from` on.
void ScheduleReplies(const Teluma::CSchemaEnv& env, const std::vector<peer::ReceivedFrameRecord>& frames, size_t from,
                     std::vector<Due>* due) {
  const int64_t now = plat::Clock::NowMs();
  for (size_t i = from; i < frames.size(); ++i) {
    if (frames[i].frame.type != peer::kPublish) continue;
    auto r = peer::ParseRequest(frames[i].frame);
    if (!r || r->topic != "ppMsgP" || r->target_id.empty()) continue;
    auto up = env.Parse("UpStreamMessage", r->payload.data(), r->payload.size());
    if (up.GetString("classname") != "TL:TxtMsg") continue;
    const auto sent = nlohmann::json::parse(up.GetString("content"), nullptr, false);
    const std::string text = sent.is_object() ? sent.value("content", std::string()) : std::string();
    due->push_back({now, r->target_id, "TL:TypSts", nlohmann::json({{"typingContentType", "TL:TxtMsg"}}).dump()});
    due->push_back({now + 1000, r->target_id, "TL:TxtMsg", nlohmann::json({{"content", "收到：" + text}}).dump()});
    due->push_back({now + 3000, r->target_id, "TL:ReadNtf", ""});
  }
}

// The customer-service desk ID's answers to what the user sent it among the
// frames from index `from` on, and a line for each evaluation.
void ServeCustomerService(const Teluma::CSchemaEnv& env, const std::string& service,
                          const std::vector<peer::ReceivedFrameRecord>& frames, size_t from, std::vector<Due>* due) {
  const int64_t now = plat::Clock::NowMs();
  for (size_t i = from; i < frames.size(); ++i) {
    if (frames[i].frame.type != peer::kPublish && frames[i].frame.type != peer::kQuery) continue;
    auto r = peer::ParseRequest(frames[i].frame);
    if (!r || r->topic.rfind("pcMsg", 0) != 0 || r->target_id != service) continue;
    auto up = env.Parse("UpStreamMessage", r->payload.data(), r->payload.size());
    const std::string cls = up.GetString("classname");
    const auto content = nlohmann::json::parse(up.GetString("content"), nullptr, false);
    if (cls == "TL:CsHs") {
      const nlohmann::json answer = {
          {"status", 1},
          {"data",
           {{"sid", "run-session"}, {"uid", "run-user"}, {"pid", "run-pid"}, {"serviceType", 3},
            {"companyName", "禾聚岛"}, {"robotName", "小禾"}, {"robotWelcome", "您好，我是小禾，请问有什么可以帮您？"}}}};
      due->push_back({now, service, "TL:CsHsR", answer.dump(), 5});
    } else if (cls == "TL:CSCha") {
      due->push_back({now, service, "TL:CsChaR", R"({"code":1,"data":{"status":4}})", 5});
      std::printf("messaging peer: customer service %s: agent asked\n", service.c_str());
    } else if (cls == "TL:CsSp") {
      std::printf("messaging peer: customer service %s: suspended\n", service.c_str());
    } else if (cls == "TL:CsEva" && content.is_object()) {
      if (content.value("type", std::string()) == "1") {
        std::printf("messaging peer: customer service %s: %d stars\n", service.c_str(), content.value("source", 0));
      } else {
        std::printf("messaging peer: customer service %s: robot answer %s\n", service.c_str(),
                    content.value("isresolve", 0) ? "resolved" : "not resolved");
      }
    }
  }
}

// Two accounts for every public-service search, their names holding the key.
peer::Answer PublicServices(const Teluma::CSchemaEnv& env, const peer::RequestInfo& r) {
  auto in = env.Parse("DownUserExtendOutput", r.payload.data(), r.payload.size());
  const std::string key = in.GetString("info");
  Teluma::PbMessage found = env.New("PullMpOutput");
  const std::pair<const char*, const char*> accounts[] = {{"禾聚岛社区服务", "社区活动、报名和通知"},
                                                          {"禾聚岛物业", "报修、缴费和停车"}};
  int n = 0;
  for (const auto& [name, intro] : accounts) {
    Teluma::PbMessage e = found.AddEntry("info");
    e.SetString("type", "mp");
    e.SetString("mpid", "mp-run-" + std::to_string(++n));
    e.SetString("name", key + " " + name);
    e.SetString("extra", nlohmann::json({{"introduction", intro}}).dump());
  }
  std::printf("messaging peer: public-service search \"%s\": 2 accounts\n", key.c_str());
  std::fflush(stdout);
  peer::Answer a;
  a.payload = found.Serialize();
  return a;
}

// A private message the user sent: its class, and a location's place.
void PrintSentMessage(const Teluma::CSchemaEnv& env, const peer::ReceivedFrameRecord& f) {
  if (f.frame.type != peer::kPublish) return;
  auto r = peer::ParseRequest(f.frame);
  if (!r || r->topic != "ppMsgP") return;
  auto up = env.Parse("UpStreamMessage", r->payload.data(), r->payload.size());
  const std::string object = up.GetString("classname");
  std::string detail;
  if (object == "TL:LBSMsg") {
    const auto content = nlohmann::json::parse(up.GetString("content"), nullptr, false);
    if (content.is_object()) {
      char at[64];
      std::snprintf(at, sizeof at, " at %.6f, %.6f", content.value("latitude", 0.0), content.value("longitude", 0.0));
      detail = " \"" + content.value("poi", std::string()) + "\"" + at;
    }
  }
  std::printf("messaging peer: message %s to %s%s\n", object.c_str(), r->target_id.c_str(), detail.c_str());
}

}  // namespace


int main(int argc, char** argv) {
  int port = 0;
  std::string user_id = "hejudao-user";
  std::string sync_messages;
  std::string seed_user;
  bool reply = false;
  std::string customer_service;
  bool public_services = false;
  std::string followed;  // "ID:NAME" of a followed public-service account
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--user-id") && i + 1 < argc) {
      user_id = argv[++i];
    } else if (!std::strcmp(argv[i], "--sync-messages") && i + 1 < argc) {
      sync_messages = argv[++i];
    } else if (!std::strcmp(argv[i], "--seed-chat") && i + 1 < argc) {
      seed_user = argv[++i];
    } else if (!std::strcmp(argv[i], "--reply")) {
      reply = true;
    } else if (!std::strcmp(argv[i], "--customer-service") && i + 1 < argc) {
      customer_service = argv[++i];
    } else if (!std::strcmp(argv[i], "--public-services")) {
      public_services = true;
    } else if (!std::strcmp(argv[i], "--followed-account") && i + 1 < argc) {
      followed = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: messaging_peer [--port N] [--user-id ID] [--sync-messages FILE] [--seed-chat USER] "
                   "[--reply] [--customer-service ID] [--public-services] [--followed-account ID:NAME]\n");
      return 64;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the peer's thread inherits the mask

  try {
    peer::MessagingPeer peer(static_cast<uint16_t>(port));
    peer.SetConnack(0, user_id);
    auto env = std::shared_ptr<Teluma::CSchemaEnv>(Teluma::CSchemaEnv::Load(Teluma::BuiltInSchemaText()).release());
    if (!env) {
      std::fprintf(stderr, "messaging peer: no schema\n");
      return 1;
    }
    peer.OnTopic("qnTkn", [env](const peer::RequestInfo&) {
      Teluma::PbMessage out = env->New("GetQNupTokenOutput");
      out.SetString("token", "run-upload-token");
      peer::Answer a;
      a.payload = out.Serialize();
      return a;
    });
    peer.OnTopic("qnUrl", [env](const peer::RequestInfo& r) {
      auto in = env->Parse("GetQNdownloadUrlInput", r.payload.data(), r.payload.size());
      Teluma::PbMessage out = env->New("AddUnpushPeriodInput");
      out.SetString("startTime", "http://www.hejudao.com/upload/" + in.GetString("key"));
      peer::Answer a;
      a.payload = out.Serialize();
      return a;
    });
    if (!sync_messages.empty() || !seed_user.empty()) {
      std::string error;
      auto first = FirstSyncAnswer(sync_messages, seed_user, *env, &error);
      if (!first) {
        std::fprintf(stderr, "messaging peer: %s\n", error.c_str());
        return 1;
      }
      auto answered = std::make_shared<std::atomic<bool>>(false);
      peer.OnTopic("pullMsg", [first = *first, answered, env](const peer::RequestInfo&) {
        if (!answered->exchange(true)) return first;
        Teluma::PbMessage none = env->New("HistoryMessagesOuput");
        none.SetInt("syncTime", plat::Clock::NowMs());
        peer::Answer a;
        a.payload = none.Serialize();
        return a;
      });
      if (!seed_user.empty()) {
        peer.OnTopic("qryPMsg", [env, seed_user](const peer::RequestInfo& r) { return OlderPage(*env, seed_user, r); });
      }
    }
    if (const size_t colon = followed.find(':'); colon != std::string::npos) {
      // The account list the client pulls after connecting: one followed
      // official account with an introduction.
      peer.OnTopic("pullMp", [env, id = followed.substr(0, colon), name = followed.substr(colon + 1)](
                                 const peer::RequestInfo&) {
        Teluma::PbMessage out = env->New("PullMpOutput");
        Teluma::PbMessage info = out.AddEntry("info");
        info.SetString("mpid", id);
        info.SetString("name", name);
        info.SetString("type", "mp");
        info.SetString("extra", nlohmann::json({{"follow", true}, {"introduction", name + "的新闻与活动"}}).dump());
        peer::Answer a;
        a.payload = out.Serialize();
        return a;
      });
    }
    if (public_services) {
      peer.OnTopic("schMp", [env](const peer::RequestInfo& r) { return PublicServices(*env, r); });
    }
    std::printf("messaging peer listening on 127.0.0.1:%u\n", peer.Port());
    std::fflush(stdout);
    size_t shown = 0;
    std::vector<Due> due;
    int64_t pushed = 0;
    for (;;) {
      timespec wait{0, 200 * 1000 * 1000};
      const int sig = sigtimedwait(&stop, nullptr, &wait);
      auto frames = peer.Frames();
      if (reply) ScheduleReplies(*env, frames, shown, &due);
      if (!customer_service.empty()) ServeCustomerService(*env, customer_service, frames, shown, &due);
      const int64_t now = plat::Clock::NowMs();
      for (auto it = due.begin(); it != due.end();) {
        if (it->at > now) {
          ++it;
          continue;
        }
        // A read receipt covers everything the user sent until now.
        const std::string content =
            it->object == "TL:ReadNtf" ? nlohmann::json({{"lastMessageSendTime", now}, {"type", 1}}).dump() : it->content;
        Teluma::PbMessage m = env->New("DownStreamMessage");
        peer::FillDownMessage(m, it->from, it->type, "reply-" + std::to_string(++pushed), now, 0, it->object, content);
        peer.SendPublish("s_msg", "", 1, m.Serialize(), 0);
        std::printf("messaging peer: sent %s from %s\n", it->object.c_str(), it->from.c_str());
        it = due.erase(it);
      }
      for (; shown < frames.size(); ++shown) {
        const auto& f = frames[shown];
        std::printf("messaging peer: frame type %d, %zu body bytes, connection %d\n", f.frame.type,
                    f.frame.body.size(), f.connection);
        PrintSentMessage(*env, f);
        if (f.frame.type == peer::kQuery)
          if (auto r = peer::ParseRequest(f.frame)) std::printf("messaging peer: request %s\n", r->topic.c_str());
      }
      std::fflush(stdout);
      if (sig > 0) {
        std::printf("messaging peer: stopping on %s\n", strsignal(sig));
        std::fflush(stdout);
        return 0;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "messaging peer: %s\n", e.what());
    return 1;
  }
}
