// "plughost run SESSION": render a session, then report on it: the figures
// of every output, the files the plug-in asked for, the host calls and the
// warnings, as text or JSON; optionally compared with reference files, drawn
// as a picture, and rendered again whenever a file it depends on changes.
//
// Exit status: 0 when the run passed, 1 when a comparison failed or (with
// --strict) the run had warnings, 2 for a user error.
#pragma once

#include <string>
#include <vector>

#include "render/Renderer.h"

namespace CLI {
class App;
}

namespace plughost {

struct RunSettings {
  std::string sessionFile;
  RunOptions options;
  bool noProgress = false;
  bool json = false;
  bool strict = false;
  std::string compareFolder;              // --compare DIR
  std::vector<std::string> compareFiles;  // --compare-to FILE, one per output file in session order
  std::string tolerance;                  // --tolerance DB; empty: the same samples
  bool watch = false;
  int watchCount = 0;                     // stop after this many renders; 0: never
};

// Adds the "run" subcommand and its options.
CLI::App* addRunCommand(CLI::App& app, RunSettings& settings, std::vector<std::string>& pluginDirs);

// Runs it once the command line is parsed; answers the exit status.
int runCommand(RunSettings settings, const std::vector<std::string>& pluginDirs);

}  // namespace plughost
