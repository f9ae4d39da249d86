// The session body, once the plug-in's pins are known: one member per
// keyword, each defined in the file named after what it reads
// (InputLines.cpp: input and the sources; TimelineLines.cpp: at ... set,
// input and midi; MidiFileLines.cpp: midifile; OutputLines.cpp: output,
// midiout, generate and remove). BodyParser.cpp holds what they share: pins,
// voices, paths, and the checks made when every line has been read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/ParseHelpers.h"
#include "session/Session.h"

namespace plughost::parsing {

class BodyParser {
 public:
  BodyParser(Session& s, const PinTable& pins) : m_s(s), m_pins(pins) {}

  // The keywords of the body, in the order the documentation gives them.
  static const std::vector<std::string>& keywords();
  // One line whose first token is one of keywords().
  void line(Cursor& c);
  // After the last line: timelines sorted, pin count fixed.
  void finish();

  static std::string perVoicePath(const std::string& path, int32_t voice);

 private:
  // Keywords.
  void inputLine(Cursor& c, int64_t start);
  void atLine(Cursor& c);
  void midiFileLine(Cursor& c);
  void outputLine(Cursor& c);
  void midiOutLine(Cursor& c);
  void generateLine(Cursor& c);
  void removeLine(Cursor& c);

  // Pins and voices (BodyParser.cpp).
  PinDescription pin(Cursor& c);
  void usePin(Cursor& c, int32_t index);
  int32_t voiceOption(Cursor& c);
  int32_t voiceNumber(Cursor& c, const Token& t);
  std::vector<int32_t> voicesOf(int32_t voice) const;
  // Files (BodyParser.cpp).
  std::string inputPath(const std::string& path) const;
  std::shared_ptr<const AudioData> audioFile(Cursor& c, const std::string& path);
  void claimPath(Cursor& c, const std::string& path);

  // Signal sources (InputLines.cpp).
  void source(Cursor& c, std::vector<SignalSegment>& out);
  void requireSignalInput(Cursor& c, const PinDescription& p, const char* verb);
  void addSegments(int32_t voice, int32_t pin, int64_t start, const std::vector<SignalSegment>& segments);

  // The timeline's actions (TimelineLines.cpp).
  void setLine(Cursor& c, int64_t start, int64_t spanEnd);
  int32_t listValue(Cursor& c, const PinDescription& p, const Token& value);
  int32_t boolValue(Cursor& c, const PinDescription& p, const Token& value);
  int32_t midiInputPin(Cursor& c);
  void midiLine(Cursor& c, int64_t frame);

  static void finishTimeline(std::vector<SignalSegment>& t);

  Session& m_s;
  const PinTable& m_pins;
  int32_t m_highestPin = -1;
  std::map<std::string, std::shared_ptr<const AudioData>> m_audio;
  std::map<std::string, int> m_paths;
};

}  // namespace plughost::parsing
