#include "cli/RunCommand.h"

#include <cstdio>
#include <memory>

#include "PluginLibrary.h"
#include "cli/Output.h"
#include "cli/PluginLookup.h"
#include "render/PluginRig.h"
#include "session/SessionParser.h"

namespace plughost {

namespace {

std::string countsLine(const CallCounts& c, int64_t midiReceived) {
  return "host calls: " + std::to_string(c.total) + "; pin statuses: " + std::to_string(c.statuses[0]) + " static, " +
         std::to_string(c.statuses[1]) + " one change, " + std::to_string(c.statuses[2]) +
         " streaming; sleep requests: " + std::to_string(c.sleeps) + "; MIDI sent: " + std::to_string(c.midiSent) +
         " (received " + std::to_string(midiReceived) + ")";
}

}  // namespace

int runSession(const std::string& file, const RunOptions& options, const std::vector<std::string>& pluginDirs) {
  Session session;
  tamsorel::PluginLibrary library;
  std::unique_ptr<PluginRig> rig;
  RunResult result;
  try {
    SessionParser parser(file);
    parser.parseHeader(session);
    std::string path, error;
    if (!findPlugin(session.plugin, session.folder, pluginDirs, path, error)) throw SessionError{session.pluginAt, error};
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

}  // namespace plughost
