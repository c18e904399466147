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

// The text with every occurrence of key coloured, overlapping ones too ("aa"
// on "aaa" colours all three); an empty key colours nothing. A match never
// starts or ends inside a character.
plat::ui::AttributedString TLColourSearchKey(const std::string& text, const std::string& key);

// The row of one public-service account: portrait, name and introduction,
// the search key coloured in both. The portrait keeps its frame (x 8, y 10,
// 50 x 50); the labels are placed by constraints beside it.
class TLPublicServiceListViewCell : public plat::ui::TableViewCell {
 public:
  TLPublicServiceListViewCell(plat::ui::TableViewCellStyle style = plat::ui::TableViewCellStyle::kDefault,
                              std::string reuseIdentifier = {});
  static std::shared_ptr<TLPublicServiceListViewCell> initWithStyle(plat::ui::TableViewCellStyle style,
                                                                    const std::string& reuseIdentifier);
  // 0: corner radius 4, 1: 25, others square; applied once, in setup.
  int64_t portraitStyle = 0;
  std::string searchKey;
  std::shared_ptr<plat::ui::URLImageView> headerImageView;
  std::shared_ptr<plat::ui::Label> nameLabel;
  std::shared_ptr<plat::ui::Label> describeLabel;
  void setup();
  // Nil is ignored.
  void setName(const std::optional<std::string>& name);
  void setDescription(const std::optional<std::string>& description);
  plat::ui::AttributedString getAttributedStringWith(const std::string& text) const;
  // Loads only a web picture; any other keeps the placeholder.
  void setPortraitUrl(const std::optional<std::string>& url);
};

class TLPublicServiceSearchHintCell : public plat::ui::TableViewCell {
 public:
  explicit TLPublicServiceSearchHintCell(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLPublicServiceSearchHintCell> initWithFrame(const plat::ui::Rect& frame);
  // Held, not shown.
  std::shared_ptr<TLSearchItemView> item;
  void setSearchKey(const std::string& key);
};
