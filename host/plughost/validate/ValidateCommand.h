// "plughost validate PLUGIN": a conformance and stress run of a plug-in, as
// its author would do before shipping it. One line per check, then the
// verdict; the exit status is 0 when no check failed and 2 otherwise, as for
// every plughost error.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace plughost {

// How plughost finds a plug-in named on the command line: (reference, base
// folder, --plugins folders, found path, error).
using FindPluginFunction = bool (*)(const std::string& ref, const std::string& base,
                                    const std::vector<std::string>& dirs, std::string& path,
                                    std::string& error);

// Adds the "validate" subcommand. Its --plugins folders go into pluginDirs;
// when the subcommand is given it runs inside app.parse and ends the parse
// with a CLI::RuntimeError carrying the exit status.
void addValidateCommand(CLI::App& app, std::vector<std::string>& pluginDirs, FindPluginFunction findPlugin);

// Validates the plug-in file at path, printing to standard output; answers
// the exit status.
int runValidate(const std::string& path, int scale);

}  // namespace plughost
