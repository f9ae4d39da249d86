/*
 * Turns the figures of a finished render into warnings, a pass or fail answer, text lines and
 * JSON. addFigureWarnings derives warnings from the figures, reportPasses weighs comparisons and
 * warnings, and reportLines and reportJson present the same RenderReport to people and to
 * programs, so a new field usually needs a place in both. compareRenders works out the per-channel
 * changes between two renders, in the form that the watch parts of both outputs print. The
 * functions share no state. Through the report, a negative frame number stands for "none".
 */
#include "report/RenderReport.h"

#include <cmath>
#include <cstdio>

namespace plughost {

namespace {

// A rate of zero or less prints 0.000s instead of dividing by it.
std::string seconds(int64_t frame, int32_t rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fs", rate > 0 ? static_cast<double>(frame) / rate : 0.0);
  return buf;
}

std::string preciseSeconds(int64_t frame, int32_t rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6fs", rate > 0 ? static_cast<double>(frame) / rate : 0.0);
  return buf;
}

// Four significant digits, not four decimals: 0.0123456 prints as 0.01235.
std::string linear(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::string plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// dB for JSON: no -inf there, so silence is null.
nlohmann::ordered_json dbJson(double value) {
  // Rounds to hundredths, so -6.0206 becomes -6.02. The finite check comes first because JSON has
  // no way to write an infinity or NaN.
  const double db = decibels(value);
  if (!std::isfinite(db)) return nullptr;
  return std::round(db * 100.0) / 100.0;
}

// A negative frame means there was no such moment and gives null, which keeps it apart from frame
// 0, a real time of 0.0.
nlohmann::ordered_json secondsJson(int64_t frame, int32_t rate) {
  if (frame < 0 || rate <= 0) return nullptr;
  return static_cast<double>(frame) / rate;
}

// The number is shown even when a name exists, since names can run out before the channels do.
std::string channelLabel(const AudioOutputReport& a, size_t c) {
  std::string s = "channel " + std::to_string(c);
  if (c < a.channelNames.size()) s += " \"" + a.channelNames[c] + "\"";
  return s;
}

std::string differenceText(const Comparison& c) {
  if (c.midi) return "";
  // An infinite difference is the mark for a NaN or infinity set against a number, so it gets
  // words instead of a dB figure.
  if (std::isinf(c.largestDifference)) return "largest difference: NaN or infinite against a number";
  return "largest difference " + decibelText(c.largestDifference) + " (" + linear(c.largestDifference) + ")";
}

}  // namespace

// Counts are summed over a file's channels and the peak is the largest of them, so a file gives at
// most one warning of each kind. The warnings go to the collector passed in; the report itself is
// only read.
void addFigureWarnings(const RenderReport& report, RenderWarnings& warnings) {
  for (const AudioOutputReport& a : report.audio) {
    int64_t beyond = 0, nans = 0, infinities = 0;
    double peak = 0.0;
    for (const ChannelFigures& f : a.channels) {
      beyond += f.beyondFullScale;
      nans += f.nans;
      infinities += f.infinities;
      peak = std::max(peak, f.peak);
    }
    // In an integer format the excess is lost, so this warns even for a control signal. A float
    // file keeps the values, and there a control signal may go beyond full scale without a
    // warning.
    if (beyond > 0 && a.integerFormat) {
      warnings.add("clipping", a.path + ": " + plural(beyond, "sample", "samples") + " clipped in " + a.format +
                                   " (peak " + linear(peak) + ", " + decibelText(peak) + ")");
    } else if (beyond > 0 && !a.controlSignal) {
      warnings.add("beyond-full-scale", a.path + ": " + plural(beyond, "sample", "samples") +
                                            " beyond full scale (peak " + linear(peak) + ", " + decibelText(peak) +
                                            "); kept in the float file, they clip in an integer format");
    }
    if (nans > 0) warnings.add("nan", a.path + ": " + plural(nans, "NaN sample", "NaN samples"));
    if (infinities > 0) warnings.add("infinite", a.path + ": " + plural(infinities, "infinite sample", "infinite samples"));
  }
  for (const ResolvedFileReport& r : report.resolved) {
    // A default name that finds nothing is the usual case, not a mistake.
    if (!r.existed && !r.exists && !r.written && !r.fromDefault) {
      // Reached only for a name that was set on purpose, and whose file was not there before, is
      // not there now and was not written.
      warnings.add("missing-file", "the plug-in asked for \"" + r.asked + "\" (pin \"" + r.pinName + "\"), but " +
                                       r.path + " does not exist");
    } else if (r.fromDefault && r.existed) {
      // The opposite case: nobody chose this name, yet it matched a file that was already there,
      // so the render may depend on it unnoticed.
      warnings.add("default-file-name", "pin \"" + r.pinName + "\" kept its default \"" + r.asked +
                                            "\", which found the file " + r.path +
                                            "; set the pin in the session to choose the file");
    }
  }
}

// A failed comparison fails the report whether strict or not; warnings count only when strict.
// With no comparisons and strict off, the report passes.
bool reportPasses(const RenderReport& report, bool strict) {
  for (const Comparison& c : report.comparisons)
    if (!c.passed) return false;
  return !(strict && !report.warnings.empty());
}

// Builds the text in a fixed order: files written, plug-in files, host calls, comparisons, changes
// since the last render, and the warnings last. Indented lines belong to the line above them.
std::vector<std::string> reportLines(const RenderReport& r) {
  std::vector<std::string> out;
  if (!r.baseFolder.empty())
    out.push_back("base folder: " + r.baseFolder + " (relative names in the session and the plug-in's file names are taken against it)");
  for (const AudioOutputReport& a : r.audio) {
    out.push_back("wrote " + a.path + " (" + plural(static_cast<int64_t>(a.channels.size()), "channel", "channels") +
                  ", " + std::to_string(a.frames) + " frames, " + a.format + ")");
    for (size_t c = 0; c < a.channels.size(); ++c) {
      const ChannelFigures& f = a.channels[c];
      std::string line = "  " + channelLabel(a, c) + ": peak " + decibelText(f.peak) + " (" + linear(f.peak) +
                         "), RMS " + decibelText(f.rms) + " (" + linear(f.rms) + "), beyond full scale " +
                         std::to_string(f.beyondFullScale) + ", NaN " + std::to_string(f.nans) + ", infinite " +
                         std::to_string(f.infinities) + ", ";
      // A negative firstSound means the channel stayed silent, and lastSound is then not looked
      // at.
      line += f.firstSound < 0 ? "no sound"
                               : "sound " + preciseSeconds(f.firstSound, a.sampleRate) + " to " +
                                     preciseSeconds(f.lastSound, a.sampleRate);
      out.push_back(line);
    }
  }
  for (const MidiOutputReport& m : r.midi) {
    std::string kinds;
    // The first kind brings the colon and later ones a comma: counts of 2 for "a" and 1 for "b"
    // give ": 2 a, 1 b". With no kinds the text stays empty and no colon is left hanging.
    for (const auto& k : m.kinds) kinds += (kinds.empty() ? ": " : ", ") + std::to_string(k.second) + " " + k.first;
    const std::string what = plural(m.messages, "MIDI message", "MIDI messages") + kinds;
    // An empty path marks MIDI that was printed instead of written to a file.
    out.push_back(m.path.empty() ? "printed " + what : "wrote " + m.path + " (" + what + ")");
  }
  for (const OtherFileReport& f : r.otherFiles) out.push_back("wrote " + f.path + " (" + f.what + ")");
  if (r.audio.empty() && r.midi.empty() && r.otherFiles.empty()) out.push_back("wrote no files (the session has no output lines)");
  if (!r.plotPath.empty()) out.push_back("drew " + r.plotPath);
  for (const ResolvedFileReport& f : r.resolved) {
    std::string line = "plug-in file \"" + f.asked + "\" (pin \"" + f.pinName + "\"" + (f.fromDefault ? ", its default" : "") +
                       "): " + f.path + ": " + (f.existed ? "existed" : "did not exist");
    // read has three states: 1 is read, 0 is not read, and a negative value is unknown, about
    // which the line says nothing. The JSON gives null for the last.
    if (f.read == 1) line += ", read";
    if (f.read == 0) line += ", not read";
    if (f.written) line += ", written";
    out.push_back(line);
  }
  const HostCallFigures& c = r.calls;
  out.push_back("host calls: " + std::to_string(c.total) + "; pin statuses: " + std::to_string(c.statuses[0]) +
                " static, " + std::to_string(c.statuses[1]) + " one change, " + std::to_string(c.statuses[2]) +
                " streaming; sleep requests: " + std::to_string(c.sleeps) + "; MIDI sent: " +
                std::to_string(c.midiSent) + " (received " + std::to_string(c.midiReceived) + ")");
  for (const Comparison& cmp : r.comparisons) {
    std::string line = (cmp.passed ? "same as " : "differs from ") + cmp.reference + ": " + cmp.output;
    std::string details;
    if (!cmp.problem.empty()) details += "; " + cmp.problem;
    // Without two readable files there is no difference to quote. That is recognised by the
    // wording of the problem text, so whoever changes "no reference" or "cannot read" where the
    // text is made must change it here too.
    if (!cmp.midi && cmp.problem.find("no reference") == std::string::npos &&
        cmp.problem.find("cannot read") == std::string::npos)
      details += "; " + differenceText(cmp);
    if (cmp.firstDifference >= 0)
      details += "; first difference at frame " + std::to_string(cmp.firstDifference) + " (" +
                 seconds(cmp.firstDifference, r.sampleRate) + ")";
    out.push_back(line + details);
  }
  // The first render has nothing to be compared with, so changes are listed from the second on.
  if (r.watching && r.renderNumber > 1) {
    std::string files;
    for (const std::string& f : r.changedFiles) files += (files.empty() ? "" : ", ") + f;
    out.push_back("render " + std::to_string(r.renderNumber) + " after a change of " + (files.empty() ? "nothing" : files));
    for (const ChannelChange& ch : r.changes) {
      std::string line = "  " + ch.output + " channel " + std::to_string(ch.channel) +
                         (ch.name.empty() ? "" : " \"" + ch.name + "\"") + ": ";
      // The shape is tested first because a channel can have equal samples and still differ in
      // layout or sample rate. "unchanged" needs both the same shape and no first difference; the
      // other channels go on to the before and after figures.
      if (!ch.sameShape) {
        line += "new length or layout; ";
      } else if (ch.firstDifference < 0) {
        out.push_back(line + "unchanged");
        continue;
      }
      line += "peak " + decibelText(ch.peakBefore) + " -> " + decibelText(ch.peak) + ", RMS " + decibelText(ch.rmsBefore) +
              " -> " + decibelText(ch.rms);
      if (ch.firstDifference >= 0)
        line += ", first difference at frame " + std::to_string(ch.firstDifference) + " (" +
                seconds(ch.firstDifference, r.sampleRate) + ")";
      out.push_back(line);
    }
  }
  for (const ReportWarning& w : r.warnings) out.push_back("warning: " + w.text);
  return out;
}

// The ordered JSON type keeps keys in the order they are set here. baseFolder, plot, comparisons
// and watch appear only when they apply, while the other top-level keys are present in every
// report, so a reader can rely on them.
nlohmann::ordered_json reportJson(const RenderReport& r) {
  using json = nlohmann::ordered_json;
  json j;
  j["session"] = r.session;
  if (!r.baseFolder.empty()) j["baseFolder"] = r.baseFolder;
  j["sampleRate"] = r.sampleRate;
  j["frames"] = r.frames;
  j["seconds"] = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
  j["wallSeconds"] = r.wallSeconds;
  // Starting from json::array() makes an empty list come out as []; a default json value would
  // come out as null. The other lists do the same.
  json outputs = json::array();
  for (const AudioOutputReport& a : r.audio) {
    json o;
    o["path"] = a.path;
    o["type"] = "audio";
    o["format"] = a.format;
    o["frames"] = a.frames;
    json channels = json::array();
    for (size_t c = 0; c < a.channels.size(); ++c) {
      const ChannelFigures& f = a.channels[c];
      json ch;
      ch["channel"] = c;
      // Both branches are wrapped in json because the two sides of ?: need a common type; a name
      // and nullptr have none. The same holds for the other nullable fields.
      ch["pin"] = c < a.channelNames.size() ? json(a.channelNames[c]) : json(nullptr);
      ch["peak"] = f.peak;
      ch["peakDb"] = dbJson(f.peak);
      ch["rms"] = f.rms;
      ch["rmsDb"] = dbJson(f.rms);
      ch["beyondFullScale"] = f.beyondFullScale;
      ch["nan"] = f.nans;
      ch["infinite"] = f.infinities;
      ch["firstSound"] = secondsJson(f.firstSound, a.sampleRate);
      ch["lastSound"] = secondsJson(f.lastSound, a.sampleRate);
      // The frame is given beside the seconds so that a reader can find the exact sample without
      // rounding a time back.
      ch["firstSoundFrame"] = f.firstSound < 0 ? json(nullptr) : json(f.firstSound);
      ch["lastSoundFrame"] = f.lastSound < 0 ? json(nullptr) : json(f.lastSound);
      channels.push_back(ch);
    }
    o["channels"] = channels;
    outputs.push_back(o);
  }
  for (const MidiOutputReport& m : r.midi) {
    json o;
    o["path"] = m.path.empty() ? json(nullptr) : json(m.path);
    o["type"] = "midi";
    o["messages"] = m.messages;
    // An object from the start, so that a stream without messages gives {} and not null.
    json kinds = json::object();
    for (const auto& k : m.kinds) kinds[k.first] = k.second;
    o["byKind"] = kinds;
    outputs.push_back(o);
  }
  j["outputs"] = outputs;
  json others = json::array();
  // A braced list of pairs that each begin with a string becomes an object, so each push adds one
  // {"path", "what"} object to the array.
  for (const OtherFileReport& f : r.otherFiles) others.push_back({{"path", f.path}, {"what", f.what}});
  j["otherFiles"] = others;
  if (!r.plotPath.empty()) j["plot"] = r.plotPath;
  json resolved = json::array();
  for (const ResolvedFileReport& f : r.resolved) {
    json o;
    o["asked"] = f.asked;
    o["path"] = f.path;
    o["pin"] = f.pinName;
    o["fromDefault"] = f.fromDefault;
    o["existed"] = f.existed;
    // Keeps the three states of read: null for unknown, otherwise true or false.
    o["read"] = f.read < 0 ? json(nullptr) : json(f.read == 1);
    o["written"] = f.written;
    resolved.push_back(o);
  }
  j["resolvedFiles"] = resolved;
  const HostCallFigures& c = r.calls;
  j["hostCalls"] = {{"total", c.total},
                    {"pinStatuses", {{"static", c.statuses[0]}, {"oneChange", c.statuses[1]}, {"streaming", c.statuses[2]}}},
                    {"sleepRequests", c.sleeps},
                    {"midiSent", c.midiSent},
                    {"midiReceived", c.midiReceived}};
  if (!r.comparisons.empty()) {
    json comparisons = json::array();
    for (const Comparison& cmp : r.comparisons) {
      json o;
      o["output"] = cmp.output;
      o["reference"] = cmp.reference;
      o["passed"] = cmp.passed;
      o["problem"] = cmp.problem.empty() ? json(nullptr) : json(cmp.problem);
      if (!cmp.midi) {
        // JSON numbers cannot hold an infinity, so the string "infinite" stands in, and
        // largestDifferenceDb is null beside it. Readers must expect either a number or this
        // string.
        o["largestDifference"] = std::isfinite(cmp.largestDifference) ? json(cmp.largestDifference) : json("infinite");
        o["largestDifferenceDb"] = dbJson(cmp.largestDifference);
      }
      o["firstDifferenceFrame"] = cmp.firstDifference < 0 ? json(nullptr) : json(cmp.firstDifference);
      o["differingFrames"] = cmp.differingFrames;
      comparisons.push_back(o);
    }
    j["comparisons"] = comparisons;
  }
  // Unlike the text lines, this part is present from the first render of a watch.
  if (r.watching) {
    json w;
    w["render"] = r.renderNumber;
    w["changedFiles"] = r.changedFiles;
    json changes = json::array();
    for (const ChannelChange& ch : r.changes) {
      changes.push_back({{"output", ch.output},
                         {"channel", ch.channel},
                         {"pin", ch.name},
                         {"peakBefore", ch.peakBefore},
                         {"peak", ch.peak},
                         {"rmsBefore", ch.rmsBefore},
                         {"rms", ch.rms},
                         {"sameShape", ch.sameShape},
                         {"firstDifferenceFrame", ch.firstDifference < 0 ? json(nullptr) : json(ch.firstDifference)}});
    }
    w["changes"] = changes;
    j["watch"] = w;
  }
  json warnings = json::array();
  // kind is the short fixed word a program can match on, such as "clipping"; text is the sentence
  // that reportLines prints.
  for (const ReportWarning& w : r.warnings) warnings.push_back({{"kind", w.kind}, {"text", w.text}});
  j["warnings"] = warnings;
  return j;
}

// The lists run in parallel: before[k] describes beforeAudio[k], and now[i] describes nowAudio[i].
// Outputs are matched by path, not by position, so reordering them between renders does no harm.
// An output that exists only in the earlier render gets no entry.
std::vector<ChannelChange> compareRenders(const std::vector<AudioOutputReport>& before,
                                          const std::vector<AudioData>& beforeAudio,
                                          const std::vector<AudioOutputReport>& now,
                                          const std::vector<AudioData>& nowAudio) {
  std::vector<ChannelChange> changes;
  for (size_t i = 0; i < now.size() && i < nowAudio.size(); ++i) {
    const AudioOutputReport& a = now[i];
    // Ends at before.size() when no earlier output has this path, which the check below takes as a
    // new output.
    size_t k = 0;
    while (k < before.size() && before[k].path != a.path) ++k;
    for (size_t c = 0; c < a.channels.size(); ++c) {
      ChannelChange ch;
      ch.output = a.path;
      ch.channel = static_cast<int32_t>(c);
      ch.name = c < a.channelNames.size() ? a.channelNames[c] : "";
      ch.peak = a.channels[c].peak;
      ch.rms = a.channels[c].rms;
      // A new output or a new channel has nothing to compare with. It counts as a changed shape
      // that differs from frame 0, and the before figures keep their initial values.
      if (k >= before.size() || k >= beforeAudio.size() || c >= before[k].channels.size()) {
        ch.sameShape = false;
        ch.firstDifference = 0;
        changes.push_back(ch);
        continue;
      }
      ch.peakBefore = before[k].channels[c].peak;
      ch.rmsBefore = before[k].channels[c].rms;
      const AudioData& x = beforeAudio[k];
      const AudioData& y = nowAudio[i];
      ch.sameShape = x.channels == y.channels && x.frames() == y.frames() && x.sampleRate == y.sampleRate;
      // Only the frames both renders have are compared, so neither buffer is read past its end.
      const int64_t frames = std::min(x.frames(), y.frames());
      for (int64_t f = 0; f < frames; ++f) {
        // Each side is indexed with its own channel count, as the layout may have changed: frame
        // 10 of channel 1 is sample 21 in a stereo file and 41 in one of four channels.
        const float p = x.samples[static_cast<size_t>(f * x.channels) + c];
        const float q = y.samples[static_cast<size_t>(f * y.channels) + c];
        // NaN is not equal to itself, so without the second test a NaN that stayed the same in
        // both renders would be reported as a change.
        if (!(p == q || (std::isnan(p) && std::isnan(q)))) {
          ch.firstDifference = f;
          break;
        }
      }
      // When the common part is equal but one render is longer, the first frame the shorter one
      // lacks is the difference: 1000 against 1200 frames gives 1000. If only the sample rate
      // changed, no first difference is set and sameShape alone tells of it.
      if (ch.firstDifference < 0 && x.frames() != y.frames()) ch.firstDifference = frames;
      changes.push_back(ch);
    }
  }
  return changes;
}

}  // namespace plughost
