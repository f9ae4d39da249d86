/*
 * Looks through a parsed session for things that let the run go on but would surprise its user,
 * and adds them to the render's warnings. Late events from value changes, MIDI and signal
 * timelines are gathered into one warning, while input files at another rate get one each.
 */
#include "report/SessionWarnings.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace plughost {

namespace {

std::string secondsText(int64_t frame, int32_t rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fs", static_cast<double>(frame) / rate);
  return buf;
}

}  // namespace

void addSessionWarnings(const Session& s, bool makesPicture, RenderWarnings& warnings) {
  int64_t late = 0;
  int64_t first = std::numeric_limits<int64_t>::max();
  // Frames count from 0, so an event at the length itself is already late: with a length of 48000,
  // frame 47999 passes and 48000 is counted.
  auto note = [&](int64_t frame) {
    if (frame < s.length) return;
    ++late;
    first = std::min(first, frame);
  };
  for (const ValueChange& c : s.changes) note(c.frame);
  for (const MidiIn& m : s.midi) note(m.frame);
  for (const auto& entry : s.signals)
    for (const SignalSegment& seg : entry.second) note(seg.start);
  if (late > 0)
    warnings.add("event-after-end", std::to_string(late) + (late == 1 ? " event lies" : " events lie") +
                                        " at or after the end of the run (" + secondsText(s.length, s.sampleRate) +
                                        ") and never happens; the first at " + secondsText(first, s.sampleRate) +
                                        " (frame " + std::to_string(first) + ")");

  for (const InputFile& f : s.inputFiles) {
    // MIDI files are skipped because their messages were placed in session frames when read.
    if (f.midi || f.sampleRate <= 0 || f.sampleRate == s.sampleRate) continue;
    char ratio[32];
    // A 44100 Hz file in a 48000 Hz session gives 48000 / 44100, printed as 1.088: it plays that
    // much faster.
    std::snprintf(ratio, sizeof ratio, "%.4g", static_cast<double>(s.sampleRate) / f.sampleRate);
    warnings.add("input-rate", f.at.text() + ": " + f.path + " is at " + std::to_string(f.sampleRate) +
                                   " Hz, the session at " + std::to_string(s.sampleRate) +
                                   " Hz; it plays one file frame per host frame, " + ratio + " times its speed");
  }

  if (s.outputs.empty() && s.midiOutputs.empty() && !makesPicture)
    warnings.add("no-outputs", s.file + ": the session has no output or midiout lines, so the run writes nothing");
}

}  // namespace plughost
