/*
 * Turns the validate command line into a run of checks and an exit status. validateCommand first
 * checks the --only texts against the check names and finds the plug-in. runValidate then loads it
 * and hands library, context and report to the suite for its interface generation. The suite
 * passes its checks through ValidateReport::run, which filters them, notes the running check for
 * the crash report, turns exceptions into failures and keeps the counts. Verdict, JSON and exit
 * status are read from those counts afterwards, so they come last. sameAloneAndTogether is a
 * helper for checks that compare runs on one thread with runs on several.
 */
#include "validate/ValidateCommand.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "PluginLibrary.h"
#include "cli/Output.h"
#include "cli/PluginLookup.h"
#include "render/CrashReport.h"
#include "validate/ValidateReport.h"

#include "files/ProcessId.h"

namespace fs = std::filesystem;

namespace plughost {

namespace {

// Points into the name string given to ValidateReport::run, so it is good only while that call
// lasts; run sets it back to null once the check returns.
std::atomic<const char*> g_currentCheck{nullptr};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Each line at once: a crash later must not take it with it.
void printFlushed(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A fresh folder for the files the plug-in writes, removed afterwards.
class ScratchFolder {
 public:
  // Process ID and counter together make the name: the first folder of process 812 ends in
  // "812-0", the next in "812-1". A folder of that name left by an earlier process with the same
  // ID is emptied first, so a check can't find old files. Errors go into ec and don't stop the
  // run.
  ScratchFolder() {
    static std::atomic<int> counter{0};
    std::error_code ec;
    m_path = (fs::temp_directory_path(ec) /
              ("plughost-validate-" + processIdText() + "-" + std::to_string(counter++)))
                 .string();
    fs::remove_all(m_path, ec);
    fs::create_directories(m_path, ec);
  }
  // The error_code overload keeps a file that can't be removed from throwing out of a destructor.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

ValidateReport::ValidateReport(std::function<void(const std::string&)> print) : m_print(std::move(print)) {}

// These strings must match the names the suites pass to ValidateReport::run. validateCommand tests
// --only against this list while run filters by its own name, so a check missing here could be
// refused on the command line although it exists.
const std::vector<std::string>& validateCheckNames() {
  static const std::vector<std::string> names = {
      "entries and records",    "life cycle",      "block sizes 1 to 4096",          "random pin changes",
      "denormal inputs",        "NaN and infinite inputs", "no allocation in process calls",
      "save and load round trip", "instances on several threads"};
  return names;
}

// A match is a prefix without regard to case: "Block" selects "block sizes 1 to 4096", "sizes"
// does not. rfind with position 0 looks at the start alone instead of searching the whole name.
bool checkSelected(const std::vector<std::string>& only, const std::string& name) {
  if (only.empty()) return true;
  for (const std::string& o : only)
    if (lower(name).rfind(lower(o), 0) == 0) return true;
  return false;
}

// A check that isn't selected leaves no trace: no line, no result, no count. For the others the
// name is published before the check starts, so that it is known if the plug-in takes the process
// down, and withdrawn before the result is recorded.
void ValidateReport::run(const std::string& name, const std::function<CheckResult()>& check) {
  if (!checkSelected(m_only, name)) return;
  g_currentCheck.store(name.c_str());
  setCrashCheck(name.c_str());
  CheckResult result;
  try {
    result = check();
  } catch (const std::exception& e) {
    result = checkFailed(std::string("stopped: ") + e.what());
  } catch (...) {
    result = checkFailed("stopped by an exception");
  }
  g_currentCheck.store(nullptr);
  setCrashCheck(nullptr);
  m_results.push_back({name, result});
  // The three tags are six characters wide, so the names line up in the output.
  const char* tag = "PASS  ";
  switch (result.outcome) {
    case CheckOutcome::Pass:
      ++m_passed;
      break;
    case CheckOutcome::Fail:
      tag = "FAIL  ";
      ++m_failed;
      break;
    case CheckOutcome::Skip:
      tag = "SKIP  ";
      ++m_skipped;
      break;
  }
  m_print(tag + name + (result.detail.empty() ? std::string() : ": " + result.detail));
}

// Skipped checks don't spoil the verdict: 7 passed, none failed and 2 skipped gives "verdict: PASS
// (7 passed, 2 skipped)". Zero counts of failed and skipped are left out.
std::string ValidateReport::verdict() const {
  std::string counts = std::to_string(m_passed) + " passed";
  if (m_failed > 0) counts += ", " + std::to_string(m_failed) + " failed";
  if (m_skipped > 0) counts += ", " + std::to_string(m_skipped) + " skipped";
  return std::string("verdict: ") + (m_failed == 0 ? "PASS" : "FAIL") + " (" + counts + ")";
}

const char* ValidateReport::currentCheck() { return g_currentCheck.load(); }

// Runs the workload for 0 to count - 1 one after another on the calling thread, then once more on
// count threads together, and compares the digests index by index. The workload must therefore
// depend on its index alone; its last argument tells it which of the two rounds it is in.
CheckResult sameAloneAndTogether(int32_t count, const std::function<CheckResult(int32_t, uint64_t&, bool)>& workload,
                                 const std::string& each, const std::string& output) {
  std::vector<uint64_t> alone(static_cast<size_t>(count));
  for (int32_t t = 0; t < count; ++t) {
    const CheckResult r = workload(t, alone[static_cast<size_t>(t)], false);
    if (r.outcome == CheckOutcome::Fail) return r;
  }
  // Sized before a thread starts and not resized later: each thread writes just the slot of its
  // own index, so no lock is needed, and the join makes the values visible here.
  std::vector<uint64_t> together(static_cast<size_t>(count));
  std::vector<CheckResult> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  std::atomic<int32_t> ready{0};
  for (int32_t t = 0; t < count; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t]() {
      // All start together, or the first could be done before the last begins.
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      results[static_cast<size_t>(t)] = workload(t, together[static_cast<size_t>(t)], true);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t t = 0; t < count; ++t) {
    const CheckResult& r = results[static_cast<size_t>(t)];
    if (r.outcome == CheckOutcome::Fail) return checkFailed("thread " + std::to_string(t) + ": " + r.detail);
    if (together[static_cast<size_t>(t)] != alone[static_cast<size_t>(t)]) {
      return checkFailed(each + " " + std::to_string(t) + "'s " + output +
                         " changed when others ran beside it on other threads");
    }
  }
  return checkPassed("");
}

// The head comes in by value and is extended. ordered_json keeps insertion order, so the caller's
// fields stay in front of the checks and counts.
nlohmann::ordered_json ValidateReport::json(nlohmann::ordered_json j) const {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const auto& r : m_results) {
    const char* outcome = r.second.outcome == CheckOutcome::Pass ? "pass" : r.second.outcome == CheckOutcome::Fail ? "fail" : "skip";
    checks.push_back({{"name", r.first}, {"outcome", outcome}, {"detail", r.second.detail}});
  }
  j["checks"] = checks;
  j["passed"] = m_passed;
  j["failed"] = m_failed;
  j["skipped"] = m_skipped;
  j["verdict"] = m_failed == 0 ? "pass" : "fail";
  return j;
}

// The crash report is installed before the library is loaded, since loading can already run the
// plug-in's own code.
int runValidate(const std::string& path, const ValidateSettings& settings) {
  installCrashReport(path, settings.json ? CrashStyle::ValidateJson : CrashStyle::ValidateText);
  tamsorel::PluginLibrary library;
  if (!library.load(path)) return fail("plughost: " + library.error());
  // With --json the progress lines go nowhere, so that standard output holds one document and
  // nothing else; the document itself goes straight to printFlushed.
  auto print = settings.json ? std::function<void(const std::string&)>([](const std::string&) {})
                             : std::function<void(const std::string&)>(printFlushed);
  print("validating " + path + " (" + tamsorel::generationName(library.generation()) +
        "-generation interface, seed " + std::to_string(settings.seed) + ")");
  // Must come before the suites make their random sources, which mix this seed in.
  ValidateRandom::runSeed() = settings.seed;
  ScratchFolder folder;
  ValidateContext context;
  context.folder = folder.path();
  context.scale = settings.longRun ? 10 : 1;
  ValidateReport report(print);
  report.setOnly(settings.only);
  if (library.generation() == tamsorel::InterfaceGeneration::First) {
    validateFirstGeneration(library, context, report);
  } else {
    validateSecondGeneration(library, context, report);
  }
  if (settings.json) {
    nlohmann::ordered_json head;
    head["plugin"] = path;
    head["generation"] = tamsorel::generationName(library.generation());
    head["seed"] = settings.seed;
    const nlohmann::ordered_json j = report.json(std::move(head));
    // With the replace handler, bytes that aren't valid UTF-8, as a path or a plug-in's pin name
    // may hold, become replacement characters; the default handler would throw and lose the
    // document.
    printFlushed(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    print(report.verdict());
  }
  return report.passed() ? 0 : EXIT_CHECK_FAILED;
}

// CLI11 keeps references to s and pluginDirs and fills them while parsing, so both must outlive
// the parse.
CLI::App* addValidateCommand(CLI::App& app, ValidateSettings& s, std::vector<std::string>& pluginDirs) {
  CLI::App* validate = app.add_subcommand(
      "validate", "Check a plug-in against its interface and under stress, one line per check, then a verdict");
  validate->add_option("PLUGIN", s.plugin, "Plug-in file, or a name looked up in the plug-in folders")->required();
  validate->add_option("--plugins", pluginDirs, "Folder to look for plug-ins by name (repeatable)");
  validate->add_flag("--long", s.longRun, "Ten times the workload of every stress check");
  validate->add_flag("--json", s.json, "Print the checks and the verdict as one JSON document");
  validate->add_option("--seed", s.seed, "Seed of every random workload (default 0); the same seed repeats a run");
  validate->add_option("--only", s.only,
                       "Run only the checks whose names start with this (repeatable), such as \"life cycle\"");
  std::string names;
  for (const std::string& n : validateCheckNames()) names += "\n  " + n;
  validate->footer(
      "Checks:" + names +
      "\n\nExit status: 0 when no check failed, 1 when one failed, 2 for a mistake on the command line or a\n"
      "file that is no plug-in, 3 when the plug-in crashed.\n"
      "Example: plughost validate --only \"block sizes\" --seed 7 TamsorelII");
  return validate;
}

int validateCommand(const ValidateSettings& settings, const std::vector<std::string>& pluginDirs) {
  // Each --only text has to match at least one name before the plug-in is looked up. A misspelt
  // one would otherwise select nothing, and a run without checks has no failure and so ends in
  // PASS.
  for (const std::string& o : settings.only) {
    bool known = false;
    for (const std::string& n : validateCheckNames()) known |= checkSelected({o}, n);
    if (!known) {
      std::string names;
      for (const std::string& n : validateCheckNames()) names += (names.empty() ? "" : ", ") + n;
      return fail("plughost: --only \"" + o + "\" names no check (the checks: " + names + ")");
    }
  }
  std::string path, error;
  if (!findPlugin(settings.plugin, ".", pluginDirs, path, error)) return fail("plughost: " + error);
  return runValidate(path, settings);
}

}  // namespace plughost
