// Reading a session file: words and quoted texts per line, then the header
// (which plug-in, rate, block, tempo, length, voices), then, once the
// plug-in's pins are known, the body (inputs, timeline, MIDI, outputs).
//
// Every mistake is thrown as a SessionError naming the file and line.
#pragma once

#include <string>
#include <vector>

#include "session/Session.h"

namespace plughost {

struct Token {
  std::string text;
  bool quoted = false;
};

struct SessionLine {
  int number = 0;
  std::vector<Token> tokens;  // at least one: lines without words are dropped
};

// Splits text into lines of tokens: words separated by blanks, "quoted
// texts" (with \" and \\ inside), and # starting a comment outside quotes.
std::vector<SessionLine> tokenizeSession(const std::string& text, const std::string& file);

class SessionParser {
 public:
  // Reads the file; throws when it cannot be read.
  explicit SessionParser(const std::string& path);
  // Parses text as if it were the file `path` (for tests and for reading
  // from standard input).
  SessionParser(const std::string& path, const std::string& text);

  // Fills the header fields of the session and checks that every line starts
  // with a keyword plughost knows. A base folder already set stays; else it
  // is the session file's folder.
  void parseHeader(Session& session) const;
  // Fills the body; needs the header and the plug-in's pins.
  void parseBody(Session& session, const PinTable& pins) const;

 private:
  std::string m_path;
  std::vector<SessionLine> m_lines;
};

// "out/take.wav" for voice 1 becomes "out/take-v1.wav".
std::string perVoiceOutputPath(const std::string& path, int32_t voice);

// Parsing helpers, exposed for the tests. Each throws SessionError at `at`.
// "1.5s", "250ms" or a whole number of frames.
int64_t parseTime(const Token& token, int32_t sampleRate, const Location& at);
// "5V", "-2.5v" or "5": volts, answered in sample units (volts / 10).
float parseVolts(const Token& token, const Location& at);

}  // namespace plughost
