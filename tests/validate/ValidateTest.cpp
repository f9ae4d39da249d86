// plughost validate on both plug-ins and on one with faults on purpose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlughostRunner.h"

using namespace plughost_test;

namespace {

// The report's lines that begin with prefix.
std::vector<std::string> linesStarting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines(out)) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

bool hasLine(const std::string& out, const std::string& prefix) { return !linesStarting(out, prefix).empty(); }

// Nine checks, each PASS, FAIL or SKIP, then the verdict.
void expectWholeReport(const Result& r) {
  const size_t checks = linesStarting(r.out, "PASS  ").size() + linesStarting(r.out, "FAIL  ").size() +
                        linesStarting(r.out, "SKIP  ").size();
  EXPECT_EQ(checks, 9u) << r.out;
  ASSERT_FALSE(lines(r.out).empty());
  EXPECT_EQ(lines(r.out).back().compare(0, 9, "verdict: "), 0) << r.out;
}

void expectAllocationsCounted(const Result& r, bool counted) {
#ifdef _WIN32
  (void)counted;
  EXPECT_TRUE(hasLine(r.out, "SKIP  no allocation in process calls: not available on this platform")) << r.out;
#else
  EXPECT_TRUE(hasLine(r.out, counted ? "PASS  no allocation in process calls" : "FAIL  no allocation in process calls"))
      << r.out;
#endif
}

}  // namespace

TEST(Validate, SamplerPassesEveryCheckThatApplies) {
  const Result r = runPlughost({"validate", "--plugins", pluginDir(), "TamsorelII"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expectWholeReport(r);
  EXPECT_TRUE(linesStarting(r.out, "FAIL  ").empty()) << r.out;
  // The sampler records and saves: the round trip must run, not be skipped.
  EXPECT_TRUE(hasLine(r.out, "PASS  save and load round trip")) << r.out;
  expectAllocationsCounted(r, true);
  EXPECT_TRUE(hasLine(r.out, "verdict: PASS")) << r.out;
}

TEST(Validate, ChooserPassesEveryCheckThatApplies) {
  const Result r = runPlughost({"validate", "--plugins", pluginDir(), "Module"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expectWholeReport(r);
  EXPECT_TRUE(linesStarting(r.out, "FAIL  ").empty()) << r.out;
  EXPECT_TRUE(hasLine(r.out, "PASS  instances on several threads")) << r.out;
  expectAllocationsCounted(r, true);
  EXPECT_TRUE(hasLine(r.out, "verdict: PASS")) << r.out;
}

TEST(Validate, EachFaultFailsItsCheckAndTheVerdict) {
  const Result r = runPlughost({"validate", hostPath(FAULTY_PLUGIN)});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  expectWholeReport(r);
  // Its records are right...
  EXPECT_TRUE(hasLine(r.out, "PASS  entries and records")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "PASS  life cycle")) << r.out;
  // ...its faults are not.
  EXPECT_TRUE(hasLine(r.out, "FAIL  denormal inputs")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "FAIL  instances on several threads")) << r.out;
  expectAllocationsCounted(r, false);
  EXPECT_TRUE(hasLine(r.out, "verdict: FAIL")) << r.out;
}
