// A mixed screenful (two images, a voice, a location, a tip, a rich card and
// an article) set on reused cells beside bare measuring of its texts; 100
// image cells set in turn (each masks its thumbnail anew) beside drawing the
// same thumbnails unclipped.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/painted_image.h"
#include "bench/support/timed.h"
#include "messaging/ui/cells/tests/content_cells_sheet.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace contentcells_bench {

constexpr char kTip[] = "小红 Rose 邀请 小明 加入了讨论组，请拨打 13800138000 联系";
constexpr char kRichTitle[] = "人民广场周末音乐会";
constexpr char kRichDigest[] = "本周六晚七点，人民广场将举办露天音乐会，古典与流行交替上演，欢迎市民参加。";
constexpr char kArticleTitle[] = "城市书房开放啦 The city library opens";
constexpr char kArticleDigest[] = "全市首家二十四小时城市书房今日开放，藏书三万册，市民可凭证免费借阅。";

// Wraps content in a message with fixed target, status and time. Direction 1 gets the sender "me",
// any other the sender "u1". content must not be null, as its class is asked for the object name.
TLMessageModelPtr Model(TLMessageContentPtr content, uint32_t direction, int64_t id, uint32_t type = 1) {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = "t1";
  m->messageId = id;
  m->messageDirection = direction;
  m->senderUserId = direction == 1 ? "me" : "u1";
  m->sentStatus = 30;
  m->sentTime = 1457000000000;
  m->content = std::move(content);
  // content has been moved from by now, so the name has to be read through m->content.
  m->objectName = m->content->contentClass()->objectName;
  return TLMessageModel::modelWithMessage(m);
}

// One reused cell with the models it switches between. models needs two entries, because Set picks
// index 0 or 1.
struct Row {
  std::shared_ptr<TLMessageBaseCell> cell;
  std::vector<TLMessageModelPtr> models;  // alternated on the reused cell
};

struct Fixture {
  Fixture() {
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
    window->MakeKeyAndVisible();
    // The image cells and the unclipped drawing use this same picture, so the two benches differ
    // in the work done and not in the input.
    thumb = celltest::SheetThumbnail();
    auto snapshot = celltest::SheetMapSnapshot();
    // The lambdas below count this up by reference. Braced lists are evaluated from left to right,
    // so the rows take ids 1 to 14 and the hundred image models 15 to 114.
    int64_t id = 1;
    auto image = [&](uint32_t direction) {
      auto c = std::make_shared<TLImageMessage>();
      c->setThumbnailImage(thumb);
      return Model(c, direction, id++);
    };
    auto location = [&](uint32_t direction) {
      auto c = TLLocationMessage::messageWithLocationImage(nullptr, {31.23, 121.47}, "人民广场 People's Square");
      // The factory above was given no image, so the snapshot is put on the content directly.
      c->thumbnailImage = snapshot;
      return Model(c, direction, id++);
    };
    auto article = [&](const std::string& title) {
      auto c = std::make_shared<TLPublicServiceRichContentMessage>();
      c->richConent = TLRichContentItem::messageWithTitle(title, kArticleDigest, "", "https://example.org/a", "");
      return Model(c, 2, id++, 7);
    };
    // The two models of a row are distinct objects, so going from Set(0) to Set(1) changes the
    // model on each cell. The two image rows hold opposite directions, so a screenful has one
    // image of each.
    rows = {
        {TLMessageBaseCell::Create<TLImageMessageCell>(), {image(2), image(1)}},
        {TLMessageBaseCell::Create<TLImageMessageCell>(), {image(1), image(2)}},
        {TLMessageBaseCell::Create<TLVoiceMessageCell>(),
         {Model(TLVoiceMessage::messageWithAudio(std::nullopt, 30), 2, id++),
          Model(TLVoiceMessage::messageWithAudio(std::nullopt, 5), 1, id++)}},
        {TLMessageBaseCell::Create<TLLocationMessageCell>(), {location(2), location(1)}},
        {TLMessageBaseCell::Create<TLTipMessageCell>(),
         {Model(TLInformationNotificationMessage::notificationWithMessage(kTip, ""), 2, id++),
          Model(TLDiscussionNotificationMessage::notificationWithType(1, "u1", "u2"), 2, id++)}},
        {TLMessageBaseCell::Create<TLRichContentMessageCell>(),
         {Model(TLRichContentMessage::messageWithTitle(kRichTitle, kRichDigest, "", "", ""), 2, id++),
          Model(TLRichContentMessage::messageWithTitle(kArticleTitle, kRichDigest, "", "", ""), 2, id++)}},
        {TLMessageBaseCell::Create<TLPublicServiceImgTxtMsgCell>(), {article(kArticleTitle), article(kRichTitle)}},
    };
    double y = 0;
    for (auto& r : rows) {
      // The seven rows are stacked 170 apart and reach down to 1190, well past the window's height
      // of 568.
      r.cell->SetFrame(plat::ui::Rect(0, y, 320, 170));
      window->AddSubview(r.cell);
      y += 170;
    }
    for (int i = 0; i < 100; ++i) {
      // All hundred cells share one frame at the origin; they are added without a model and get
      // theirs in BM_HundredImageCellsSet.
      imageCells.push_back(TLMessageBaseCell::Create<TLImageMessageCell>(plat::ui::Rect(0, 0, 320, 110)));
      window->AddSubview(imageCells.back());
      imageModels.push_back(image(i % 2 ? 1 : 2));
    }
    // Setting both alternatives once does their first-time work before timing. It also leaves
    // model 1 on the rows, so a following Set(0) is a real change.
    Set(0);
    Set(1);
  }
  void Set(size_t k) {
    for (auto& r : rows) r.cell->setDataModel(r.models[k % 2]);
    plat::dispatch::RunUntilIdle();
  }
  std::shared_ptr<plat::ui::Window> window;
  TLImagePtr thumb;
  std::vector<Row> rows;
  std::vector<std::shared_ptr<TLImageMessageCell>> imageCells;
  std::vector<TLMessageModelPtr> imageModels;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_MixedScreenfulSet(benchmark::State& state) {
  auto& f = F();
  size_t k = 0;
  int64_t set = 0;
  for (auto _ : state) {
    HJ_TIMED(f.Set(k));
    // Each row alternates two models: the one of this set, unless it was not made.
    bool shown = true;
    // Must run before k moves on, because it looks for the model that Set(k) has just put on the
    // cell. One wrong row makes the whole screenful count as not set.
    for (const auto& r : f.rows) shown = shown && r.cell->model() == r.models[k % 2];
    set += shown ? 1 : 0;
    ++k;
  }
  if (k != static_cast<size_t>(state.iterations()) || set != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("the cells were not set");
  state.SetItemsProcessed(state.iterations());  // screenfuls
}
BENCHMARK(BM_MixedScreenfulSet)->Unit(benchmark::kMillisecond);

void BM_MixedScreenfulBareMeasure(benchmark::State& state) {
  using plat::ui::Font;
  // Called for its effect: it builds the fixture, so kit resources are installed and warmed up
  // before the loop.
  F();
  int64_t measured = 0;
  // Measures one text at a font size within a width, the height being unlimited, and counts it if
  // it has any height. An empty result is thus missed in the total after the loop.
  auto measure = [&](const char* text, double size, double width) {
    const auto r = HJ_TIMED(
        plat::ui::BoundingRectWithSize(text, {width, plat::ui::kUnlimited}, 35, {.font = Font::SystemFont(size)}));
    benchmark::DoNotOptimize(r);
    measured += r.height() > 0 ? 1 : 0;
  };
  for (auto _ : state) {
    measure(kTip, 12.5, 260);
    measure(kRichTitle, 16, 192);
    measure(kRichDigest, 12, 124);
    measure(kArticleTitle, 18, 242);
    // The models' sentTime of 1457000000000 ms is 10:13 in UTC and 18:13 at UTC+8, the time
    // written here.
    measure("2016-03-03 18:13", 14, 252);
    measure(kArticleDigest, 14, 252);
    measure("阅读全文", 14, 238);
  }
  // Seven texts a screenful.
  if (measured != 7 * static_cast<int64_t>(state.iterations())) state.SkipWithError("a text measured no height");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MixedScreenfulBareMeasure)->Unit(benchmark::kMillisecond);

void BM_HundredImageCellsSet(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    for (size_t i = 0; i < f.imageCells.size(); ++i) HJ_TIMED(f.imageCells[i]->setDataModel(f.imageModels[i]));
    // Here the idle run stands outside the timed calls, whereas BM_MixedScreenfulSet times it as
    // part of Set.
    plat::dispatch::RunUntilIdle();
  }
  // The fixture gave these cells no model, so finding the last model on the last cell shows that
  // the loop reached the end.
  if (f.imageCells.size() != 100 || f.imageCells.back()->model() != f.imageModels.back()) {
    state.SkipWithError("the image cells were not set");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_HundredImageCellsSet)->Unit(benchmark::kMillisecond);

void BM_HundredThumbnailsDrawnUnclipped(benchmark::State& state) {
  auto& f = F();
  int64_t drawn = 0;
  std::shared_ptr<plat::ui::Image> last;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // A new context for each thumbnail, made outside the timed draw, so that no drawing lands on
      // an earlier one.
      plat::ui::ScopedImageContext scope({240, 180}, false, 1);
      HJ_TIMED(scope.context()->DrawBitmap(*f.thumb, plat::ui::Rect(0, 0, 240, 180)));
      const auto image = scope.image();
      drawn += image != nullptr ? 1 : 0;
      benchmark::DoNotOptimize(image);
      last = image;
    }
  }
  // The context starts transparent: the thumbnail was drawn over it.
  if (f.thumb == nullptr || drawn != static_cast<int64_t>(state.iterations()) * 100 || !last ||
      !bench_ui::PaintedOver(last->bitmap(), {0, 0, 0, 0}))
    state.SkipWithError("the thumbnails were not drawn");
  // Counts thumbnails, 100 an iteration, as the image cell bench counts cells, so the two rates
  // can be set side by side.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_HundredThumbnailsDrawnUnclipped)->Unit(benchmark::kMillisecond);

}  // namespace contentcells_bench
