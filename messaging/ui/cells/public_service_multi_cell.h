// The public-service message of several articles: a small non-scrolling
// table inside the message cell, the first article as a wide picture with
// its title over it, each further one as a compact row with a small picture.
// A tap on an article with a web link asks the delegate to open it.
#pragma once

#include <memory>
#include <string>

#include "messaging/client/contents/public_service_contents.h"
#include "messaging/ui/cells/message_cell.h"
#include "messaging/ui/cells/public_service_cells.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/url_image_view.h"

// What the two article rows share: the delegate, the article, the picture,
// the title, the line (made on first use) and the one tap recogniser, on
// only while the article has a web link.
class TLPublicServiceArticleRow : public plat::ui::TableViewCell {
 public:
  TLPublicServiceArticleRow(const std::string& reuseIdentifier);
  std::weak_ptr<TLPublicServiceMessageCellDelegate> publicServiceDelegate;
  TLRichContentItemPtr richContent;
  std::shared_ptr<plat::ui::URLImageView> headerImageView;
  std::shared_ptr<plat::ui::Label> headerLabel;
  void onTaped();
  const std::shared_ptr<plat::ui::TapGestureRecognizer>& tapRecognizer() const { return tap_; }
  // The line if one was made (line() makes it).
  const std::shared_ptr<plat::ui::View>& lineIfMade() const { return line_; }

 protected:
  void showArticle(const TLRichContentItemPtr& article);
  std::shared_ptr<plat::ui::View> line_;
  std::shared_ptr<plat::ui::TapGestureRecognizer> tap_;
};

class TLPublicServiceMultiImgTxtCellHeaderCell : public TLPublicServiceArticleRow {
 public:
  using TLPublicServiceArticleRow::TLPublicServiceArticleRow;
  static std::shared_ptr<TLPublicServiceMultiImgTxtCellHeaderCell> initWithFrame(const plat::ui::Rect& frame,
                                                                                 const std::string& reuseIdentifier);
  static double getHeaderCellHeight() { return 175; }
  void setRichContent(const TLRichContentItemPtr& article);
  // Inside the content view.
  const std::shared_ptr<plat::ui::View>& line();
};

class TLPublicServiceMultiImgTxtCellContentCell : public TLPublicServiceArticleRow {
 public:
  using TLPublicServiceArticleRow::TLPublicServiceArticleRow;
  static std::shared_ptr<TLPublicServiceMultiImgTxtCellContentCell> initWithFrame(const plat::ui::Rect& frame,
                                                                                  const std::string& reuseIdentifier);
  // The title's width within width - 70, and 50.
  static plat::ui::Size getContentCellSize(const TLRichContentItem& article, double width);
  void setRichContent(const TLRichContentItemPtr& article);
  bool isShowline = false;
  // Inside the row itself.
  const std::shared_ptr<plat::ui::View>& line();
};

class TLPublicServiceMultiImgTxtCell : public TLMessageBaseCell,
                                       public plat::ui::TableViewDataSource,
                                       public plat::ui::TableViewDelegate {
 public:
  explicit TLPublicServiceMultiImgTxtCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageBaseCell(frame) {}

  static double getCellHeight(const TLPublicServiceMultiRichContentMessage& content, double width);
  void setDataModel(const TLMessageModelPtr& model) override;

  std::shared_ptr<TLPublicServiceMessageCellDelegate> publicServiceDelegate() const {
    return publicServiceDelegate_.lock();
  }
  void setPublicServiceDelegate(std::weak_ptr<TLPublicServiceMessageCellDelegate> d) {
    publicServiceDelegate_ = std::move(d);
  }
  // Made on first use.
  const plat::ui::TableViewPtr& tableView();
  const plat::ui::ViewPtr& container();

  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;

 private:
  const std::vector<TLRichContentItemPtr>* articles() const;
  std::weak_ptr<TLPublicServiceMessageCellDelegate> publicServiceDelegate_;
  plat::ui::TableViewPtr tableView_;
  plat::ui::ViewPtr container_;
};
