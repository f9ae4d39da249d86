// The progress bar's line: share done, time so far and an estimate of the rest.
#include <gtest/gtest.h>

#include "render/ProgressBar.h"

using namespace plughost;

TEST(ProgressText, ElapsedAndEstimateLeft) {
  const struct {
    int64_t done, total;
    double elapsed;
    const char* tail;  // the text after the bar
  } cases[] = {
      {0, 100, 0.6, "   0%  0:01 elapsed"},
      {25, 100, 3.0, "  25%  0:03 elapsed, about 0:09 left"},
      {50, 100, 65.0, "  50%  1:05 elapsed, about 1:05 left"},
      {1, 3, 1800.0, "  33%  30:00 elapsed, about 1:00:00 left"},
      {100, 100, 4.0, " 100%  0:04 elapsed"},
  };
  for (const auto& c : cases) {
    const std::string text = progressText(c.done, c.total, c.elapsed);
    ASSERT_GT(text.size(), 42u) << text;
    EXPECT_EQ(text.substr(42), c.tail) << text;
    const std::string bar = "[" + std::string(static_cast<size_t>(c.done * 40 / c.total), '#') +
                            std::string(static_cast<size_t>(40 - c.done * 40 / c.total), '.') + "]";
    EXPECT_EQ(text.substr(0, 42), bar);
  }
}
