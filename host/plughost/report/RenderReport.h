// What a run tells its user when it is over: the figures of every output,
// the files the plug-in asked for, the host calls, comparisons with
// reference files, what changed since the last render (watch mode) and the
// warnings; as text lines or as one JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/AudioFigures.h"
#include "report/Comparison.h"
#include "report/ReportWarnings.h"

namespace plughost {

struct AudioOutputReport {
  std::string path;
  std::string format;           // "float", "pcm16", "pcm24"
  bool integerFormat = false;
  bool controlSignal = false;  // "cv": beyond full scale is no warning in a float file
  int32_t sampleRate = 0;
  int64_t frames = 0;
  std::vector<std::string> channelNames;  // the pins written, one per channel
  std::vector<ChannelFigures> channels;   // of the samples the plug-in made, before conversion
};

struct MidiOutputReport {
  std::string path;  // empty for "midiout print"
  int64_t messages = 0;
  std::vector<std::pair<std::string, int64_t>> kinds;  // by kind, see countMidiKinds
};

// A file the plug-in asked the host to resolve.
struct ResolvedFileReport {
  std::string asked;  // the name the plug-in had
  std::string path;   // what the host answered
  int32_t pin = -1;
  std::string pinName;
  bool existed = false;  // when first resolved
  bool exists = false;   // when the run was over
  // -1: this build cannot tell; else 0 or 1.
  int read = -1;
  bool written = false;
  bool fromDefault = false;  // the name was the pin's default, not one the session set
};

// Another file the run made or found: generated input, a file the plug-in
// wrote itself.
struct OtherFileReport {
  std::string path;
  std::string what;
};

struct HostCallFigures {
  int64_t total = 0;
  int64_t statuses[3] = {0, 0, 0};  // static, one change, streaming
  int64_t sleeps = 0;
  int64_t midiSent = 0;
  int64_t midiReceived = 0;  // messages the session delivered
};

// One channel's figures now and at the last render, in watch mode.
struct ChannelChange {
  std::string output;
  int32_t channel = 0;
  std::string name;
  double peakBefore = 0.0, peak = 0.0;
  double rmsBefore = 0.0, rms = 0.0;
  int64_t firstDifference = -1;  // frame; -1: the same samples
  bool sameShape = true;         // false: channels, rate or length changed
};

struct RenderReport {
  std::string session;
  std::string baseFolder;  // where relative names the session and plug-in use are found
  int32_t sampleRate = 0;
  int64_t frames = 0;
  double wallSeconds = 0.0;
  std::vector<AudioOutputReport> audio;
  std::vector<MidiOutputReport> midi;
  std::vector<OtherFileReport> otherFiles;
  std::vector<ResolvedFileReport> resolved;
  HostCallFigures calls;
  std::vector<Comparison> comparisons;
  bool watching = false;         // a render of watch mode
  int renderNumber = 0;          // in watch mode, from 1
  std::vector<std::string> changedFiles;   // what made watch mode render again
  std::vector<ChannelChange> changes;
  std::vector<ReportWarning> warnings;
  std::string plotPath;          // the picture drawn, if any
};

// Adds the warnings the figures call for: clipping in an integer format,
// samples beyond full scale in a float one, NaN and infinite samples; and
// for the resolved files: one that does not exist and was not written, a
// default name that found a file in the folder.
void addFigureWarnings(const RenderReport& report, RenderWarnings& warnings);

// Whether the run passes: every comparison within its tolerance, and no
// warning when strict.
bool reportPasses(const RenderReport& report, bool strict);

// The text report, one line each.
std::vector<std::string> reportLines(const RenderReport& report);
nlohmann::ordered_json reportJson(const RenderReport& report);

// Differences between the last render's audio outputs and this one's.
std::vector<ChannelChange> compareRenders(const std::vector<AudioOutputReport>& before,
                                          const std::vector<AudioData>& beforeAudio,
                                          const std::vector<AudioOutputReport>& now,
                                          const std::vector<AudioData>& nowAudio);

}  // namespace plughost
