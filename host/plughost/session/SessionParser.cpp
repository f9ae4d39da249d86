#include "session/SessionParser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "files/AudioFile.h"
#include "ListText.h"
#include "files/MidiFile.h"

namespace plughost {

namespace fs = std::filesystem;

namespace {

// Longest run plughost renders: the plug-ins' sample clock is 32 bits wide,
// and stamps must stay ordered as unsigned numbers.
constexpr int64_t MAX_FRAMES = 0x7FFFFFFF;

const std::vector<std::string> kHeaderKeywords = {"plugin", "rate", "block", "tempo", "length", "voices", "repeat"};
const std::vector<std::string> kBodyKeywords = {"input", "at", "midifile", "output", "midiout", "generate", "remove"};

[[noreturn]] void fail(const Location& at, const std::string& message) { throw SessionError{at, message}; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean "Gate"?)" when one candidate is close, else "".
std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& c : candidates) {
    const size_t d = editDistance(word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best.empty() ? "" : " (did you mean \"" + best + "\"?)";
}

bool parseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

bool parseWhole(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
    if (v > (int64_t{1} << 40)) return false;
  }
  value = text[0] == '-' ? -v : v;
  return true;
}

std::string hexByte(uint8_t b) {
  const char* digits = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 15]};
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Walks the tokens of one line.
class Cursor {
 public:
  Cursor(const SessionLine& line, const std::string& file) : m_line(line), m_at{file, line.number} {}
  const Location& at() const { return m_at; }
  bool done() const { return m_pos >= m_line.tokens.size(); }
  const Token* peek() const { return done() ? nullptr : &m_line.tokens[m_pos]; }
  const Token& next(const std::string& what) {
    if (done()) fail(m_at, "missing " + what);
    return m_line.tokens[m_pos++];
  }
  // Takes the next token when it is this bare word.
  bool accept(const char* word) {
    const Token* t = peek();
    if (t && !t->quoted && t->text == word) {
      ++m_pos;
      return true;
    }
    return false;
  }
  void expect(const char* word) {
    if (!accept(word)) {
      const Token* t = peek();
      fail(m_at, std::string("expected \"") + word + "\"" + (t ? " but found \"" + t->text + "\"" : " at the end of the line"));
    }
  }
  void end() const {
    if (!done()) fail(m_at, "unexpected \"" + m_line.tokens[m_pos].text + "\"");
  }

 private:
  const SessionLine& m_line;
  Location m_at;
  size_t m_pos = 0;
};

// A "FROM..TO" token split in two; false when it holds no "..".
bool splitSpan(const std::string& text, std::string& from, std::string& to) {
  const size_t dots = text.find("..");
  if (dots == std::string::npos) return false;
  from = text.substr(0, dots);
  to = text.substr(dots + 2);
  return true;
}

double parsePlainNumber(const Token& t, const Location& at, const std::string& what) {
  double v;
  if (t.quoted || !parseNumber(t.text, v)) fail(at, "\"" + t.text + "\" is not a number (" + what + ")");
  return v;
}

double parseFrequency(const Token& t, int32_t rate, const Location& at) {
  std::string text = t.text;
  if (endsWith(lower(text), "hz")) text.resize(text.size() - 2);
  double hz;
  if (t.quoted || !parseNumber(text, hz) || hz < 0)
    fail(at, "\"" + t.text + "\" is not a frequency (write it like 440Hz)");
  if (hz > rate / 2.0) fail(at, "frequency " + t.text + " is above half the sample rate");
  return hz / rate;
}

SampleFormat parseFormat(Cursor& c) {
  const Token& t = c.next("sample format (float, pcm16 or pcm24)");
  if (t.text == "float") return SampleFormat::Float32;
  if (t.text == "pcm16") return SampleFormat::Pcm16;
  if (t.text == "pcm24") return SampleFormat::Pcm24;
  fail(c.at(), "unknown sample format \"" + t.text + "\" (use float, pcm16 or pcm24)");
}

}  // namespace

// ---- Pin table ----------------------------------------------------------

int32_t PinTable::find(const std::string& name) const {
  for (const PinDescription& p : described)
    if (p.name == name) return p.index;
  int32_t found = -1;
  for (const PinDescription& p : described) {
    if (lower(p.name) == lower(name)) {
      if (found >= 0 && described[static_cast<size_t>(found)].name != p.name) return -1;  // ambiguous
      if (found < 0) found = p.index;
    }
  }
  return found;
}

bool PinTable::at(int32_t index, PinDescription& out) const {
  if (index < 0) return false;
  if (static_cast<size_t>(index) < described.size()) {
    out = described[static_cast<size_t>(index)];
    return true;
  }
  if (!lastRepeats || described.empty()) return false;
  out = described.back();
  out.index = index;
  return true;
}

int32_t PinTable::midiInput(int32_t k) const {
  if (k < 0) return -1;
  int32_t seen = 0;
  for (const PinDescription& p : described) {
    if (p.datatype == PIN_MIDI && p.isInput()) {
      if (seen == k) return p.index;
      ++seen;
    }
  }
  if (lastRepeats && !described.empty() && described.back().datatype == PIN_MIDI && described.back().isInput())
    return described.back().index + (k - seen) + 1;
  return -1;
}

// ---- Tokens --------------------------------------------------------------

std::vector<SessionLine> tokenizeSession(const std::string& text, const std::string& file) {
  std::vector<SessionLine> lines;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    SessionLine line;
    line.number = number;
    size_t i = 0;
    while (i < raw.size()) {
      const char c = raw[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '"') {
        Token t;
        t.quoted = true;
        ++i;
        bool closed = false;
        while (i < raw.size()) {
          if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
            t.text += raw[i + 1];
            i += 2;
          } else if (raw[i] == '"') {
            ++i;
            closed = true;
            break;
          } else {
            t.text += raw[i++];
          }
        }
        if (!closed) fail({file, number}, "a quoted text is not closed (missing \")");
        line.tokens.push_back(t);
      } else {
        Token t;
        while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '"' && raw[i] != '#') t.text += raw[i++];
        line.tokens.push_back(t);
      }
    }
    if (!line.tokens.empty()) lines.push_back(line);
  }
  return lines;
}

// ---- Values ---------------------------------------------------------------

int64_t parseTime(const Token& token, int32_t sampleRate, const Location& at) {
  const std::string& text = token.text;
  double frames;
  double v;
  if (!token.quoted && endsWith(text, "ms") && parseNumber(text.substr(0, text.size() - 2), v)) {
    frames = v * sampleRate / 1000.0;
  } else if (!token.quoted && endsWith(text, "s") && parseNumber(text.substr(0, text.size() - 1), v)) {
    frames = v * sampleRate;
  } else {
    int64_t whole;
    if (token.quoted || !parseWhole(text, whole)) {
      double d;
      if (!token.quoted && parseNumber(text, d))
        fail(at, "time \"" + text + "\" needs a unit: write seconds (1.5s), milliseconds (250ms) or whole frames");
      fail(at, "\"" + text + "\" is not a time (write 1.5s, 250ms or a number of frames)");
    }
    frames = static_cast<double>(whole);
  }
  if (frames < 0) fail(at, "time \"" + text + "\" is negative");
  const int64_t result = static_cast<int64_t>(std::llround(frames));
  if (frames > static_cast<double>(MAX_FRAMES)) fail(at, "time \"" + text + "\" is too long (at most 2^31 - 1 frames)");
  return result;
}

float parseVolts(const Token& token, const Location& at) {
  std::string text = token.text;
  if (!text.empty() && (text.back() == 'V' || text.back() == 'v')) text.pop_back();
  double volts;
  if (token.quoted || !parseNumber(text, volts))
    fail(at, "\"" + token.text + "\" is not a voltage (write it like 5V or -2.5V)");
  return static_cast<float>(volts / 10.0);
}

// ---- Parser ---------------------------------------------------------------

namespace {

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SessionError{{path, 0}, "cannot open the session file"};
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw SessionError{{path, 0}, "cannot read the session file"};
  return s.str();
}

std::string folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Everything parseBody needs while it walks the lines.
class BodyParser {
 public:
  BodyParser(Session& s, const PinTable& pins) : m_s(s), m_pins(pins) {}

  void line(Cursor& c) {
    const Token& keyword = c.next("keyword");
    const std::string& k = keyword.text;
    if (k == "input") {
      inputLine(c, 0);
    } else if (k == "at") {
      atLine(c);
    } else if (k == "midifile") {
      midiFileLine(c);
    } else if (k == "output") {
      outputLine(c);
    } else if (k == "midiout") {
      midiOutLine(c);
    } else if (k == "generate") {
      generateLine(c);
    } else if (k == "remove") {
      const Token& path = c.next("file to remove before the run");
      c.end();
      claimPath(c, path.text);
      m_s.removed.push_back({c.at(), path.text});
    }
  }

  void finish() {
    for (auto& entry : m_s.signals) finishTimeline(entry.second);
    if (m_pins.lastRepeats) {
      const int32_t described = static_cast<int32_t>(m_pins.described.size());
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

 private:
  // ---- pins and voices ----
  PinDescription pin(Cursor& c) {
    const Token& t = c.next("pin name");
    int64_t index;
    PinDescription found;
    if (!t.quoted && t.text.size() > 1 && t.text[0] == '#' && parseWhole(t.text.substr(1), index)) {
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

  void usePin(Cursor& c, int32_t index) {
    const int32_t described = static_cast<int32_t>(m_pins.described.size());
    if (index >= described && m_s.repeat > 0 && index >= described - 1 + m_s.repeat)
      fail(c.at(), "pin #" + std::to_string(index) + " does not exist: \"repeat " + std::to_string(m_s.repeat) +
                       "\" gives the plug-in " + std::to_string(described - 1 + m_s.repeat) + " pins");
    m_highestPin = std::max(m_highestPin, index);
  }

  // "voice N" or "voice all" at the end of a line; -1 for all (the default).
  int32_t voiceOption(Cursor& c) {
    if (!c.accept("voice")) return -1;
    const Token& t = c.next("voice number or \"all\"");
    if (!t.quoted && t.text == "all") return -1;
    return voiceNumber(c, t);
  }

  int32_t voiceNumber(Cursor& c, const Token& t) {
    int64_t v;
    if (t.quoted || !parseWhole(t.text, v)) fail(c.at(), "\"" + t.text + "\" is not a voice number");
    if (v < 0 || v >= m_s.voices)
      fail(c.at(), "voice " + t.text + " is out of range: the session has " + std::to_string(m_s.voices) +
                       (m_s.voices == 1 ? " voice (0)" : " voices (0 to " + std::to_string(m_s.voices - 1) + ")"));
    return static_cast<int32_t>(v);
  }

  std::vector<int32_t> voicesOf(int32_t voice) const {
    std::vector<int32_t> list;
    if (voice >= 0) {
      list.push_back(voice);
    } else {
      for (int32_t v = 0; v < m_s.voices; ++v) list.push_back(v);
    }
    return list;
  }

  // ---- sources ----
  std::string inputPath(const std::string& path) const {
    const fs::path p(path);
    return p.is_absolute() ? path : (fs::path(m_s.folder) / p).string();
  }

  std::shared_ptr<const AudioData> audioFile(Cursor& c, const std::string& path) {
    const std::string full = inputPath(path);
    auto cached = m_audio.find(full);
    if (cached != m_audio.end()) return cached->second;
    std::error_code ec;
    if (!fs::exists(full, ec)) fail(c.at(), "input file \"" + path + "\" not found (looked for " + full + ")");
    auto audio = std::make_shared<AudioData>();
    std::string error;
    if (!readAudioFile(full, *audio, error)) fail(c.at(), "cannot read input file \"" + path + "\": " + error);
    m_audio[full] = audio;
    return audio;
  }

  // A source and its optional words; appends one or more segments whose
  // starts count from 0.
  void source(Cursor& c, std::vector<SignalSegment>& out) {
    const Token& kind = c.next("source (const, steps, sine, ramp, noise, silence or file)");
    const std::string& k = kind.text;
    if (k == "silence") {
      out.push_back({0, makeConstant(0.0f)});
    } else if (k == "const") {
      out.push_back({0, makeConstant(parseVolts(c.next("voltage"), c.at()))});
    } else if (k == "steps") {
      out.push_back({0, makeConstant(parseVolts(c.next("first voltage"), c.at()))});
      while (const Token* t = c.peek()) {
        const size_t atSign = t->text.find('@');
        if (t->quoted || atSign == std::string::npos) break;
        Token volts{t->text.substr(0, atSign), false};
        Token time{t->text.substr(atSign + 1), false};
        c.next("step");
        const int64_t start = parseTime(time, m_s.sampleRate, c.at());
        if (start <= out.back().start) fail(c.at(), "steps must be in time order, each after the one before");
        out.push_back({start, makeConstant(parseVolts(volts, c.at()))});
      }
    } else if (k == "sine") {
      const double cycles = parseFrequency(c.next("frequency"), m_s.sampleRate, c.at());
      const double amplitude = parseVolts(c.next("amplitude"), c.at());
      double offset = 0, phase = 0;
      for (;;) {
        if (c.accept("offset")) offset = parseVolts(c.next("offset voltage"), c.at());
        else if (c.accept("phase")) phase = parsePlainNumber(c.next("phase in degrees"), c.at(), "phase in degrees") * 3.14159265358979323846 / 180.0;
        else break;
      }
      out.push_back({0, makeSine(cycles, amplitude, offset, phase)});
    } else if (k == "ramp") {
      const double from = parseVolts(c.next("start voltage"), c.at());
      const double to = parseVolts(c.next("end voltage"), c.at());
      const int64_t period = parseTime(c.next("ramp period"), m_s.sampleRate, c.at());
      if (period < 1) fail(c.at(), "a ramp period must be at least one frame");
      out.push_back({0, makeRamp(from, to, period)});
    } else if (k == "noise") {
      const double amplitude = parseVolts(c.next("amplitude"), c.at());
      double offset = 0;
      uint64_t seed = 1;
      for (;;) {
        if (c.accept("offset")) {
          offset = parseVolts(c.next("offset voltage"), c.at());
        } else if (c.accept("seed")) {
          int64_t s;
          const Token& t = c.next("seed");
          if (t.quoted || !parseWhole(t.text, s) || s < 0) fail(c.at(), "\"" + t.text + "\" is not a seed (a whole number)");
          seed = static_cast<uint64_t>(s);
        } else {
          break;
        }
      }
      out.push_back({0, makeNoise(amplitude, offset, seed)});
    } else if (k == "file") {
      const Token& path = c.next("file name");
      auto audio = audioFile(c, path.text);
      int32_t channel = 0;
      bool loop = false;
      for (;;) {
        if (c.accept("channel")) {
          int64_t ch;
          const Token& t = c.next("channel number");
          if (t.quoted || !parseWhole(t.text, ch)) fail(c.at(), "\"" + t.text + "\" is not a channel number");
          if (ch < 0 || ch >= audio->channels)
            fail(c.at(), "channel " + t.text + " is out of range: \"" + path.text + "\" has " +
                             std::to_string(audio->channels) + " channel" + (audio->channels == 1 ? " (0)" : "s (0 to " + std::to_string(audio->channels - 1) + ")"));
          channel = static_cast<int32_t>(ch);
        } else if (c.accept("loop")) {
          loop = true;
        } else {
          break;
        }
      }
      out.push_back({0, makeFilePlayer(audio, channel, loop)});
    } else {
      fail(c.at(), "unknown source \"" + k + "\"" +
                       suggestion(k, {"const", "steps", "sine", "ramp", "noise", "silence", "file"}) +
                       " (use const, steps, sine, ramp, noise, silence or file)");
    }
  }

  void requireSignalInput(Cursor& c, const PinDescription& p, const char* verb) {
    if (p.datatype != PIN_SAMPLE)
      fail(c.at(), "\"" + p.name + "\" is not a signal pin, so it cannot be fed by \"" + verb + "\"; use \"set\"");
    if (!p.isInput()) fail(c.at(), "\"" + p.name + "\" is an output; only inputs can be fed");
  }

  void addSegments(int32_t voice, int32_t pin, int64_t start, const std::vector<SignalSegment>& segments) {
    for (int32_t v : voicesOf(voice)) {
      auto& timeline = m_s.signals[{v, pin}];
      for (SignalSegment s : segments) {
        s.start += start;
        if (s.start > MAX_FRAMES) continue;
        timeline.push_back(s);
      }
    }
  }

  void inputLine(Cursor& c, int64_t start) {
    const PinDescription p = pin(c);
    requireSignalInput(c, p, "input");
    std::vector<SignalSegment> segments;
    source(c, segments);
    const int32_t voice = voiceOption(c);
    c.end();
    addSegments(voice, p.index, start, segments);
  }

  // ---- timeline ----
  void atLine(Cursor& c) {
    const Token& when = c.next("time");
    std::string from, to;
    int64_t start, spanEnd = -1;
    if (!when.quoted && splitSpan(when.text, from, to)) {
      start = parseTime({from, false}, m_s.sampleRate, c.at());
      spanEnd = parseTime({to, false}, m_s.sampleRate, c.at());
      if (spanEnd <= start) fail(c.at(), "a time span must end after it starts");
    } else {
      start = parseTime(when, m_s.sampleRate, c.at());
    }
    const Token& verb = c.next("what happens (set, input or midi)");
    if (verb.text == "input" && !verb.quoted) {
      if (spanEnd >= 0) fail(c.at(), "\"input\" starts at one time; it takes no time span");
      inputLine(c, start);
    } else if (verb.text == "set" && !verb.quoted) {
      setLine(c, start, spanEnd);
    } else if (verb.text == "midi" && !verb.quoted) {
      if (spanEnd >= 0) fail(c.at(), "a MIDI message happens at one time; it takes no time span");
      midiLine(c, start);
    } else {
      fail(c.at(), "unknown action \"" + verb.text + "\" after the time" + suggestion(verb.text, {"set", "input", "midi"}) +
                       " (use set, input or midi)");
    }
  }

  void setLine(Cursor& c, int64_t start, int64_t spanEnd) {
    const PinDescription p = pin(c);
    if (p.direction == PinDirection::Out) fail(c.at(), "\"" + p.name + "\" is an output; only inputs can be set");
    const Token& value = c.next("value for \"" + p.name + "\"");
    if (p.datatype == PIN_SAMPLE) {
      std::string a, b;
      const bool isSpan = !value.quoted && splitSpan(value.text, a, b);
      if (isSpan && spanEnd < 0) fail(c.at(), "a value span FROM..TO needs a time span: at T1..T2 set ...");
      if (!isSpan && spanEnd >= 0) fail(c.at(), "a time span needs a value span: set PIN FROM..TO");
      std::vector<SignalSegment> segments;
      if (isSpan) {
        const float v0 = parseVolts({a, false}, c.at());
        const float v1 = parseVolts({b, false}, c.at());
        SignalSegment s{0, makeSpan(v0, v1, spanEnd - start)};
        s.isSpan = true;
        s.spanFrames = spanEnd - start;
        s.spanEnd = v1;
        segments.push_back(s);
      } else {
        segments.push_back({0, makeConstant(parseVolts(value, c.at()))});
      }
      const int32_t voice = voiceOption(c);
      c.end();
      addSegments(voice, p.index, start, segments);
      return;
    }
    if (spanEnd >= 0) fail(c.at(), "only signal pins change over a time span; \"" + p.name + "\" takes one value at a time");
    ValueChange change;
    change.frame = start;
    change.pin = p.index;
    change.datatype = p.datatype;
    switch (p.datatype) {
      case PIN_LIST: change.item = listValue(c, p, value); break;
      case PIN_FLOAT: change.number = static_cast<float>(parsePlainNumber(value, c.at(), "value of \"" + p.name + "\"")); break;
      case PIN_BOOL: change.item = boolValue(c, p, value); break;
      case PIN_TEXT: change.text = value.text; break;
      case PIN_MIDI: fail(c.at(), "\"" + p.name + "\" is a MIDI pin: send it messages with \"at TIME midi\"");
      default: fail(c.at(), "pins of data type " + std::to_string(p.datatype) + " (\"" + p.name + "\") cannot be set");
    }
    change.voice = voiceOption(c);
    c.end();
    m_s.changes.push_back(change);
  }

  int32_t listValue(Cursor& c, const PinDescription& p, const Token& value) {
    const std::string& text = value.text;
    int32_t n;
    if (p.listText == "{AUTO}") {
      // The host fills such a list itself (the chooser's inputs); any number
      // goes, and the plug-in keeps it in range.
      if (!tamsorel::parseListNumber(text, n) || n < -32768 || n > 32767)
        fail(c.at(), "\"" + text + "\" is not a number for \"" + p.name + "\"");
      return n;
    }
    const tamsorel::ListText list = tamsorel::parseListText(p.listText);
    std::string choices;
    if (list.isRange) {
      choices = std::to_string(list.rangeMin) + " to " + std::to_string(list.rangeMax);
    } else {
      for (const auto& item : list.items) choices += (choices.empty() ? "" : ", ") + item.name;
    }
    if (!value.quoted && text.size() > 1 && text[0] == '=') {
      if (!tamsorel::parseListNumber(text.substr(1), n) || !list.contains(n))
        fail(c.at(), "\"" + p.name + "\" has no item numbered " + text.substr(1) + " (items: " + choices + ")");
      return n;
    }
    if (list.valueOf(text, n)) return n;
    for (const auto& item : list.items)
      if (lower(item.name) == lower(text)) return item.value;
    if (tamsorel::parseListNumber(text, n) && list.contains(n)) return n;
    fail(c.at(), "\"" + text + "\" does not fit \"" + p.name + "\" (" + (list.isRange ? "a number from " : "items: ") + choices + ")");
  }

  int32_t boolValue(Cursor& c, const PinDescription& p, const Token& value) {
    const std::string v = lower(value.text);
    if (v == "on" || v == "true" || v == "yes" || v == "1") return 1;
    if (v == "off" || v == "false" || v == "no" || v == "0") return 0;
    fail(c.at(), "\"" + value.text + "\" is not on or off (\"" + p.name + "\" is a switch)");
  }

  // The pin of a MIDI input named by number (0 = the first MIDI input) or by
  // pin name.
  int32_t midiInputPin(Cursor& c) {
    const Token* t = c.peek();
    int64_t k;
    if (t && !t->quoted && parseWhole(t->text, k)) {
      c.next("MIDI input");
      const int32_t index = k < 0 || k > 0x7FFF ? -1 : m_pins.midiInput(static_cast<int32_t>(k));
      if (index < 0) fail(c.at(), "the plug-in has no MIDI input " + t->text);
      usePin(c, index);
      return index;
    }
    const PinDescription p = pin(c);
    if (p.datatype != PIN_MIDI || !p.isInput()) fail(c.at(), "\"" + p.name + "\" is not a MIDI input");
    return p.index;
  }

  void midiLine(Cursor& c, int64_t frame) {
    const int32_t pinIndex = midiInputPin(c);
    uint8_t bytes[3] = {0, 0, 0};
    int count = 0;
    while (const Token* t = c.peek()) {
      if (!t->quoted && t->text == "voice") break;
      std::string hex = t->text;
      if (hex.size() > 2 && (hex.compare(0, 2, "0x") == 0 || hex.compare(0, 2, "0X") == 0)) hex = hex.substr(2);
      char* end = nullptr;
      const long v = hex.empty() || hex.size() > 2 ? -1 : std::strtol(hex.c_str(), &end, 16);
      if (t->quoted || v < 0 || *end != '\0') fail(c.at(), "\"" + t->text + "\" is not a MIDI byte (two hex digits, like 90)");
      if (count == 3) fail(c.at(), "a MIDI message has at most three bytes");
      bytes[count++] = static_cast<uint8_t>(v);
      c.next("byte");
    }
    if (count == 0) fail(c.at(), "missing MIDI bytes (like 90 3C 64)");
    if (bytes[0] < 0x80) fail(c.at(), "a MIDI message starts with a status byte (80 to FF), not " + hexByte(bytes[0]));
    const int length = midiMessageLength(bytes[0]);
    if (length == 0) fail(c.at(), "system exclusive messages (F0) cannot be sent");
    if (count != length)
      fail(c.at(), "a message with status " + hexByte(bytes[0]) + " has " + std::to_string(length) + " byte" +
                       (length == 1 ? "" : "s") + ", not " + std::to_string(count));
    for (int i = 1; i < count; ++i)
      if (bytes[i] >= 0x80) fail(c.at(), "data byte " + hexByte(bytes[i]) + " is above 7F");
    const int32_t voice = voiceOption(c);
    c.end();
    const uint32_t message = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
    m_s.midi.push_back({frame, voice, pinIndex, message});
  }

  void midiFileLine(Cursor& c) {
    const int32_t pinIndex = midiInputPin(c);
    const Token& path = c.next("MIDI file name");
    const int32_t voice = voiceOption(c);
    c.end();
    const std::string full = inputPath(path.text);
    std::error_code ec;
    if (!fs::exists(full, ec)) fail(c.at(), "MIDI file \"" + path.text + "\" not found (looked for " + full + ")");
    std::vector<TimedMidi> messages;
    std::string error;
    if (!readMidiFile(full, m_s.sampleRate, messages, error)) fail(c.at(), "cannot read MIDI file \"" + path.text + "\": " + error);
    for (const TimedMidi& m : messages) m_s.midi.push_back({m.frame, voice, pinIndex, m.message});
  }

  // ---- outputs ----
  void claimPath(Cursor& c, const std::string& path) {
    const std::string key = fs::path(path).lexically_normal().string();
    auto it = m_paths.find(key);
    if (it != m_paths.end()) fail(c.at(), "\"" + path + "\" is already written by line " + std::to_string(it->second));
    m_paths[key] = c.at().line;
  }

  void outputLine(Cursor& c) {
    AudioOutput out;
    out.at = c.at();
    while (!c.accept("to")) {
      if (c.done()) fail(c.at(), "missing \"to FILE\" after the output pins");
      const PinDescription p = pin(c);
      if (p.datatype != PIN_SAMPLE) fail(c.at(), "\"" + p.name + "\" carries no audio signal, so it cannot go to an audio file");
      out.pins.push_back(p.index);
      if (out.pins.size() > 2) fail(c.at(), "an audio file takes one pin (mono) or two (a stereo pair)");
    }
    if (out.pins.empty()) fail(c.at(), "name the pin (or two pins) to write before \"to\"");
    out.path = c.next("output file name").text;
    for (;;) {
      if (c.accept("mix")) {
        out.mix = VoiceMix::Mix;
      } else if (c.accept("per-voice")) {
        out.mix = VoiceMix::PerVoice;
      } else if (c.accept("voice")) {
        out.mix = VoiceMix::OneVoice;
        out.voice = voiceNumber(c, c.next("voice number"));
      } else if (c.accept("format")) {
        out.format = parseFormat(c);
      } else {
        break;
      }
    }
    c.end();
    std::string error;
    if (!canWriteAudioFile(out.path, out.format, error)) fail(c.at(), error);
    if (out.mix == VoiceMix::PerVoice) {
      for (int32_t v = 0; v < m_s.voices; ++v) claimPath(c, perVoicePath(out.path, v));
    } else {
      claimPath(c, out.path);
    }
    m_s.outputs.push_back(out);
  }

  void midiOutLine(Cursor& c) {
    MidiOutput out;
    out.at = c.at();
    bool hasOutput = false;
    for (const PinDescription& p : m_pins.described) hasOutput |= p.datatype == PIN_MIDI && p.direction == PinDirection::Out;
    if (!hasOutput) fail(c.at(), "the plug-in has no MIDI output");
    if (c.accept("print")) {
      out.print = true;
    } else {
      c.expect("to");
      out.path = c.next("MIDI file name").text;
      claimPath(c, out.path);
    }
    out.voice = voiceOption(c);
    c.end();
    m_s.midiOutputs.push_back(out);
  }

  void generateLine(Cursor& c) {
    GeneratedFile g;
    g.at = c.at();
    g.path = c.next("file name to generate").text;
    g.frames = parseTime(c.next("length of the generated file"), m_s.sampleRate, c.at());
    std::vector<SignalSegment> segments;
    source(c, segments);
    if (segments.size() != 1) fail(c.at(), "\"generate\" takes one source without steps");
    g.source = segments[0].source;
    if (c.accept("format")) g.format = parseFormat(c);
    c.end();
    std::string error;
    if (!canWriteAudioFile(g.path, g.format, error)) fail(c.at(), error);
    claimPath(c, g.path);
    m_s.generated.push_back(g);
  }

 public:
  static std::string perVoicePath(const std::string& path, int32_t voice) {
    const fs::path p(path);
    fs::path name = p.stem();
    name += "-v" + std::to_string(voice);
    name += p.extension();
    return (p.parent_path() / name).string();
  }

 private:
  static void finishTimeline(std::vector<SignalSegment>& t) {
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
      if (kept[i].isSpan) {
        const int64_t end = kept[i].start + kept[i].spanFrames;
        if (i + 1 == kept.size() || kept[i + 1].start > end) out.push_back({end, makeConstant(kept[i].spanEnd)});
      }
    }
    t = out;
  }

  Session& m_s;
  const PinTable& m_pins;
  int32_t m_highestPin = -1;
  std::map<std::string, std::shared_ptr<const AudioData>> m_audio;
  std::map<std::string, int> m_paths;
};

}  // namespace

std::string perVoiceOutputPath(const std::string& path, int32_t voice) { return BodyParser::perVoicePath(path, voice); }

SessionParser::SessionParser(const std::string& path) : SessionParser(path, readWholeFile(path)) {}

SessionParser::SessionParser(const std::string& path, const std::string& text)
    : m_path(path), m_lines(tokenizeSession(text, path)) {}

void SessionParser::parseHeader(Session& s) const {
  s.file = m_path;
  s.folder = folderOf(m_path);
  std::map<std::string, int> seen;
  // The rate comes first: the length may be given in seconds.
  for (const SessionLine& line : m_lines) {
    Cursor c(line, m_path);
    const Token& k = line.tokens[0];
    const bool header = std::find(kHeaderKeywords.begin(), kHeaderKeywords.end(), k.text) != kHeaderKeywords.end();
    const bool body = std::find(kBodyKeywords.begin(), kBodyKeywords.end(), k.text) != kBodyKeywords.end();
    if (k.quoted || (!header && !body)) {
      std::vector<std::string> all = kHeaderKeywords;
      all.insert(all.end(), kBodyKeywords.begin(), kBodyKeywords.end());
      fail(c.at(), "unknown keyword \"" + k.text + "\"" + suggestion(k.text, all));
    }
    if (!header) continue;
    auto previous = seen.find(k.text);
    if (previous != seen.end())
      fail(c.at(), "\"" + k.text + "\" given twice (first on line " + std::to_string(previous->second) + ")");
    seen[k.text] = line.number;
    if (k.text != "rate") continue;
    c.next("keyword");
    const Token& t = c.next("sample rate");
    int64_t rate;
    if (t.quoted || !parseWhole(t.text, rate) || rate < 1 || rate > 768000)
      fail(c.at(), "\"" + t.text + "\" is not a sample rate (a whole number of hertz, 1 to 768000)");
    c.end();
    s.sampleRate = static_cast<int32_t>(rate);
  }

  bool haveLength = false;
  for (const SessionLine& line : m_lines) {
    Cursor c(line, m_path);
    const std::string k = c.next("keyword").text;
    if (k == "plugin") {
      s.pluginAt = c.at();
      s.plugin = c.next("plug-in name or file").text;
      c.end();
    } else if (k == "block") {
      const Token& t = c.next("block size");
      int64_t frames;
      if (t.quoted || !parseWhole(t.text, frames) || frames < 1 || frames > 65536)
        fail(c.at(), "\"" + t.text + "\" is not a block size (1 to 65536 frames)");
      c.end();
      s.blockSize = static_cast<int32_t>(frames);
    } else if (k == "tempo") {
      const Token& t = c.next("tempo in beats per minute, or none");
      if (!t.quoted && t.text == "none") {
        s.timeInfo = false;
      } else {
        const double bpm = parsePlainNumber(t, c.at(), "beats per minute, or none");
        if (bpm <= 0 || bpm > 10000) fail(c.at(), "tempo " + t.text + " is out of range (above 0, at most 10000)");
        s.tempo = bpm;
      }
      c.end();
    } else if (k == "length") {
      s.length = parseTime(c.next("length"), s.sampleRate, c.at());
      if (s.length < 1) fail(c.at(), "the length must be at least one frame");
      haveLength = true;
      c.end();
    } else if (k == "voices") {
      const Token& t = c.next("number of voices");
      int64_t n;
      if (t.quoted || !parseWhole(t.text, n) || n < 1 || n > 256)
        fail(c.at(), "\"" + t.text + "\" is not a number of voices (1 to 256)");
      s.voices = static_cast<int32_t>(n);
      auto voice = [&](const std::string& text) {
        int64_t v;
        if (!parseWhole(text, v)) fail(c.at(), "\"" + text + "\" is not a voice number");
        if (v < 0 || v >= s.voices)
          fail(c.at(), "voice " + text + " is out of range: the session has " + std::to_string(s.voices) +
                           (s.voices == 1 ? " voice (0)" : " voices (0 to " + std::to_string(s.voices - 1) + ")"));
        return static_cast<int32_t>(v);
      };
      for (;;) {
        if (c.accept("first")) {
          const Token& f = c.next("first clone (a voice number or none)");
          s.firstClone = !f.quoted && f.text == "none" ? -1 : voice(f.text);
        } else if (c.accept("open")) {
          std::string list;
          while (const Token* p = c.peek()) {
            if (!p->quoted && p->text == "first") break;
            list += c.next("voice").text;
          }
          std::vector<int32_t> order;
          std::stringstream ss(list);
          std::string item;
          while (std::getline(ss, item, ',')) {
            if (item.empty()) fail(c.at(), "the open order is a list of voice numbers separated by commas, like 2,0,1");
            order.push_back(voice(item));
          }
          std::vector<int32_t> sorted = order;
          std::sort(sorted.begin(), sorted.end());
          if (sorted.size() != static_cast<size_t>(s.voices) || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            fail(c.at(), "the open order must name every voice once (0 to " + std::to_string(s.voices - 1) + ")");
          s.openOrder = order;
        } else {
          break;
        }
      }
      c.end();
    } else if (k == "repeat") {
      const Token& t = c.next("number of pins");
      int64_t n;
      if (t.quoted || !parseWhole(t.text, n) || n < 1 || n > 1024)
        fail(c.at(), "\"" + t.text + "\" is not a pin count (1 to 1024)");
      s.repeat = static_cast<int32_t>(n);
      s.repeatAt = c.at();
      c.end();
    }
  }
  if (s.plugin.empty()) throw SessionError{{m_path, 0}, "the session names no plug-in (add a line: plugin NAME)"};
  if (!haveLength) throw SessionError{{m_path, 0}, "the session has no length (add a line such as: length 2s)"};
  if (s.openOrder.empty())
    for (int32_t v = 0; v < s.voices; ++v) s.openOrder.push_back(v);
}

void SessionParser::parseBody(Session& s, const PinTable& pins) const {
  BodyParser body(s, pins);
  for (const SessionLine& line : m_lines) {
    const std::string& k = line.tokens[0].text;
    if (std::find(kBodyKeywords.begin(), kBodyKeywords.end(), k) == kBodyKeywords.end()) continue;
    Cursor c(line, m_path);
    body.line(c);
  }
  body.finish();
}

}  // namespace plughost
