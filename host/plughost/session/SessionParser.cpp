/*
 * Turns session text into a Session in stages, because the body names pins that are known only
 * once the plug-in is. Constructing a SessionParser splits the text into token lines; parseHeader
 * then checks the keywords and fills the header fields, and parseBody hands the remaining lines to
 * a BodyParser together with the PinTable. The token lines are kept and not changed, so both
 * stages walk the same ones. The value readers parseTime and parseVolts convert to frames and
 * sample units, and mistakes leave as a SessionError.
 */
#include "session/SessionParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "files/WholeFile.h"
#include "session/BodyParser.h"
#include "session/HeaderLines.h"
#include "session/ParseHelpers.h"

namespace plughost {

namespace fs = std::filesystem;
using namespace parsing;

// ---- Pin table ----------------------------------------------------------

int32_t PinTable::find(const std::string& name) const {
  // An exact match anywhere wins before case is ignored, so pins "Gate" and "gate" can both be
  // reached by their own spelling.
  for (const PinDescription& p : described)
    if (p.name == name) return p.index;
  int32_t found = -1;
  for (const PinDescription& p : described) {
    if (lower(p.name) == lower(name)) {
      // Pins spelled alike are no conflict and the first one stands; two different spellings are.
      // The lookup uses found as a position, so a pin's index must equal its place in described.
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
  // Past the described pins, a copy of the last one is given with its index replaced; the name
  // stays the same for all the repeats.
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
  // The loop has counted the described MIDI inputs in seen, so k - seen is how far k lies past
  // them. With pins 0 to 3 described and only pin 3 a MIDI input, k = 1 gives 3 + (1 - 1) + 1 = 4,
  // the first repeated pin.
  if (lastRepeats && !described.empty() && described.back().datatype == PIN_MIDI && described.back().isInput())
    return described.back().index + (k - seen) + 1;
  return -1;
}

// ---- Tokens --------------------------------------------------------------

namespace {

// A word "#" followed by digits only ("#5") names a pin by number; any other
// "#" starts a comment.
bool isPinNumber(const std::string& raw, size_t at) {
  size_t i = at + 1;
  while (i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i]))) ++i;
  // At least one digit is needed, and a blank or the line's end after the digits: "#5" is a pin,
  // while "#" and "#5th" start comments.
  return i > at + 1 && (i == raw.size() || raw[i] == ' ' || raw[i] == '\t');
}

}  // namespace

std::vector<SessionLine> tokenizeSession(const std::string& text, const std::string& file) {
  std::vector<SessionLine> lines;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Editors that save UTF-8 "with signature" put a byte-order mark first.
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    SessionLine line;
    line.number = number;
    size_t i = 0;
    while (i < raw.size()) {
      const char c = raw[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '#' && !isPinNumber(raw, i)) {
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
        // Quotes cannot run on to the next line, as each line is split on its own.
        if (!closed) fail({file, number}, "a quoted text is not closed (missing \")");
        line.tokens.push_back(t);
      } else {
        Token t;
        // The first character is taken unseen, which lets the "#" of a pin number into its word.
        // Later a quote or "#" ends the word even without a blank, so 5V#loud is the word 5V and a
        // comment.
        do {
          t.text += raw[i++];
        } while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '"' && raw[i] != '#');
        line.tokens.push_back(t);
      }
    }
    // The parser reads tokens[0] without a check and relies on empty lines being dropped here. The
    // stored number still counts them, so messages point at the right line.
    if (!line.tokens.empty()) lines.push_back(line);
  }
  return lines;
}

// ---- Values ---------------------------------------------------------------

int64_t parseTime(const Token& token, int32_t sampleRate, const Location& at) {
  const std::string& text = token.text;
  double frames;
  double v;
  // A suffix counts only when a number stands before it. At 44100, "250ms" gives 250 * 44100 /
  // 1000 = 11025 frames, and "1.5s" gives 66150.
  if (!token.quoted && endsWith(text, "ms") && parseNumber(text.substr(0, text.size() - 2), v)) {
    frames = v * sampleRate / 1000.0;
  } else if (!token.quoted && endsWith(text, "s") && parseNumber(text.substr(0, text.size() - 1), v)) {
    frames = v * sampleRate;
  } else {
    int64_t whole;
    if (token.quoted || !parseWhole(text, whole)) {
      double d;
      // A number that is not whole, such as "1.5", gets its own message, since what it lacks is a
      // unit.
      if (!token.quoted && parseNumber(text, d))
        fail(at, "time \"" + text + "\" needs a unit: write seconds (1.5s), milliseconds (250ms) or whole frames");
      fail(at, "\"" + text + "\" is not a time (write 1.5s, 250ms or a number of frames)");
    }
    frames = static_cast<double>(whole);
  }
  // Tested before rounding counts, so a tiny negative time is refused too and does not pass as
  // frame 0.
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
  // "-2.5V" becomes -0.25.
  return static_cast<float>(volts / 10.0);
}

// ---- Parser ---------------------------------------------------------------

namespace {

// A session is a few lines; more than this is some other file ("run
// /dev/zero"), refused before it fills the memory.
constexpr size_t MAX_SESSION_BYTES = 16 * 1024 * 1024;

std::string readSessionFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!readWholeFile(path, bytes, error, MAX_SESSION_BYTES)) {
    if (error.rfind("cannot open ", 0) == 0) throw SessionError{{path, 0}, "cannot open the session file"};
    if (error.rfind("cannot read ", 0) == 0) throw SessionError{{path, 0}, "cannot read the session file"};
    throw SessionError{{path, 0}, "larger than " + mebibytes(MAX_SESSION_BYTES) + ", so not a session file"};
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent path, and "." stands for the current folder.
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::string resolveAgainst(const std::string& base, const std::string& path) {
  const fs::path p(path);
  // With an empty or "." base the name is returned exactly as written, without a "./" in front.
  if (p.is_absolute() || base.empty() || base == ".") return path;
  return (fs::path(base) / p).string();
}

std::string perVoiceOutputPath(const std::string& path, int32_t voice) { return BodyParser::perVoicePath(path, voice); }

SessionParser::SessionParser(const std::string& path) : SessionParser(path, readSessionFile(path)) {}

// Splitting happens here, so an unclosed quote throws from the constructor, before parseHeader is
// called.
SessionParser::SessionParser(const std::string& path, const std::string& text)
    : m_path(path), m_lines(tokenizeSession(text, path)) {}

// Goes over the lines twice: first to check keywords and read the rate, then to read the other
// header lines, which may stand before the rate line in the file.
void SessionParser::parseHeader(Session& s) const {
  s.file = m_path;
  if (s.base.empty()) s.base = folderOf(m_path);
  const std::vector<std::string>& header = headerKeywords();
  const std::vector<std::string>& body = BodyParser::keywords();
  auto isOneOf = [](const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  std::map<std::string, int> seen;
  // Every line's keyword is checked first, and the rate read: a length may
  // be given in seconds.
  for (const SessionLine& line : m_lines) {
    Cursor c(line, m_path);
    const Token& k = line.tokens[0];
    const bool isHeader = isOneOf(header, k.text);
    if (k.quoted && (isHeader || isOneOf(body, k.text)))
      fail(c.at(), "the keyword \"" + k.text + "\" is written without quotes");
    if (k.quoted || (!isHeader && !isOneOf(body, k.text))) {
      std::vector<std::string> all = header;
      all.insert(all.end(), body.begin(), body.end());
      fail(c.at(), "unknown keyword \"" + k.text + "\"" + suggestion(k.text, all));
    }
    if (!isHeader) continue;
    auto previous = seen.find(k.text);
    // Only header keywords reach this test; body keywords may be repeated freely.
    if (previous != seen.end())
      fail(c.at(), "\"" + k.text + "\" given twice (first on line " + std::to_string(previous->second) + ")");
    seen[k.text] = line.number;
    if (k.text != "rate") continue;
    c.next("keyword");
    rateLine(c, s);
  }
  for (const SessionLine& line : m_lines) {
    Cursor c(line, m_path);
    const std::string k = c.next("keyword").text;
    if (k != "rate" && isOneOf(header, k)) headerLine(k, c, s);
  }
  if (s.plugin.empty()) throw SessionError{{m_path, 0}, "the session names no plug-in (add a line: plugin NAME)"};
  // Asks whether the line was given, since s.length is 0 before any length line is read.
  if (seen.count("length") == 0) throw SessionError{{m_path, 0}, "the session has no length (add a line such as: length 2s)"};
  // Without an order of their own, voices open as 0, 1, 2 and so on. This waits until the header
  // is read, as it needs the final voice count.
  if (s.openOrder.empty())
    for (int32_t v = 0; v < s.voices; ++v) s.openOrder.push_back(v);
}

void SessionParser::parseBody(Session& s, const PinTable& pins) const {
  BodyParser body(s, pins);
  const std::vector<std::string>& keywords = BodyParser::keywords();
  for (const SessionLine& line : m_lines) {
    const std::string& k = line.tokens[0].text;
    // Skips header lines. An unknown keyword would be skipped without a word as well, so
    // parseHeader has to run first to refuse it.
    if (std::find(keywords.begin(), keywords.end(), k) == keywords.end()) continue;
    Cursor c(line, m_path);
    body.line(c);
  }
  body.finish();
}

}  // namespace plughost
