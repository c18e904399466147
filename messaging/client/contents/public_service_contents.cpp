/*
 * Decodes public-service articles, builds the command for a tapped menu item, and codes the
 * live-location contents. Article contents parse through ParseTyped and read texts with the
 * dictionary's lenient lookup, passing each object of "articles" to ArticleOf. The live-location
 * contents parse with tldirect and take JSON texts as they are; start, join, quit and end share
 * one decoder and one factory template. The status content does its own parsing because it also
 * needs the coordinate, but shares the sender reader. In both styles input that does not parse
 * leaves the object unchanged.
 */
#include "messaging/client/contents/public_service_contents.h"

#include <cstdio>

#include "messaging/client/model/coding.h"
#include "messaging/client/services/public_service_profile.h"

namespace {

using nlohmann::json;

// Chinese for "start location sharing", kept as UTF-8.
constexpr char kStartDigest[] = "开始位置共享";
constexpr char kQuitDigest[] = "退出位置共享";

// The caller must pass a JSON object, since the dictionary is used without a check; both callers
// test is_object first. The picture key is "picurl", and the article's own extra stays none.
TLRichContentItemPtr ArticleOf(const json& element) {
  auto d = TLDictionary::initWithDictionary(element);
  auto item = std::make_shared<TLRichContentItem>();
  item->imageURL = d->stringObjectForKey("picurl");
  item->title = d->stringObjectForKey("title");
  item->digest = d->stringObjectForKey("digest");
  item->url = d->stringObjectForKey("url");
  return item;
}

// Returns null for a missing key or a value that is no array. The pointer is borrowed from the
// dictionary, so d has to stay alive while the articles are walked.
const json* Articles(const TLDictionary& d) {
  const json* a = d.objectForKey("articles");
  return a && a->is_array() ? a : nullptr;
}

// The sender object of the live-location contents: "portrait" only, texts
// only.
void DecodeLocationSender(TLMessageContent& content, const json& object) {
  auto it = object.find("user");
  // Without a "user" object the content keeps the sender it already had.
  if (it == object.end() || !it->is_object()) return;
  auto user = std::make_shared<TLUserInfo>();
  user->userId = tldirect::Text(*it, "id");
  user->setName(tldirect::Text(*it, "name"));
  user->portraitUri = tldirect::Text(*it, "portrait");
  // Assigned last, once the name, id and portrait are filled in; a field that is no text does not
  // stop the others from being read.
  content.senderUserInfo = std::move(user);
}

// Direct style: nothing is set for bytes that are no JSON object.
void DecodeLocationContent(TLMessageContent& content, TLText& extra, const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  // Overwrites the caller's member through the reference, so an object without a text "extra"
  // clears it.
  extra = tldirect::Text(*o, "extra");
  DecodeLocationSender(content, *o);
}

// T needs a default constructor and a TLText member named extra; the start, join, quit and end
// contents provide both.
template <class T>
std::shared_ptr<T> WithExtra(const TLText& extra) {
  auto m = std::make_shared<T>();
  if (extra) m->extra = extra;
  return m;
}

}  // namespace

TLRichContentItemPtr TLRichContentItem::messageWithTitle(TLText title, TLText digest, TLText imageURL, TLText url,
                                                         TLText extra) {
  auto item = std::make_shared<TLRichContentItem>();
  item->title = std::move(title);
  item->digest = std::move(digest);
  item->imageURL = std::move(imageURL);
  item->url = std::move(url);
  item->extra = std::move(extra);
  return item;
}

// The fourth argument is the extra, not the url, which is left none. Adding or dropping one
// argument therefore changes what the last texts mean.
TLRichContentItemPtr TLRichContentItem::messageWithTitle(TLText title, TLText digest, TLText imageURL, TLText extra) {
  return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt, std::move(extra));
}

// With no object in "articles", richConent is not assigned and stays null on a fresh message, so
// readers must check it.
void TLPublicServiceRichContentMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  extra = d->stringObjectForKey("extra");
  if (const json* articles = Articles(*d)) {
    for (const auto& e : *articles) {
      // Elements of other kinds are skipped, not counted: [5,{"title":"A"},{"title":"B"}] gives
      // article A.
      if (!e.is_object()) continue;
      richConent = ArticleOf(e);
      break;
    }
  }
}

// Keeps the order of the array and drops what is no object: [{"title":"A"},7,{"title":"B"}] gives
// A and B.
void TLPublicServiceMultiRichContentMessage::decodeWithData(const TLBytes& data) {
  auto d = ParseTyped(data);
  if (!d) return;
  std::vector<TLRichContentItemPtr> items;
  if (const json* articles = Articles(*d)) {
    for (const auto& e : *articles) {
      if (e.is_object()) items.push_back(ArticleOf(e));
    }
  }
  // Replaces the whole list, so decoding again does not append, and a message without articles
  // empties it.
  richConents = std::move(items);
  extra = d->stringObjectForKey("extra");
  decodeUserInfo(d->objectForKey("user"));
}

std::shared_ptr<TLPublicServiceCommandMessage> TLPublicServiceCommandMessage::messageWithCommand(TLText command,
                                                                                                TLText data) {
  auto m = std::make_shared<TLPublicServiceCommandMessage>();
  m->command = std::move(command);
  m->data = std::move(data);
  return m;
}

// Callers must check for null, which is the result for any type other than 1 and 2. The item's id
// or url becomes the data of the command.
std::shared_ptr<TLPublicServiceCommandMessage> TLPublicServiceCommandMessage::messageFromMenuItem(
    const TLPublicServiceMenuItem& item) {
  if (item.type == 2) return messageWithCommand("CLICK", item.id);
  if (item.type == 1) return messageWithCommand("VIEW", item.url);
  std::fprintf(stderr, "fata error, this type messag should not send\n");
  return nullptr;
}

std::optional<std::string> TLPublicServiceCommandMessage::encode() const {
  // The command is required; without it the caller gets none instead of an object lacking "cmd".
  // The check also guards the dereference below.
  if (!command) return std::nullopt;
  json o = json::object();
  o["cmd"] = *command;
  tlcoding::PutText(o, "data", data);
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

// --- real-time location ---

std::shared_ptr<TLRealTimeLocationStartMessage> TLRealTimeLocationStartMessage::messageWithExtra(const TLText& extra) {
  // Starts from a fresh object, so only extra is filled; the caller sets senderUserInfo if the
  // sender should travel.
  return WithExtra<TLRealTimeLocationStartMessage>(extra);
}
std::optional<std::string> TLRealTimeLocationStartMessage::encode() const {
  json o = json::object();
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}
// The member is passed by reference next to the object, because the shared decoder knows only the
// base class and that has no access to this extra.
void TLRealTimeLocationStartMessage::decodeWithData(const TLBytes& data) { DecodeLocationContent(*this, extra, data); }
std::optional<std::string> TLRealTimeLocationStartMessage::conversationDigest() const { return kStartDigest; }

std::shared_ptr<TLRealTimeLocationJoinMessage> TLRealTimeLocationJoinMessage::messageWithExtra(const TLText& extra) {
  return WithExtra<TLRealTimeLocationJoinMessage>(extra);
}
std::optional<std::string> TLRealTimeLocationJoinMessage::encode() const {
  json o = json::object();
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}
// Same decoder as start, quit and end, so a change there affects what all of them accept.
void TLRealTimeLocationJoinMessage::decodeWithData(const TLBytes& data) { DecodeLocationContent(*this, extra, data); }

std::shared_ptr<TLRealTimeLocationQuitMessage> TLRealTimeLocationQuitMessage::messageWithExtra(const TLText& extra) {
  return WithExtra<TLRealTimeLocationQuitMessage>(extra);
}
std::optional<std::string> TLRealTimeLocationQuitMessage::encode() const {
  json o = json::object();
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}
void TLRealTimeLocationQuitMessage::decodeWithData(const TLBytes& data) { DecodeLocationContent(*this, extra, data); }
std::optional<std::string> TLRealTimeLocationQuitMessage::conversationDigest() const { return kQuitDigest; }

std::shared_ptr<TLRealTimeLocationEndMessage> TLRealTimeLocationEndMessage::messageWithExtra(const TLText& extra) {
  return WithExtra<TLRealTimeLocationEndMessage>(extra);
}
std::optional<std::string> TLRealTimeLocationEndMessage::encode() const {
  json o = json::object();
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}
void TLRealTimeLocationEndMessage::decodeWithData(const TLBytes& data) { DecodeLocationContent(*this, extra, data); }
std::optional<std::string> TLRealTimeLocationEndMessage::conversationDigest() const { return kStartDigest; }

// The whole location is stored, but encode sends only its latitude and longitude; other fields do
// not survive a round trip.
std::shared_ptr<TLRealTimeLocationStatusMessage> TLRealTimeLocationStatusMessage::messageWithLocation(
    const plat::location::Location& location) {
  auto m = std::make_shared<TLRealTimeLocationStatusMessage>();
  m->location = location;
  return m;
}

std::optional<std::string> TLRealTimeLocationStatusMessage::encode() const {
  json o = json::object();
  // Both keys are written even without a location, as 0.0, so a receiver cannot tell an unset
  // location from the point 0, 0.
  o["latitude"] = location ? location->latitude : 0.0;
  o["longitude"] = location ? location->longitude : 0.0;
  tlcoding::PutText(o, "extra", extra);
  WriteSender(o);
  return Dump(o);
}

void TLRealTimeLocationStatusMessage::decodeWithData(const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  // Each coordinate is judged alone: {"latitude":"1.5","longitude":2.5} gives 0.0 and 2.5, since a
  // numeric text is not converted.
  auto number = [&](const char* key) {
    auto it = o->find(key);
    return it != o->end() && it->is_number() ? it->get<double>() : 0.0;
  };
  plat::location::Location at;
  at.latitude = number("latitude");
  at.longitude = number("longitude");
  // Set for any input that parsed, so {} yields the location 0, 0 rather than none. Having a value
  // does not prove that a coordinate was sent.
  location = at;
  extra = tldirect::Text(*o, "extra");
  DecodeLocationSender(*this, *o);
}
