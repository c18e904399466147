// The data detector over a text message as a peer may send it: range(0) MB
// of "a)" (each "a" starts a word inside one long run of address
// characters), then one link. The chat kit's text label runs it on every
// text it shows; a word that starts no link must not walk the rest of the
// run, or the time grows with the square of the text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "platform/foundation/data_detector.h"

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

}  // namespace
