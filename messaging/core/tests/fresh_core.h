// The core client and the message store are the process's: a case that
// starts its own client or store forgets what an earlier case in the same
// binary left (an initialised client of the same key keeps its folders, the
// connect callback keeps the last login's user id, an open store answers
// for another case's user), as a fresh process would.
#pragma once

#include <gtest/gtest.h>

#include "messaging/core/core_client.h"
#include "messaging/core/message_store.h"

namespace testsupport {

inline void ForgetCore() {
  Teluma::CCoreClient::ResetForTesting();
  Teluma::CMessageStore::Instance().CloseForTesting();
}

// For cases that use the process's client or store without a fixture of
// their own; the tear-down also drops the listeners the case installed.
class FreshCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetCore(); }
  void TearDown() override { ForgetCore(); }
};

}  // namespace testsupport
