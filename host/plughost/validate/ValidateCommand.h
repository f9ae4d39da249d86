// "plughost validate PLUGIN": a conformance and stress run of a plug-in, as
// its author would do before shipping it. One line per check, then the
// verdict (or one JSON document). Exit statuses tell a failed check (1), a
// mistake in the arguments (2) and a plug-in that crashed (3) apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace plughost {

struct ValidateSettings {
  std::string plugin;
  bool longRun = false;            // --long: ten times the workload
  bool json = false;               // --json
  uint64_t seed = 0;               // --seed: mixed into every workload's random source
  std::vector<std::string> only;   // --only: starts of check names
};

// Adds the "validate" subcommand; its --plugins folders go into pluginDirs.
CLI::App* addValidateCommand(CLI::App& app, ValidateSettings& settings, std::vector<std::string>& pluginDirs);

// Runs it: 0 when no check failed, EXIT_CHECK_FAILED when one did,
// EXIT_USER_ERROR for a bad argument or a file that is no plug-in; a crash
// of the plug-in ends plughost with EXIT_PLUGIN_CRASHED.
int validateCommand(const ValidateSettings& settings, const std::vector<std::string>& pluginDirs);

// The names of the checks, in the order they run.
const std::vector<std::string>& validateCheckNames();

}  // namespace plughost
