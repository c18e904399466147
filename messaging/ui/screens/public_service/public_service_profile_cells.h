// The rows of the public-service profile screen: owner, telephone, link,
// new-message notification and button. Each is made once per row by the
// screen and sizes its own frame height from its content.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/client/services/public_service_profile.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

class TLPublicServiceProfileViewUrlDelegate {
 public:
  virtual ~TLPublicServiceProfileViewUrlDelegate() = default;
  virtual void gotoUrl(const std::string& url) = 0;
};

class TLPublicServiceProfileActionDelegate {
 public:
  virtual ~TLPublicServiceProfileActionDelegate() = default;
  virtual void onAction() = 0;
};

// The dial prompt for a number as the server wrote it: blanks, "-", ".",
// "(" and ")" dropped, "+", "*", "#", "," and ";" percent-encoded, digits
// kept. None when another character is in it or nothing is left.
std::optional<std::string> TLTelPromptURL(const std::string& number);

// The base of the rows: subtitle style, reuse identifier "hello", as wide as
// the main screen and 0 high until its content is set.
class TLPublicServiceProfileRow : public plat::ui::TableViewCell {
 public:
  TLPublicServiceProfileRow();

 protected:
  void setupFrame();
  // The row's one tap recogniser, made on first use; on only while the row
  // has something to open.
  void setTapAction(bool active, std::function<void()> action);
  std::shared_ptr<plat::ui::TapGestureRecognizer> tap_;
  std::function<void()> tapAction_;
};

// A row that opens a link through its delegate: only a web link is kept
// (any other is logged and acts as none); without one the row has no tap.
class TLPublicServiceProfileLinkRow : public TLPublicServiceProfileRow {
 public:
  void onTaped();
  std::string urlString;
  std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> delegate;

 protected:
  void setLink(const TLText& url, std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> d);
};

class TLPublicServiceProfileOwnerCell : public TLPublicServiceProfileLinkRow {
 public:
  static std::shared_ptr<TLPublicServiceProfileOwnerCell> init();
  void setup();
  void setTitle(const std::string& title, const std::string& content, const TLText& url,
                std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> delegate);
  void updateFrame();
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  std::shared_ptr<plat::ui::Label> title;
  std::shared_ptr<plat::ui::Label> content;
};

class TLPublicServiceProfileTelCell : public TLPublicServiceProfileRow {
 public:
  static std::shared_ptr<TLPublicServiceProfileTelCell> init();
  void setup();
  void setTitle(const std::string& title, const std::string& number);
  void onTel();
  void updateFrame();
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  std::shared_ptr<plat::ui::Label> title;
  std::shared_ptr<plat::ui::Label> content;
};

class TLPublicServiceProfileUrlCell : public TLPublicServiceProfileLinkRow {
 public:
  static std::shared_ptr<TLPublicServiceProfileUrlCell> init();
  void setup();
  void setTitle(const std::string& title, const TLText& url, std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> delegate);
  void updateFrame();
  std::shared_ptr<plat::ui::Label> title;
};

class TLPublicServiceProfileRcvdMsgCell : public TLPublicServiceProfileRow {
 public:
  static std::shared_ptr<TLPublicServiceProfileRcvdMsgCell> init();
  void setup();
  void setTitleText(const std::string& text);
  void setOn(bool on);
  void switchAction();
  void updateFrame();
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  std::shared_ptr<TLPublicServiceProfile> serviceProfile;
  std::shared_ptr<plat::ui::Label> title;
  std::shared_ptr<plat::ui::Switch> switcher;
};

class TLPublicServiceProfileActionCell : public TLPublicServiceProfileRow {
 public:
  static std::shared_ptr<TLPublicServiceProfileActionCell> init();
  void setup();
  void setTitleText(const std::string& text, const plat::ui::Color& backgroundColor);
  void onButtonPushDown();
  void updateFrame();
  std::function<void()> onClickEvent;
  plat::ui::ButtonPtr button;
};
