// The aborting build of the contract checks: a failed check stops the
// process with the expression's text instead of being recorded.
#include <gtest/gtest.h>

#include "Module.h"
#include "se_sdk2/SERecords.h"

namespace {

TEST(AbortOnAssertDeathTest, FailedCheckAbortsWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Module module(nullptr, 0);
        module.Dispatch(MD_ADD_EVENT, 0, 0, nullptr, 0.0f);
      },
      "assertion failed: false");
  EXPECT_DEATH(
      {
        Module module(nullptr, 0);
        module.PinAt(0);
      },
      "assertion failed: m_pins != 0");
}

TEST(AbortOnAssertDeathTest, KeptContractsDoNotAbort) {
  Module module(nullptr, 0);
  EXPECT_EQ(module.Dispatch(MD_SET_BUFFER_SIZE, 0, 64, nullptr, 0.0f), 0);
  EXPECT_EQ(module.BlockSize(), 64);
}

}  // namespace
