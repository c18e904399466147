// A small host for message cells: a 320-point window on virtual time with the
// kit's resources, models made from messages, cells shown in the window and a
// delegate that records every call. The content cells use it too.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/message_cell.h"
#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/cells/tests/cells_sheet.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/text.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace celltest {

using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

// Every delegate call as a line; methods listed in `missing` are absent.
struct Recorder : TLMessageCellDelegate {
  bool respondsTo(TLMessageCellDelegateMethod m) const override { return !missing.count(m); }
  void didTapMessageCell(const TLMessageModelPtr& m) override { Add("tap", m); }
  void didTapUrlInMessageCell(const std::string& url, const TLMessageModelPtr& m) override { Add("url " + url, m); }
  void didTapPhoneNumberInMessageCell(const std::string& tel, const TLMessageModelPtr& m) override {
    Add("phone " + tel, m);
  }
  // The portrait calls carry no model and add only to calls, so once one is recorded, the indexes
  // of calls and models no longer match.
  void didTapCellPortrait(const std::string& id) override { calls.push_back("portrait " + id); }
  void didLongPressCellPortrait(const std::string& id) override { calls.push_back("portrait long " + id); }
  void didLongTouchMessageCell(const TLMessageModelPtr& m, const plat::ui::ViewPtr& view) override {
    Add("long", m);
    // Keeps the view passed along with the long press, so that a test can check which one the cell
    // offered.
    anchors.push_back(view);
  }
  void didTapmessageFailedStatusViewForResend(const TLMessageModelPtr& m) override { Add("resend", m); }
  void didTapCustomerService(const TLMessageModelPtr& m, bool resolved) override {
    Add(resolved ? "robot yes" : "robot no", m);
  }
  void Add(const std::string& call, const TLMessageModelPtr& m) {
    calls.push_back(call);
    models.push_back(m);
  }
  std::vector<std::string> Take() {
    // Hands over the calls so far and empties all three lists, so the next Take() shows only what
    // came after.
    auto out = calls;
    calls.clear();
    models.clear();
    anchors.clear();
    return out;
  }
  std::set<TLMessageCellDelegateMethod> missing;
  std::vector<std::string> calls;
  std::vector<TLMessageModelPtr> models;
  std::vector<plat::ui::ViewPtr> anchors;
};

// Runs every main-queue task that is due now.
inline void Settle() {
  bool marker = false;
  // The marker shows that the main queue has been served; RunUntilIdle() then deals with what
  // those tasks queued in turn.
  plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
  testsupport::Eventually([&] { return marker; });
  plat::dispatch::RunUntilIdle();
}

// An opaque picture of one colour, as a thumbnail or a map snapshot.
inline TLImagePtr SolidPicture(int w, int h, uint8_t r = 30, uint8_t g = 140, uint8_t b = 220) {
  auto image = std::make_shared<TLImage>();
  image->width = w;
  image->height = h;
  // The cast comes first so that the whole product is worked out as size_t and not as int. Each
  // pixel takes four bytes: red, green, blue and a full alpha.
  image->rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    image->rgba[i] = r;
    image->rgba[i + 1] = g;
    image->rgba[i + 2] = b;
    image->rgba[i + 3] = 255;
  }
  return image;
}

// A point in the label's space over a character of its text (UTF-16 index).
inline Point PointOfCharacter(TLAttributedLabel& label, size_t index) {
  const Rect tr = label.textRect();
  plat::ui::TextContainer c;
  c.width = tr.width();
  c.height = tr.height();
  plat::ui::TextLayout layout(*label.attributedText(), label.font(), c);
  for (size_t i = 0; i < layout.lines().size(); ++i) {
    const auto& line = layout.lines()[i];
    // The range test sits in the loop condition, so a line without the index is passed over at
    // once. A match at x 10.5 gives a point 11.5 from the left of the text rectangle, one point
    // into the character.
    for (double x = 0.5; line.range.Contains(index) && x < line.width; x += 0.5) {
      if (layout.IndexForPosition(i, x) == index) return Point{tr.x() + x + 1, tr.y() + line.origin.y - line.ascent / 2};
    }
  }
  ADD_FAILURE() << index;
  return {};
}

class CellHost {
 public:
  static constexpr double kWidth = 320;

  explicit CellHost(bool withStringsTable = false) {
    // Resources go in before the window and any cell, since cells look up images while they are
    // being built.
    kittest::InstallKitResources(withStringsTable);
    window = plat::ui::Window::Create(Rect(0, 0, kWidth, 568));
    window->SetBackgroundColor(plat::ui::Color::White(0.93));
    window->MakeKeyAndVisible();
    recorder = std::make_shared<Recorder>();
  }

  static std::shared_ptr<TLMessage> Message(uint32_t type, uint32_t direction, TLMessageContentPtr content,
                                            int64_t id = 1, uint32_t sentStatus = TLSentStatusSent) {
    auto m = std::make_shared<TLMessage>();
    m->conversationType = type;
    m->targetId = "t1";
    m->messageId = id;
    m->messageDirection = direction;
    // The sender follows the direction: "me" for sent messages, "u1" for received ones.
    m->senderUserId = direction == TLMessageDirectionSend ? "me" : "u1";
    m->sentStatus = sentStatus;
    // Both times are fixed and equal, so nothing shown from them depends on when the test runs.
    m->sentTime = 1700000000000;
    m->receivedTime = 1700000000000;
    m->content = std::move(content);
    // Reads m->content because the parameter was moved from on the line above. A message without
    // content keeps its default objectName.
    if (m->content) m->objectName = m->content->contentClass()->objectName;
    return m;
  }
  static std::shared_ptr<TLMessage> Text(const std::string& text, uint32_t direction = TLMessageDirectionReceive,
                                         uint32_t type = TLConversationTypePrivate) {
    return Message(type, direction, TLTextMessage::messageWithContent(text));
  }

  // The celltest:: prefix is needed: inside the class the plain name finds this one-argument
  // member and hides the function of the namespace.
  static double TextItemHeight(const TLMessageModelPtr& model) { return celltest::TextItemHeight(model, kWidth); }

  // A cell of the class in the window at y, given the model, delegate the recorder.
  template <class T>
  std::shared_ptr<T> Show(const TLMessageModelPtr& model, double height = 0, double y = 0) {
    // A height of zero or less means the measured height of a text item; a test of another kind of
    // cell can pass its own.
    if (height <= 0) height = TextItemHeight(model);
    auto cell = TLMessageBaseCell::Create<T>(Rect(0, y, kWidth, height));
    window->AddSubview(cell);
    // The delegate is set before the model, so it is already there if filling the cell leads to a
    // call. Settle() then runs the queued work, and the caller gets a finished cell.
    cell->setDelegate(recorder);
    cell->setDataModel(model);
    Settle();
    return cell;
  }

  // A point of a view in window space.
  Point InWindow(const plat::ui::View& view, Point local) const { return view.ConvertPointToView(local, nullptr); }
  void Tap(const plat::ui::View& view, Point local) {
    // The touch goes to the window and not straight to the view, so hit testing decides who gets
    // it, as with a real finger.
    plat::ui::InjectTap(*window, InWindow(view, local));
    Settle();
  }
  void LongPress(const plat::ui::View& view, Point local) {
    plat::ui::InjectLongPress(*window, InWindow(view, local));
    Settle();
  }

  // Declared first, so virtual time is in force before the constructor body makes the window, and
  // is the last member to be destroyed, after the recorder and the window.
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<Recorder> recorder;
};

}  // namespace celltest
