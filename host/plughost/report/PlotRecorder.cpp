/*
 * Collects plot lanes in three stages that must run in order. The constructor turns the pin specs
 * into empty lanes, addBlock feeds the signal lanes while the session renders, and addOutputFile
 * adds finished audio. Then finish fills the value and MIDI lanes from the session's own lists and
 * the sent messages, and moves the lanes into a PlotPicture. After that the recorder's lanes are
 * spent, so finish is for one call. The session is held by reference and read again in finish, so
 * it must outlive the recorder.
 */
#include "report/PlotRecorder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace plughost {

namespace {

// The cast to unsigned char matters: std::isspace is undefined for the negative values a plain
// char can hold. A blank string ends with a == b and gives "".
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Empty text answers false, so a bare "#" or a trailing "@" is read as part of a name and not as
// number 0.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Values of a list, float or bool pin as numbers for its lane.
float valueOf(const ValueChange& c) { return c.datatype == PIN_FLOAT ? c.number : static_cast<float>(c.item); }

// Text that does not start with a number gives 0, as strtod does, and so does a pin with no
// default.
float defaultValueOf(const PinDescription& p) {
  if (!p.hasDefault) return 0.0f;
  const std::string& t = p.defaultText;
  if (p.datatype == PIN_BOOL) return (t == "1" || t == "true" || t == "on") ? 1.0f : 0.0f;
  return static_cast<float>(std::strtod(t.c_str(), nullptr));
}

}  // namespace

PlotRecorder::PlotRecorder(const Session& session, const PinTable& pins, const std::vector<std::string>& pinSpecs)
    : m_session(session) {
  const Location at{"--plot-pins", 0};
  for (const std::string& arg : pinSpecs) {
    size_t from = 0;
    // The cursor passes the end only after the last item: for "a,b" the commas found are 1 and 3
    // (the size stands in for no comma), from becomes 2, then 4, and the loop ends. Empty items
    // are skipped.
    while (from <= arg.size()) {
      const size_t comma = std::min(arg.find(',', from), arg.size());
      std::string item = trim(arg.substr(from, comma - from));
      from = comma + 1;
      if (item.empty()) continue;
      int32_t voice = 0;
      // The last @ splits off the voice, and only when digits alone follow it: "Out@1" is voice 1
      // of "Out", while "Out@x" stays whole and is looked up as a name.
      const size_t atSign = item.rfind('@');
      if (atSign != std::string::npos && allDigits(item.substr(atSign + 1))) {
        // The cap keeps a huge number within int32_t, so it cannot wrap round to a small voice
        // that would pass the range check below.
        voice = static_cast<int32_t>(std::min(std::strtol(item.c_str() + atSign + 1, nullptr, 10), 1L << 20));
        item = trim(item.substr(0, atSign));
      }
      int32_t index = -1;
      if (item.size() > 1 && item[0] == '#' && allDigits(item.substr(1))) {
        // A number past the pin count leaves index at -1 and ends in the unknown pin error.
        // Comparing as long comes before the narrowing to int32_t.
        const long n = std::strtol(item.c_str() + 1, nullptr, 10);
        if (n < session.pinCount) index = static_cast<int32_t>(n);
      } else {
        index = pins.find(item);
      }
      PinDescription pin;
      if (index < 0 || index >= session.pinCount || !pins.at(index, pin))
        throw SessionError{at, "unknown pin \"" + item + "\"; \"plughost info\" lists the plug-in's pins"};
      if (voice >= session.voices)
        throw SessionError{at, "voice " + std::to_string(voice) + " is out of range: the session has " +
                                   std::to_string(session.voices) + " voice(s)"};
      if (pin.datatype == PIN_TEXT) throw SessionError{at, "\"" + pin.name + "\" is a text pin: it cannot be plotted"};
      PinLane lane;
      lane.label = pin.name + (session.voices > 1 ? " (voice " + std::to_string(voice) + ")" : "");
      lane.pin = pin;
      lane.voice = voice;
      if (pin.datatype == PIN_SAMPLE) {
        lane.lane = PlotLane::signal(lane.label, session.length, 10.0, "V", false);
      } else if (pin.datatype == PIN_MIDI) {
        lane.lane = PlotLane::midi(lane.label, session.length);
      } else {
        // List, float and bool pins: plain numbers with no unit, and no full scale lines since
        // they are not samples.
        lane.lane = PlotLane::signal(lane.label, session.length, 1.0, "", false, false);
      }
      m_pinLanes.push_back(std::move(lane));
    }
  }
}

// Asks for the buffer of signal pins only; each must hold n values, as they are read one after
// another. The other kinds of pin wait for finish.
void PlotRecorder::addBlock(const std::function<const float*(int32_t, int32_t)>& buffer, int64_t start, int32_t n) {
  for (PinLane& p : m_pinLanes)
    if (p.pin.datatype == PIN_SAMPLE) p.lane.addSamples(buffer(p.voice, p.pin.index), n, start);
}

void PlotRecorder::addOutputFile(const std::string& name, const AudioData& audio,
                                 const std::vector<std::string>& channelNames) {
  const std::string file = std::filesystem::path(name).filename().string();
  for (int32_t c = 0; c < audio.channels; ++c) {
    PlotLane lane = PlotLane::signal(file, audio.frames(), 1.0, "", true);
    lane.setSubtitle(static_cast<size_t>(c) < channelNames.size() ? channelNames[static_cast<size_t>(c)]
                                                                  : "channel " + std::to_string(c));
    // Samples are interleaved, so channel c starts at offset c and steps by the channel count:
    // channel 1 of a stereo file is samples 1, 3, 5 and so on.
    if (audio.frames() > 0) lane.addSamples(audio.samples.data() + c, audio.frames(), 0, audio.channels);
    m_fileLanes.push_back(std::move(lane));
  }
}

PlotPicture PlotRecorder::finish(const std::string& title, const std::vector<SentMessage>& sent) {
  const Session& s = m_session;
  std::vector<ValueChange> changes = s.changes;
  // Sorts a copy, as the session is const. The sort must be stable: of several changes at one
  // frame, the last in the session's order has to win.
  std::stable_sort(changes.begin(), changes.end(), [](const ValueChange& a, const ValueChange& b) { return a.frame < b.frame; });
  for (PinLane& p : m_pinLanes) {
    const int32_t pin = p.pin.index;
    if (p.pin.datatype == PIN_MIDI) {
      // An output pin shows what the plug-in sent, another pin what the session feeds it. A
      // session message with a negative voice goes to every voice.
      if (p.pin.direction == PinDirection::Out) {
        for (const SentMessage& m : sent)
          if (m.pin == pin && m.voice == p.voice) p.lane.addMidi(m.frame, m.message);
      } else {
        for (const MidiIn& m : s.midi)
          if (m.pin == pin && (m.voice < 0 || m.voice == p.voice)) p.lane.addMidi(m.frame, m.message);
      }
      continue;
    }
    if (p.pin.datatype == PIN_SAMPLE) continue;
    // A value pin: its default, then each change of the session, as steps.
    float value = defaultValueOf(p.pin);
    int64_t from = 0;
    // Draws the current value over frames from..to-1 in chunks, which bounds the stack buffer. It
    // captures by reference, so it sees the latest from and value; an empty span draws nothing.
    auto fill = [&](int64_t to) {
      static constexpr int32_t CHUNK = 4096;
      float run[CHUNK];
      std::fill_n(run, CHUNK, value);
      for (int64_t f = from; f < to; f += CHUNK)
        p.lane.addSamples(run, static_cast<int32_t>(std::min<int64_t>(CHUNK, to - f)), f);
    };
    for (const ValueChange& c : changes) {
      if (c.pin != pin || (c.voice >= 0 && c.voice != p.voice)) continue;
      // The old value is drawn up to the change before the new one is taken. With length 10000 and
      // a change at 6000, the default fills 4096 and 1904 frames, then the new value fills the
      // last 4000. A change past the end is clamped to it.
      const int64_t at = std::min(c.frame, s.length);
      fill(at);
      from = at;
      value = valueOf(c);
    }
    fill(s.length);
  }

  PlotPicture picture;
  picture.title = title;
  picture.sampleRate = s.sampleRate;
  picture.frames = s.length;
  for (PlotLane& l : m_fileLanes) picture.lanes.push_back(std::move(l));
  // Then each MIDI output, as its file (or the printed lines) would hold it.
  for (const MidiOutput& out : s.midiOutputs) {
    PlotLane lane = PlotLane::midi(out.print ? std::string("midiout print") : std::filesystem::path(out.path).filename().string(),
                                   s.length);
    if (out.voice >= 0) lane.setSubtitle("voice " + std::to_string(out.voice));
    // Filters by voice but not by pin, so one lane can mix the messages of several MIDI pins.
    for (const SentMessage& m : sent)
      if (out.voice < 0 || out.voice == m.voice) lane.addMidi(m.frame, m.message);
    picture.lanes.push_back(std::move(lane));
  }
  for (PinLane& p : m_pinLanes) picture.lanes.push_back(std::move(p.lane));
  for (const ValueChange& c : s.changes) picture.markers.push_back(c.frame);
  for (const MidiIn& m : s.midi) picture.markers.push_back(m.frame);
  // Segments that start at frame 0 get no marker. The markers are neither sorted nor freed of
  // duplicates here.
  for (const auto& entry : s.signals)
    for (const SignalSegment& seg : entry.second)
      if (seg.start > 0) picture.markers.push_back(seg.start);
  return picture;
}

}  // namespace plughost
