/*
 * Checks how a message becomes a cell's model and when a customer service model offers a rating.
 * Message builds a filled-in message, modelWithMessage turns it into a model, and the tests then
 * read the model's fields. The rating answer comes from isNeedEvaluateArea, which weighs the
 * conversation type, direction, kind of content, the JSON in extra and the disable switch. That
 * call also fills evaluateId, so the id is read after it.
 */
#include "messaging/ui/cells/message_model.h"

#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"

namespace {

// The two times differ by 123 and the two ids by their letter, so a model that swapped such fields
// would be caught.
std::shared_ptr<TLMessage> Message(uint32_t type, uint32_t direction, TLMessageContentPtr content, TLText extra) {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = "t1";
  m->messageId = 42;
  m->messageDirection = direction;
  m->senderUserId = "u1";
  m->receivedStatus = 1;
  m->sentStatus = 30;
  m->receivedTime = 1700000000123;
  m->sentTime = 1700000000000;
  m->objectName = "TL:TxtMsg";
  m->content = std::move(content);
  m->extra = std::move(extra);
  m->messageUId = "uid";
  return m;
}

TEST(TLMessageModel, CustomerServiceTypeChoosesTheSubclassAndFreshModelsStartEmpty) {
  for (uint32_t type = 1; type <= 8; ++type) {
    auto m = Message(type, 2, TLTextMessage::messageWithContent("hi"), "x");
    auto model = TLMessageModel::modelWithMessage(m);
    // Of the types 1 to 8 only 5 gives the subclass; the comparison also fails if another type
    // gives it.
    EXPECT_EQ(std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model) != nullptr, type == 5) << type;
    EXPECT_FALSE(model->isDisplayMessageTime);
    EXPECT_FALSE(model->isDisplayNickname);
    EXPECT_EQ(model->userInfo, nullptr);
    EXPECT_EQ(model->cellSize.width, 0);
    EXPECT_EQ(model->cellSize.height, 0);
    EXPECT_EQ(model->conversationType, type);
    EXPECT_EQ(model->targetId, "t1");
    EXPECT_EQ(model->messageId, 42);
    EXPECT_EQ(model->messageDirection, 2u);
    EXPECT_EQ(model->senderUserId, "u1");
    EXPECT_EQ(model->receivedStatus, 1u);
    EXPECT_EQ(model->sentStatus, 30u);
    EXPECT_EQ(model->receivedTime, 1700000000123);
    EXPECT_EQ(model->sentTime, 1700000000000);
    EXPECT_EQ(model->objectName, "TL:TxtMsg");
    EXPECT_EQ(model->content, m->content);  // shared, not copied
    EXPECT_EQ(model->extra, "x");
  }
  // A message without content or extra still gives a model with its other fields.
  auto empty = TLMessageModel::modelWithMessage(Message(1, 1, nullptr, std::nullopt));
  EXPECT_EQ(empty->content, nullptr);
  EXPECT_EQ(empty->messageId, 42);
}

TEST(TLCustomerServiceMessageModel, RatingOfferedOnlyForARobotAnswerMarkedTrue) {
  // A row that leaves out evaluateId expects none to be set.
  struct Case {
    const char* name;
    TLText extra;
    uint32_t direction = 2;
    bool image = false;
    bool disabled = false;
    bool offered;
    TLText evaluateId = std::nullopt;
  };
  // The mark must be the JSON value true; the text "true" and the number 1 do not count. The sid
  // is optional and used only if it is text: with "sid":7 the rating is offered but evaluateId
  // stays unset. Extra that is not a JSON object is a plain refusal.
  const Case cases[] = {
      {"robotEva true with sid", R"({"robotEva":true,"sid":"k1"})", 2, false, false, true, "k1"},
      {"robotEva true without sid", R"({"robotEva":true})", 2, false, false, true},
      {"robotEva true, sid a number", R"({"robotEva":true,"sid":7})", 2, false, false, true},
      {"robotEva false", R"({"robotEva":false,"sid":"k1"})", 2, false, false, false},
      {"robotEva missing", R"({"sid":"k1"})", 2, false, false, false},
      {"robotEva the text true", R"({"robotEva":"true","sid":"k1"})", 2, false, false, false},
      {"robotEva 1", R"({"robotEva":1,"sid":"k1"})", 2, false, false, false},
      {"not JSON", "robotEva", 2, false, false, false},
      {"an array", "[1]", 2, false, false, false},
      {"a number", "7", 2, false, false, false},
      {"no extra", std::nullopt, 2, false, false, false},
      {"sent", R"({"robotEva":true,"sid":"k1"})", 1, false, false, false},
      {"an image", R"({"robotEva":true,"sid":"k1"})", 2, true, false, false},
      {"disabled (history)", R"({"robotEva":true,"sid":"k1"})", 2, false, true, false},
  };
  for (const auto& c : cases) {
    TLMessageContentPtr content = c.image ? TLMessageContentPtr(std::make_shared<TLImageMessage>())
                                          : TLMessageContentPtr(TLTextMessage::messageWithContent("answer"));
    auto model = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(
        TLMessageModel::modelWithMessage(Message(5, c.direction, content, c.extra)));
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->ignoreEvaluate);
    EXPECT_EQ(model->evaluateId, std::nullopt);
    if (c.disabled) model->disableEvaluate();
    // This call has to come before the next check, because it sets evaluateId. In refused rows the
    // id stays unset even where the extra has a sid.
    EXPECT_EQ(model->isNeedEvaluateArea(), c.offered) << c.name;
    EXPECT_EQ(model->evaluateId, c.evaluateId) << c.name;
  }
}

TEST(TLCustomerServiceMessageModel, AnswerIsComputedOnEveryRead) {
  auto model = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(TLMessageModel::modelWithMessage(
      Message(5, 2, TLTextMessage::messageWithContent("a"), R"({"robotEva":true,"sid":"k1"})")));
  EXPECT_TRUE(model->isNeedEvaluateArea());
  model->extra = R"({"robotEva":false})";
  EXPECT_FALSE(model->isNeedEvaluateArea());
  model->conversationType = 1;
  model->extra = R"({"robotEva":true})";
  // The object is still of the customer service class and its extra says true, so the changed
  // conversation type alone causes the refusal.
  EXPECT_FALSE(model->isNeedEvaluateArea());
}

}  // namespace
