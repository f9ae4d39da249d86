// What the session parser's parts share: the line cursor and the small
// readers of words, numbers and names that several keywords use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/WavCodec.h"
#include "session/SessionParser.h"

namespace plughost::parsing {

// Longest run plughost renders: the plug-ins' sample clock is 32 bits wide,
// and stamps must stay ordered as unsigned numbers.
constexpr int64_t MAX_FRAMES = 0x7FFFFFFF;

[[noreturn]] void fail(const Location& at, const std::string& message);

std::string lower(std::string s);
// " (did you mean "Gate"?)" when one candidate is close, else "".
std::string suggestion(const std::string& word, const std::vector<std::string>& candidates);
// A finite number written in full (no blanks, nothing after it).
bool parseNumber(const std::string& text, double& value);
// A whole number with an optional sign, at most 2^40.
bool parseWhole(const std::string& text, int64_t& value);
std::string hexByte(uint8_t b);
bool endsWith(const std::string& s, const std::string& suffix);
// A "FROM..TO" token split in two; false when it holds no "..".
bool splitSpan(const std::string& text, std::string& from, std::string& to);

// Walks the tokens of one line.
class Cursor {
 public:
  Cursor(const SessionLine& line, const std::string& file) : m_line(line), m_at{file, line.number} {}
  const Location& at() const { return m_at; }
  bool done() const { return m_pos >= m_line.tokens.size(); }
  const Token* peek() const { return done() ? nullptr : &m_line.tokens[m_pos]; }
  const Token& next(const std::string& what);
  // Takes the next token when it is this bare word.
  bool accept(const char* word);
  void expect(const char* word);
  // Fails unless every token has been taken.
  void end() const;

 private:
  const SessionLine& m_line;
  Location m_at;
  size_t m_pos = 0;
};

double parsePlainNumber(const Token& t, const Location& at, const std::string& what);
// "440Hz" or "440", as cycles per frame at `rate`.
double parseFrequency(const Token& t, int32_t rate, const Location& at);
SampleFormat parseFormat(Cursor& c);

}  // namespace plughost::parsing
