/*
 * Reads the header lines into the session, refusing values out of range and, through the cursor's
 * end check, words left over on a line. Order matters: the sample rate must be set before a length
 * is converted to frames, and the number of voices before a first clone or an open order is
 * checked against it. The checks that need the plug-in's pins are left to the body parser's
 * finish().
 */
#include "session/HeaderLines.h"

#include <algorithm>
#include <sstream>

namespace plughost::parsing {

namespace {

void pluginLine(Cursor& c, Session& s) {
  s.pluginAt = c.at();
  s.plugin = c.next("plug-in name or file").text;
  c.end();
}

void blockLine(Cursor& c, Session& s) {
  const Token& t = c.next("block size");
  int64_t frames;
  if (t.quoted || !parseWhole(t.text, frames) || frames < 1 || frames > 65536)
    fail(c.at(), "\"" + t.text + "\" is not a block size (1 to 65536 frames)");
  c.end();
  s.blockSize = static_cast<int32_t>(frames);
}

void tempoLine(Cursor& c, Session& s) {
  const Token& t = c.next("tempo in beats per minute, or none");
  // "none" only switches the time information off; the tempo in the session keeps the value it
  // had.
  if (!t.quoted && t.text == "none") {
    s.timeInfo = false;
  } else {
    const double bpm = parsePlainNumber(t, c.at(), "beats per minute, or none");
    if (bpm <= 0 || bpm > 10000) fail(c.at(), "tempo " + t.text + " is out of range (above 0, at most 10000)");
    s.tempo = bpm;
  }
  c.end();
}

void lengthLine(Cursor& c, Session& s) {
  // The time becomes frames at the session's rate here and is not converted again, so a rate set
  // later would leave the length wrong.
  s.length = parseTime(c.next("length"), s.sampleRate, c.at());
  if (s.length < 1) fail(c.at(), "the length must be at least one frame");
  c.end();
}

// Takes the bare text rather than a token because the items of an open order are cut out of a
// joined string and have no token of their own.
int32_t voiceOf(Cursor& c, const Session& s, const std::string& text) {
  int64_t v;
  if (!parseWhole(text, v)) fail(c.at(), "\"" + text + "\" is not a voice number");
  if (v < 0 || v >= s.voices)
    fail(c.at(), "voice " + text + " is out of range: the session has " + std::to_string(s.voices) +
                     (s.voices == 1 ? " voice (0)" : " voices (0 to " + std::to_string(s.voices - 1) + ")"));
  return static_cast<int32_t>(v);
}

// "open 2,0,1" or "open 2, 0, 1": the words up to "first" joined, then split
// at the commas; every item must be a voice.
std::vector<int32_t> openOrder(Cursor& c, const Session& s) {
  std::string list;
  while (const Token* p = c.peek()) {
    // "first" is left unread for the loop in voicesLine, which lets the two options follow each
    // other in either order.
    if (!p->quoted && p->text == "first") break;
    list += c.next("voice").text;
  }
  const char* shape = "the open order is a list of voice numbers separated by commas, like 2,0,1";
  // A comma at the end has to be caught here, since getline gives no empty item after it: "2,0,"
  // would split into just 2 and 0. An empty item inside the list, as in "2,,1", does reach the
  // check in the loop.
  if (list.empty() || list.back() == ',') fail(c.at(), shape);
  std::vector<int32_t> order;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) fail(c.at(), shape);
    order.push_back(voiceOf(c, s, item));
  }
  // Each item is already known to be in range, so the right count without repeats means every
  // voice is there. With 3 voices, "2,0,1" sorts to 0,1,2 and passes, while "2,0,0" has a repeat
  // and "2,0" is too short. The sort is done on a copy because the order given is the result.
  std::vector<int32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() != static_cast<size_t>(s.voices) || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    fail(c.at(), "the open order must name every voice once (0 to " + std::to_string(s.voices - 1) + ")");
  return order;
}

void voicesLine(Cursor& c, Session& s) {
  const Token& t = c.next("number of voices");
  int64_t n;
  if (t.quoted || !parseWhole(t.text, n) || n < 1 || n > 256)
    fail(c.at(), "\"" + t.text + "\" is not a number of voices (1 to 256)");
  // Stored before the options are read, as voiceOf and openOrder check against s.voices.
  s.voices = static_cast<int32_t>(n);
  for (;;) {
    if (c.accept("first")) {
      const Token& f = c.next("first clone (a voice number or none)");
      // -1 stands for no first clone. A quoted "none" is taken as a voice number and refused.
      s.firstClone = !f.quoted && f.text == "none" ? -1 : voiceOf(c, s, f.text);
    } else if (c.accept("open")) {
      s.openOrder = openOrder(c, s);
    } else {
      break;
    }
  }
  c.end();
}

void repeatLine(Cursor& c, Session& s) {
  const Token& t = c.next("number of pins");
  int64_t n;
  if (t.quoted || !parseWhole(t.text, n) || n < 1 || n > 1024)
    fail(c.at(), "\"" + t.text + "\" is not a pin count (1 to 1024)");
  s.repeat = static_cast<int32_t>(n);
  // The place is kept because only finish() can tell whether the plug-in's last pin repeats, and
  // its error should point at this line.
  s.repeatAt = c.at();
  c.end();
}

}  // namespace

const std::vector<std::string>& headerKeywords() {
  static const std::vector<std::string> words = {"plugin", "rate", "block", "tempo", "length", "voices", "repeat"};
  return words;
}

void rateLine(Cursor& c, Session& s) {
  const Token& t = c.next("sample rate");
  int64_t rate;
  // The upper limit also makes the cast to 32 bits below lossless.
  if (t.quoted || !parseWhole(t.text, rate) || rate < 1 || rate > 768000)
    fail(c.at(), "\"" + t.text + "\" is not a sample rate (a whole number of hertz, 1 to 768000)");
  c.end();
  s.sampleRate = static_cast<int32_t>(rate);
}

void headerLine(const std::string& k, Cursor& c, Session& s) {
  if (k == "plugin") pluginLine(c, s);
  else if (k == "block") blockLine(c, s);
  else if (k == "tempo") tempoLine(c, s);
  else if (k == "length") lengthLine(c, s);
  else if (k == "voices") voicesLine(c, s);
  else if (k == "repeat") repeatLine(c, s);
}

}  // namespace plughost::parsing
