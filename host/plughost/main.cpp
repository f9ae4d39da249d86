// plughost: a headless host for auditioning the plug-ins.
//
//   plughost info [--json] PLUGIN     identity and pin table
//   plughost run [--trace] SESSION    render a session file
//
// Every user error ends in one line on standard error, "FILE:LINE: what is
// wrong" where a file is concerned, and exit status 2.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "files/AudioFile.h"
#include "cli/InfoCommand.h"
#include "PluginLibrary.h"
#include "render/PluginRig.h"
#include "render/ProgressBar.h"
#include "render/Renderer.h"
#include "session/SessionParser.h"
#include "validate/ValidateCommand.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace plughost;

namespace {

constexpr int EXIT_USER_ERROR = 2;

std::string executableFolder() {
#ifdef _WIN32
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".";
  return fs::path(std::string(buf, n)).parent_path().string();
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
#endif
}

bool looksLikePath(const std::string& ref) {
  if (ref.find('/') != std::string::npos || ref.find('\\') != std::string::npos) return true;
  const std::string ext = fs::path(ref).extension().string();
  return ext == ".so" || ext == ".dll" || ext == ".DLL";
}

// A plug-in named by path is taken relative to `base`; a bare name is looked
// up as NAME.so / NAME.dll in the --plugins folders, then in the build's
// plugins folder beside the executable's, then beside the executable.
bool findPlugin(const std::string& ref, const std::string& base, const std::vector<std::string>& dirs,
                std::string& path, std::string& error) {
  std::error_code ec;
  if (looksLikePath(ref)) {
    const fs::path p = fs::path(ref).is_absolute() ? fs::path(ref) : fs::path(base) / ref;
    if (!fs::exists(p, ec)) {
      error = "plug-in file \"" + ref + "\" not found (looked for " + p.string() + ")";
      return false;
    }
    path = p.string();
    return true;
  }
  std::vector<std::string> folders = dirs;
  const std::string exe = executableFolder();
  folders.push_back((fs::path(exe) / ".." / "plugins").lexically_normal().string());
  folders.push_back(exe);
  std::string looked;
  for (const std::string& folder : folders) {
    const std::string candidate = fs::path(tamsorel::pluginPath(folder, ref)).make_preferred().string();
    if (fs::exists(candidate, ec)) {
      path = candidate;
      return true;
    }
    looked += (looked.empty() ? "" : ", ") + folder;
  }
  error = "cannot find plug-in \"" + ref + "\" (looked in " + looked + "; give a path or --plugins DIR)";
  return false;
}

void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

int fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  return EXIT_USER_ERROR;
}

int runInfo(const std::string& ref, bool json, const std::vector<std::string>& dirs) {
  std::string path, error;
  if (!findPlugin(ref, ".", dirs, path, error)) return fail("plughost: " + error);
  tamsorel::PluginLibrary library;
  if (!library.load(path)) return fail("plughost: " + library.error());
  std::unique_ptr<PluginRig> rig = PluginRig::make(library, error);
  if (!rig) return fail("plughost: " + path + ": " + error);
  if (json) {
    printLine(infoJson(rig->description()).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    std::fputs(infoText(rig->description()).c_str(), stdout);
  }
  return 0;
}

std::string countsLine(const CallCounts& c, int64_t midiReceived) {
  return "host calls: " + std::to_string(c.total) + "; pin statuses: " + std::to_string(c.statuses[0]) + " static, " +
         std::to_string(c.statuses[1]) + " one change, " + std::to_string(c.statuses[2]) +
         " streaming; sleep requests: " + std::to_string(c.sleeps) + "; MIDI sent: " + std::to_string(c.midiSent) +
         " (received " + std::to_string(midiReceived) + ")";
}

int runSession(const std::string& file, const RunOptions& options, const std::vector<std::string>& dirs) {
  Session session;
  tamsorel::PluginLibrary library;
  std::unique_ptr<PluginRig> rig;
  RunResult result;
  try {
    SessionParser parser(file);
    parser.parseHeader(session);
    std::string path, error;
    if (!findPlugin(session.plugin, session.folder, dirs, path, error)) throw SessionError{session.pluginAt, error};
    if (!library.load(path)) throw SessionError{session.pluginAt, library.error()};
    rig = PluginRig::make(library, error);
    if (!rig) throw SessionError{session.pluginAt, "plug-in " + path + ": " + error};
    parser.parseBody(session, rig->description().pins);
    result = render(session, *rig, options, printLine);
  } catch (const SessionError& e) {
    rig.reset();  // voices close before the library goes
    return fail(e.text());
  }
  rig.reset();

  const double seconds = static_cast<double>(result.frames) / session.sampleRate;
  const double wall = result.wallSeconds > 1e-6 ? result.wallSeconds : 1e-6;
  char line[256];
  std::snprintf(line, sizeof line, "rendered %lld frames (%.3f s at %d Hz) in %.3f s: %.1fx real time",
                static_cast<long long>(result.frames), seconds, session.sampleRate, result.wallSeconds, seconds / wall);
  printLine(line);
  for (const WrittenFile& f : result.files) printLine("wrote " + f.path + " (" + f.what + ")");
  if (result.files.empty()) printLine("wrote no files (the session has no output lines)");
  printLine(countsLine(result.counts, result.midiReceived));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"plughost: a headless host for the Tamsorel plug-ins. It lists a plug-in's identity and pins,\n"
               "and renders session files: inputs, pin changes and MIDI on a timeline, outputs to audio and MIDI files."};
  app.footer("Examples:\n"
             "  plughost info TamsorelII                      the sampler's identity and its pins\n"
             "  plughost info --json build/plugins/Module.so  the same as JSON\n"
             "  plughost run examples/record-and-loop.session\n\n"
             "Session files are described in docs/sessions.md. Errors exit with status 2.");
  app.require_subcommand(1);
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

  CLI::App* run = app.add_subcommand("run", "Render a session file and write its outputs");
  std::string sessionFile;
  RunOptions options;
  bool noProgress = false;
  run->add_option("SESSION", sessionFile, "Session file (see docs/sessions.md)")->required();
  run->add_flag("--trace", options.trace, "Print every host call and every event with its sample clock");
  run->add_option("--out", options.outFolder,
                  "Folder for the files the session writes, and for the plug-in's relative file names (default: the "
                  "current folder)");
  run->add_option("--plugins", pluginDirs, "Folder to look for plug-ins by name (repeatable)");
  run->add_flag("--no-progress", noProgress, "No progress bar, even on a terminal");
  run->footer("Example: plughost run --out /tmp/render examples/record-and-loop.session");

  addValidateCommand(app, pluginDirs, findPlugin);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : EXIT_USER_ERROR;
  }

  if (info->parsed()) return runInfo(infoPlugin, json, pluginDirs);
  options.progress = !noProgress && !options.trace && stderrIsTerminal();
  return runSession(sessionFile, options, pluginDirs);
}
