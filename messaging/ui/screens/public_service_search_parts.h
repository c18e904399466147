// Rows of the public-service search: the "搜索: " row with the keyword, the
// hint cell that holds one, and the list cell of one account with the key
// coloured in its name and description.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text.h"
#include "platform/ui/url_image_view.h"

class TLSearchItemDelegate {
 public:
  virtual ~TLSearchItemDelegate() = default;
  virtual void onSearchItemTapped() = 0;
};

class TLSearchItemView : public plat::ui::View {
 public:
  explicit TLSearchItemView(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLSearchItemView> initWithFrame(const plat::ui::Rect& frame);
  std::weak_ptr<TLSearchItemDelegate> delegate;
  std::weak_ptr<plat::ui::Label> keyLabel;
  void setup();
  void setKeyContent(const std::string& key);
  void onTaped();
  // Read from "Teluma.bundle" each time, not cached.
  static std::shared_ptr<plat::ui::Image> imageNamed(const std::string& name);
  std::shared_ptr<plat::ui::ImageView> imageView;
  std::shared_ptr<plat::ui::Label> prefixLabel;

 private:
  std::shared_ptr<plat::ui::Label> key_;
};

// The key's colour in the search rows and the account list.
inline constexpr plat::ui::Color kTLSearchKeyColor = plat::ui::Color::RGB255(83, 213, 105, 1);

// The text with every occurrence of key coloured; an empty key colours
// nothing (a search for it would never move on).
plat::ui::AttributedString TLColourSearchKey(const std::string& text, const std::string& key);

class TLPublicServiceListViewCell : public plat::ui::TableViewCell {
 public:
  TLPublicServiceListViewCell(plat::ui::TableViewCellStyle style = plat::ui::TableViewCellStyle::kDefault,
                              std::string reuseIdentifier = {});
  static std::shared_ptr<TLPublicServiceListViewCell> initWithStyle(plat::ui::TableViewCellStyle style,
                                                                    const std::string& reuseIdentifier);
  std::string searchKey;
  std::shared_ptr<plat::ui::URLImageView> headerImageView;
  std::shared_ptr<plat::ui::Label> nameLabel;
  std::shared_ptr<plat::ui::Label> describeLabel;
  // Nil is ignored.
  void setName(const std::optional<std::string>& name);
  void setDescription(const std::optional<std::string>& description);

 private:
  void build();
};

class TLPublicServiceSearchHintCell : public plat::ui::TableViewCell {
 public:
  explicit TLPublicServiceSearchHintCell(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLPublicServiceSearchHintCell> initWithFrame(const plat::ui::Rect& frame);
  // Held, not shown.
  std::shared_ptr<TLSearchItemView> item;
  void setSearchKey(const std::string& key);
};
