// plughost validate on both plug-ins and on one with faults on purpose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  EXPECT_EQ(r.status, 1) << r.out << r.err;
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

// --only picks checks, --json reports them to programs, and the exit status
// tells a failed check (1) from a mistake on the command line (2).
TEST(Validate, OnlyJsonAndExitStatuses) {
  const std::string faulty = hostPath(FAULTY_PLUGIN);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* outcome;  // of the one check run, with --json; null: no JSON
  } cases[] = {
      {{"--only", "life", "--json", faulty}, 0, "pass"},
      {{"--only", "Denormal", "--json", faulty}, 1, "fail"},
      {{"--only", "nothing like it", faulty}, 2, nullptr},
      {{"--seed", "many", faulty}, 2, nullptr},
      {{"--only", "life", "no-such-plugin"}, 2, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"validate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = runPlughost(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.out << r.err;
    if (c.outcome == nullptr) {
      EXPECT_FALSE(r.err.empty());
      continue;
    }
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["checks"].size(), 1u) << r.out;
    EXPECT_EQ(j["checks"][0]["outcome"], c.outcome);
    EXPECT_EQ(j["verdict"], c.status == 0 ? "pass" : "fail");
  }
}

// The same seed drives the plug-in the same way; another seed, another way.
TEST(Validate, SeedRepeatsARun) {
  auto run = [](const char* seed) {
    const Result r = runPlughost({"validate", "--only", "random pin changes", "--seed", seed, "--plugins", pluginDir(), "TamsorelII"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return linesStarting(r.out, "PASS  ");
  };
  const auto five = run("5");
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(run("5"), five);
  EXPECT_NE(run("6"), five);
}

