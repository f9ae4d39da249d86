#include "validate/ValidateCommand.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "PluginLibrary.h"
#include "validate/ValidateReport.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define PLUGHOST_WRITE _write
#define PLUGHOST_GETPID _getpid
#else
#include <unistd.h>
#define PLUGHOST_WRITE write
#define PLUGHOST_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace plughost {

namespace {

constexpr int kExitFailed = 2;

std::atomic<const char*> g_currentCheck{nullptr};

void writeText(const char* text) {
  const size_t n = std::strlen(text);
  if (PLUGHOST_WRITE(1, text, static_cast<unsigned>(n)) < 0) return;
}

// A plug-in that crashes takes plughost with it; the report still says
// where. Only what is safe in a signal handler happens here. The sanitizer
// builds keep their own handlers, which report more.
extern "C" void onCrash(int signal) {
  std::fflush(nullptr);
  writeText("FAIL  ");
  const char* check = g_currentCheck.load();
  writeText(check != nullptr ? check : "validate");
  writeText(": the plug-in crashed (");
  writeText(signal == SIGSEGV ? "segmentation fault" : signal == SIGFPE ? "arithmetic fault"
            : signal == SIGILL ? "illegal instruction" : "abort");
  writeText(")\nverdict: FAIL (crashed)\n");
  std::_Exit(kExitFailed);
}

void installCrashReport() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, onCrash);
#endif
}

void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A fresh folder for the files the plug-in writes, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    std::error_code ec;
    m_path = (fs::temp_directory_path(ec) /
              ("plughost-validate-" + std::to_string(PLUGHOST_GETPID()) + "-" + std::to_string(counter++)))
                 .string();
    fs::remove_all(m_path, ec);
    fs::create_directories(m_path, ec);
  }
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

void ValidateReport::run(const std::string& name, const std::function<CheckResult()>& check) {
  g_currentCheck.store(name.c_str());
  CheckResult result;
  try {
    result = check();
  } catch (const std::exception& e) {
    result = checkFailed(std::string("stopped: ") + e.what());
  } catch (...) {
    result = checkFailed("stopped by an exception");
  }
  g_currentCheck.store(nullptr);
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

std::string ValidateReport::verdict() const {
  std::string counts = std::to_string(m_passed) + " passed";
  if (m_failed > 0) counts += ", " + std::to_string(m_failed) + " failed";
  if (m_skipped > 0) counts += ", " + std::to_string(m_skipped) + " skipped";
  return std::string("verdict: ") + (m_failed == 0 ? "PASS" : "FAIL") + " (" + counts + ")";
}

const char* ValidateReport::currentCheck() { return g_currentCheck.load(); }

int runValidate(const std::string& path, int scale) {
  installCrashReport();
  tamsorel::PluginLibrary library;
  if (!library.load(path)) {
    std::fprintf(stderr, "plughost: %s\n", library.error().c_str());
    return kExitFailed;
  }
  printLine("validating " + path + " (" + tamsorel::generationName(library.generation()) +
            "-generation interface)");
  ScratchFolder folder;
  ValidateContext context;
  context.folder = folder.path();
  context.scale = scale;
  ValidateReport report(printLine);
  if (library.generation() == tamsorel::InterfaceGeneration::First) {
    validateFirstGeneration(library, context, report);
  } else {
    validateSecondGeneration(library, context, report);
  }
  printLine(report.verdict());
  return report.passed() ? 0 : kExitFailed;
}

void addValidateCommand(CLI::App& app, std::vector<std::string>& pluginDirs, FindPluginFunction findPlugin) {
  CLI::App* validate = app.add_subcommand(
      "validate", "Check a plug-in against its interface and under stress, one line per check, then a verdict");
  // Owned by the callback, which outlives the parse that fills them.
  auto plugin = std::make_shared<std::string>();
  auto longRun = std::make_shared<bool>(false);
  validate->add_option("PLUGIN", *plugin, "Plug-in file, or a name looked up in the plug-in folders")->required();
  validate->add_option("--plugins", pluginDirs, "Folder to look for plug-ins by name (repeatable)");
  validate->add_flag("--long", *longRun, "Ten times the workload of every stress check");
  validate->footer(
      "Checks: entries and records; life cycle (repeated create, open, close, destroy, clones in every order);\n"
      "block sizes 1 to 4096; random pin changes; denormal inputs (outputs must stay finite); NaN and\n"
      "infinite inputs (nothing may crash); no allocation in process calls (Linux; pin changes that\n"
      "allocate are listed); save and load round trip of a recording (plug-ins with a file-name pin);\n"
      "instances on several threads at once. Exit status 0 when no check failed, 2 otherwise.\n"
      "Example: plughost validate TamsorelII");
  validate->callback([plugin, longRun, &pluginDirs, findPlugin]() {
    std::string path, error;
    if (!findPlugin(*plugin, ".", pluginDirs, path, error)) {
      std::fprintf(stderr, "plughost: %s\n", error.c_str());
      throw CLI::RuntimeError(kExitFailed);
    }
    throw CLI::RuntimeError(runValidate(path, *longRun ? 10 : 1));
  });
}

}  // namespace plughost
