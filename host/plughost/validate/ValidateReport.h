// What the checks of "plughost validate" share: their results, the report
// that prints one line per check, and small tools for driving a plug-in
// (a seeded random source, a digest of outputs, finiteness tests).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsorel {
class PluginLibrary;
}

namespace plughost {

enum class CheckOutcome { Pass, Fail, Skip };

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::Pass;
  std::string detail;
};

inline CheckResult checkPassed(std::string detail) { return {CheckOutcome::Pass, std::move(detail)}; }
inline CheckResult checkFailed(std::string detail) { return {CheckOutcome::Fail, std::move(detail)}; }
inline CheckResult checkSkipped(std::string detail) { return {CheckOutcome::Skip, std::move(detail)}; }

// Runs the checks one after another and prints a line for each as soon as it
// is done: "PASS  name: detail", "FAIL  name: detail" or "SKIP  name:
// detail". [the thread that validates]
class ValidateReport {
 public:
  explicit ValidateReport(std::function<void(const std::string&)> print);

  // A check that throws fails with the exception's text. A check that
  // setOnly leaves out is not run and not reported.
  void run(const std::string& name, const std::function<CheckResult()>& check);
  // Only the checks whose names start with one of these (any case).
  void setOnly(std::vector<std::string> only) { m_only = std::move(only); }
  // The checks run and the verdict added to `j`, for --json.
  nlohmann::ordered_json json(nlohmann::ordered_json j) const;

  bool passed() const { return m_failed == 0; }
  // "verdict: PASS (8 checks passed, 1 skipped)" or "verdict: FAIL (...)".
  std::string verdict() const;

  // The check running now, for the crash report; empty between checks.
  static const char* currentCheck();

 private:
  std::function<void(const std::string&)> m_print;
  int m_passed = 0;
  int m_failed = 0;
  int m_skipped = 0;
  std::vector<std::string> m_only;
  std::vector<std::pair<std::string, CheckResult>> m_results;
};

// What every check may use.
struct ValidateContext {
  std::string folder;  // scratch folder: relative file names the plug-in uses land here
  int32_t scale = 1;   // workload multiplier (--long)
};

// Runs `count` workloads one after another, then all at once, each on a
// thread of its own and started together; `workload(t, digest, together)`
// runs workload t and leaves a digest of what it gave. Fails where a
// workload fails, or where one gives another digest beside the others than
// alone (`each` names a workload in the message, "module 2's output");
// otherwise passes with no detail. [the thread that validates, and the
// threads it starts]
CheckResult sameAloneAndTogether(int32_t count, const std::function<CheckResult(int32_t, uint64_t&, bool)>& workload,
                                 const std::string& each, const std::string& output);

// The checks for each interface generation, in the order they are printed.
void validateFirstGeneration(const tamsorel::PluginLibrary& library, const ValidateContext& context,
                             ValidateReport& report);
void validateSecondGeneration(const tamsorel::PluginLibrary& library, const ValidateContext& context,
                              ValidateReport& report);

// A small, fast, seeded random source: the same seed always drives a plug-in
// the same way, so a failing run can be repeated.
class ValidateRandom {
 public:
  explicit ValidateRandom(uint64_t seed) : m_state((seed ^ runSeed() * 0xD1B54A32D192ED03ull) * 0x9E3779B97F4A7C15ull + 1) {}
  // The run's --seed, mixed into every source (0 leaves them as they are).
  static uint64_t& runSeed() {
    static uint64_t seed = 0;
    return seed;
  }
  uint32_t next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return static_cast<uint32_t>(m_state >> 16);
  }
  // 0 .. n - 1; 0 when n <= 0.
  int32_t below(int32_t n) { return n > 0 ? static_cast<int32_t>(next() % static_cast<uint32_t>(n)) : 0; }
  // lo .. hi, both included.
  int32_t between(int32_t lo, int32_t hi) { return lo + below(hi - lo + 1); }
  double unit() { return next() / 4294967296.0; }
  bool chance(double p) { return unit() < p; }

 private:
  uint64_t m_state;
};

// FNV-1a over what a plug-in produced, to compare runs.
class ValidateDigest {
 public:
  void add(const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) m_hash = (m_hash ^ p[i]) * 0x100000001B3ull;
  }
  uint64_t value() const { return m_hash; }

 private:
  uint64_t m_hash = 0xCBF29CE484222325ull;
};

// Index of the first value that is NaN or infinite, or -1.
inline int32_t firstNonFinite(const float* values, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return i;
  }
  return -1;
}

}  // namespace plughost
