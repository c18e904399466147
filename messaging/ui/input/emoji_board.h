// The emoji board: the emoji of "Emoji.plist" on horizontally paged screens
// of three rows with a delete key each, a page indicator, a Send button and
// a tab button. Taps go to one delegate; the board edits no text itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

// The page indicator drawn with the kit's dot images (also the plugin
// board's).
class TLEmojiPageControl : public plat::ui::PageControl {
 public:
  explicit TLEmojiPageControl(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLEmojiPageControl> initWithFrame(const plat::ui::Rect& frame);

  void setCurrentPage(long page);
  void updateDots();
  const std::shared_ptr<const plat::ui::Image>& activeImage() const { return activeImage_; }
  const std::shared_ptr<const plat::ui::Image>& inactiveImage() const { return inactiveImage_; }
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;

 private:
  std::shared_ptr<const plat::ui::Image> activeImage_, inactiveImage_;
};

class TLEmojiBoardView;

// Both optional (default bodies do nothing).
class TLEmojiViewDelegate {
 public:
  virtual ~TLEmojiViewDelegate() = default;
  // None for the delete key.
  virtual void didTouchEmojiView(TLEmojiBoardView& /*board*/, const std::optional<std::string>& /*emoji*/) {}
  virtual void didSendButtonEvent(TLEmojiBoardView& /*board*/, plat::ui::Button& /*sendButton*/) {}
};

class TLEmojiBoardView : public plat::ui::View, public plat::ui::ScrollViewDelegate {
 public:
  static constexpr char kEmojiFileName[] = "Emoji.plist";

  explicit TLEmojiBoardView(const plat::ui::Rect& frame);
  static std::shared_ptr<TLEmojiBoardView> initWithFrame(const plat::ui::Rect& frame);

  std::weak_ptr<TLEmojiViewDelegate> delegate;
  std::shared_ptr<plat::ui::ScrollView> emojiBackgroundView;
  // None when the file is missing or its root is not an array; entries that
  // are not strings are left out.
  std::optional<std::vector<std::string>> faceEmojiArray;
  int32_t emojiTotal = 0;
  int32_t emojiRow = 3;
  int32_t emojiColumn = 0;
  int32_t emojiMaxCountPerPage = 0;
  int32_t emojiTotalPage = 0;
  int32_t emojiLoadedPage = 0;
  double emojiSpanHorizontal = 47;
  double emojiSpanVertial = 42;
  double emojiMariginHorizontalMin = 6;
  plat::ui::LabelPtr emojiLabel;
  std::shared_ptr<TLEmojiPageControl> pageControl;
  plat::ui::ButtonPtr sendButton;
  plat::ui::ButtonPtr emojiTabButton;

  // The emoji list of the main bundle's "Emoji.plist".
  static std::optional<std::vector<std::string>> ReadEmojiList();

  void generateDefaultLayoutParameters();
  void loadEmojiViewPartly();
  void loadLabelView();
  void emojiBtnHandle(plat::ui::Button& button);
  void sendBtnHandle(plat::ui::Button& button);
  void pageTurn(plat::ui::PageControl& pageControl);
  static double getBoardViewBottonOriginY();
  // Rests on the screen's bottom edge when shown, just below it when hidden.
  void setHidden(bool hidden);

  // The emoji buttons and delete keys made so far, in order.
  const std::vector<plat::ui::ButtonPtr>& emojiButtons() const { return emojiButtons_; }
  const std::vector<plat::ui::ButtonPtr>& deleteButtons() const { return deleteButtons_; }

  void ScrollViewWillBeginDragging(plat::ui::ScrollView& scrollView) override;
  void ScrollViewDidEndDecelerating(plat::ui::ScrollView& scrollView) override;

 private:
  void Build();
  double width_ = 0;
  std::vector<plat::ui::ButtonPtr> emojiButtons_;
  std::vector<plat::ui::ButtonPtr> deleteButtons_;
};
