/*
 * Taps voice cells in a host window and follows two things together: the frame the speaker icon
 * shows and whether the player sounds. Time moves by the host's clock, so the half-second frames
 * and the end of a voice come at known moments. The player, the cell class's current speaker view
 * and the app state are shared between cells, so starting one voice stops another, and a test has
 * to leave them at rest for the next. Sounds are WAV strings built in memory, and a voice without
 * one still animates. The last tests recycle cells in a scrolled list and read back what a tap
 * stores.
 */
#include "messaging/ui/cells/voice_message_cell.h"

#include <gtest/gtest.h>

#include "messaging/client/voice/tests/tone.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "platform/app/app.h"
#include "platform/ui/collection_view.h"

namespace voicecell_test {

using namespace celltest;

// The tone as an 8000 Hz mono 16-bit WAV; cut drops bytes after the header's promise.
std::string Wav(double seconds, size_t cut = 0) {
  const std::string pcm = tonedata::Tone(seconds);
  // The header is filled from the whole tone, before the cut, so a cut file still announces the
  // full length. That is how a decode error in the middle of a voice is produced.
  const auto n = static_cast<uint32_t>(pcm.size());
  const uint32_t header[] = {0x46464952, 36 + n, 0x45564157, 0x20746d66, 16, 0x00010001, 8000, 16000, 0x00100002,
                             0x61746164, n};
  std::string b(reinterpret_cast<const char*>(header), sizeof header);  // little-endian words
  b += pcm;
  // The cut must not be larger than the file, since the unsigned subtraction would wrap to a huge
  // size.
  b.resize(b.size() - cut);
  return b;
}

// A std::nullopt wav makes a voice with no sound to play. The received status is set before the
// model is made from the message; 0 leaves a received voice with its unread dot.
TLMessageModelPtr VoiceModel(int64_t id, int64_t duration, TLBytes wav, uint32_t direction = TLMessageDirectionReceive,
                             uint32_t receivedStatus = 0) {
  auto content = TLVoiceMessage::messageWithAudio(std::move(wav), duration);
  auto m = CellHost::Message(1, direction, content, id);
  m->receivedStatus = receivedStatus;
  return TLMessageModel::modelWithMessage(m);
}

std::shared_ptr<const plat::ui::Image> Frame(const char* side, int i) {
  return TLCellImage((std::string(side) + "_voice_" + std::to_string(i)).c_str());
}

// The name of the frame an image view shows ("from 2"), by its pixels: the
// kit's image cache reads a file again once nobody holds it.
std::string Shown(const plat::ui::ImageView& view) {
  const auto image = view.image();
  if (!image) return "none";
  for (const char* side : {"from", "to"}) {
    for (int i = 0; i < 4; ++i) {
      const auto f = Frame(side, i);
      // Compares pixels, not pointers, because the same frame may have been loaded twice. The
      // first match names the frame, so the pictures must differ from one another for the result
      // to mean anything.
      if (f && f->bitmap().rgba == image->bitmap().rgba) return std::string(side) + " " + std::to_string(i);
    }
  }
  return "other";
}

class VoiceCellTest : public ::testing::Test {
 public:
  // This body runs while host is still alive, so the clock can be moved once more. The 1200 ms
  // give half-second timers left by a test time to fire with the sound stopped and the app active
  // again.
  ~VoiceCellTest() override {
    TLVoicePlayer::defaultPlayer().stopPlayVoice();
    plat::app::SetState(plat::app::State::kActive);
    Advance(1200);
  }
  // Moves in steps of 100 ms and settles after each, so timers and player callbacks run in order
  // instead of all at the end. A time that is no multiple of 100 is rounded up: 250 runs 300 ms.
  void Advance(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 100) {
      host.time.Advance(100);
      Settle();
    }
  }
  std::shared_ptr<TLVoiceMessageCell> Show(const TLMessageModelPtr& model, double y = 0) {
    return host.Show<TLVoiceMessageCell>(model, 60, y);
  }
  // Asks for no timer at all, not merely an invalid one, together with the last frame, which is
  // the picture at rest.
  bool Still(const TLVoiceMessageCell& cell, const char* side = "from") {
    return Shown(*cell.playVoiceView()) == std::string(side) + " 3" && !cell.animationTimer();
  }
  bool Playing(int64_t id) {
    auto& p = TLVoicePlayer::defaultPlayer();
    return p.isPlaying() && p.messageId() == id;
  }
  CellHost host;
};

TEST_F(VoiceCellTest, BubbleGeometry) {
  TLIM::sharedTLIM();
  struct Row {
    int64_t duration;
    double B;
    const char* text;
  };
  // The width is 70 plus 110 / 60 for each second: 30 s gives 55 + 70 = 125 and 60 s gives 180. A
  // negative duration counts as 0, and a huge one stops at 320 - 40 - 57 = 223 while its label
  // still shows the full number.
  const Row rows[] = {{1, 1 * 110.0 / 60 + 70, "1''"}, {30, 125, "30''"}, {60, 180, "60''"},
                      {-5, 70, "0''"},   {10000, 320 - 40 - 57, "10000''"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.duration);
    auto cell = Show(VoiceModel(1, r.duration, Wav(0.1)));
    EXPECT_NEAR(cell->bubbleBackgroundView()->frame().width(), r.B, 1e-9);
    EXPECT_EQ(cell->bubbleBackgroundView()->frame().height(), 40);
    EXPECT_EQ(cell->voiceDurationLabel()->text(), r.text);
    EXPECT_NEAR(cell->messageContentView()->frame().width(), r.B + 38, 1e-9);
    EXPECT_EQ(cell->playVoiceView()->frame(), Rect(20, 11, 18, 18));
    EXPECT_NEAR(cell->voiceDurationLabel()->frame().x(), r.B - 39, 1e-9);
    EXPECT_EQ(cell->voiceDurationLabel()->frame().size, (Size{40, 40}));
    EXPECT_EQ(cell->voiceDurationLabel()->textColor(), plat::ui::Color::RGB255(140, 140, 140));
    EXPECT_LE(cell->messageContentView()->frame().MaxX(), 320);
    ASSERT_NE(cell->voiceUnreadTagView(), nullptr);
    // The duration label starts at B - 39 and is 40 wide, so it ends at B + 1; the dot follows 10
    // further on.
    EXPECT_NEAR(cell->voiceUnreadTagView()->frame().x(), r.B + 1 + 10, 1e-9);

    auto sent = Show(VoiceModel(2, r.duration, Wav(0.1), TLMessageDirectionSend));
    const Rect c = sent->messageContentView()->frame();
    EXPECT_NEAR(c.x(), 320 - (r.B + 19 + 40), 1e-9);
    EXPECT_NEAR(c.width(), r.B, 1e-9);
    EXPECT_EQ(c.y(), 10);
    EXPECT_EQ(c.height(), 40);
    // The widest bubble, 223, starts at 320 - (223 + 59) = 38, which leaves 3 points to the left
    // of the status area.
    EXPECT_GE(c.x() - 35, 0);  // the status area too
    // B - 38 leaves 20 to the right of an 18-point icon, the mirror image of the received bubble,
    // where 20 lies to its left.
    EXPECT_NEAR(sent->playVoiceView()->frame().x(), r.B - 38, 1e-9);
    EXPECT_EQ(sent->voiceDurationLabel()->frame(), Rect(2, 0, 40, 40));
    EXPECT_EQ(sent->voiceDurationLabel()->textColor(), plat::ui::Color::RGB255(63, 129, 188));
    EXPECT_EQ(Shown(*sent->playVoiceView()), "to 3");
    // The dot may be missing or hidden; a sent voice must just not show one.
    EXPECT_TRUE(!sent->voiceUnreadTagView() || sent->voiceUnreadTagView()->hidden());
  }
  // 30 s: the dot at 136; a listened voice has none.
  EXPECT_EQ(Show(VoiceModel(3, 30, Wav(0.1)))->voiceUnreadTagView()->frame().x(), 136);
  auto heard = Show(VoiceModel(4, 30, Wav(0.1), TLMessageDirectionReceive, TLReceivedStatusListened));
  EXPECT_TRUE(!heard->voiceUnreadTagView() || heard->voiceUnreadTagView()->superview() == nullptr);
}

TEST_F(VoiceCellTest, PlayingAnimatesOneVoiceAtATime) {
  auto a = Show(VoiceModel(11, 2, Wav(2)));
  auto b = Show(VoiceModel(12, 1, Wav(1)), 60);
  EXPECT_TRUE(Still(*a));

  // Frames 1, 2, 3, 0 every 0.5 s while the 2 s voice plays, then the still frame.
  host.Tap(*a->bubbleBackgroundView(), {30, 20});
  EXPECT_TRUE(Playing(11));
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"tap"}));
  // The tap itself already moves the icon to frame 1, so the first entry is taken before any time
  // passes. The three steps of 500 ms then bring frames 2, 3 and 0.
  std::vector<std::string> seen{Shown(*a->playVoiceView())};
  for (int i = 0; i < 3; ++i) {
    Advance(500);
    seen.push_back(Shown(*a->playVoiceView()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"from 1", "from 2", "from 3", "from 0"}));
  EXPECT_EQ(TLVoiceMessageCell::currentSpeakerView(), a->playVoiceView());
  // 1500 ms have passed, so 600 more go beyond the end of the 2 s voice.
  Advance(600);
  EXPECT_FALSE(TLVoicePlayer::defaultPlayer().isPlaying());
  EXPECT_TRUE(Still(*a));

  // A tap plays, the next stops, a third starts again.
  host.Tap(*a->bubbleBackgroundView(), {30, 20});
  Advance(300);
  EXPECT_TRUE(Playing(11));
  host.Tap(*a->bubbleBackgroundView(), {30, 20});
  EXPECT_FALSE(TLVoicePlayer::defaultPlayer().isPlaying());
  EXPECT_EQ(Shown(*a->playVoiceView()), "from 3");
  // A timer that survived the stop would have changed the frame twice in this second.
  Advance(1000);
  EXPECT_EQ(Shown(*a->playVoiceView()), "from 3");
  host.Tap(*a->bubbleBackgroundView(), {30, 20});
  EXPECT_TRUE(Playing(11));
  EXPECT_TRUE(a->animationTimer() && a->animationTimer()->IsValid());

  // B while A plays: A stops moving and sounding, B plays.
  host.Tap(*b->bubbleBackgroundView(), {30, 20});
  EXPECT_TRUE(Playing(12));
  EXPECT_EQ(Shown(*a->playVoiceView()), "from 3");
  EXPECT_EQ(TLVoiceMessageCell::currentSpeakerView(), b->playVoiceView());
  Advance(500);
  EXPECT_EQ(Shown(*a->playVoiceView()), "from 3");
  EXPECT_EQ(Shown(*b->playVoiceView()), "from 2");
  // Three taps on A and one on B since the last Take. A tap that stops a voice is reported like
  // one that starts it.
  EXPECT_EQ(host.recorder->Take().size(), 4u);
}

TEST_F(VoiceCellTest, WhatStopsTheAnimation) {
  struct Row {
    const char* what;
    std::function<void(VoiceCellTest&, TLVoiceMessageCell&)> act;
    bool stops;
    // Looked at only in rows that stop the animation. Where it is false, the test makes no claim
    // about the sound.
    bool silences = false;
  };
  const std::vector<Row> rows = {
      {"finish YES", [](VoiceCellTest&, TLVoiceMessageCell& c) { c.PlayerDidFinishPlaying(true); }, true},
      {"finish NO", [](VoiceCellTest&, TLVoiceMessageCell& c) { c.PlayerDidFinishPlaying(false); }, false},
      {"stop notification",
       [](VoiceCellTest&, TLVoiceMessageCell&) {
         plat::foundation::NotificationCenter::Default().Post(kNotificationStopVoicePlayer);
       },
       true, true},
      {"extension reset",
       [](VoiceCellTest&, TLVoiceMessageCell&) {
         plat::foundation::NotificationCenter::Default().Post(TLKitExtensionModelResetVoicePlayingNotification);
       },
       true, true},
      {"background", [](VoiceCellTest&, TLVoiceMessageCell&) { plat::app::SetState(plat::app::State::kBackground); },
       true, true},
      {"reuse for another voice",
       [](VoiceCellTest&, TLVoiceMessageCell& c) { c.setDataModel(VoiceModel(99, 3, Wav(0.1))); }, true},
      {"another voice tapped",
       [](VoiceCellTest& t, TLVoiceMessageCell&) {
         // The other voice has no WAV, so it is the tap alone, not a new sound, that takes the
         // animation away from the first cell.
         auto other = t.Show(VoiceModel(98, 3, std::nullopt), 120);
         t.host.Tap(*other->bubbleBackgroundView(), {30, 20});
       },
       true},
  };
  // Seven causes, each with and without sound, make 14 passes. The silent ones show that the
  // animation is stopped by the event itself and not by the player coming to an end.
  for (bool withSound : {true, false}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (withSound ? " (sound)" : " (no WAV)"));
      // The background row leaves the app in the background, so each pass starts by making it
      // active again.
      plat::app::SetState(plat::app::State::kActive);
      // The 5 s voice is still far from its end after the 1200 ms below, so a stop seen later
      // comes from the action.
      auto cell = Show(VoiceModel(21, 5, withSound ? TLBytes(Wav(5)) : std::nullopt));
      host.Tap(*cell->bubbleBackgroundView(), {30, 20});
      EXPECT_EQ(TLVoicePlayer::defaultPlayer().isPlaying(), withSound);
      Advance(1200);  // without a WAV it animates silently on
      ASSERT_TRUE(cell->animationTimer());
      r.act(*this, *cell);
      Settle();
      EXPECT_EQ(cell->animationTimer() == nullptr || !cell->animationTimer()->IsValid(), r.stops);
      if (r.stops) {
        EXPECT_EQ(Shown(*cell->playVoiceView()), "from 3");
        if (r.silences) {
          EXPECT_FALSE(TLVoicePlayer::defaultPlayer().isPlaying());
        }
      }
      // Needed above all after "finish NO", which leaves both the sound and the timer running.
      // Without this the next pass would start with another voice still active.
      TLVoicePlayer::defaultPlayer().stopPlayVoice();
      cell->disableCurrentAnimationTimer();
      cell->RemoveFromSuperview();
    }
  }
}

TEST_F(VoiceCellTest, ADecodeErrorOrARefusedVoiceStopsTheAnimation) {
  // 8000 bytes are half a second at 16000 bytes a second, so the sound breaks off after about 1.5
  // s. It starts normally, and the 1600 ms below go just past the break.
  auto cut = Show(VoiceModel(31, 2, Wav(2, 8000)));
  host.Tap(*cut->bubbleBackgroundView(), {30, 20});
  EXPECT_TRUE(Playing(31));
  Advance(1600);
  EXPECT_TRUE(Still(*cut));
  EXPECT_FALSE(TLVoicePlayer::defaultPlayer().isPlaying());

  // These 64 bytes are no WAV file, so the player refuses them at once and the icon is at rest
  // without any time passing.
  auto bad = Show(VoiceModel(32, 2, std::string(64, '\x01')), 60);
  host.Tap(*bad->bubbleBackgroundView(), {30, 20});
  EXPECT_FALSE(TLVoicePlayer::defaultPlayer().isPlaying());
  EXPECT_TRUE(Still(*bad));
  // The cell class keeps the id of the last voice tapped even though the player refused it.
  EXPECT_EQ(TLVoiceMessageCell::playingMessageId(), 32);
}

TEST_F(VoiceCellTest, LongPressReportsTheBubble) {
  auto cell = Show(VoiceModel(41, 2, Wav(0.1)));
  host.LongPress(*cell->bubbleBackgroundView(), {30, 20});
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"long"}));
}

// Thirty voices in a list: the playing one keeps its animation through reuse.
class VoiceList : public plat::ui::CollectionViewDataSource {
 public:
  long NumberOfItems(plat::ui::CollectionView&, long) override { return static_cast<long>(models.size()); }
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override {
    // The cast holds because the test registers voice cells under this identifier. A recycled cell
    // may come from another voice, so setDataModel has to drop an animation or take it up again.
    auto cell = std::static_pointer_cast<TLVoiceMessageCell>(view.DequeueReusableCell("tlvoiceCellIndentifier", path));
    cell->setDataModel(models[static_cast<size_t>(path.item())]);
    return cell;
  }
  std::vector<TLMessageModelPtr> models;
};

TEST_F(VoiceCellTest, AScrolledListKeepsTheAnimationOnThePlayingVoice) {
  auto list = std::make_shared<VoiceList>();
  // The ids run from 100 to 129 in list order. Each voice lasts 4 s, longer than the two half
  // seconds the test lets pass, so voice 100 is still playing at the end.
  for (int i = 0; i < 30; ++i) list->models.push_back(VoiceModel(100 + i, 4, Wav(4)));
  auto layout = std::make_shared<plat::ui::CollectionViewFlowLayout>();
  layout->itemSize = {320, 60};
  layout->minimumLineSpacing = 0;
  auto view = plat::ui::CollectionView::Create(Rect(0, 0, 320, 568), layout);
  view->RegisterCell("tlvoiceCellIndentifier",
                     [] { return TLMessageBaseCell::Create<TLVoiceMessageCell>(Rect(0, 0, 320, 60)); });
  view->SetDataSource(list);
  host.window->AddSubview(view);
  view->ReloadData();
  view->LayoutIfNeeded();
  auto first = std::static_pointer_cast<TLVoiceMessageCell>(view->CellForItem({0, 0}));
  ASSERT_TRUE(first);
  host.Tap(*first->bubbleBackgroundView(), {30, 20});
  EXPECT_TRUE(Playing(100));

  // Counts the visible cells with a running timer and checks on the way that each of them shows
  // voice 100, so a recycled cell that kept its old animation fails even when the count is right.
  auto animating = [&] {
    int n = 0;
    for (const auto& c : view->VisibleCells()) {
      auto v = std::static_pointer_cast<TLVoiceMessageCell>(c);
      if (v->animationTimer() && v->animationTimer()->IsValid()) {
        ++n;
        EXPECT_EQ(v->model()->messageId, 100);
      }
    }
    return n;
  };
  // 1200 is twenty rows of 60, so the playing voice is well out of the 568-point view and its cell
  // is free for reuse.
  view->SetContentOffset({0, 1200});
  view->LayoutIfNeeded();
  Settle();
  EXPECT_EQ(animating(), 0);
  Advance(500);
  view->SetContentOffset({0, 0});
  view->LayoutIfNeeded();
  Settle();
  EXPECT_EQ(animating(), 1);
  // Fetched again because the list may now show voice 100 in a different cell from first; the
  // current speaker view has to follow it.
  auto shown = std::static_pointer_cast<TLVoiceMessageCell>(view->CellForItem({0, 0}));
  EXPECT_EQ(TLVoiceMessageCell::currentSpeakerView(), shown->playVoiceView());
  Advance(500);
  EXPECT_NE(Shown(*shown->playVoiceView()), "from 3");
  EXPECT_TRUE(Playing(100));
}

// The first tap removes the dot for good and stores "listened" in the store.
TEST(VoiceCellStore, TheFirstTapStoresListened) {
  CellHost host;
  const std::string folder = testsupport::FreshDir("store") + "/";
  auto& store = Teluma::CMessageStore::Instance();
  ASSERT_TRUE(store.Open(folder, "me"));
  const int64_t id = store.SaveMessage("t1", 1, "TL:VcMsg", "u1", "{}", nullptr, nullptr, 1, 30, 1700000000000,
                                       1700000000000, 0, "uid-1", 0);
  ASSERT_GT(id, 0);
  // The model takes the stored row's id but has its own content, so the id is what ties the tap to
  // the record.
  auto cell = host.Show<TLVoiceMessageCell>(VoiceModel(id, 3, std::nullopt), 60);
  ASSERT_NE(cell->voiceUnreadTagView(), nullptr);
  host.Tap(*cell->bubbleBackgroundView(), {30, 20});
  EXPECT_EQ(cell->voiceUnreadTagView(), nullptr);
  Teluma::MessageRecord record;
  ASSERT_TRUE(store.GetMessage(id, &record));
  EXPECT_EQ(record.received_status, 2);
  // There is no sound whose end could stop the animation, and this test has no fixture to clean
  // up, so the timer is stopped by hand.
  cell->disableCurrentAnimationTimer();
}

}  // namespace voicecell_test
