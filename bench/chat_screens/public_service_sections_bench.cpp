// The public-service list's grouping of 5,000 followed accounts into
// sections, beside computing their bare pinyin initials: what the grouping
// adds over the initials it needs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/ui/screens/public_service/public_service_list_view_controller.h"

namespace {

std::vector<TLPublicServiceProfilePtr> Accounts(int n) {
  static const char* const kParts[] = {"社区", "news", "新闻", "1号", "城市", "Art", "服务", "#热点", "体育", "zoo"};
  std::vector<TLPublicServiceProfilePtr> out;
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<TLPublicServiceProfile>();
    // The last digit of i picks the first part and the tens digit the second, so i = 27 gives
    // "#热点新闻27". The 100 prefixes repeat, and the number keeps the names distinct.
    p->name = std::string(kParts[i % 10]) + kParts[(i / 10) % 10] + std::to_string(i);
    p->publicServiceId = "ps" + std::to_string(i);
    out.push_back(p);
  }
  return out;
}

void BM_BareInitials(benchmark::State& state) {
  const auto accounts = Accounts(static_cast<int>(state.range(0)));
  size_t n = 0;
  for (auto _ : state) {
    // Starts again in each iteration, so that the check below sees one pass over the accounts and
    // not a growing sum.
    n = 0;
    for (const auto& a : accounts) {
      const auto initials = HJ_TIMED(TLPinyinInitials(a->name));
      n += initials ? initials->size() : 0;
    }
    benchmark::DoNotOptimize(n);
  }
  // A name without a result adds 0, so 5,000 accounts must give at least 5,000 in all.
  if (n < accounts.size()) state.SkipWithError("names gave no initials");
}
BENCHMARK(BM_BareInitials)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_GroupAccounts(benchmark::State& state) {
  const auto accounts = Accounts(static_cast<int>(state.range(0)));
  size_t grouped = 0;
  for (auto _ : state) {
    auto sections = HJ_TIMED(TLGroupPublicServices(accounts));
    benchmark::DoNotOptimize(sections.allKeys.data());
    grouped = 0;
    // Summed outside the timed call. An account left out, or one put into two sections, makes the
    // total differ from the input.
    for (const auto& [key, list] : sections.allFriends) grouped += list.size();
  }
  if (grouped != accounts.size()) state.SkipWithError("not every account was grouped");
}
BENCHMARK(BM_GroupAccounts)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
