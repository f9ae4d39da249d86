// Running a checked session through a plug-in: inputs, timeline and MIDI in,
// block by block; outputs gathered and written when the run is over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/PluginRig.h"
#include "report/RenderReport.h"
#include "report/ReportWarnings.h"
#include "session/Session.h"

namespace plughost {

struct RunOptions {
  std::string outFolder;        // --out: the base folder instead of the session file's folder
  bool trace = false;           // every host call and every event, with its clock
  bool progress = false;        // a progress bar on standard error
  std::string plotPath;               // draw the run here (.svg or .png); empty: no picture
  std::vector<std::string> plotPins;  // the pins the picture shows besides the outputs
  bool keepAudio = false;             // keep the output audio in the result (watch mode compares renders)
};

struct WrittenFile {
  std::string path;
  std::string what;  // "2 channels, 110250 frames, float"
};

struct RunResult {
  int64_t frames = 0;
  double wallSeconds = 0.0;
  std::vector<WrittenFile> files;
  CallCounts counts;
  int64_t midiReceived = 0;  // messages the session delivered
  // For the report.
  std::vector<AudioOutputReport> audio;     // each audio file written, with its figures
  std::vector<AudioData> audioData;         // their samples, with keepAudio
  std::vector<MidiOutputReport> midi;
  std::vector<OtherFileReport> otherFiles;  // generated inputs, files the plug-in wrote
  std::vector<ResolvedFileReport> resolved;
  RenderWarnings warnings;
  std::string plotPath;                     // the picture drawn
};

// Renders the session; throws SessionError (naming the line of the output
// or generate statement concerned) when a file cannot be written. Output
// files appear only when the whole run succeeded: each is written under a
// temporary name first and renamed at the end.
// `print` receives the lines for standard output (trace, MIDI print lines);
// with --trace it is also called from any thread the plug-in calls the host
// from. [render thread]
RunResult render(const Session& session, PluginRig& rig, const RunOptions& options,
                 const std::function<void(const std::string&)>& print);

}  // namespace plughost
