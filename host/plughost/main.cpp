// plughost: a headless host for auditioning the plug-ins.
//
//   plughost info [--json] PLUGIN     identity and pin table
//   plughost run [--trace] SESSION    render a session file and report on it
//   plughost plot FILE -o PICTURE     draw an audio or MIDI file
//   plughost validate PLUGIN          conformance and stress checks
//   plughost help [COMMAND]           what the commands take
//
// Every user error ends in one line on standard error, "FILE:LINE: what is
// wrong" where a file is concerned, and exit status 2.
#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/InfoCommand.h"
#include "cli/Output.h"
#include "cli/PlotCommand.h"
#include "cli/PluginLookup.h"
#include "cli/RunCommand.h"
#include "files/AudioFile.h"
#include "render/ProgressBar.h"
#include "session/ParseHelpers.h"
#include "validate/ValidateCommand.h"

using namespace plughost;

namespace {

// "plughost help [COMMAND]" and mistyped commands, before CLI11 sees the
// arguments: it would answer both with "A subcommand is required". Answers
// -1 when the arguments are for CLI11.
int helpOrUnknownCommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string first = argv[1];
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  if (first == "help") {
    if (argc == 2) {
      printLine(app.help());
      return 0;
    }
    const std::string topic = argv[2];
    for (CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == topic) {
        printLine(sub->help());
        return 0;
      }
    return fail("plughost: no command \"" + topic + "\"" + parsing::suggestion(topic, names) +
                "; the commands are info, run, plot and validate");
  }
  if (first.empty() || first[0] == '-') return -1;
  for (const std::string& name : names)
    if (name == first) return -1;
  names.push_back("help");
  return fail("plughost: unknown command \"" + first + "\"" + parsing::suggestion(first, names) +
              "; \"plughost help\" lists the commands");
}

int plughostMain(int argc, char** argv) {
  CLI::App app{"plughost: a headless host for the Tamsorel plug-ins. It lists a plug-in's identity and pins,\n"
               "and renders session files: inputs, pin changes and MIDI on a timeline, outputs to audio and MIDI files."};
  app.footer("Examples:\n"
             "  plughost info TamsorelII                      the sampler's identity and its pins\n"
             "  plughost info --json build/plugins/Module.so  the same as JSON\n"
             "  plughost run examples/record-and-loop.session\n"
             "  plughost run --plot loop.png examples/record-and-loop.session   the render as a picture\n"
             "  plughost plot out/loop.wav -o loop.svg                        any audio or MIDI file\n\n"
             "Session files are described in docs/sessions.md. Errors exit with status 2.");
  app.name("plughost");
  app.require_subcommand(1);
  // A leading "/" is a path here, also under Windows: "run /abs/x.session".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("plughost 0.6.2 (audio files: ") + audioBackendName() + ")");
  std::vector<std::string> pluginDirs;

  CLI::App* info = app.add_subcommand("info", "Show a plug-in's interface generation, identity and pin table");
  std::string infoPlugin;
  bool json = false;
  info->add_option("PLUGIN", infoPlugin, "Plug-in file, or a name looked up in the plug-in folders (TamsorelII, Module)")
      ->required();
  info->add_flag("--json", json, "Print JSON instead of a table");
  info->add_option("--plugins", pluginDirs, "Folder to look for plug-ins by name (repeatable)");
  info->footer("Example: plughost info TamsorelII");

  RunSettings runSettings;
  addRunCommand(app, runSettings, pluginDirs);
  PlotSettings plotSettings;
  CLI::App* plot = addPlotCommand(app, plotSettings);

  ValidateSettings validateSettings;
  CLI::App* validate = addValidateCommand(app, validateSettings, pluginDirs);

  const int early = helpOrUnknownCommand(app, argc, argv);
  if (early >= 0) return early;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : EXIT_USER_ERROR;
  }

  if (info->parsed()) return runInfo(infoPlugin, json, pluginDirs);
  if (validate->parsed()) return validateCommand(validateSettings, pluginDirs);
  if (plot->parsed()) return runPlot(plotSettings);
  return runCommand(runSettings, pluginDirs);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails with an error plughost
  // reports, instead of the signal ending it with a torn file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    return plughostMain(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail("plughost: out of memory");
  } catch (const std::exception& e) {
    return fail(std::string("plughost: ") + e.what());
  }
}
