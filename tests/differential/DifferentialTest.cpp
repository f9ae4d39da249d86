// The plug-in and the reference model over a few hundred seeded random
// sessions. A failure names the seed; rerun just that one with
//   TAMSOREL_DIFFERENTIAL_FIRST_SEED=<seed> TAMSOREL_DIFFERENTIAL_SEEDS=1
// (TAMSOREL_DIFFERENTIAL_VERBOSE=1 prints its events and signal changes),
// widen a run with a larger TAMSOREL_DIFFERENTIAL_SEEDS, and report more
// than the first five differing seeds with TAMSOREL_DIFFERENTIAL_MAX_FAILURES;
// TAMSOREL_DIFFERENTIAL_FRAMES sets the longest session (40000 frames).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Differential.h"
#include "PluginLibrary.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define processId _getpid
#else
#include <unistd.h>
#define processId getpid
#endif

namespace {

uint64_t setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(SamplerDifferential, PluginMatchesReferenceOnRandomSessions) {
  tamsorel::PluginLibrary library;
  ASSERT_TRUE(library.load(tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, "TamsorelII"))) << library.error();
  const auto entry = library.entry<tamsorel::se1::MainEntry>("main");
  ASSERT_NE(entry, nullptr);

  // The sample files the sessions load, in a folder of this process's own.
  namespace fs = std::filesystem;
  const fs::path folderPath =
      fs::temp_directory_path() / ("tamsorel-differential-" + std::to_string(processId()));
  std::error_code ignored;
  fs::create_directories(folderPath, ignored);
  const std::string folder = folderPath.string();
  ASSERT_TRUE(differential::makeSampleFiles(folder)) << folder;

  const uint64_t first = setting("TAMSOREL_DIFFERENTIAL_FIRST_SEED", 1);
  const uint64_t count = setting("TAMSOREL_DIFFERENTIAL_SEEDS", 300);
  differential::SessionOptions options;
  options.sampleFolder = folder;
  options.maxFrames = static_cast<int64_t>(setting("TAMSOREL_DIFFERENTIAL_FRAMES", 40000));
  int failures = 0;
  for (uint64_t seed = first; seed < first + count && failures < static_cast<int>(setting("TAMSOREL_DIFFERENTIAL_MAX_FAILURES", 5)); ++seed) {
    differential::SeededEntropy entropy(seed);
    const std::string difference = differential::runSession(entry, entropy, options, "seed " + std::to_string(seed));
    if (!difference.empty()) {
      ADD_FAILURE() << difference;
      ++failures;
    }
  }
  fs::remove_all(folderPath, ignored);
}

}  // namespace
