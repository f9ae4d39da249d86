// A plug-in that crashes inside a call: one line naming the plug-in, the call
// and the signal, exit status 3, and nothing the run had begun to write.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "PlughostRunner.h"

namespace fs = std::filesystem;
using namespace plughost_test;

#ifdef PLUGHOST_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers report crashes themselves"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

TEST(PlughostCrash, OneLineNamingPluginCallAndSignal) {
  SKIP_UNDER_SANITIZERS();
  const std::string inProcess = hostPath(PLUGHOST_CRASH_IN_PROCESS);
  const std::string inPins = hostPath(PLUGHOST_CRASH_IN_PIN_PROPERTIES);
  Scratch scratch;
  const std::string session = scratch.write("crash.session", "plugin \"" + inProcess + "\"\nlength 1000\n"
                                                             "generate made.wav 100 silence\n"
                                                             "output Out to out/out.wav\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // all of standard error
  } cases[] = {
      {"Info", {"info", inPins}, "plughost: the plug-in " + inPins + " crashed in MD_PIN_PROPERTIES: segmentation fault\n"},
      {"Run",
       {"run", "--no-progress", session},
       "plughost: the plug-in " + inProcess + " crashed in process of voice 0: segmentation fault\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = runPlughost(c.args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.line);
  }
  // The generated input is gone again; no output, no temporary file.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().filename().string(), "crash.session") << "left behind";
}

TEST(PlughostCrash, ValidateNamesTheCheckAndTellsTheCrashApart) {
  SKIP_UNDER_SANITIZERS();
  const std::string plugin = hostPath(PLUGHOST_CRASH_IN_PROCESS);
  const Result text = runPlughost({"validate", plugin});
  EXPECT_EQ(text.status, 3);
  // The check that was running when it crashed has its FAIL line, then the verdict ends the report.
  const std::vector<std::string> out = lines(text.out);
  ASSERT_GE(out.size(), 3u) << text.out;
  EXPECT_EQ(out.back(), "verdict: FAIL (crashed)");
  const std::string& failed = out[out.size() - 2];
  EXPECT_EQ(failed.rfind("FAIL  ", 0), 0u) << failed;
  EXPECT_NE(failed.find(": the plug-in crashed in process of voice "), std::string::npos) << failed;
  EXPECT_NE(failed.find(": segmentation fault"), std::string::npos) << failed;
  const std::string check = failed.substr(6, failed.find(':') - 6);

  const Result json = runPlughost({"validate", "--json", plugin});
  EXPECT_EQ(json.status, 3);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["verdict"], "crashed");
  EXPECT_EQ(j["crash"]["check"], check);
  EXPECT_EQ(j["crash"]["call"], "process");
  EXPECT_EQ(j["crash"]["signal"], "segmentation fault");
}
