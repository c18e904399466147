/*
 * Checks that the built-in schema text loads at run time and that messages can be used by type and
 * field name alone. Two tables list the expected fields, and ExpectKind compares them with the
 * protobuf descriptors of messages made by the environment. The other tests write and read back
 * values, try wrong names, wrong kinds and malformed input, and use a message after its
 * environment handle is gone. Each test loads its own environment, so none depends on another
 * having run.
 */
#include "messaging/core/proto_schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Teluma {
namespace {

using google::protobuf::FieldDescriptor;

// The shape a field must have, looser than its exact protobuf type. kInt accepts signed 32-bit or
// 64-bit numbers but no unsigned or enum field, and the two text kinds accept both string and
// bytes, since protobuf maps these to the same C++ type.
enum Kind { kInt, kText, kTexts, kEntries };

struct FieldCase {
  const char* message;
  const char* field;
  Kind kind;
};

// Every message and field that the topics' payloads use.
const std::vector<FieldCase>& AllFields() {
  // Names are looked up exactly as written, so spellings such as HistoryMessagesOuput must match
  // the schema letter for letter; changing one here alone makes the lookup fail. The table is
  // checked in one direction: a field that the schema has and this list lacks raises no failure.
  static const std::vector<FieldCase> fields = {
      {"UpStreamMessage", "sessionId", kInt},        {"UpStreamMessage", "classname", kText},
      {"UpStreamMessage", "content", kText},         {"UpStreamMessage", "pushText", kText},
      {"UpStreamMessage", "appData", kText},         {"DownStreamMessage", "fromUserId", kText},
      {"DownStreamMessage", "type", kInt},           {"DownStreamMessage", "groupId", kText},
      {"DownStreamMessage", "classname", kText},     {"DownStreamMessage", "content", kText},
      {"DownStreamMessage", "dataTime", kInt},       {"DownStreamMessage", "status", kInt},
      {"DownStreamMessage", "msgId", kText},         {"DownStreamMessage", "direction", kInt},
      {"NotifyMsg", "type", kInt},                   {"NotifyMsg", "time", kInt},
      {"NotifyMsg", "chrmId", kText},                {"SyncRequestMsg", "syncTime", kInt},
      {"SyncRequestMsg", "ispolling", kInt},         {"SyncRequestMsg", "isPull", kInt},
      {"ChrmPullMsg", "syncTime", kInt},             {"ChrmPullMsg", "count", kInt},
      {"HistoryMessageInput", "targetId", kText},    {"HistoryMessageInput", "dataTime", kInt},
      {"HistoryMessageInput", "size", kInt},         {"HistoryMessagesOuput", "syncTime", kInt},
      {"HistoryMessagesOuput", "list", kEntries},    {"GetUserInfoOutput", "userId", kText},
      {"GetUserInfoOutput", "userName", kText},      {"GetUserInfoOutput", "userPortrait", kText},
      {"GroupHashOutput", "result", kInt},           {"GroupInput", "groupInfo", kEntries},
      {"AddUnpushPeriodInput", "startTime", kText},  {"AddUnpushPeriodInput", "period", kInt},
      {"QueryUnpushPeriodOutput", "isUnpush", kInt}, {"QueryUnpushPeriodOutput", "startTime", kText},
      {"QueryUnpushPeriodOutput", "period", kInt},   {"ChannelInvitationInput", "users", kTexts},
      {"ChannelInfosInput", "page", kInt},           {"ChannelInfosInput", "number", kInt},
      {"ChannelInfoOutput", "channelId", kText},     {"ChannelInfoOutput", "channelName", kText},
      {"ChannelInfoOutput", "type", kInt},           {"ChannelInfoOutput", "adminUserId", kText},
      {"ChannelInfoOutput", "firstTenUserIds", kTexts}, {"ChannelInfoOutput", "openStatus", kInt},
      {"QueryChatroomInfoOutput", "userTotalNums", kInt}, {"QueryChatroomInfoOutput", "userInfos", kEntries},
      {"DownUserExtendOutput", "nothing", kInt},     {"DownUserExtendOutput", "info", kText},
      {"GetQNdownloadUrlInput", "type", kInt},       {"GetQNdownloadUrlInput", "key", kText},
      {"GetQNupTokenOutput", "token", kText},        {"GetQNupTokenOutput", "deadline", kInt},
      {"MPFollowOutput", "info", kEntries},          {"PullMpOutput", "status", kInt},
      {"PullMpOutput", "info", kEntries},
  };
  return fields;
}

// Fields of the entries of repeated message fields.
struct EntryCase {
  const char* message;
  const char* field;
  std::vector<FieldCase> entry_fields;  // message name unused
};

const std::vector<EntryCase>& AllEntries() {
  // Entry types are reached through the parent's field and so need no name here. The same field
  // name can differ in kind between entries: type is a number in the history list but text in the
  // PullMpOutput entries.
  static const std::vector<EntryCase> entries = {
      {"HistoryMessagesOuput", "list",
       {{"", "fromUserId", kText}, {"", "classname", kText}, {"", "content", kText}, {"", "dataTime", kInt},
        {"", "msgId", kText}, {"", "type", kInt}, {"", "groupId", kText}, {"", "status", kInt},
        {"", "direction", kInt}}},
      {"GroupInput", "groupInfo", {{"", "userId", kText}, {"", "userName", kText}}},
      {"QueryChatroomInfoOutput", "userInfos", {{"", "token", kText}, {"", "deadline", kInt}}},
      {"MPFollowOutput", "info",
       {{"", "mpid", kText}, {"", "time", kInt}, {"", "name", kText}, {"", "portraitUrl", kText},
        {"", "extra", kText}}},
      {"PullMpOutput", "info",
       {{"", "type", kText}, {"", "mpid", kText}, {"", "time", kInt}, {"", "name", kText},
        {"", "portraitUrl", kText}, {"", "extra", kText}}},
  };
  return entries;
}

// The ASSERT on a missing field returns from this helper only, which keeps the null descriptor
// from being used in the switch. The calling test carries on with its next field, so one run
// reports all the missing fields of a message.
void ExpectKind(const google::protobuf::Descriptor* d, const FieldCase& c) {
  const FieldDescriptor* f = d->FindFieldByName(c.field);
  ASSERT_NE(f, nullptr) << d->name() << "." << c.field;
  switch (c.kind) {
    case kInt:
      EXPECT_FALSE(f->is_repeated()) << c.field;
      EXPECT_TRUE(f->cpp_type() == FieldDescriptor::CPPTYPE_INT32 || f->cpp_type() == FieldDescriptor::CPPTYPE_INT64)
          << d->name() << "." << c.field;
      break;
    case kText:
      EXPECT_FALSE(f->is_repeated()) << c.field;
      EXPECT_EQ(f->cpp_type(), FieldDescriptor::CPPTYPE_STRING) << d->name() << "." << c.field;
      break;
    case kTexts:
      EXPECT_TRUE(f->is_repeated()) << c.field;
      EXPECT_EQ(f->cpp_type(), FieldDescriptor::CPPTYPE_STRING) << d->name() << "." << c.field;
      break;
    case kEntries:
      EXPECT_TRUE(f->is_repeated()) << c.field;
      EXPECT_EQ(f->cpp_type(), FieldDescriptor::CPPTYPE_MESSAGE) << d->name() << "." << c.field;
      break;
  }
}

TEST(SchemaTest, BuiltInSchemaCarriesEveryMessageAndField) {
  std::string error;
  auto env = CSchemaEnv::Load(BuiltInSchemaText(), &error);
  ASSERT_NE(env, nullptr) << error;
  for (const auto& c : AllFields()) {
    PbMessage m = env->New(c.message);
    // An unknown message name ends the whole test here, because Raw() is about to be dereferenced
    // for its descriptor.
    ASSERT_TRUE(m.Valid()) << c.message;
    ExpectKind(m.Raw()->GetDescriptor(), c);
  }
  for (const auto& e : AllEntries()) {
    PbMessage m = env->New(e.message);
    // Adding an empty entry is the way to the descriptor of the entry's type. It also proves that
    // the field is a repeated message, as AddEntry gives an invalid message for a text field.
    PbMessage entry = m.AddEntry(e.field);
    ASSERT_TRUE(entry.Valid()) << e.message << "." << e.field;
    for (const auto& c : e.entry_fields) ExpectKind(entry.Raw()->GetDescriptor(), c);
  }
  // The history entries are the pushed messages themselves.
  EXPECT_EQ(env->New("HistoryMessagesOuput").AddEntry("list").TypeName(), "DownStreamMessage");
}

TEST(SchemaTest, MessagesRoundTripByFieldName) {
  auto env = CSchemaEnv::Load(BuiltInSchemaText());
  ASSERT_NE(env, nullptr);
  PbMessage out = env->New("HistoryMessagesOuput");
  // The value is too large for 32 bits, so a round trip fails if the field is narrower. ExpectKind
  // would not notice, since it accepts both widths.
  ASSERT_TRUE(out.SetInt("syncTime", 1700000000123LL));
  PbMessage first = out.AddEntry("list");
  first.SetString("fromUserId", "u1");
  first.SetString("content", "{\"content\":\"你好\"}");
  first.SetInt("dataTime", 1700000000001LL);
  PbMessage second = out.AddEntry("list");
  second.SetString("fromUserId", "u2");
  // Only the second entry sets direction, and sets it to zero, so that the checks after parsing
  // can compare a stored zero with a field that was left out.
  second.SetInt("direction", 0);

  std::string bytes = out.Serialize();
  PbMessage in = env->Parse("HistoryMessagesOuput", bytes.data(), bytes.size());
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(in.GetInt("syncTime"), 1700000000123LL);
  ASSERT_EQ(in.Count("list"), 2);
  EXPECT_EQ(in.Entry("list", 0).GetString("fromUserId"), "u1");
  EXPECT_EQ(in.Entry("list", 0).GetString("content"), "{\"content\":\"你好\"}");
  EXPECT_EQ(in.Entry("list", 0).GetInt("dataTime"), 1700000000001LL);
  // Presence survives the wire: a zero that was set is told from an absent field.
  EXPECT_TRUE(in.Entry("list", 1).Has("direction"));
  EXPECT_FALSE(in.Entry("list", 0).Has("direction"));
  // The second argument is returned only when the field is absent, so -7 here shows that no zero
  // was made up for it.
  EXPECT_EQ(in.Entry("list", 0).GetInt("direction", -7), -7);
  // Two entries were written, so index 2 is one past the end and gives an invalid message instead
  // of a crash.
  EXPECT_FALSE(in.Entry("list", 2).Valid());

  PbMessage users = env->New("ChannelInvitationInput");
  users.AddString("users", "a");
  users.AddString("users", "b");
  std::string ub = users.Serialize();
  PbMessage back = env->Parse("ChannelInvitationInput", ub.data(), ub.size());
  ASSERT_EQ(back.Count("users"), 2);
  EXPECT_EQ(back.StringAt("users", 1), "b");
}

TEST(SchemaTest, WrongNamesAndKindsAreIgnored) {
  auto env = CSchemaEnv::Load(BuiltInSchemaText());
  ASSERT_NE(env, nullptr);
  EXPECT_FALSE(env->New("NoSuchMessage").Valid());
  EXPECT_FALSE(env->HasType("NoSuchMessage"));
  PbMessage m = env->New("AddUnpushPeriodInput");
  // Setters report an unknown name or a wrong kind by returning false and convert nothing: the
  // text 5 is not accepted for the number field period. Getters have no such signal and return an
  // empty string or the caller's default.
  EXPECT_FALSE(m.SetInt("nosuch", 1));
  EXPECT_FALSE(m.SetInt("startTime", 5));      // a text field
  EXPECT_FALSE(m.SetString("period", "5"));    // a number field
  EXPECT_FALSE(m.AddEntry("startTime").Valid());
  EXPECT_EQ(m.GetString("nosuch"), "");
  EXPECT_EQ(m.GetInt("startTime", 42), 42);
  // Empty output shows that none of the refused calls above left a value behind.
  EXPECT_EQ(m.Serialize(), "");
  // Operations on an invalid message do nothing.
  PbMessage none;
  EXPECT_FALSE(none.SetString("startTime", "x"));
  EXPECT_EQ(none.Count("list"), 0);
  EXPECT_EQ(none.Serialize(), "");
}

TEST(SchemaTest, BadInputIsRefused) {
  std::string error;
  // This text breaks the grammar, as the field number is missing. The next one is well formed but
  // names a type that is defined nowhere, so it fails when names are resolved. Both must give a
  // null environment and an error text.
  EXPECT_EQ(CSchemaEnv::Load("syntax = \"proto2\"; message A { optional int32 x = ; }", &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Without this, the message left by the first failure would satisfy the second check.
  error.clear();
  EXPECT_EQ(CSchemaEnv::Load("syntax = \"proto2\"; message A { optional Missing x = 1; }", &error), nullptr);
  EXPECT_FALSE(error.empty());

  auto env = CSchemaEnv::Load(BuiltInSchemaText());
  ASSERT_NE(env, nullptr);
  // A protobuf varint has at most ten bytes. Here ten bytes in a row have the continuation bit
  // set, so not even the first field tag can be read.
  const std::string garbage = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";
  EXPECT_FALSE(env->Parse("NotifyMsg", garbage.data(), garbage.size()).Valid());
  // The type name is checked even when there is nothing to parse, so an empty payload is valid
  // only for a known message.
  EXPECT_FALSE(env->Parse("NoSuchMessage", "", 0).Valid());
  EXPECT_TRUE(env->Parse("NotifyMsg", nullptr, 0).Valid());  // an empty payload is an empty message
}

TEST(SchemaTest, MessagesOutliveTheirEnvironment) {
  auto env = CSchemaEnv::Load(BuiltInSchemaText());
  ASSERT_NE(env, nullptr);
  PbMessage m = env->New("NotifyMsg");
  // Drops the test's handle to the environment while the message is still in use. Finding the
  // field time by name needs the message's descriptor, so whatever holds the loaded schema must
  // stay alive as long as a message made from it does.
  env.reset();
  m.SetInt("time", 99);
  EXPECT_EQ(m.GetInt("time"), 99);
}

}  // namespace
}  // namespace Teluma
