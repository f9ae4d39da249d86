/*
 * Sends each body line to the reader for its keyword and gives those readers their shared lookups
 * of pins, voices and files. While lines are read, timelines grow in the order of the lines, and
 * the highest pin used by number, the audio files loaded and the paths claimed are remembered.
 * finish() must come after the last line: it puts the timelines in order and settles the pin
 * count, both of which depend on the whole body.
 */
#include "session/BodyParser.h"

#include <algorithm>
#include <filesystem>

#include "files/AudioFile.h"

namespace plughost::parsing {

namespace fs = std::filesystem;

const std::vector<std::string>& BodyParser::keywords() {
  static const std::vector<std::string> words = {"input", "at", "midifile", "output", "midiout", "generate", "remove"};
  return words;
}

void BodyParser::line(Cursor& c) {
  const std::string& k = c.next("keyword").text;
  if (k == "input") inputLine(c, 0);
  else if (k == "at") atLine(c);
  else if (k == "midifile") midiFileLine(c);
  else if (k == "output") outputLine(c);
  else if (k == "midiout") midiOutLine(c);
  else if (k == "generate") generateLine(c);
  else if (k == "remove") removeLine(c);
}

void BodyParser::finish() {
  for (auto& entry : m_s.signals) finishTimeline(entry.second);
  if (m_pins.lastRepeats) {
    const int32_t described = static_cast<int32_t>(m_pins.described.size());
    // The described last pin is the first of the repeated ones, hence the minus one: 4 described
    // pins and "repeat 3" make 4 - 1 + 3 = 6. Without "repeat" the count grows to fit the highest
    // pin used by number, so 4 described pins and a use of #7 make 8.
    if (m_s.repeat > 0) {
      m_s.pinCount = described - 1 + m_s.repeat;
    } else {
      m_s.pinCount = std::max(described, m_highestPin + 1);
    }
  } else {
    if (m_s.repeat > 0) fail(m_s.repeatAt, "the plug-in's last pin does not repeat, so \"repeat\" has nothing to set");
    m_s.pinCount = static_cast<int32_t>(m_pins.described.size());
  }
}

void BodyParser::finishTimeline(std::vector<SignalSegment>& t) {
  // The sort must be stable: segments with the same start have to stay in the order of their lines
  // for the next step to keep the last one.
  std::stable_sort(t.begin(), t.end(), [](const SignalSegment& a, const SignalSegment& b) { return a.start < b.start; });
  // Of several stretches starting at one frame, the last line wins.
  std::vector<SignalSegment> kept;
  for (const SignalSegment& s : t) {
    if (!kept.empty() && kept.back().start == s.start) kept.back() = s;
    else kept.push_back(s);
  }
  std::vector<SignalSegment> out;
  for (size_t i = 0; i < kept.size(); ++i) {
    out.push_back(kept[i]);
    // A span needs something to follow it, so a constant at its end value is put where it stops. A
    // span from frame 100 lasting 50 frames gets one at 150, unless the next segment starts at 150
    // or before and takes over itself.
    if (kept[i].isSpan) {
      const int64_t end = kept[i].start + kept[i].spanFrames;
      if (i + 1 == kept.size() || kept[i + 1].start > end) out.push_back({end, makeConstant(kept[i].spanEnd)});
    }
  }
  t = out;
}

// ---- pins and voices ----
PinDescription BodyParser::pin(Cursor& c) {
  const Token& t = c.next("pin name");
  int64_t index;
  PinDescription found;
  // Only an unquoted # with a whole number after it is an index; a quoted "#3" or a lone # is
  // looked up as a name.
  if (!t.quoted && t.text.size() > 1 && t.text[0] == '#' && parseWhole(t.text.substr(1), index)) {
    // The upper limit is tested before the cast to 32 bits, so a huge number cannot wrap round to
    // a pin that exists.
    if (index > 0x7FFF || !m_pins.at(static_cast<int32_t>(index), found))
      fail(c.at(), "there is no pin " + t.text + " (the plug-in has " + std::to_string(m_pins.described.size()) + " pins)");
    usePin(c, found.index);
    return found;
  }
  const int32_t named = m_pins.find(t.text);
  if (named < 0) {
    std::vector<std::string> names;
    for (const PinDescription& p : m_pins.described) names.push_back(p.name);
    fail(c.at(), "unknown pin \"" + t.text + "\"" + suggestion(t.text, names) +
                     "; \"plughost info\" lists the plug-in's pins");
  }
  m_pins.at(named, found);
  return found;
}

void BodyParser::usePin(Cursor& c, int32_t index) {
  const int32_t described = static_cast<int32_t>(m_pins.described.size());
  // With 4 described pins and "repeat 3" the valid indexes are 0 to 5, so #6 is refused here.
  // Without "repeat" there is no such limit, and finish() sizes the plug-in from the highest
  // index.
  if (index >= described && m_s.repeat > 0 && index >= described - 1 + m_s.repeat)
    fail(c.at(), "pin #" + std::to_string(index) + " does not exist: \"repeat " + std::to_string(m_s.repeat) +
                     "\" gives the plug-in " + std::to_string(described - 1 + m_s.repeat) + " pins");
  m_highestPin = std::max(m_highestPin, index);
}

// "voice N" or "voice all" at the end of a line; -1 for all (the default).
int32_t BodyParser::voiceOption(Cursor& c) {
  if (!c.accept("voice")) return -1;
  const Token& t = c.next("voice number or \"all\"");
  // A quoted "all" is not the keyword; it goes on to voiceNumber, which refuses quoted tokens.
  if (!t.quoted && t.text == "all") return -1;
  return voiceNumber(c, t);
}

int32_t BodyParser::voiceNumber(Cursor& c, const Token& t) {
  int64_t v;
  if (t.quoted || !parseWhole(t.text, v)) fail(c.at(), "\"" + t.text + "\" is not a voice number");
  if (v < 0 || v >= m_s.voices)
    fail(c.at(), "voice " + t.text + " is out of range: the session has " + std::to_string(m_s.voices) +
                     (m_s.voices == 1 ? " voice (0)" : " voices (0 to " + std::to_string(m_s.voices - 1) + ")"));
  return static_cast<int32_t>(v);
}

// Turns the -1 that voiceOption gives for all voices into the list 0 to voices - 1; any other
// voice becomes a list of one.
std::vector<int32_t> BodyParser::voicesOf(int32_t voice) const {
  std::vector<int32_t> list;
  if (voice >= 0) {
    list.push_back(voice);
  } else {
    for (int32_t v = 0; v < m_s.voices; ++v) list.push_back(v);
  }
  return list;
}

// ---- files ----
std::string BodyParser::inputPath(const std::string& path) const {
  const fs::path p(path);
  return resolveAgainst(m_s.base, path);
}

std::shared_ptr<const AudioData> BodyParser::audioFile(Cursor& c, const std::string& path) {
  const std::string full = inputPath(path);
  // The key is the resolved path, so a file named on several lines is read once and its samples
  // are shared. It also enters inputFiles once, with the place of its first use, which keeps a
  // rate warning from repeating for each line.
  auto cached = m_audio.find(full);
  if (cached != m_audio.end()) return cached->second;
  std::error_code ec;
  if (!fs::exists(full, ec)) fail(c.at(), "input file \"" + path + "\" not found (looked for " + full + ")");
  auto audio = std::make_shared<AudioData>();
  std::string error;
  if (!readAudioFile(full, *audio, error)) fail(c.at(), "cannot read input file \"" + path + "\": " + error);
  m_audio[full] = audio;
  m_s.inputFiles.push_back({c.at(), full, false, audio->sampleRate});
  return audio;
}

void BodyParser::claimPath(Cursor& c, const std::string& path) {
  // Normalising works on the text alone, so the file need not exist yet: "a/./x.wav" and
  // "a/b/../x.wav" both become "a/x.wav" and clash. Outputs, MIDI outputs, generated files and
  // removals share this one map.
  const std::string key = fs::path(path).lexically_normal().string();
  auto it = m_paths.find(key);
  if (it != m_paths.end()) fail(c.at(), "\"" + path + "\" is already written by line " + std::to_string(it->second));
  m_paths[key] = c.at().line;
}

// Puts the voice before the extension and keeps the folder: "out/mix.wav" for voice 2 becomes
// "out/mix-v2.wav". outputLine claims these same names, so whatever writes per-voice files has to
// use this function too.
std::string BodyParser::perVoicePath(const std::string& path, int32_t voice) {
  const fs::path p(path);
  fs::path name = p.stem();
  name += "-v" + std::to_string(voice);
  name += p.extension();
  return (p.parent_path() / name).string();
}

}  // namespace plughost::parsing
