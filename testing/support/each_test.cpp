// The resets registered with ResetBeforeEachTest, run by a gtest listener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/settings/sandbox.h"
#include "testing/support/test_support.h"

namespace testsupport {
namespace {

std::mutex g_mu;
std::vector<void (*)()>& Resets() {
  static auto* resets = new std::vector<void (*)()>;
  return *resets;
}

class ResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::vector<void (*)()> resets;
    {
      std::lock_guard<std::mutex> g(g_mu);
      resets = Resets();
    }
    for (auto reset : resets) reset();
  }
};

}  // namespace

void ResetBeforeEachTest(void (*reset)()) {
  std::lock_guard<std::mutex> g(g_mu);
  auto& resets = Resets();
  if (resets.empty()) ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
  for (auto r : resets)
    if (r == reset) return;
  resets.push_back(reset);
}

void RunLeftoverMainTasks() {
  if (plat::dispatch::IsMainThread()) plat::dispatch::RunUntilIdle();
}

bool FreshProcess() {
  const ::testing::UnitTest& u = *::testing::UnitTest::GetInstance();
  // CTest gives a process of its own only to a case so named; any other runs
  // beside the rest of its suite, where the answer is always no.
  if (const ::testing::TestInfo* t = u.current_test_info()) {
    if (std::string(t->name()).find("InAFreshProcess") == std::string::npos)
      ADD_FAILURE() << t->test_suite_name() << "." << t->name()
                    << " asks for a fresh process: put InAFreshProcess in its name so that CTest runs it alone";
  }
  // gtest counts a case yet to run as passed: the sum is 1 only when this
  // process runs this case alone.
  return u.successful_test_count() + u.failed_test_count() + u.skipped_test_count() == 1;
}

void UseFreshSandbox() {
  const char* home = std::getenv("HEJUDAO_HOME");
  if (home && *home) return;
  std::string parent = plat::sandbox::Root();
  parent.erase(parent.find_last_of('/'));
  std::string templ = parent + "/run-XXXXXX";
  if (mkdtemp(templ.data())) plat::sandbox::SetRoot(templ);
}

}  // namespace testsupport
