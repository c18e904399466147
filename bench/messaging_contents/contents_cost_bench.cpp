// The chat kit's text label over a text message as a peer may send it.
// BM_DetectorOverClosedWords: the data detector over range(0) MB of "a)"
// (each "a" starts a word inside one long run of address characters), then
// one link; a word that starts no link must not walk the rest of the run.
// BM_LinkRunsOfAText: range(0) MB of links, each set as an attribute range
// in text order as the label sets found links, then read back as the runs a
// layout draws; neither may look at every earlier run for each link.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "platform/foundation/data_detector.h"
#include "platform/ui/text.h"

namespace {

void BM_DetectorOverClosedWords(benchmark::State& state) {
  std::string text;
  for (size_t n = static_cast<size_t>(state.range(0)) << 19; n > 0; --n) text += "a)";
  const size_t at = text.size() + 1;
  const std::string link = "http://a.cn/x";
  text += " " + link;
  const auto detector = plat::foundation::DataDetector::Create(plat::foundation::kTextCheckingTypeLink |
                                                               plat::foundation::kTextCheckingTypePhoneNumber);
  if (!detector) {
    state.SkipWithError("no detector");
    return;
  }
  int64_t found = 0;
  for (auto _ : state) {
    const std::vector<plat::foundation::TextCheckingResult> matches = HJ_TIMED(detector->MatchesInString(text));
    if (matches.size() != 1 || matches[0].location != at || matches[0].url != link) {
      state.SkipWithError("the one link was not found where it stands");
      return;
    }
    benchmark::DoNotOptimize(static_cast<const std::vector<plat::foundation::TextCheckingResult>&>(matches));
    ++found;
  }
  if (found != state.iterations()) state.SkipWithError("not every run found the link");
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DetectorOverClosedWords)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

constexpr size_t kLinkBytes = 12;  // "http://a.b/ "

std::vector<plat::ui::AttributedString::Run> LinkRuns(const std::string& text) {
  plat::ui::AttributedString out(text);
  const plat::ui::TextAttributes link{.foregroundColor = plat::ui::Color::Blue(),
                                      .underlineStyle = plat::ui::kUnderlineSingle};
  for (size_t at = 0; at + kLinkBytes <= text.size(); at += kLinkBytes) out.SetAttributes({at, kLinkBytes - 1}, link);
  return out.Runs();
}

void BM_LinkRunsOfAText(benchmark::State& state) {
  std::string text;
  for (size_t n = (static_cast<size_t>(state.range(0)) << 20) / kLinkBytes; n > 0; --n) text += "http://a.b/ ";
  const size_t links = text.size() / kLinkBytes;
  int64_t read = 0;
  for (auto _ : state) {
    const std::vector<plat::ui::AttributedString::Run> runs = HJ_TIMED(LinkRuns(text));
    if (runs.size() != 2 * links || runs.back().range.End() != text.size() ||
        runs[runs.size() - 2].attributes.underlineStyle != plat::ui::kUnderlineSingle) {
      state.SkipWithError("the runs are not the links and the blanks between them");
      return;
    }
    benchmark::DoNotOptimize(static_cast<const std::vector<plat::ui::AttributedString::Run>&>(runs));
    ++read;
  }
  if (read != state.iterations()) state.SkipWithError("not every pass gave the runs");
  state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_LinkRunsOfAText)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
