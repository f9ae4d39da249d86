/*
 * Turns the words of one session line into checked values and stops at the first mistake. Cursor
 * steps through a line's tokens, and the readers below it take a token plus the line's Location,
 * so a bad word ends in fail, which throws a SessionError naming that line. The plain text
 * readers, such as parseNumber and parseWhole, answer false instead and leave the message to their
 * caller.
 */
#include "session/ParseHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace plughost::parsing {

[[noreturn]] void fail(const Location& at, const std::string& message) { throw SessionError{at, message}; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Levenshtein distance, ignoring case, kept in one row: before a cell is overwritten it holds the
// value for one letter less of a, and diagonal carries the cell up and to the left. "gate" against
// "Gaet" gives 2, as a swap counts as two edits.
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

std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // One more than the largest distance accepted, as the test below is strict: words under 9
  // letters allow 2 edits, a word of 12 allows 4. On a tie the earlier candidate stays.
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
  // strtod skips leading blanks itself, so they are refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The end check refuses trailing text, errno catches values out of range, and isfinite refuses
  // "inf" and "nan", which strtod accepts.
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
    // Checked after each digit, so v never comes near the 64-bit limit however long the text is.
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


const Token& Cursor::next(const std::string& what) {
  if (done()) fail(m_at, "missing " + what);
  return m_line.tokens[m_pos++];
}

bool Cursor::accept(const char* word) {
  const Token* t = peek();
  if (t && !t->quoted && t->text == word) {
    ++m_pos;
    return true;
  }
  return false;
}

void Cursor::expect(const char* word) {
  if (!accept(word)) {
    const Token* t = peek();
    fail(m_at, std::string("expected \"") + word + "\"" + (t ? " but found \"" + t->text + "\"" : " at the end of the line"));
  }
}

void Cursor::end() const {
  if (done()) return;
  const Token& t = m_line.tokens[m_pos];
  const bool pinNumber = !t.quoted && t.text.size() > 1 && t.text[0] == '#';
  fail(m_at, "unexpected \"" + t.text + "\"" +
                 (pinNumber ? " (\"#\" and digits name a pin; a comment starts with \"# \")" : ""));
}

bool splitSpan(const std::string& text, std::string& from, std::string& to) {
  // The first ".." splits, so "1...5" gives "1" and ".5".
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
  // Exactly half the rate passes. 441Hz at 44100 is answered as 0.01 cycles per frame.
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


}  // namespace plughost::parsing
